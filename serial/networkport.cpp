#include "serial/networkport.h"

#include "link/error.h"
#include "serial/serialportadapter.h"
#include "serial/silentpeer.h"
#include "serial/systemerror.h"
#include "serial/telnetcodec.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QTcpSocket>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#endif

namespace {

using namespace serialline;

// The system's error number for each way a connection fails, so that the port selector's
// explanation finds the system's words for it: errno values on Linux, Winsock's and Win32's on
// Windows. A name that does not resolve has a code of its own on Windows; errno has none, and
// the nearest says the host cannot be reached.
using Code = int;
#ifdef Q_OS_WIN
constexpr auto kCodes = wire::PortError::Codes::Windows;
constexpr Code kRefused = WSAECONNREFUSED;
constexpr Code kTimedOut = WSAETIMEDOUT;
constexpr Code kNoHost = WSAHOST_NOT_FOUND;
constexpr Code kReset = WSAECONNRESET;
constexpr Code kNetDown = WSAENETUNREACH;
constexpr Code kProtocol = ERROR_INVALID_DATA;
constexpr Code kBadName = ERROR_INVALID_NAME;
#else
constexpr auto kCodes = wire::PortError::Codes::Errno;
constexpr Code kRefused = ECONNREFUSED;
constexpr Code kTimedOut = ETIMEDOUT;
constexpr Code kNoHost = EHOSTUNREACH;
constexpr Code kReset = ECONNRESET;
constexpr Code kNetDown = ENETUNREACH;
constexpr Code kProtocol = EPROTO;
constexpr Code kBadName = EINVAL;
#endif

wire::PortError failure(const char *what, Code code, const QString &detail = {})
{
    const wire::PortError base(what, code, kCodes);
    return detail.isEmpty() ? base : wire::PortError(base, detail.toStdString());
}

Code codeOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return kRefused;
    case QAbstractSocket::SocketTimeoutError: return kTimedOut;
    case QAbstractSocket::HostNotFoundError: return kNoHost;
    case QAbstractSocket::NetworkError: return kNetDown;
    default: return kReset;
    }
}

// Why the socket failed, in words. Qt names a socket's failure in English words of its own, which
// on Linux read as the system's ("Connection refused"); on Windows the system has its own for each
// Winsock code, in its own language, and they are given instead, as for a COM port's failure.
// A failure no code above stands for keeps Qt's words.
QString reasonOf(const QTcpSocket &socket)
{
#ifdef Q_OS_WIN
    const QAbstractSocket::SocketError error = socket.error();
    if (error == QAbstractSocket::ConnectionRefusedError
        || error == QAbstractSocket::HostNotFoundError || error == QAbstractSocket::NetworkError) {
        if (const QString words = systemErrorText(codeOf(error)); !words.isEmpty())
            return words;
    }
#endif
    return socket.errorString();
}

// The line settings both programs use, as COM-PORT-OPTION commands, with the answer each needs.
struct Setting
{
    std::uint8_t command;
    std::uint32_t value;
    const char *name;
};
constexpr std::array<Setting, 4> kLineSettings{{
    {telnet::comport::kSetBaudRate, kBaudRate, "baud rate"},
    {telnet::comport::kSetDataSize, 8, "data size"},
    {telnet::comport::kSetParity, telnet::comport::kParityNone, "parity"},
    {telnet::comport::kSetStopSize, telnet::comport::kStopOne, "stop size"},
}};

} // namespace

struct NetworkPort::Private
{
    explicit Private(NetworkPort *owner)
        : q(owner)
        , onCommand([this](const telnet::Command &command) { take(command); })
    {
    }

    QString where() const
    {
        return QStringLiteral("host %1, port %2").arg(address.host).arg(address.port);
    }
    // Reads what the socket holds: the line's bytes to `received`, the server's commands answered
    // and their com port answers kept. Whether line bytes came.
    bool pump();
    void take(const telnet::Command &command);
    // The server broke the Telnet protocol: the line is lost, and the connection dropped.
    void protocolBroken();
    static QString unendedSubnegotiation()
    {
        return QStringLiteral("the server broke the Telnet protocol: a subnegotiation without its "
                              "end (IAC SE), longer than any it may send");
    }
    void send(const telnet::Bytes &bytes)
    {
        socket.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    }
    void negotiate(); // rfc2217://: the options and the line settings, within their deadline
    [[noreturn]] void failOpen(Code code, const QString &why);
    void lineGone(Code code, const QString &why);
    void notifyLater();
    // Detail: the system's words; without, the time-out's.
    static QString stoppedAnswering(const QString &detail = {})
    {
        return QStringLiteral("the server stopped answering (%1)")
            .arg(detail.isEmpty() ? QStringLiteral("nothing back from it for %1 ms")
                                        .arg(netport::kUnacknowledgedMs)
                                  : detail);
    }
    void reportLineErrors();

