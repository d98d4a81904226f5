#include "control/controlchannel.h"

#include "widgets/advled.h"
#include "link/error.h"
#include "control/answerwriter.h"
#include "control/channeltext.h"
#include "control/inputreader.h"
#include "log/logpane.h"
#include "widgets/radiogroup.h"
#include "control/scriptcommands.h"
#include "widgets/benchevents.h"
#include "widgets/raisedlabel.h"
#include "widgets/segmentdisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIODevice>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using channeltext::boolText;
using channeltext::errorLine;
using channeltext::quoted;

// "\e" Esc, "\b" backspace, "\\" backslash; anything else as typed.
QString unescape(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar c = text[++i];
            if (c == u'e')
                out += QChar(27);
            else if (c == u'b')
                out += QChar(8);
            else
                out += c;
        } else {
            out += text[i];
        }
    }
    return out;
}

QString helpLine(const QString &name, const QString &synopsis, const QString &description)
{
    return name + (synopsis.isEmpty() ? QString() : u' ' + synopsis) + QStringLiteral(" — ")
        + description;
}

void typeCharacter(QWidget *target, QChar c)
{
    int key = Qt::Key_unknown;
    if (c == QChar(27))
        key = Qt::Key_Escape;
    else if (c == QChar(8))
        key = Qt::Key_Backspace;
    else if (c.unicode() < 128 && c.isPrint())
        key = c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(target, &release);
}

} // namespace

namespace {
// Every channel open now, the one on standard input and a socket's client: each is told of every
// box, since each may be the one to answer it.
std::vector<ControlChannel *> &openChannels()
{
    static std::vector<ControlChannel *> channels;
    return channels;
}
} // namespace

ControlChannel::ControlChannel(QWidget *window, int inputFd, int outputFd, qsizetype answerLimit)
    : QObject(window)
    , m_window(window)
    , m_inputFd(inputFd)
    , m_answerLimit(answerLimit)
{
#ifdef Q_OS_UNIX
    // A reader that goes away must not end the program: the failed write says so instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (outputFd >= 0)
        m_writer = new AnswerWriter(outputFd, answerLimit, this);
    m_reader = new InputReader(inputFd, this);
    connect(m_reader, &InputReader::received, this, &ControlChannel::onReceived);
    connect(m_reader, &InputReader::ended, this, &ControlChannel::onEnded);
    start();
}

struct ControlChannel::Running
{
    explicit Running(ControlChannel *channel)
        : c(channel)
    {
        ++c->m_running;
    }
    ~Running()
    {
        if (--c->m_running == 0 && c->m_finished)
            c->deleteLater();
    }
    ControlChannel *c;
};

ControlChannel::ControlChannel(QWidget *window, QIODevice *connection, qsizetype answerLimit)
    : QObject(window)
    , m_window(window)
    , m_inputFd(-1)
    , m_answerLimit(answerLimit)
    , m_client(true)
{
    auto *socket = qobject_cast<QLocalSocket *>(connection);
#ifdef Q_OS_UNIX
    // Qt's socket takes the end of the client's input for the end of the connection, and closes
    // it with the answers still to come: the descriptor is read and written here instead, as
    // standard input and output are.
    if (socket && socket->socketDescriptor() >= 0) {
        std::signal(SIGPIPE, SIG_IGN);
        m_clientFd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        const QByteArray early = socket->readAll();
        socket->abort();
        delete socket;
        m_writer = new AnswerWriter(m_clientFd, answerLimit, this);
        m_reader = new InputReader(m_clientFd, this);
        connect(m_reader, &InputReader::received, this, &ControlChannel::onReceived);
        connect(m_reader, &InputReader::ended, this, &ControlChannel::onEnded);
        start();
        if (!early.isEmpty())
            QTimer::singleShot(0, this, [this, early] { onReceived(early); });
        return;
    }
#endif
    m_connection = connection;
    connection->setParent(this);
    if (socket)
        connect(socket, &QLocalSocket::disconnected, this, &ControlChannel::onEnded);
    connect(connection, &QIODevice::readyRead, this,
            [this] { onReceived(m_connection ? m_connection->readAll() : QByteArray()); });
    start();
    // What came before the channel was made.
    if (connection->bytesAvailable() > 0)
        QTimer::singleShot(0, this, [this] { onReceived(m_connection->readAll()); });
}

