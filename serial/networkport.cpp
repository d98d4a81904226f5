#include "serial/networkport.h"

#include "link/error.h"
#include "serial/silentpeer.h"
#include "serial/systemerror.h"
#include "serial/telnetcodec.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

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
    // The stages of an opening, each from the event loop: connected; for rfc2217:// the options
    // offered, and the line settings sent once the server takes the COM-PORT-OPTION and checked
    // against its answers; then open.
    void connected();
    void startNegotiation();
    void negotiate();
    void opened();
    // Ends the opening under way with its failure, told from the event loop.
    void failOpen(Code code, const QString &why);
    // The socket failed or closed while opening.
    void failOpening(QAbstractSocket::SocketError error);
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
    // Ready: the line is set, and its opening on its way to the owner; Failing: the opening has
    // failed, and the failure on its way. Until either is there, the opening counts as under way.
    enum class Stage { Closed, Connecting, Negotiating, Ready, Failing, Open };
    Stage stage = Stage::Closed;
    bool open() const { return stage == Stage::Open; }
    bool opening() const { return stage != Stage::Closed && stage != Stage::Open; }
    QTimer deadline; // of the stage under way: connecting, or the negotiation
    bool settingsSent = false;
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
    // Bytes or line errors came before the port was open: told once it is.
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
    if (!open() || lineLost)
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
    // Failing before the socket is dropped: what the drop emits belongs to no opening.
    stage = Stage::Failing;
    deadline.stop();
    socket.abort();
    const quint64 failed = ++session;
    const wire::PortError error =
        failure(kOpenFailure, code, QStringLiteral("%1 (%2): %3").arg(name, where(), why));
    // Told from the event loop, never from inside the socket's own signal: the owner may show a
    // box, or open again.
    QMetaObject::invokeMethod(
        q,
        [this, failed, error] {
            if (failed != session || stage != Stage::Failing)
                return;
            stage = Stage::Closed;
            if (q->OnOpenFailed)
                q->OnOpenFailed(error);
        },
        Qt::QueuedConnection);
}

void NetworkPort::Private::failOpening(QAbstractSocket::SocketError error)
{
    if (stage == Stage::Failing)
        return;
    // Gone before the owner heard it was open: the opening fails.
    if (stage == Stage::Ready)
        return failOpen(kReset, QStringLiteral("the server closed the connection"));
    if (stage == Stage::Connecting) {
        if (error == QAbstractSocket::SocketTimeoutError)
            return failOpen(
                kTimedOut,
                QStringLiteral("no answer within %1 ms").arg(netport::kConnectTimeoutMs));
        return failOpen(codeOf(error), reasonOf(socket));
    }
    // What the server sent before it closed is looked at first: its refusal says more.
    pump();
    negotiate();
    if (stage == Stage::Negotiating)
        failOpen(kReset,
                 QStringLiteral("the server closed the connection while the line "
                                "settings were being set"));
}

void NetworkPort::Private::connected()
{
    // Each frame leaves at once, not held back to be sent with the next (Nagle's algorithm); a
    // server that vanishes without closing is found within seconds (serial/silentpeer.h).
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    netport::limitSilentPeer(socket.socketDescriptor());
    if (address.telnet)
        startNegotiation();
    else
        opened();
}

void NetworkPort::Private::startNegotiation()
{
    using namespace telnet;
    stage = Stage::Negotiating;
    options =
        std::make_unique<Options>(std::vector<std::uint8_t>{kBinary, kSuppressGoAhead, kComPort},
                                  std::vector<std::uint8_t>{kBinary, kSuppressGoAhead});
    settingsSent = false;
    send(options->offer());
    socket.flush();
    deadline.start(netport::kNegotiationTimeoutMs);
    // The server may have answered along with its acceptance.
    pump();
    negotiate();
}

void NetworkPort::Private::negotiate()
{
    using namespace telnet;
    if (stage != Stage::Negotiating)
        return;
    if (decoder.broken())
        return failOpen(kProtocol, unendedSubnegotiation());
    if (options->refused(kComPort))
        return failOpen(kProtocol,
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
        // The errors the server's UART sees on the line, told as they happen; no modem state, as
        // the programs read no modem input line (CTS, DSR, RI, DCD). Neither needs an answer: a
        // server that ignores them only tells nothing.
        send(comPortCommand(comport::kSetLineStateMask, comport::kLineErrors));
        send(comPortCommand(comport::kSetModemStateMask, 0));
        socket.flush();
        settingsSent = true;
    }
    const bool allAnswered = settingsSent
        && std::all_of(kLineSettings.begin(), kLineSettings.end(),
                       [this](const Setting &s) { return answered[s.command]; });
    if (!allAnswered)
        return;
    for (const Setting &s : kLineSettings) {
        if (*answered[s.command] != s.value)
            return failOpen(kProtocol,
                            QStringLiteral("the server set the %1 to %2, not %3")
                                .arg(QLatin1String(s.name))
                                .arg(*answered[s.command])
                                .arg(s.value));
    }
    opened();
}