    NetworkPort *const q;
    QTcpSocket socket;
    netport::Address address;
    QString name;
    bool open = false;
    telnet::Decoder decoder;
    const telnet::Decoder::OnCommand onCommand;
    // What a read takes from the socket at a time, and the answers to its commands: kept from
    // one read to the next, so that a stream of commands costs the heap nothing per command.
    std::array<std::uint8_t, 65536> chunk;
    telnet::Bytes replies;
    std::unique_ptr<telnet::Options> options;
    std::array<std::optional<std::uint32_t>, 16> answered{};
    QByteArray received;
    QStringList lineErrors; // told by the server, not yet passed on
    // Inside open() or write(): a receive event waits until the call has returned, as on a
    // local port, where none runs between a write and what the caller does next.
    bool quiet = false;
    bool waiting = false; // in write(), waiting for the bytes to leave
    bool notifyPending = false;
    bool lineLost = false;
    quint64 session = 0; // a loss reported for one connection is not delivered after it closed
};

bool NetworkPort::Private::pump()
{
    if (!socket.isOpen()) // closed by the server: nothing more to read
        return false;
    bool bytes = false;
    for (;;) {
        const qint64 available = socket.bytesAvailable();
        if (available <= 0)
            break;
        const qsizetype before = received.size();
        if (!address.telnet) {
            received.resize(before + available);
            const qint64 n = socket.read(received.data() + before, available);
            received.resize(before + std::max<qint64>(0, n));
            if (n <= 0)
                break;
            bytes = true;
            continue;
        }
        const qint64 n = socket.read(reinterpret_cast<char *>(chunk.data()),
                                     std::min<qint64>(available, qint64(chunk.size())));
        if (n <= 0)
            break;
        // Decoded in place at the end of what is waiting: the line's bytes are never more than
        // what carried them.
        received.resize(before + n);
        const std::size_t got =
            decoder.feed(chunk.data(), std::size_t(n),
                         reinterpret_cast<std::uint8_t *>(received.data()) + before, onCommand);
        received.resize(before + qsizetype(got));
        bytes = bytes || got > 0;
    }
    if (!replies.empty()) {
        send(replies);
        replies.clear();
    }
    if (decoder.broken())
        protocolBroken();
    return bytes;
}

void NetworkPort::Private::take(const telnet::Command &command)
{
    if (options)
        options->answer(command, replies);
    if (const auto answer = telnet::comPortAnswer(command); answer && answer->command < 16)
        answered[answer->command] = answer->value;
    if (const auto state = telnet::lineStateNotification(command)) {
        const std::string errors = telnet::lineErrorText(*state);
        if (!errors.empty())
            lineErrors << QString::fromStdString(errors);
    }
}

void NetworkPort::Private::protocolBroken()
{
    // While opening, negotiate() fails the opening for it.
    if (!open || lineLost)
        return;
    lineGone(kProtocol, unendedSubnegotiation());
    // Dropped as a server's close drops it, after the report: the owner closes the port from
    // the report, and the port watch may then open it again.
    const quint64 reported = session;
    QMetaObject::invokeMethod(
        q,
        [this, reported] {
            if (reported == session)
                socket.abort();
        },
        Qt::QueuedConnection);
}

void NetworkPort::Private::failOpen(Code code, const QString &why)
{
    socket.abort();
    open = false;
    quiet = false;
    throw failure(kOpenFailure, code, QStringLiteral("%1 (%2): %3").arg(name, where(), why));
}

