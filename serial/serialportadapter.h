#pragma once
// The serial port as the windows use it: a name, open and close, the bytes both ways, and the
// events. The name is read once at each opening (serial/portname.h) and the port that serves it
// chosen: a device of this system (serial/localport.h) or a line served over the network,
// tcp://HOST:PORT or rfc2217://HOST:PORT (serial/networkport.h). The adapter only owns the chosen
// port and passes its calls and events on.
//
// A device opens within open(): OnAfterOpen is raised before it returns, and a failure is thrown.
// A network port opens in the background, so that the window goes on meanwhile: open() returns
// with opening() true, and OnAfterOpen comes later, from the event loop, or the failure is handed
// to the `ended` callback given to open(). close() during an opening drops it: the port ends
// closed, and neither comes. close() raises OnAfterClose when the port was open. Receive events
// arrive on the thread that owns the adapter.

#include "link/interfaces.h"
#include "serial/port.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class LocalPort;
class NetworkPort;

class SerialPortAdapter : public QObject, public wire::SerialPort
{
    Q_OBJECT
public:
    explicit SerialPortAdapter(QObject *parent = nullptr);
    ~SerialPortAdapter() override;

    // "ttyUSB0", "/dev/ttyUSB0", any device path, or a network port: "rfc2217://host:2001"
    void setPortName(const QString &name);
    QString portName() const;
    // Whether the name opened last (or being opened, or refused) is a network port's.
    bool network() const;

    // How an opening that went on in the background ended: no failure once the port is open and
    // OnAfterOpen has run; else what failed (the opening, or OnAfterOpen, which leaves the port
    // open), as open() would have thrown it.
    using OpenEnded = std::function<void(std::exception_ptr failure)>;
    // Opens the port. A device: for exclusive use, with the line settings, and OnAfterOpen raised
    // before this returns; on failure the device is closed again, no OnAfterOpen comes, and
    // wire::PortError is thrown: "Unable to open com port (error code: N)" with N the system's
    // error number. A network port: started here, ended from the event loop (`ended`); a name
    // that is no network port's is thrown at once.
    void open(OpenEnded ended = {});
    // For a program without a window (the benchmarks, tools): open(), and for a network port the
    // event loop run until the opening has ended; throws its failure as open() throws a device's.
    void openAndWait();
    // Whether a network port's opening is under way.
    bool opening() const;
    // Closes the port (when open) and raises OnAfterClose; drops an opening under way silently.
    void close();
    bool isOpen() const;

    // Empties the input and output queues. Throws wire::PortError.
    void clearQueues();
    // Bytes received and waiting to be read.
    int bytesWaiting() const;

    int read(std::uint8_t *buffer, int maxBytes) override;
    // A device: written before this returns, at most 100 ms per byte plus 1000 ms; a network
    // port: queued (serial/networkport.h). Throws wire::PortError.
    void write(const std::uint8_t *bytes, int count) override;

    // Callbacks. Exceptions thrown by OnAfterOpen leave open() for a device, and go to `ended`
    // for a network port; by OnAfterClose they leave close().
    // OnRxChar is called from the event loop with the number of bytes waiting; it must not throw.
    std::function<void()> OnAfterOpen;
    std::function<void()> OnAfterClose;
    std::function<void(int count)> OnRxChar;
    // The device went away while open (adapter unplugged, far end of a pseudo-terminal closed,
    // the server of a network line gone). Called once from the event loop; the port is still
    // open: the owner closes it through its normal close path and reports the message. Must not
    // throw.
    std::function<void(const QString &message)> OnLineLost;
    // A line served over the network with RFC 2217: its server saw errors on the serial line, told
    // in words ("parity error, framing error"), from the event loop, before the bytes that came
    // with them are announced. A local port never calls it: there the garbled bytes reach the
    // frame parser, which judges them. Must not throw or close the port.
    std::function<void(const QString &errors)> OnLineErrors;

private:
    // The port the name asks for, the network one made at its first use and kept for the next.
    Port &choose();
    void attach(Port &port);
    void openedLater();

    QString m_name;
    LocalPort *m_local; // until a network name is opened, the port in use
    NetworkPort *m_network = nullptr;
    Port *m_port; // the one opened last, or being opened
    bool m_networkName = false; // read from the name at the last open()
    bool m_inOpen = false; // inside open(): a device's OnOpened comes from there
    OpenEnded m_ended;
};