void ControlChannel::start()
{
    std::vector<ControlChannel *> &channels = openChannels();
    channels.push_back(this);
    if (channels.size() == 1)
        Dialogs::setObserver([](const DialogRequest &request) {
            // A copy: announcing may end a channel whose client has gone.
            const std::vector<ControlChannel *> now = openChannels();
            for (ControlChannel *channel : now)
                channel->announce(request);
        });
    connect(&BenchEvents::instance(), &BenchEvents::posted, this, &ControlChannel::writeEvent);
}

ControlChannel::~ControlChannel()
{
    std::vector<ControlChannel *> &channels = openChannels();
    channels.erase(std::remove(channels.begin(), channels.end(), this), channels.end());
    if (channels.empty())
        Dialogs::setObserver({});
#ifdef Q_OS_UNIX
    if (m_clientFd >= 0) {
        // Their notifiers watch the descriptor: they go before it is closed.
        delete m_reader;
        delete m_writer;
        ::close(m_clientFd);
    }
#endif
}

void ControlChannel::endOfInput()
{
    onEnded();
}

bool ControlChannel::clientGone() const
{
    if (!m_client || m_finished)
        return m_client;
#ifdef Q_OS_UNIX
    if (m_clientFd >= 0) {
        // A peer that has shut down its writing side only makes the socket readable; one that has
        // closed it hangs it up.
        pollfd state{m_clientFd, POLLIN, 0};
        return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
    }
#endif
#ifdef Q_OS_WIN
    // Qt's pipe reader hears of a client's closing only at its next read, later than the next
    // client may come: the pipe itself says at once that its other end has gone.
    if (auto *socket = qobject_cast<QLocalSocket *>(m_connection.data())) {
        const auto pipe = reinterpret_cast<HANDLE>(socket->socketDescriptor());
        DWORD available = 0;
        if (pipe && pipe != INVALID_HANDLE_VALUE
            && !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)
            && ::GetLastError() == ERROR_BROKEN_PIPE)
            return true;
    }
#endif
    if (auto *socket = qobject_cast<QLocalSocket *>(m_connection.data()))
        return socket->state() != QLocalSocket::ConnectedState;
    return !m_connection || !m_connection->isOpen();
}

void ControlChannel::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_wait = nullptr;
    if (m_waitPoll) {
        m_waitPoll->stop();
        m_waitDeadline->stop();
    }
    if (m_drain)
        m_drain->stop();
    if (m_reader)
        m_reader->disconnect(this);
    disconnect(&BenchEvents::instance(), nullptr, this, nullptr);
    std::vector<ControlChannel *> &channels = openChannels();
    channels.erase(std::remove(channels.begin(), channels.end(), this), channels.end());
    if (channels.empty())
        Dialogs::setObserver({});
#ifdef Q_OS_UNIX
    // Closed for the client at once; the descriptor itself goes with the channel, after the
    // notifiers that watch it.
    if (m_clientFd >= 0)
        ::shutdown(m_clientFd, SHUT_RDWR);
#endif
    if (m_connection) {
        m_connection->disconnect(this);
        if (auto *socket = qobject_cast<QLocalSocket *>(m_connection.data()))
            socket->disconnectFromServer();
        else
            m_connection->close();
    }
    emit finished();
    if (m_running == 0)
        deleteLater();
}