void NetworkPort::Private::negotiate()
{
    using namespace telnet;
    options =
        std::make_unique<Options>(std::vector<std::uint8_t>{kBinary, kSuppressGoAhead, kComPort},
                                  std::vector<std::uint8_t>{kBinary, kSuppressGoAhead});
    send(options->offer());
    socket.flush();
    const QDeadlineTimer deadline(netport::kNegotiationTimeoutMs);
    bool settingsSent = false;
    for (;;) {
        pump();
        if (decoder.broken())
            failOpen(kProtocol, unendedSubnegotiation());
        if (options->refused(kComPort))
            failOpen(kProtocol,
                     QStringLiteral("the server refuses the COM-PORT-OPTION (RFC 2217), "
                                    "so the line settings cannot be set; a server with "
                                    "fixed settings is named tcp://"));
        if (!settingsSent && options->localOn(kComPort)) {
            for (const Setting &s : kLineSettings)
                send(comPortCommand(s.command, s.value));
            // No flow control, DTR and RTS off: the line as a local port holds it between frames.
            for (std::uint8_t control :
                 {comport::kControlNoFlow, comport::kControlDtrOff, comport::kControlRtsOff})
                send(comPortCommand(comport::kSetControl, control));
            // The errors the server's UART sees on the line, told as they happen; no modem state,
            // as the programs read no modem input line (CTS, DSR, RI, DCD). Neither needs an
            // answer: a server that ignores them only tells nothing.
            send(comPortCommand(comport::kSetLineStateMask, comport::kLineErrors));
            send(comPortCommand(comport::kSetModemStateMask, 0));
            socket.flush();
            settingsSent = true;
        }
        const bool allAnswered = settingsSent
            && std::all_of(kLineSettings.begin(), kLineSettings.end(),
                           [this](const Setting &s) { return answered[s.command]; });
        if (allAnswered)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState)
            failOpen(kReset,
                     QStringLiteral("the server closed the connection while the line "
                                    "settings were being set"));
        if (deadline.hasExpired())
            failOpen(kTimedOut,
                     QStringLiteral("no answer to the %1 within %2 ms")
                         .arg(settingsSent ? QStringLiteral("line settings (RFC 2217)")
                                           : QStringLiteral("COM-PORT-OPTION offer (RFC 2217)"))
                         .arg(netport::kNegotiationTimeoutMs));
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    for (const Setting &s : kLineSettings) {
        if (*answered[s.command] != s.value)
            failOpen(kProtocol,
                     QStringLiteral("the server set the %1 to %2, not %3")
                         .arg(QLatin1String(s.name))
                         .arg(*answered[s.command])
                         .arg(s.value));
    }
}

void NetworkPort::Private::lineGone(Code code, const QString &why)
{
    if (lineLost || !open)
        return;
    lineLost = true;
    const quint64 reported = session;
    const QString message = QString::fromStdString(
        failure(kLineLost, code, QStringLiteral("%1 (%2): %3").arg(name, where(), why)).what());
    // The owner closes the port from its report, which may destroy the socket whose signal is
    // running now: report from the event loop instead.
    QMetaObject::invokeMethod(
        q,
        [this, reported, message] {
            if (reported != session || !open)
                return;
            if (q->OnLineLost)
                q->OnLineLost(message);
        },
        Qt::QueuedConnection);
}

void NetworkPort::Private::notifyLater()
{
    notifyPending = false;
    const quint64 now = session;
    QMetaObject::invokeMethod(
        q,
        [this, now] {
            if (now != session || !open || lineLost)
                return;
            reportLineErrors();
            if (!received.isEmpty() && q->OnRxChar)
                q->OnRxChar(int(received.size()));
        },
        Qt::QueuedConnection);
}

void NetworkPort::Private::reportLineErrors()
{
    const QStringList errors = std::exchange(lineErrors, {});
    if (q->OnLineErrors) {
        for (const QString &text : errors)
            q->OnLineErrors(text);
    }
}

NetworkPort::NetworkPort(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    connect(&d->socket, &QTcpSocket::readyRead, this, [this] {
        const bool bytes = d->pump();
        if (d->lineLost || (!bytes && d->lineErrors.isEmpty()))
            return;
        // Inside open() (not open yet) or write(): told once the call has returned.
        if (d->quiet || !d->open) {
            d->notifyPending = true;
            return;
        }
        // The errors first: the server saw them on the line before it sent what came with them.
        d->reportLineErrors();
        if (bytes && OnRxChar)
            OnRxChar(bytesWaiting());
    });
    // The server closed or reset the connection; or the system ended it because the server
    // stopped answering (serial/silentpeer.h): a time-out when nothing came back at all, a
    // network error when the way to it is gone too (no answer to ARP: "No route to host").
    connect(&d->socket, &QTcpSocket::disconnected, this, [this] {
        if (d->socket.error() == QAbstractSocket::SocketTimeoutError)
            d->lineGone(kTimedOut, d->stoppedAnswering());
        else
            d->lineGone(kReset, QStringLiteral("the server closed the connection"));
    });
    connect(&d->socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            d->lineGone(kReset, QStringLiteral("the server closed the connection"));
        else if (e == QAbstractSocket::NetworkError)
            d->lineGone(codeOf(e), d->stoppedAnswering(d->socket.errorString()));
        // A time-out is write()'s own while it waits, which it reports; else the system's.
        else if (e == QAbstractSocket::SocketTimeoutError && !d->waiting)
            d->lineGone(kTimedOut, d->stoppedAnswering());
        else if (e != QAbstractSocket::SocketTimeoutError)
            d->lineGone(codeOf(e), reasonOf(d->socket));
    });
}

