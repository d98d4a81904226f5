// The control socket: made for the user alone, refusing what it must not replace, one client at a
// time, its path in the "Линия" menu. On Linux a Unix-domain socket in a folder of the test's own,
// on Windows a named pipe with a name of the test's own.

#include "control/controlchannel.h"
#include "control/controlserver.h"

#include <QAction>
#include <QLocalServer>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// How long a client is given for what the event loop delivers at once; a wait, not a measure.
constexpr int kDeliveryMs = 10000;

// A window as the programs have it, for what the server adds to it: a menu bar whose second menu
// is "Линия".
std::unique_ptr<QWidget> makeWindow()
{
    auto window = std::make_unique<QWidget>();
    auto *bar = new QMenuBar(window.get());
    bar->addMenu(QStringLiteral("Файл"));
    bar->addMenu(QStringLiteral("Линия"));
    return window;
}

#ifdef Q_OS_UNIX
// A socket file with nobody behind it, as a program that was killed leaves it.
bool leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    if (fd < 0 || native.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}
#endif

// A client's command and its answer, the server's side run by the event loop meanwhile.
QString ask(QLocalSocket &client, const QString &line)
{
    client.write((line + u'\n').toUtf8());
    client.flush();
    QDeadlineTimer deadline(kDeliveryMs);
    while (!client.canReadLine() && !deadline.hasExpired()
           && client.state() == QLocalSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        client.waitForReadyRead(10);
    }
    return QString::fromUtf8(client.readLine()).trimmed();
}

#ifdef Q_OS_WIN
// A pipe name nobody else uses: two runs of the suite at once must not meet.
QString freshPipeName()
{
    static int made = 0;
    return QStringLiteral("fuelbench-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++made);
}

QString sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("?");
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

// The user the test runs as, as a SID's text (S-1-5-21-…).
QString userSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return QStringLiteral("no token");
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), '\0');
    QString result = QStringLiteral("no user");
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        result = sidText(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid);
    ::CloseHandle(token);
    return result;
}

// Who the pipe lets in, as the client's end of it reports: one line an entry of its access list,
// "allow SID" or "deny SID"; "everybody" when it has no list at all.
QStringList accessList(HANDLE pipe)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD failed = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (failed != ERROR_SUCCESS)
        return {QStringLiteral("GetSecurityInfo failed: %1").arg(failed)};
    QStringList entries;
    if (!dacl)
        entries << QStringLiteral("everybody");
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto type = static_cast<ACE_HEADER *>(ace)->AceType;
        if (type == ACCESS_ALLOWED_ACE_TYPE)
            entries << QStringLiteral("allow ")
                    + sidText(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart);
        else if (type == ACCESS_DENIED_ACE_TYPE)
            entries << QStringLiteral("deny ")
                    + sidText(&static_cast<ACCESS_DENIED_ACE *>(ace)->SidStart);
        else
            entries << QStringLiteral("entry of type %1").arg(type);
    }
    ::LocalFree(descriptor);
    return entries;
}
#endif

} // namespace