void ControlChannel::finishWhenAnswered()
{
    if (!m_client || !m_inputEnded || m_finished || m_wait || m_answeredBox)
        return;
    if (!m_writer || m_writer->state() != AnswerWriter::State::Writing
        || m_writer->waiting() == 0) {
        finish();
        return;
    }
    // The last answers go out as the client takes them, the event loop running meanwhile; a
    // client that takes nothing for a while is not waited for.
    if (m_drain)
        return;
    m_drain = new QTimer(this);
    m_drain->setInterval(10);
    connect(m_drain, &QTimer::timeout, this,
            [this, left = m_writer->waiting(), idle = QElapsedTimer()]() mutable {
                if (!m_writer || m_writer->state() != AnswerWriter::State::Writing
                    || m_writer->waiting() == 0) {
                    finish();
                    return;
                }
                if (m_writer->waiting() < left || !idle.isValid()) {
                    left = m_writer->waiting();
                    idle.start();
                } else if (idle.hasExpired(AnswerWriter::kFinalWaitMs)) {
                    finish();
                }
            });
    m_drain->start();
}

void ControlChannel::dropClient()
{
    // Nothing more is read from it; what it has been answered goes out first.
    m_inputEnded = true;
    if (m_reader)
        m_reader->disconnect(this);
    m_buffer.clear();
    m_lineStart = 0;
    m_discarding = false;
    m_wait = nullptr;
    finishWhenAnswered();
}

namespace {
// The wait verb's line in "help", its conditions from their table.
QString waitDescription()
{
    QStringList conditions;
    for (const ControlChannel::WaitCondition &c : ControlChannel::waitConditions())
        conditions << (c.synopsis.isEmpty() ? c.name : c.name + u' ' + c.synopsis);
    return QStringLiteral("answers ok once CONDITION holds (%1), or error: timeout after MS ms "
                          "(%2 by default); the lines after it are read only then")
        .arg(conditions.join(QStringLiteral(", ")))
        .arg(ControlChannel::kDefaultWaitMs);
}
} // namespace

const std::vector<ControlChannel::Verb> &ControlChannel::verbs()
{
    static const std::vector<Verb> table = {
        {QStringLiteral("click"), QStringLiteral("NAME"),
         QStringLiteral("clicks a button as a user would: ok, then the click runs"), Verb::Name,
         true, &ControlChannel::runClick},
        {QStringLiteral("type"), QStringLiteral("NAME TEXT"),
         QStringLiteral("types TEXT key by key through the field's key filter (\\e Esc, "
                        "\\b backspace)"),
         Verb::NameAndText, true, &ControlChannel::runType},
        {QStringLiteral("set"), QStringLiteral("NAME TEXT"),
         QStringLiteral("replaces a field's text as a paste would; selects a list item by text, "
                        "a radio item by text or index"),
         Verb::NameAndText, true, &ControlChannel::runSet},
        {QStringLiteral("get"), QStringLiteral("NAME"),
         QStringLiteral("the text or caption; a segment display's caption; a lamp's kind and "
                        "state"),
         Verb::Name, false, &ControlChannel::runGet},
        {QStringLiteral("enabled"), QStringLiteral("NAME"),
         QStringLiteral("whether the control is enabled: true or false"), Verb::Name, false,
         &ControlChannel::runEnabled},
        {QStringLiteral("visible"), QStringLiteral("NAME"),
         QStringLiteral("whether the control is visible: true or false"), Verb::Name, false,
         &ControlChannel::runVisible},
        {QStringLiteral("log"), QStringLiteral("[FROM]"),
         QStringLiteral("the log pane's line count; with FROM, its lines from index FROM on, "
                        "then a line \".\""),
         Verb::Free, false, &ControlChannel::runLog},
        {QStringLiteral("answer"), QStringLiteral("ok|continue|end|PATH"),
         QStringLiteral("closes the open box; the save dialog returns PATH as given (a relative "
                        "one in its folder)"),
         Verb::Free, false, &ControlChannel::runAnswer},
        {QStringLiteral("quit"), QString(),
         QStringLiteral("closes the window through its normal close path (the port is closed "
                        "first)"),
         Verb::Free, false, &ControlChannel::runQuit},
        {QStringLiteral("help"), QStringLiteral("[VERB]"),
         QStringLiteral("every verb with its arguments and what it does, a line each, then a "
                        "line \".\"; with VERB, its line alone"),
         Verb::Free, false, &ControlChannel::runHelp},
        {QStringLiteral("wait"), QStringLiteral("CONDITION [timeout MS]"), waitDescription(),
         Verb::Free, false, &ControlChannel::runWait},
        {QStringLiteral("events"), QStringLiteral("[on|off]"),
         QStringLiteral("on: what happens in the program comes as lines \"! KIND TEXT\" of their "
                        "own, between the answers; off stops them; alone, answers on or off"),
         Verb::Free, false, &ControlChannel::runEvents},
    };
    return table;
}