NetworkPort::~NetworkPort()
{
    d->open = false;
    d->socket.abort();
}

void NetworkPort::open(const QString &name)
{
    if (d->open)
        return;
    d->name = name;
    const std::optional<netport::Address> address = netport::parseAddress(name);
    if (!address)
        throw failure(kOpenFailure, kBadName,
                      QStringLiteral("%1: not a network port; the form is tcp://HOST:PORT or "
                                     "rfc2217://HOST:PORT")
                          .arg(name));
    d->address = *address;
    d->socket.abort();
    d->decoder.reset();
    d->options.reset();
    d->answered = {};
    d->received.clear();
    d->lineErrors.clear();
    d->lineLost = false;
    d->notifyPending = false;
    d->quiet = true;
    ++d->session;
    // Qt takes at most a read's worth from the system at each turn of the event loop, the rest
    // left waiting there: a server that sends without pause (a flood of commands) then holds the
    // window up for one read's decoding at a time, not for all it has sent.
    d->socket.setReadBufferSize(qint64(d->chunk.size()));
    d->socket.connectToHost(d->address.host, d->address.port);
    if (!d->socket.waitForConnected(netport::kConnectTimeoutMs)) {
        const bool timedOut = d->socket.error() == QAbstractSocket::SocketTimeoutError
            || d->socket.state() != QAbstractSocket::UnconnectedState;
        const QString why = timedOut
            ? QStringLiteral("no answer within %1 ms").arg(netport::kConnectTimeoutMs)
            : reasonOf(d->socket);
        d->failOpen(timedOut ? kTimedOut : codeOf(d->socket.error()), why);
    }
    // Each frame leaves at once, not held back to be sent with the next (Nagle's algorithm); a
    // server that vanishes without closing is found within seconds (serial/silentpeer.h).
    d->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    netport::limitSilentPeer(d->socket.socketDescriptor());
    if (d->address.telnet)
        d->negotiate();
    d->open = true;
    d->quiet = false;
    if (d->notifyPending || !d->lineErrors.isEmpty())
        d->notifyLater();
}

void NetworkPort::close()
{
    ++d->session;
    d->open = false;
    d->quiet = false;
    d->socket.abort();
    d->received.clear();
    d->lineErrors.clear();
}

bool NetworkPort::isOpen() const
{
    return d->open;
}

void NetworkPort::clearQueues()
{
    if (!d->open)
        throw failure(kPurgeFailure, kReset);
    // What has arrived, here and in the system's buffer. The server's own queues are left alone:
    // a purge would reach it after the bytes already sent and could drop them unsent.
    d->pump();
    d->received.clear();
    if (!d->lineErrors.isEmpty()) // what the server saw on the line stays worth telling
        d->notifyLater();
}

int NetworkPort::bytesWaiting() const
{
    return d->open ? int(d->received.size()) : 0;
}

int NetworkPort::read(std::uint8_t *buffer, int maxBytes)
{
    const int n = std::min(maxBytes, bytesWaiting());
    if (n <= 0)
        return 0;
    std::copy_n(d->received.constData(), n, reinterpret_cast<char *>(buffer));
    d->received.remove(0, n);
    return n;
}

void NetworkPort::write(const std::uint8_t *bytes, int count)
{
    if (count <= 0)
        return;
    // Lost, the loss on its way to the owner: one report of it is enough.
    if (d->open && d->lineLost)
        return;
    if (!d->open || d->socket.state() != QAbstractSocket::ConnectedState)
        throw failure(kWriteFailure, kReset);
    const telnet::Bytes out = d->address.telnet ? telnet::escape(bytes, std::size_t(count))
                                                : telnet::Bytes(bytes, bytes + count);
    const QDeadlineTimer deadline(qint64(count) * kWriteTimeoutPerByteMs + kWriteTimeoutConstantMs,
                                  Qt::PreciseTimer);
    d->quiet = true;
    d->send(out);
    d->socket.flush();
    bool ok = true;
    d->waiting = true;
    while (ok && d->socket.bytesToWrite() > 0) {
        if (deadline.hasExpired())
            ok = false;
        else
            ok = d->socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    d->waiting = false;
    d->quiet = false;
    if (d->notifyPending)
        d->notifyLater();
    if (!ok) {
        const bool timedOut =
            d->socket.error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired();
        throw failure(timedOut ? kWriteTimeout : kWriteFailure,
                      timedOut ? kTimedOut : codeOf(d->socket.error()));
    }
}