class TestControlSocket : public QObject
{
    Q_OBJECT
private slots:
    void init();
#ifdef Q_OS_UNIX
    void listens_data();
    void listens();
#endif
#ifdef Q_OS_WIN
    void listensOnPipe_data();
    void listensOnPipe();
#endif
    void oneClientAtATime();
    void clientsOneAfterAnother();
    void aClientThatStopsReadingIsLetGo();
#ifdef Q_OS_UNIX
    void socketPathRefused_data();
    void socketPathRefused();
    void endOfCommandsIsAnswered_data();
    void endOfCommandsIsAnswered();
    void anOverlongLineDropsTheClient();
    void aBoxOutlivesTheClientThatOpenedIt();
    void terminatedProgramRemovesItsSocket_data();
    void terminatedProgramRemovesItsSocket();
#endif

private:
    // Where the server of a test listens: a path in the test's folder, or a pipe's bare name.
    QString freshPath() const;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestControlSocket::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestControlSocket::freshPath() const
{
#ifdef Q_OS_WIN
    return freshPipeName();
#else
    return m_dir->filePath(QStringLiteral("control.sock"));
#endif
}

#ifdef Q_OS_UNIX

void TestControlSocket::listens_data()
{
    QTest::addColumn<QString>("before"); // what is at the path before: none, file, folder,
                                         // stale (a socket left behind), live (another server)
    QTest::addColumn<QString>("refusal"); // the end of the reason, or empty: it listens

    QTest::newRow("nothing there") << "none"
                                   << "";
    QTest::newRow("a regular file") << "file"
                                    << " exists and is not a socket";
    QTest::newRow("a folder") << "folder"
                              << " exists and is not a socket";
    QTest::newRow("a socket left behind") << "stale"
                                          << "";
    QTest::newRow("a socket in use") << "live"
                                     << " is in use by another program";
}

void TestControlSocket::listens()
{
    QFETCH(QString, before);
    QFETCH(QString, refusal);
    const QString path = m_dir->filePath(QStringLiteral("control.sock"));
    const QByteArray kept = "a file of the user's own\n";
    QLocalServer other;
    if (before == QStringLiteral("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kept);
    } else if (before == QStringLiteral("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (before == QStringLiteral("stale")) {
        QVERIFY(leaveStaleSocket(path));
    } else if (before == QStringLiteral("live")) {
        QVERIFY(other.listen(path));
    }

    auto window = makeWindow();
    auto *server = new ControlServer(window.get());
    const QString failure = server->listen(path);
    auto *entry = window->findChild<QAction *>(QStringLiteral("ControlSocket"));
    struct stat made
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &made), 0);
    if (!refusal.isEmpty()) {
        QCOMPARE(failure, path + refusal);
        QVERIFY(!entry);
        QVERIFY(server->path().isEmpty());
        // What was there is left as it was.
        if (before == QStringLiteral("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), kept);
        }
        QCOMPARE(S_ISDIR(made.st_mode), before == QStringLiteral("folder"));
        return;
    }
    QCOMPARE(failure, QString());
    QVERIFY(S_ISSOCK(made.st_mode));
    QCOMPARE(made.st_mode & 0777, mode_t(0600));
    QCOMPARE(made.st_uid, ::getuid());
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("Управление: ") + path);
    QVERIFY(!entry->isEnabled());
    // A client is answered in the channel's language.
    QLocalSocket client;
    client.connectToServer(path);
    QVERIFY(client.waitForConnected(kDeliveryMs));
    QCOMPARE(ask(client, QStringLiteral("events")), QStringLiteral("off"));
    // Gone with the program.
    window.reset();
    QVERIFY(!QFileInfo::exists(path));
}
#endif

#ifdef Q_OS_WIN
void TestControlSocket::listensOnPipe_data()
{
    // {name} in a column stands for a pipe name of the row's own.
    QTest::addColumn<QString>("given"); // what --control-socket names
    QTest::addColumn<bool>("taken"); // another server listens on {name} before
    QTest::addColumn<QString>("listened"); // the pipe listened on, or empty: refused
    QTest::addColumn<QString>("refusal"); // the reason, when refused

    QTest::newRow("a bare name") << "{name}" << false << "\\\\.\\pipe\\{name}"
                                 << "";
    QTest::newRow("a local pipe") << "\\\\.\\pipe\\{name}" << false << "\\\\.\\pipe\\{name}"
                                  << "";
    QTest::newRow("a local pipe in capitals")
        << "\\\\.\\PIPE\\{name}" << false << "\\\\.\\pipe\\{name}"
        << "";
    QTest::newRow("a name in use") << "{name}" << true << ""
                                   << "\\\\.\\pipe\\{name} is in use by another program";
    QTest::newRow("a pipe on another machine")
        << "\\\\host\\pipe\\{name}" << false << ""
        << "\\\\host\\pipe\\{name} is not a local pipe; give a name, or \\\\.\\pipe\\NAME";
    QTest::newRow("no name") << "\\\\.\\pipe\\" << false << ""
                             << "no pipe name";
}

void TestControlSocket::listensOnPipe()
{
    const QString name = freshPipeName();
    const auto named = [&name](QString text) {
        return text.replace(QStringLiteral("{name}"), name);
    };
    QFETCH(QString, given);
    QFETCH(bool, taken);
    QFETCH(QString, listened);
    QFETCH(QString, refusal);
    given = named(given);
    listened = named(listened);
    refusal = named(refusal);
    const QString pipe = QStringLiteral("\\\\.\\pipe\\") + name;

    QLocalServer other;
    if (taken)
        QVERIFY(other.listen(pipe));

    auto window = makeWindow();
    auto *server = new ControlServer(window.get());
    const QString failure = server->listen(given);
    auto *entry = window->findChild<QAction *>(QStringLiteral("ControlSocket"));
    if (listened.isEmpty()) {
        QCOMPARE(failure, refusal);
        QVERIFY(!entry);
        QVERIFY(server->path().isEmpty());
        if (taken) {
            // The other program keeps its pipe: its next client reaches it, not this server
            // (the refusal's own probe, which reached it too, is put aside first).
            other.waitForNewConnection(0);
            while (QLocalSocket *probe = other.nextPendingConnection())
                delete probe;
            QLocalSocket client;
            client.connectToServer(pipe);
            QVERIFY(client.waitForConnected(kDeliveryMs));
            QVERIFY(other.waitForNewConnection(kDeliveryMs));
            QVERIFY(window->findChildren<ControlChannel *>().isEmpty());
        }
        return;
    }
    QCOMPARE(failure, QString());
    QCOMPARE(server->path(), listened);
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("Управление: ") + listened);
    QVERIFY(!entry->isEnabled());

