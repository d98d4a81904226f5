#include "control/controlserver.h"

#include "control/controlchannel.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <QLocalServer>
#include <QLocalSocket>

#ifdef Q_OS_UNIX
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

ControlServer::ControlServer(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

ControlServer::~ControlServer() = default;

QString ControlServer::busyLine()
{
    return QStringLiteral("error: another client is connected to this socket");
}

namespace {

// How long a socket found at the path is given to accept a connection before it is taken for
// one left behind.
constexpr int kProbeMs = 500;

// Whether another program listens at the path: it accepts a connection within kProbeMs.
bool listenedOn(const QString &path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    return probe.waitForConnected(kProbeMs);
}

#ifdef Q_OS_UNIX
// SIGTERM ends the program as its window's close does, so that the socket is removed: the handler
// only writes a byte into a pipe, and the event loop, woken by it, does the closing.
int g_termPipe[2] = {-1, -1};

void onTerm(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_termPipe[1], &byte, 1);
}

void closeOnTerm(QWidget *window)
{
    if (g_termPipe[0] >= 0 || ::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char bytes[16];
        while (::read(g_termPipe[0], bytes, sizeof bytes) > 0) { }
        // Any open box first, then the window through its normal close path (the port, the
        // files), then the program; the socket goes with the window.
        while (QWidget *box = QApplication::activeModalWidget()) {
            if (!box->close())
                break;
        }
        window->close();
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    });
    struct sigaction action
    {
    };
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}
#endif

// The path in the menu bar's "Линия" menu, as a disabled entry: where a script can reach the
// program.
void showInMenu(QWidget *window, const QString &path)
{
    auto *bar = window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
    if (!bar || bar->actions().size() < 2 || !bar->actions().at(1)->menu())
        return;
    QMenu *line = bar->actions().at(1)->menu();
    line->addSeparator();
    QAction *entry = line->addAction(QStringLiteral("Управление: ") + path);
    entry->setObjectName(QStringLiteral("ControlSocket"));
    entry->setEnabled(false);
}

} // namespace

QString ControlServer::listen(const QString &given)
{
    if (given.isEmpty())
        return QStringLiteral("no path");
#ifdef Q_OS_UNIX
    // A name without a folder would go to the system's temporary folder: it is taken where the
    // user stands instead, as any other file named on the command line.
    const QString path = QFileInfo(given).absoluteFilePath();
    const QByteArray native = QFile::encodeName(path);
    // A socket's path is held in a field of fixed size with its closing NUL; the system's own
    // refusal says less than this.
    constexpr qsizetype kMaxPath = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;
    if (native.size() > kMaxPath)
        return path
            + QStringLiteral(": the path is longer than the %1 bytes a socket's path may have")
                  .arg(kMaxPath);
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return path + QStringLiteral(": no such folder");
    struct stat found
    {
    };
    if (::lstat(native.constData(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode))
            return path + QStringLiteral(" exists and is not a socket");
        if (listenedOn(path))
            return path + QStringLiteral(" is in use by another program");
        // Left behind by a program that has gone.
        if (!QFile::remove(path))
            return path + QStringLiteral(": a socket left behind that cannot be removed");
    }
#else
    // A named pipe, \\.\pipe\NAME: a bare name is taken as that, as the system's pipes are
    // named, and a name given whole as it stands. A pipe on another machine (\\HOST\pipe\...)
    // is none of this program's to make.
    static const QString local = QStringLiteral("\\\\.\\pipe\\");
    if (given.startsWith(QStringLiteral("\\\\")) && !given.startsWith(local, Qt::CaseInsensitive))
        return given + QStringLiteral(" is not a local pipe; give a name, or \\\\.\\pipe\\NAME");
    // The system reads the prefix in any case (\\.\PIPE\NAME), but Qt takes a name for a whole
    // path only when it starts exactly "\\.\pipe\": anything else it puts after that prefix, a
    // pipe of another name. The prefix is written Qt's way.
    const QString path =
        local + (given.startsWith(local, Qt::CaseInsensitive) ? given.mid(local.size()) : given);
    if (path.size() == local.size())
        return QStringLiteral("no pipe name");
    // The system lets a second server make instances of a pipe that already has one, and a
    // client would reach either: a name somebody listens on is refused, as on Linux.
    if (listenedOn(path))
        return path + QStringLiteral(" is in use by another program");
#endif
#ifdef Q_OS_UNIX
    // SIGTERM is taken before the socket exists: a supervisor that sees the socket's file may
    // stop the program at once, and the signal's default would end it with the file left behind.
    closeOnTerm(m_window);
#endif
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        const QString why = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return path + QStringLiteral(": ") + why;
    }
#ifdef Q_OS_UNIX
    // The user's alone: a socket that anybody else could connect to would let them drive the
    // bench. Qt makes it out of others' reach (its owner's bits only, 0700); reading and writing
    // are all a socket's client needs (0600). Checked, whatever the system did.
    ::chmod(native.constData(), S_IRUSR | S_IWUSR);
    struct stat made
    {
    };
    if (::lstat(native.constData(), &made) != 0 || !S_ISSOCK(made.st_mode)
        || made.st_uid != ::getuid() || (made.st_mode & 0777) != (S_IRUSR | S_IWUSR)) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
        return path + QStringLiteral(": the socket was not made for the user alone");
    }
#endif
    m_path = QDir::toNativeSeparators(path);
    connect(m_server, &QLocalServer::newConnection, this, &ControlServer::takeClients);
    showInMenu(m_window, m_path);
    return {};
}

void ControlServer::takeClients()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The last client may have gone just now, before its channel has read that it has: its
        // place is free all the same.
        if (m_client && m_client->clientGone())
            m_client->endOfInput();
        if (m_client) {
            // One script drives the program: two at once would answer each other's boxes and
            // read each other's answers.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write((busyLine() + u'\n').toUtf8());
            socket->disconnectFromServer();
            continue;
        }
        auto *channel = new ControlChannel(m_window, socket);
        m_client = channel;
        // The next client may come at once, before the channel is gone.
        connect(channel, &ControlChannel::finished, this, [this, channel] {
            if (m_client == channel)
                m_client = nullptr;
        });
    }
}
