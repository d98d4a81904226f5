#pragma once
// The serial port as both programs use it: over QSerialPort on Linux
// (serialportadapter_linux.cpp), straight on Win32 on Windows (serialportadapter_win.cpp).
//
// Line settings: 9600 baud, 8N1, no flow control of any kind, DTR held off, binary. RTS is raised
// only while bytes are being transmitted (toggle mode), which turns a two-wire RS-485 converter
// around: the kernel's RS-485 mode does it where the driver has it; otherwise RTS is raised, the
// bytes written and drained, and RTS dropped. Devices without modem lines (pseudo-terminals) work:
// a refused modem-line request is not an error.
//
// open() and close() raise the after-open and after-close callbacks before they return, as the
// windows expect. Receive events arrive on the thread that owns the adapter. write() blocks until
// the bytes are written, at most 100 ms per byte plus 1000 ms, and throws wire::PortError. Error
// codes are errno values on Linux, "(error code: N)", and Windows error codes on Windows,
// "(win error code: N)".
//
// A name of the form tcp://HOST:PORT or rfc2217://HOST:PORT is a line served over the network
// (serial/networkport.h): the same calls and callbacks, a TCP connection behind them.

#include "link/interfaces.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// What both platforms' adapters share: the line's speed, the write deadline and the failure texts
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

class NetworkPort;
class QSerialPort;

class SerialPortAdapter : public QObject, public wire::SerialPort
{
    Q_OBJECT
public:
    explicit SerialPortAdapter(QObject *parent = nullptr);
    ~SerialPortAdapter() override;

    // "ttyUSB0", "/dev/ttyUSB0", any device path, or a network port: "rfc2217://host:2001"
    void setPortName(const QString &name);
    QString portName() const;

    // Opens the device for exclusive use, applies the line settings and raises OnAfterOpen.
    // On failure the device is closed again, no OnAfterOpen comes, and wire::PortError is thrown:
    // "Unable to open com port (error code: N)" with N the system's error number.
    void open();
    // Closes the device (when open) and raises OnAfterClose.
    void close();
    bool isOpen() const;

    // Empties the driver's input and output queues. Throws wire::PortError.
    void clearQueues();
    // Bytes received and waiting to be read.
    int bytesWaiting() const;

    int read(std::uint8_t *buffer, int maxBytes) override;
    void write(const std::uint8_t *bytes, int count) override;

    // Callbacks. Exceptions thrown by OnAfterOpen leave open(), by OnAfterClose leave close().
    // OnRxChar is called from the event loop with the number of bytes waiting; it must not throw.
    std::function<void()> OnAfterOpen;
    std::function<void()> OnAfterClose;
    std::function<void(int count)> OnRxChar;
    // The device went away while open (adapter unplugged, far end of a pseudo-terminal closed).
    // Called once from the event loop; the port is still open: the owner closes it through its
    // normal close path and reports the message. Must not throw.
    std::function<void(const QString &message)> OnLineLost;
    // A line served over the network with RFC 2217: its server saw errors on the serial line, told
    // in words ("parity error, framing error"), from the event loop, before the bytes that came
    // with them are announced. A local port never calls it: there the garbled bytes reach the
    // frame parser, which judges them. Must not throw or close the port.
    std::function<void(const QString &errors)> OnLineErrors;

private:
    // The network port behind a tcp:// or rfc2217:// name (serialportadapter_network.cpp).
    bool networkOpen() const;
    void openNetwork();
    void closeNetwork();

    struct Private;
    std::unique_ptr<Private> d;
    NetworkPort *m_network = nullptr; // made at the first network name, kept for the next
};