void ControlChannel::emitLines(const QStringList &lines)
{
    QByteArray out;
    for (const QString &line : lines) {
        // Only events start with "!": an answer that would (a field's text) gets a backslash
        // before it.
        if (line.startsWith(u'!'))
            out += '\\';
        out += line.toUtf8();
        out += '\n';
    }
    write(out);
}

void ControlChannel::writeEvent(const QString &line)
{
    if (m_events && !m_finished)
        write(line.toUtf8() + '\n');
}

void ControlChannel::write(const QByteArray &bytes)
{
    if (m_finished)
        return;
    if (m_connection) {
        // The connection queues what it cannot send at once; a client that has stopped reading is
        // let go, and the program goes on.
        if (m_connection->bytesToWrite() > m_answerLimit) {
            std::fprintf(stderr,
                         "%s: control socket: more than %lld bytes of answers left unread; the "
                         "client is let go\n",
                         qPrintable(QCoreApplication::applicationName()),
                         static_cast<long long>(m_answerLimit));
            std::fflush(stderr);
            finish();
            return;
        }
        if (m_connection->isOpen())
            m_connection->write(bytes);
        return;
    }
    if (!m_writer)
        return;
    if (m_writer->write(bytes))
        return;
    if (m_client) {
        // A client that has gone, or that does not read what it asked for, is let go; its place
        // is free for the next one.
        if (m_writer->state() == AnswerWriter::State::NotRead) {
            std::fprintf(stderr,
                         "%s: control socket: more than %lld bytes of answers left unread; the "
                         "client is let go\n",
                         qPrintable(QCoreApplication::applicationName()),
                         static_cast<long long>(m_answerLimit));
            std::fflush(stderr);
        }
        finish();
        return;
    }
    // Nobody is listening any more, or nobody reads: the commands still run, unanswered, until
    // the end of input closes the window. A reader that has gone has ended the script; one that
    // has stopped reading has a fault worth a line.
    if (m_writer->state() == AnswerWriter::State::NotRead) {
        std::fprintf(stderr,
                     "%s: control channel: more than %lld bytes of answers left unread; no more "
                     "answers are written\n",
                     qPrintable(QCoreApplication::applicationName()),
                     static_cast<long long>(m_answerLimit));
        std::fflush(stderr);
    }
    delete m_writer;
    m_writer = nullptr;
}

void ControlChannel::onEnded()
{
    if (m_finished)
        return;
    m_discarding = false;
    if (m_client) {
        // A socket's client that ends its input ends its channel only, once everything it sent
        // has been answered; one wholly gone is answered nothing more, and a wait under way goes
        // with it.
        if (m_inputEnded)
            return;
        m_inputEnded = true;
        const bool gone = clientGone();
        if (m_buffer.size() > m_lineStart) {
            m_buffer.append('\n');
            m_lineStart = m_buffer.size();
        }
        if (gone) {
            m_wait = nullptr;
            if (m_waitPoll) {
                m_waitPoll->stop();
                m_waitDeadline->stop();
            }
        }
        const QPointer<ControlChannel> self(this);
        processBuffered();
        if (self && gone)
            finish();
        return;
    }
    // The script is gone, and with it the only one who could answer a box: the program ends.
    // Scheduled first, so that a last command that opens a box does not keep it open.
    m_inputEnded = true;
    QTimer::singleShot(0, this, &ControlChannel::closeEverything);
    // A last line without its line feed is a command all the same.
    if (m_buffer.size() > m_lineStart) {
        m_buffer.append('\n');
        m_lineStart = m_buffer.size();
        processBuffered();
    }
}

