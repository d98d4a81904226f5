// The control socket: made for the user alone, refusing what it must not replace, one client at a
// time, its path in the "Линия" menu.

#include "control/controlchannel.h"
#include "control/controlserver.h"

#include <QAction>
#include <QLocalServer>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

} // namespace

class TestControlSocket : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void listens_data();
    void listens();
    void oneClientAtATime();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestControlSocket::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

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

void TestControlSocket::oneClientAtATime()
{
    const QString path = m_dir->filePath(QStringLiteral("control.sock"));
    auto window = makeWindow();
    auto *field = new QLineEdit(window.get());
    field->setObjectName(QStringLiteral("Edit1"));
    auto *server = new ControlServer(window.get());
    QCOMPARE(server->listen(path), QString());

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

QTEST_MAIN(TestControlSocket)
#include "tst_controlsocket.moc"
