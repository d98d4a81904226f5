#include "control/controlserver.h"

#include "control/controlchannel.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#if FUELBENCH_CONTROL_SOCKET
#include <QLocalServer>
#include <QLocalSocket>
#endif

#ifdef Q_OS_UNIX
#include <sys/stat.h>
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

#if FUELBENCH_CONTROL_SOCKET

namespace {

// How long a socket found at the path is given to accept a connection before it is taken for
// one left behind.
constexpr int kProbeMs = 500;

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
    struct stat found
    {
    };
    if (::lstat(native.constData(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode))
            return path + QStringLiteral(" exists and is not a socket");
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kProbeMs))
            return path + QStringLiteral(" is in use by another program");
        // Left behind by a program that has gone.
        if (!QFile::remove(path))
            return path + QStringLiteral(": a socket left behind that cannot be removed");
    }
#else
    const QString path = given;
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
        connect(socket, &QLocalSocket::disconnected, this, [this, channel] {
            if (m_client == channel)
                m_client = nullptr;
            channel->endOfInput();
        });
    }
}

#else

// Built without Qt Network (the Windows build's Qt leaves it out): there is no socket to offer.
QString ControlServer::listen(const QString &)
{
    return QStringLiteral("this build has no control socket");
}

void ControlServer::takeClients() { }

#endif
