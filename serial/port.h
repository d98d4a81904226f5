#pragma once
// One line as the serial port adapter drives it, whatever serves it: a device of this system
// (LocalPort, one file per platform) or a line served over the network (NetworkPort). The
// adapter reads the port's name once (serial/portname.h), picks the port that serves it, and
// passes its calls and events on; the windows see only the adapter.
//
// A local port opens within open(): OnOpened is raised before it returns, and a failure is
// thrown. A network port has to connect and, for rfc2217://, agree on the line settings with its
// server, which may take seconds: open() only starts that and returns, and OnOpened or
// OnOpenFailed comes later, from the event loop. close() also drops an opening under way; neither
// event comes for it then.

#include "link/error.h"

#include <QObject>

#include <cstdint>
#include <functional>

// What every port shares: the line's speed, the write deadline and the failure texts
// (the system's error number follows them in parentheses).
namespace serialline {
inline constexpr int kBaudRate = 9600;
// A write may take 100 ms per byte plus 1000 ms before it counts as failed: generous against the
// 1.04 ms a byte needs at 9600 baud, so only a dead line or driver hits it.
inline constexpr int kWriteTimeoutPerByteMs = 100;
inline constexpr int kWriteTimeoutConstantMs = 1000;

inline constexpr const char *kOpenFailure = "Unable to open com port";
inline constexpr const char *kWriteFailure = "Unable to write to com port";
inline constexpr const char *kWriteTimeout = "Write to com port timed out";
inline constexpr const char *kPurgeFailure = "Unable to purge com port";
inline constexpr const char *kLineLost = "Com port disconnected";
} // namespace serialline

class Port : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Whether an opening has started and not yet ended (only a network port's takes time).
    virtual bool opening() const { return false; }
    // Empties what has been received and what waits to be sent. Throws wire::PortError.
    virtual void clearQueues() = 0;
    virtual int bytesWaiting() const = 0;
    virtual int read(std::uint8_t *buffer, int maxBytes) = 0;
    // Sends the bytes; throws wire::PortError. A local port's write returns once they are
    // written, within its deadline; a network port's queues them and returns.
    virtual void write(const std::uint8_t *bytes, int count) = 0;

    // The line is open. An exception it throws leaves open() for a local port.
    std::function<void()> OnOpened;
    // The opening that went on after open() returned has failed; the port is closed.
    std::function<void(const wire::PortError &failure)> OnOpenFailed;
    // Bytes have arrived (how many are waiting), from the event loop.
    std::function<void(int count)> OnRxChar;
    // The line went away while open, once, from the event loop; the port is still open.
    std::function<void(const QString &message)> OnLineLost;
    // The server of a network line saw errors on its serial line, in words.
    std::function<void(const QString &errors)> OnLineErrors;
};