void ControlChannel::closeEverything()
{
    // A wait under way is let finish, and the lines after it run: its end comes back here.
    if (m_wait)
        return;
    // Any open box, then the window through its normal close path (which closes the port), then
    // the program: a box that opens later (one held back behind another, a failure while
    // closing) is announced, and closed by this again.
    while (QWidget *box = QApplication::activeModalWidget()) {
        if (!box->close())
            break;
    }
    if (m_window)
        m_window->close();
    // The program ends even when another of its windows is left open; queued, behind the events
    // the closing has queued.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void ControlChannel::onReceived(const QByteArray &bytes)
{
    if (m_finished || (m_client && m_inputEnded))
        return;
    // Only the new bytes are looked through for line feeds; of a line longer than a command may
    // be, no more is kept than shows it is too long.
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype feed = bytes.indexOf('\n', i);
        const qsizetype stop = feed < 0 ? bytes.size() : feed + 1;
        if (m_discarding) {
            if (feed < 0)
                break;
            m_discarding = false;
            // The line's head, if still waiting for its turn, is ended here.
            if (m_buffer.size() > m_lineStart) {
                m_buffer.append('\n');
                m_lineStart = m_buffer.size();
            }
            i = stop;
            continue;
        }
        const qsizetype room = kMaxLineBytes + 1 - (m_buffer.size() - m_lineStart);
        if (stop - i > room) {
            m_buffer.append(bytes.constData() + i, room);
            m_discarding = true;
            i += room;
            continue;
        }
        m_buffer.append(bytes.constData() + i, stop - i);
        if (feed >= 0)
            m_lineStart = m_buffer.size();
        i = stop;
    }
    processBuffered();
}