    // A client naming the pipe as Windows names it is answered in the channel's language.
    QLocalSocket client;
    client.connectToServer(pipe);
    QVERIFY(client.waitForConnected(kDeliveryMs));
    QCOMPARE(ask(client, QStringLiteral("events")), QStringLiteral("off"));
    // Made for the user alone: one entry in its access list, letting the user in.
    QCOMPARE(accessList(reinterpret_cast<HANDLE>(client.socketDescriptor())),
             QStringList{QStringLiteral("allow ") + userSid()});
    client.disconnectFromServer();

    // Gone with the program.
    window.reset();
    QLocalSocket late;
    late.connectToServer(pipe);
    QVERIFY(!late.waitForConnected(kDeliveryMs));
    QCOMPARE(late.error(), QLocalSocket::ServerNotFoundError);
}
#endif

void TestControlSocket::oneClientAtATime()
{
    auto window = makeWindow();
    auto *field = new QLineEdit(window.get());
    field->setObjectName(QStringLiteral("Edit1"));
    auto *server = new ControlServer(window.get());
    QCOMPARE(server->listen(freshPath()), QString());
    const QString path = server->path();

    QLocalSocket first;
    first.connectToServer(path);
    QVERIFY(first.waitForConnected(kDeliveryMs));
    QCOMPARE(ask(first, QStringLiteral("set Edit1 12")), QStringLiteral("ok"));

    // A second one while the first is there: told why, and let go; the first is still served.
    QLocalSocket second;
    second.connectToServer(path);
    QVERIFY(second.waitForConnected(kDeliveryMs));
    QCOMPARE(ask(second, QStringLiteral("get Edit1")), ControlServer::busyLine());
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QLocalSocket::UnconnectedState, kDeliveryMs);
    QCOMPARE(ask(first, QStringLiteral("get Edit1")), QStringLiteral("12"));

    // The first leaves: the program goes on, and the next client is served.
    first.disconnectFromServer();
    QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<ControlChannel *>().isEmpty(), kDeliveryMs);
    QLocalSocket third;
    third.connectToServer(path);
    QVERIFY(third.waitForConnected(kDeliveryMs));
    QCOMPARE(ask(third, QStringLiteral("get Edit1")), QStringLiteral("12"));
    QVERIFY(window->findChild<QLineEdit *>(QStringLiteral("Edit1")));
}

// Clients that connect, ask and leave, one after another as a script's calls do: every one is
// served, none is told that another is connected.
void TestControlSocket::clientsOneAfterAnother()
{
    auto window = makeWindow();
    auto *server = new ControlServer(window.get());
    QCOMPARE(server->listen(freshPath()), QString());
    for (int i = 0; i < 50; ++i) {
        QLocalSocket client;
        client.connectToServer(server->path());
        QVERIFY(client.waitForConnected(kDeliveryMs));
        QCOMPARE(ask(client, QStringLiteral("events")), QStringLiteral("off"));
        client.disconnectFromServer();
    }
}