void NetworkPort::Private::opened()
{
    deadline.stop();
    stage = Stage::Ready;
    const quint64 now = session;
    QMetaObject::invokeMethod(
        q,
        [this, now] {
            if (now != session || stage != Stage::Ready)
                return;
            stage = Stage::Open;
            if (q->OnOpened)
                q->OnOpened();
            // What came before, once the owner has had its say (it empties the queues).
            if (now == session && open() && (notifyPending || !lineErrors.isEmpty()))
                notifyLater();
        },
        Qt::QueuedConnection);
}

void NetworkPort::Private::lineGone(Code code, const QString &why)
{
    if (lineLost || !open())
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
            if (reported != session || !open())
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
            if (now != session || !open() || lineLost)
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
    : Port(parent)
    , d(std::make_unique<Private>(this))
{
    d->deadline.setSingleShot(true);
    connect(&d->deadline, &QTimer::timeout, this, [this] {
        if (d->stage == Private::Stage::Connecting) {
            d->failOpen(kTimedOut,
                        QStringLiteral("no answer within %1 ms").arg(netport::kConnectTimeoutMs));
            return;
        }
        // What came at the last moment counts.
        d->pump();
        d->negotiate();
        if (d->stage == Private::Stage::Negotiating)
            d->failOpen(kTimedOut,
                        QStringLiteral("no answer to the %1 within %2 ms")
                            .arg(d->settingsSent
                                     ? QStringLiteral("line settings (RFC 2217)")
                                     : QStringLiteral("COM-PORT-OPTION offer (RFC 2217)"))
                            .arg(netport::kNegotiationTimeoutMs));
    });
    connect(&d->socket, &QTcpSocket::connected, this, [this] {
        if (d->stage == Private::Stage::Connecting)
            d->connected();
    });
    connect(&d->socket, &QTcpSocket::readyRead, this, [this] {
        const bool bytes = d->pump();
        if (d->stage == Private::Stage::Negotiating) {
            d->notifyPending = d->notifyPending || bytes;
            d->negotiate();
            return;
        }
        if (d->lineLost || (!bytes && d->lineErrors.isEmpty()))
            return;
        // Not open yet: told once it is.
        if (!d->open()) {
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
        if (d->opening())
            return d->failOpening(d->socket.error());
        if (d->socket.error() == QAbstractSocket::SocketTimeoutError)
            d->lineGone(kTimedOut, d->stoppedAnswering());
        else
            d->lineGone(kReset, QStringLiteral("the server closed the connection"));
    });
    connect(&d->socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (d->opening())
            return d->failOpening(e);
        if (e == QAbstractSocket::RemoteHostClosedError)
            d->lineGone(kReset, QStringLiteral("the server closed the connection"));
        else if (e == QAbstractSocket::NetworkError)
            d->lineGone(codeOf(e), d->stoppedAnswering(d->socket.errorString()));
        else if (e == QAbstractSocket::SocketTimeoutError)
            d->lineGone(kTimedOut, d->stoppedAnswering());
        else
            d->lineGone(codeOf(e), reasonOf(d->socket));
    });
}

NetworkPort::~NetworkPort()
{
    d->stage = Private::Stage::Closed;
    d->socket.abort();
}

wire::PortError NetworkPort::badName(const QString &why)
{
    return failure(kOpenFailure, kBadName, why);
}

void NetworkPort::setAddress(const QString &name, const netport::Address &address)
{
    d->name = name;
    d->address = address;
}

void NetworkPort::open()
{
    if (d->stage != Private::Stage::Closed)
        return;
    d->socket.abort();
    d->decoder.reset();
    d->options.reset();
    d->answered = {};
    d->received.clear();
    d->lineErrors.clear();
    d->lineLost = false;
    d->notifyPending = false;
    d->settingsSent = false;
    ++d->session;
    d->stage = Private::Stage::Connecting;
    // Qt takes at most a read's worth from the system at each turn of the event loop, the rest
    // left waiting there: a server that sends without pause (a flood of commands) then holds the
    // window up for one read's decoding at a time, not for all it has sent.
    d->socket.setReadBufferSize(qint64(d->chunk.size()));
    d->deadline.start(netport::kConnectTimeoutMs);
    d->socket.connectToHost(d->address.host, d->address.port);
}

void NetworkPort::close()
{
    ++d->session;
    d->stage = Private::Stage::Closed;
    d->deadline.stop();
    d->socket.abort();
    d->received.clear();
    d->lineErrors.clear();
}

bool NetworkPort::isOpen() const
{
    return d->open();
}

bool NetworkPort::opening() const
{
    return d->opening();
}

void NetworkPort::clearQueues()
{
    if (!d->open())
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
    return d->open() ? int(d->received.size()) : 0;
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
    if (d->open() && d->lineLost)
        return;
    if (!d->open() || d->socket.state() != QAbstractSocket::ConnectedState)
        throw failure(kWriteFailure, kReset);
    const telnet::Bytes out = d->address.telnet ? telnet::escape(bytes, std::size_t(count))
                                                : telnet::Bytes(bytes, bytes + count);
    // The server has taken nothing for long enough to fill the queue: as a local port's write
    // that runs out of time.
    if (d->socket.bytesToWrite() + qint64(out.size()) > kMaxQueuedBytes)
        throw failure(kWriteTimeout, kTimedOut);
    d->send(out);
    // Handed to the system now, as much as it takes; the rest leaves from the event loop.
    d->socket.flush();
}