void ControlChannel::processBuffered()
{
    if (m_finished)
        return;
    // A command may open a box and wait inside it; the lines after it are taken from the same
    // buffer by the waiting loop, so the order of lines is kept. A client may leave meanwhile:
    // the channel outlives this.
    const Running running(this);
    for (;;) {
        // A box that a command has answered is still ending its message loop, which this may be
        // running in: a command now would run inside it, and every box opened after an answer
        // would open inside the last one. Its end resumes the reading.
        if (m_finished || m_answeredBox || m_wait)
            return;
        QByteArray line;
        if (m_lineStart > 0) {
            const qsizetype end = m_buffer.indexOf('\n');
            line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            m_lineStart -= end + 1;
        } else if (m_buffer.size() > kMaxLineBytes) {
            // Too long already, its end not come: answered now, its rest dropped as it comes.
            line = m_buffer;
            m_buffer.clear();
        } else {
            finishWhenAnswered();
            return;
        }
        if (line.size() > kMaxLineBytes) {
            emitLines({errorLine(
                QStringLiteral("command line longer than %1 bytes").arg(kMaxLineBytes))});
            if (m_client) {
                dropClient();
                return;
            }
            continue;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        QWidget *box = QApplication::activeModalWidget();
        const bool opening = portOpening();
        const Result result = execute(QString::fromUtf8(line));
        if (m_finished)
            return;
        if (result.until) {
            startWait(result);
            return;
        }
        emitLines(result.lines);
        if (result.then)
            result.then();
        if (m_finished)
            return;
        if (box && QApplication::activeModalWidget() != box) {
            m_answeredBox = box;
            connect(box, &QObject::destroyed, this,
                    [this] { QTimer::singleShot(0, this, &ControlChannel::processBuffered); });
        }
        // Only the command that started an opening waits for it: one asked meanwhile (another
        // client's "get") is answered as ever.
        if (!opening && portOpening()) {
            holdWhileOpening();
            return;
        }
    }
}

bool ControlChannel::portOpening() const
{
    const auto *window = dynamic_cast<ScriptCommands *>(m_window.data());
    return window && window->portOpening();
}

void ControlChannel::holdWhileOpening()
{
    // The window goes on meanwhile (another client's commands are answered): only this
    // channel's next lines wait, as behind a wait.
    Result hold(QStringList{});
    hold.until = [this](QString &last) {
        last = QStringLiteral("the port still opening");
        return !portOpening();
    };
    hold.timeoutMs = kOpeningHoldMs;
    hold.silent = true;
    startWait(hold);
}

void ControlChannel::announce(const DialogRequest &request)
{
    // One line whatever the text: a message of several lines has its line breaks written as
    // "\n", so that a script reads one event line and then the next command's answer.
    const auto oneLine = [](QString text) {
        return text.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"))
            .replace(u'\n', QStringLiteral("\\n"));
    };
    switch (request.kind) {
    case DialogRequest::ErrorReport:
        emitLines(
            {QStringLiteral("error-report: ") + oneLine(Dialogs::withFullStop(request.text))});
        break;
    case DialogRequest::SaveFile:
        emitLines({QStringLiteral("save-dialog: ") + oneLine(request.text)});
        break;
    default: emitLines({QStringLiteral("box: ") + oneLine(request.text)}); break;
    }
    // The box's own message loop takes over now; commands already read and waiting behind the
    // one that opened it (an "answer" among them) are handled from inside that loop.
    QTimer::singleShot(0, this, &ControlChannel::processBuffered);
    // After the end of standard input nobody is left to answer it.
    if (m_inputEnded && !m_client)
        QTimer::singleShot(0, this, &ControlChannel::closeEverything);
}

QWidget *ControlChannel::control(const QString &name) const
{
    if (!m_window || name.isEmpty())
        return nullptr;
    if (m_window->objectName() == name)
        return m_window;
    return m_window->findChild<QWidget *>(name);
}

ControlChannel::Result ControlChannel::run(const Verb &verb, const Command &command)
{
    if (verb.arguments == Verb::Free)
        return (this->*verb.run)(command, nullptr);
    const bool needsText = verb.arguments == Verb::NameAndText;
    if (command.name.isEmpty() || command.hasText != needsText)
        return {errorLine(QStringLiteral("usage: ") + verb.name + u' ' + verb.synopsis)};
    // A user cannot reach the window behind a modal box; neither can a script.
    if (verb.acts && QApplication::activeModalWidget())
        return {errorLine(QStringLiteral("a box is open"))};
    QWidget *w = control(command.name);
    if (!w)
        return {errorLine(QStringLiteral("no such control: ") + quoted(command.name))};
    if (verb.acts && !w->isEnabled())
        return {errorLine(QStringLiteral("disabled"))};
    return (this->*verb.run)(command, w);
}

ControlChannel::Result ControlChannel::execute(const QString &line)
{
    // Every line gets its answer, a blank one too, so that a script never waits for one.
    if (line.trimmed().isEmpty())
        return {errorLine(QStringLiteral("empty command"))};
    Command command;
    const qsizetype sp1 = line.indexOf(u' ');
    command.verb = sp1 < 0 ? line : line.left(sp1);
    command.rest = sp1 < 0 ? QString() : line.mid(sp1 + 1);
    const qsizetype sp2 = command.rest.indexOf(u' ');
    command.name = sp2 < 0 ? command.rest : command.rest.left(sp2);
    command.text = sp2 < 0 ? QString() : command.rest.mid(sp2 + 1);
    command.hasText = sp2 >= 0;

    for (const Verb &verb : verbs()) {
        if (verb.name == command.verb)
            return run(verb, command);
    }
    if (auto *extra = dynamic_cast<ScriptCommands *>(m_window.data())) {
        try {
            if (std::optional<QStringList> lines =
                    extra->scriptCommand(command.verb, command.rest)) {
                std::function<void()> then = std::exchange(extra->afterAnswer, nullptr);
                if (std::optional<ScriptCommands::LaterAnswer> later = extra->takeLaterAnswer())
                    return laterAnswer(*later);
                return Result(*lines, std::move(then));
            }
        } catch (const std::exception &e) {
            extra->afterAnswer = nullptr;
            return {errorLine(QString::fromUtf8(e.what()))};
        }
    }
    return {errorLine(QStringLiteral("unknown command: ") + quoted(command.verb))};
}

ControlChannel::Result ControlChannel::runQuit(const Command &, QWidget *)
{
    return {{QStringLiteral("ok")}, [w = m_window] {
                if (w)
                    w->close();
            }};
}

ControlChannel::Result ControlChannel::runLog(const Command &command, QWidget *)
{
    auto *pane = qobject_cast<LogPane *>(control(QStringLiteral("Memo1")));
    if (!pane)
        return {errorLine(QStringLiteral("no log pane"))};
    if (command.rest.isEmpty())
        return {QString::number(pane->lineCount())};
    bool ok = false;
    const int from = command.rest.toInt(&ok);
    if (!ok || from < 0)
        return {errorLine(QStringLiteral("bad line number: ") + quoted(command.rest))};
    QStringList out = pane->lines(from);
    out << QStringLiteral(".");
    return out;
}

ControlChannel::Result ControlChannel::runAnswer(const Command &command, QWidget *)
{
    const QString &word = command.rest;
    QWidget *box = QApplication::activeModalWidget();
    if (auto *dialog = qobject_cast<QFileDialog *>(box)) {
        // Nothing cancels; a path is the dialog's answer as it stands.
        if (word.isEmpty()) {
            return {{QStringLiteral("ok")}, [dialog = QPointer<QFileDialog>(dialog)] {
                        if (dialog)
                            dialog->reject();
                    }};
        }
        if (!Dialogs::answerSaveDialog(word))
            return errorLine(quoted(word) + QStringLiteral(" is a folder"));
        return {QStringLiteral("ok")};
    }
    auto *messageBox = qobject_cast<QMessageBox *>(box);
    if (!messageBox)
        return errorLine(QStringLiteral("no box is open"));
    const QList<QAbstractButton *> buttons = messageBox->buttons();
    QStringList words;
    for (QAbstractButton *b : buttons) {
        // A button without a name answers nothing: the one that shows a long text's rest.
        if (b->objectName().isEmpty())
            continue;
        if (b->objectName() == word)
            return {{QStringLiteral("ok")}, [b = QPointer<QAbstractButton>(b)] {
                        if (b)
                            b->click();
                    }};
        words << b->objectName();
    }
    return errorLine(QStringLiteral("answer ") + words.join(QStringLiteral(" or ")));
}

ControlChannel::Result ControlChannel::runEnabled(const Command &, QWidget *target)
{
    return {boolText(target->isEnabled())};
}

ControlChannel::Result ControlChannel::runVisible(const Command &, QWidget *target)
{
    return {boolText(target == m_window ? target->isVisible() : target->isVisibleTo(m_window))};
}

ControlChannel::Result ControlChannel::runGet(const Command &command, QWidget *w)
{
    if (auto *d = qobject_cast<SegmentDisplay *>(w))
        return {d->caption()};
    if (auto *l = qobject_cast<AdvLed *>(w))
        return {l->describe()};
    if (auto *r = qobject_cast<RadioGroup *>(w))
        return {r->items().value(r->itemIndex())};
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return {g->title()};
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return {b->text()};
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return {e->text()};
    if (auto *c = qobject_cast<QComboBox *>(w))
        return {c->currentText()};
    if (auto *l = qobject_cast<QLabel *>(w))
        return {l->text()};
    if (auto *r = qobject_cast<RaisedLabel *>(w))
        return {r->text()};
    if (auto *p = qobject_cast<LogPane *>(w))
        return {QString::number(p->lineCount())};
    if (w == m_window)
        return {w->windowTitle()};
    return {errorLine(command.name + QStringLiteral(" has no text"))};
}

ControlChannel::Result ControlChannel::runClick(const Command &command, QWidget *w)
{
    auto *b = qobject_cast<QAbstractButton *>(w);
    if (!b)
        return {errorLine(command.name + QStringLiteral(" is not a button"))};
    if (!b->isVisibleTo(m_window))
        return {errorLine(QStringLiteral("hidden"))};
    return {{QStringLiteral("ok")}, [b = QPointer<QAbstractButton>(b)] {
                if (b)
                    b->click();
            }};
}

ControlChannel::Result ControlChannel::runType(const Command &command, QWidget *w)
{
    auto *e = qobject_cast<QLineEdit *>(w);
    if (!e)
        return {errorLine(command.name + QStringLiteral(" is not an edit field"))};
    // Each key costs the field a layout of its whole text: a text longer than the field holds
    // would be cut there anyway, and at many thousand characters it would stall the program.
    const QString keys = unescape(command.text);
    if (keys.size() > e->maxLength())
        return {
            errorLine(QStringLiteral("longer than the field's %1 characters").arg(e->maxLength()))};
    for (QChar c : keys)
        typeCharacter(e, c);
    return {QStringLiteral("ok")};
}

ControlChannel::Result ControlChannel::runSet(const Command &command, QWidget *w)
{
    const QString &value = command.text;
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        e->setText(value);
        return {QStringLiteral("ok")};
    }
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        const int index = c->findText(value, Qt::MatchExactly);
        if (index >= 0)
            c->setCurrentIndex(index);
        else if (c->isEditable())
            c->setEditText(value); // a port typed in: checked when it is opened
        else
            return {errorLine(QStringLiteral("no such item: ") + quoted(value))};
        return {QStringLiteral("ok")};
    }
    if (auto *r = qobject_cast<RadioGroup *>(w)) {
        int index = r->items().indexOf(value);
        if (index < 0) {
            bool ok = false;
            index = value.toInt(&ok);
            if (!ok || index < 0 || index >= r->items().size())
                return {errorLine(QStringLiteral("no such item: ") + quoted(value))};
        }
        r->setItemIndex(index);
        return {QStringLiteral("ok")};
    }
    return {errorLine(command.name + QStringLiteral(" cannot be set"))};
}

ControlChannel::Result ControlChannel::runHelp(const Command &command, QWidget *)
{
    QList<VerbHelp> all;
    for (const Verb &verb : verbs())
        all.append({verb.name, verb.synopsis, verb.description});
    if (auto *extra = dynamic_cast<ScriptCommands *>(m_window.data()))
        all.append(extra->scriptVerbs());
    QStringList out;
    for (const VerbHelp &verb : all) {
        if (command.rest.isEmpty() || verb.name == command.rest)
            out << helpLine(verb.name, verb.synopsis, verb.description);
    }
    if (command.rest.isEmpty())
        out << QStringLiteral(".");
    else if (out.isEmpty())
        return {errorLine(QStringLiteral("unknown command: ") + quoted(command.rest))};
    return out;
}

ControlChannel::Result ControlChannel::runEvents(const Command &command, QWidget *)
{
    if (command.rest.isEmpty())
        return {m_events ? QStringLiteral("on") : QStringLiteral("off")};
    if (command.rest != QStringLiteral("on") && command.rest != QStringLiteral("off"))
        return {errorLine(QStringLiteral("usage: events [on|off]"))};
    m_events = command.rest == QStringLiteral("on");
    return {QStringLiteral("ok")};
}
