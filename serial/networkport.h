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
// open() fails when the host does not answer within kConnectTimeoutMs, or an RFC 2217 server
// does not confirm the settings within kNegotiationTimeoutMs; the failure names the host, port and
// reason. A connection the server closes or resets while open is reported once as a lost line;
// so is one whose server vanished without closing, within seconds (serial/silentpeer.h).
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

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class NetworkPort : public QObject
{
    Q_OBJECT
public:
    explicit NetworkPort(QObject *parent = nullptr);
    ~NetworkPort() override;

    // Connects to the server the name gives and, for rfc2217://, sets the line. Throws
    // wire::PortError, its lines after the first saying host, port and why.
    void open(const QString &name);
    void close();
    bool isOpen() const;
    // Drops what has been received; an RFC 2217 server is asked to purge its queues too.
    void clearQueues();
    int bytesWaiting() const;
    int read(std::uint8_t *buffer, int maxBytes);
    // Blocks until the bytes are handed to the network, within the write deadline the serial
    // port has. Throws wire::PortError.
    void write(const std::uint8_t *bytes, int count);

    std::function<void(int count)> OnRxChar;
    std::function<void(const QString &message)> OnLineLost;
    // rfc2217://: errors the server saw on its serial line, in words (telnet::lineErrorText), from
    // the event loop, before the bytes that came with them are announced.
    std::function<void(const QString &errors)> OnLineErrors;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