// A client that sends and never reads is let go past the answers' limit, and its place is free
// at once for the next one.
void TestControlSocket::aClientThatStopsReadingIsLetGo()
{
    auto window = makeWindow();
    auto *server = new ControlServer(window.get());
    QCOMPARE(server->listen(freshPath()), QString());
    QLocalSocket idle;
    idle.connectToServer(server->path());
    QVERIFY(idle.waitForConnected(kDeliveryMs));
    QTRY_VERIFY_WITH_TIMEOUT(!window->findChildren<ControlChannel *>().isEmpty(), kDeliveryMs);
    // "help" answers some 2 KiB: enough of them pass the 4 MiB limit. The test does not read.
    const QByteArray many = QByteArray("help\n").repeated(4000);
    idle.write(many);
    idle.flush();
    QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<ControlChannel *>().isEmpty(), kDeliveryMs * 3);
    QLocalSocket next;
    next.connectToServer(server->path());
    QVERIFY(next.waitForConnected(kDeliveryMs));
    QCOMPARE(ask(next, QStringLiteral("events")), QStringLiteral("off"));
}

#ifdef Q_OS_UNIX
namespace {
// A raw client of the socket, for what QLocalSocket cannot do: send, then shut down only its
// writing side, as socat and "nc -N" do at the end of their input, and read what comes back.
struct RawClient
{
    explicit RawClient(const QString &path)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd); }
    bool send(const QByteArray &bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n =
                ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    // Everything until the program closes the connection, the event loop run meanwhile; what
    // came when the deadline passes otherwise.
    QByteArray readToEnd(int ms = kDeliveryMs)
    {
        QByteArray got;
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            // Closed with bytes of the client's still unread: reset rather than ended.
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                closedByProgram = true;
                break;
            }
            if (n > 0)
                got.append(buf, n);
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                break;
        }
        return got;
    }
    int fd = -1;
    bool connected = false;
    bool closedByProgram = false;
};
} // namespace

void TestControlSocket::socketPathRefused_data()
{
    QTest::addColumn<QString>("name"); // in the test's folder; {long} stands for a long name
    QTest::addColumn<QString>("refusal");
    QTest::newRow("no such folder") << "missing/control.sock"
                                    << ": no such folder";
    QTest::newRow("longer than a socket's path")
        << "{long}"
        << ": the path is longer than the 107 bytes a socket's path may have";
}

void TestControlSocket::socketPathRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    const QString folder = m_dir->path() + u'/';
    name.replace(QStringLiteral("{long}"), QString(108 - folder.size(), u'x'));
    const QString path = folder + name;
    auto window = makeWindow();
    auto *server = new ControlServer(window.get());
    QCOMPARE(server->listen(path), path + refusal);
    QVERIFY(server->path().isEmpty());
}

// A client that has sent its commands and shut down its writing side is answered every one of
// them, a wait under way and a last line without its line feed too, then the program closes the
// connection.
void TestControlSocket::endOfCommandsIsAnswered_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("answers");
    QTest::newRow("one command") << QByteArray("get Edit1\n") << QByteArray("12\n");
    QTest::newRow("a last line without its line feed")
        << QByteArray("get Edit1\nevents") << QByteArray("12\noff\n");
    QTest::newRow("a wait under way") << QByteArray("wait get Edit1 13 timeout 300\nget Edit1\n")
                                      << QByteArray("error: timeout after 300 ms (last: 12)\n12\n");
    QTest::newRow("a line ending CR LF")
        << QByteArray("set Edit1 7\r\nget Edit1\r\n") << QByteArray("ok\n7\n");
}

void TestControlSocket::endOfCommandsIsAnswered()
{
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, answers);
    auto window = makeWindow();
    auto *field = new QLineEdit(QStringLiteral("12"), window.get());
    field->setObjectName(QStringLiteral("Edit1"));
    auto *server = new ControlServer(window.get());
    QCOMPARE(server->listen(freshPath()), QString());
    for (int round = 0; round < 2; ++round) {
        field->setText(QStringLiteral("12"));
        RawClient client(server->path());
        QVERIFY(client.connected);
        QVERIFY(client.send(commands));
        QCOMPARE(::shutdown(client.fd, SHUT_WR), 0);
        QCOMPARE(client.readToEnd(), answers);
        QVERIFY(client.closedByProgram);
    }
}

// A line that never ends is not kept whole: past 64 KiB the client is told why and let go, and
// the next one is served.
void TestControlSocket::anOverlongLineDropsTheClient()
{
    auto window = makeWindow();
    auto *server = new ControlServer(window.get());
    QCOMPARE(server->listen(freshPath()), QString());
    RawClient client(server->path());
    QVERIFY(client.connected);
    QVERIFY(client.send("events\n" + QByteArray(70000, 'x')));
    QCOMPARE(client.readToEnd(), QByteArray("off\nerror: command line longer than 65536 bytes\n"));
    QVERIFY(client.closedByProgram);
    QLocalSocket next;
    next.connectToServer(server->path());
    QVERIFY(next.waitForConnected(kDeliveryMs));
    QCOMPARE(ask(next, QStringLiteral("events")), QStringLiteral("off"));
}

