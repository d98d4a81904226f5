#pragma once
// A serial line served over the network, as serial device servers and ser2net offer it:
//   tcp://HOST:PORT      raw bytes; the line settings are the server's, fixed in its setup
//   rfc2217://HOST:PORT  Telnet with the COM-PORT-OPTION: binary both ways, go-ahead suppressed,
//                        and the line settings (9600 baud, 8 data bits, no parity, 1 stop bit, no
//                        flow control, DTR off, RTS off) set on the server and checked against
//                        its answers.
// The serial port adapter takes one of these for a name of that form, so that the cores and
// windows do not know. Only the connection the user names is made; nothing listens.
//
// Nothing here waits on the network: open() starts the connection and returns; the negotiation
// follows from the event loop, and then OnOpened. The opening fails (OnOpenFailed, from the event
// loop) when the host does not answer within kConnectTimeoutMs, or an RFC 2217 server does not
// confirm the settings within kNegotiationTimeoutMs; the failure names the host, port and reason.
// write() hands the bytes to the socket's queue and returns; a socket that fails afterwards is a
// lost line. At most kMaxQueuedBytes may wait to be sent: a server that takes nothing more makes
// the write after that fail as a local port's write fails at its deadline. A connection the server
// closes or resets while open is reported once as a lost line; so is one whose server vanished
// without closing, within seconds (serial/silentpeer.h).
//
// An RFC 2217 server is asked to tell the errors its UART sees on the line (overrun, parity,
// framing, break), and no modem state. A local port tells no such thing: its garbled bytes reach
// the frame parser, which judges them. These come through OnLineErrors, apart from the bytes.
//
// RTS: a local port raises RTS while it sends, to turn a two-wire RS-485 converter around. Over
// the network that cannot be timed: a SET-CONTROL sent after the bytes reaches the server before
// its UART has sent them, and would cut the frame. The line's RTS is held off, as between frames,
// and the turnaround is left to the server's RS-485 mode (or an automatic converter). A server
// that refuses SET-CONTROL (answers another value, or nothing) is no error, as a pseudo-terminal
// refusing a modem line is none.
//
// Built over Qt Network, the same on Linux and Windows.

#include "serial/networkaddress.h"
#include "serial/port.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class NetworkPort : public Port
{
    Q_OBJECT
public:
    explicit NetworkPort(QObject *parent = nullptr);
    ~NetworkPort() override;

    // Far more than a line at 9600 baud carries in the seconds a silent server is given.
    static constexpr qint64 kMaxQueuedBytes = 64 * 1024;

    // The server the next open() connects to; the name is the one the user gave, for messages.
    void setAddress(const QString &name, const netport::Address &address);
    // The failure of opening a name that is no network port's: `why` names it and the form.
    static wire::PortError badName(const QString &why);

    // Connects to the server and, for rfc2217://, sets the line, from the event loop.
    void open() override;
    void close() override;
    bool isOpen() const override;
    bool opening() const override;
    // Drops what has been received; the server's own queues are left alone.
    void clearQueues() override;
    int bytesWaiting() const override;
    int read(std::uint8_t *buffer, int maxBytes) override;
    void write(const std::uint8_t *bytes, int count) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