namespace {
// The dispenser, headless, with its control socket at `socket` and a port that cannot open.
bool startDispenser(QProcess &program, const QString &socket)
{
    program.setProgram(QStringLiteral(FUELBENCH_BIN_DIR "/dispenser/window/EmulTorvel"));
    program.setArguments({QStringLiteral("--headless"), QStringLiteral("--control-socket"), socket,
                          QStringLiteral("--port"), QStringLiteral("tcp://127.0.0.1:1")});
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start();
    if (!program.waitForStarted(kDeliveryMs))
        return false;
    QDeadlineTimer deadline(kDeliveryMs * 3);
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(100))
            return true;
        program.waitForFinished(50);
    }
    return false;
}

// Lines from a client until one starts with `start` (or the deadline passes): the last one.
QString lineStarting(QLocalSocket &client, const QString &start)
{
    QDeadlineTimer deadline(kDeliveryMs * 3);
    while (!deadline.hasExpired() && client.state() == QLocalSocket::ConnectedState) {
        while (client.canReadLine()) {
            const QString line = QString::fromUtf8(client.readLine()).trimmed();
            if (line.startsWith(start))
                return line;
        }
        client.waitForReadyRead(50);
    }
    return {};
}
} // namespace

// A client's click opens a box, and the client leaves while it is up; the next client answers
// it. The program goes on serving.
void TestControlSocket::aBoxOutlivesTheClientThatOpenedIt()
{
    const QString socket = m_dir->filePath(QStringLiteral("dispenser.sock"));
    QProcess program;
    QVERIFY(startDispenser(program, socket));
    auto end = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished(kDeliveryMs);
    });
    for (int round = 0; round < 3; ++round) {
        {
            QLocalSocket first;
            first.connectToServer(socket);
            QVERIFY(first.waitForConnected(kDeliveryMs));
            QCOMPARE(ask(first, QStringLiteral("click Button1")), QStringLiteral("ok"));
            QVERIFY(lineStarting(first, QStringLiteral("error-report: ")).size() > 0);
            first.disconnectFromServer();
        }
        QLocalSocket second;
        second.connectToServer(socket);
        QVERIFY(second.waitForConnected(kDeliveryMs));
        QCOMPARE(ask(second, QStringLiteral("answer continue")), QStringLiteral("ok"));
        QCOMPARE(ask(second, QStringLiteral("wait port closed")), QStringLiteral("ok"));
        QCOMPARE(ask(second, QStringLiteral("events")), QStringLiteral("off"));
        second.disconnectFromServer();
        QCOMPARE(program.state(), QProcess::Running);
    }
}

// Ended by SIGTERM, as a service manager or a shell's kill ends it: through the window's close
// path, its socket removed. Whenever the signal comes: once a client has reached the socket, or
// the moment the socket's file appears (a supervisor that waits for the file and stops the
// program at once), when the program has only just begun to listen.
void TestControlSocket::terminatedProgramRemovesItsSocket_data()
{
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("once a client reached it") << false;
    QTest::newRow("as soon as the socket is there") << true;
}

void TestControlSocket::terminatedProgramRemovesItsSocket()
{
    QFETCH(bool, atOnce);
    const QString socket = m_dir->filePath(QStringLiteral("dispenser.sock"));
    QProcess program;
    if (atOnce) {
        program.setProgram(QStringLiteral(FUELBENCH_BIN_DIR "/dispenser/window/EmulTorvel"));
        program.setArguments({QStringLiteral("--headless"), QStringLiteral("--control-socket"),
                              socket, QStringLiteral("--port"),
                              QStringLiteral("tcp://127.0.0.1:1")});
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start();
        QVERIFY(program.waitForStarted(kDeliveryMs));
        QDeadlineTimer deadline(kDeliveryMs * 3);
        while (!QFileInfo::exists(socket) && !deadline.hasExpired()
               && program.state() == QProcess::Running) { }
        QVERIFY(QFileInfo::exists(socket));
    } else {
        QVERIFY(startDispenser(program, socket));
    }
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(kDeliveryMs * 3));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFileInfo::exists(socket));
}
#endif

QTEST_MAIN(TestControlSocket)
#include "tst_controlsocket.moc"
