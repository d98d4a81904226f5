// A line served over the network in the port selector, the same on Linux and on Windows: the name
// is taken from the command line and opened through the selector's opening, which remembers it as
// the last port; a failed opening says which host and port and why, the why in the system's words
// with the system's error code; a server that closes the connection is one lost line.

#include "link/error.h"
#include "serial/serialportadapter.h"
#include "serial/systemerror.h"
#include "shell/portselector.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHostInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

// The system's numbers for the failures the table expects.
#ifdef Q_OS_WIN
const QString kCodeWords = QStringLiteral("win error code");
constexpr int kRefused = WSAECONNREFUSED;
constexpr int kNoHost = WSAHOST_NOT_FOUND;
constexpr int kReset = WSAECONNRESET;
constexpr int kBadName = ERROR_INVALID_NAME;
#else
const QString kCodeWords = QStringLiteral("error code");
constexpr int kRefused = ECONNREFUSED;
constexpr int kNoHost = EHOSTUNREACH;
constexpr int kReset = ECONNRESET;
constexpr int kBadName = EINVAL;
#endif

// Why a connection failed, as the user reads it: on Windows the system's words for the code; on
// Linux Qt's, which read as the system's.
QString socketWords(int code, const char *linuxWords)
{
#ifdef Q_OS_WIN
    Q_UNUSED(linuxWords);
    return systemErrorText(code);
#else
    Q_UNUSED(code);
    return QString::fromLatin1(linuxWords);
#endif
}

quint16 unusedLocalPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

} // namespace

class TestNetworkSelector : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void nameFromTheCommandLineIsSelected_data();
    void nameFromTheCommandLineIsSelected();
    void failedOpeningIsExplained_data();
    void failedOpeningIsExplained();
    void openedLineIsRememberedAndCarriesBytes_data();
    void openedLineIsRememberedAndCarriesBytes();
};

void TestNetworkSelector::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("FuelBenchTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_networkselector"));
}

void TestNetworkSelector::init()
{
    QSettings().setValue(QStringLiteral("port/last"), QStringLiteral("COM3"));
}

// --port NAME with a network name: added to the system's ports and selected, once however often
// it is named, and never taken for a listed device.
void TestNetworkSelector::nameFromTheCommandLineIsSelected_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("rfc2217") << QStringLiteral("rfc2217://10.0.0.7:2001");
    QTest::newRow("tcp, upper case scheme") << QStringLiteral("TCP://boardname:2002");
    QTest::newRow("IPv6") << QStringLiteral("tcp://[::1]:4001");
}

void TestNetworkSelector::nameFromTheCommandLineIsSelected()
{
    QFETCH(QString, name);
    QComboBox selector;
    allowTypedPort(&selector);
    const QList<PortInfo> listed{{QStringLiteral("COM1"), {}, {}, {}, {}},
                                 {QStringLiteral("ttyS0"), {}, {}, {}, {}}};
    setPortList(&selector, listed);
    selectCommandLinePort(&selector, name);
    selectCommandLinePort(&selector, name);
    QCOMPARE(selector.currentText(), name);
    QCOMPARE(selector.count(), listed.size() + 1);
    QCOMPARE(selector.findText(name), selector.currentIndex());
}

void TestNetworkSelector::failedOpeningIsExplained_data()
{
    QTest::addColumn<QString>("name"); // %1: a port number nothing listens on
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail"); // after "NAME"

    QTest::newRow("nothing listens, tcp") << QStringLiteral("tcp://127.0.0.1:%1") << kRefused
                                          << QStringLiteral(" (host 127.0.0.1, port %1): ")
            + socketWords(kRefused, "Connection refused");
    QTest::newRow("nothing listens, rfc2217")
        << QStringLiteral("rfc2217://127.0.0.1:%1") << kRefused
        << QStringLiteral(" (host 127.0.0.1, port %1): ")
            + socketWords(kRefused, "Connection refused");
    QTest::newRow("a host name that does not resolve")
        << QStringLiteral("tcp://nosuchhost.invalid:%1") << kNoHost
        << QStringLiteral(" (host nosuchhost.invalid, port %1): ")
            + socketWords(kNoHost, "Host not found");
    QTest::newRow("no port number")
        << QStringLiteral("rfc2217://127.0.0.1") << kBadName
        << QStringLiteral(": not a network port; the form is tcp://HOST:PORT or "
                          "rfc2217://HOST:PORT");
}

void TestNetworkSelector::failedOpeningIsExplained()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, detail);
    const quint16 number = unusedLocalPort();
    QVERIFY(number != 0);
    if (name.contains(QStringLiteral("%1")))
        name = name.arg(number);
    detail = detail.contains(QStringLiteral("%1")) ? detail.arg(number) : detail;
    // The system has words for every code the table expects.
    QVERIFY2(!detail.endsWith(QStringLiteral(": ")), qPrintable(detail));

    // The row of a name that does not resolve needs a resolver that says so: on a machine whose
    // name service cannot be reached, the lookup ends in another error, or in the connect's
    // time-out.
    if (code == kNoHost
        && QHostInfo::fromName(QStringLiteral("nosuchhost.invalid")).error()
            != QHostInfo::HostNotFound)
        QSKIP("this machine's resolver does not answer that nosuchhost.invalid is not found");

    // A failure found at once is thrown to the caller's report; one found on the network later
    // goes to the general error report, in the same words.
    QStringList failures;
    Dialogs::setHandler([&failures](const DialogRequest &r) -> std::optional<QString> {
        failures << r.text;
        return r.kind == DialogRequest::ErrorReport ? QStringLiteral("continue")
                                                    : QStringLiteral("ok");
    });
    const auto unhook = qScopeGuard([] { Dialogs::setHandler(nullptr); });
    SerialPortAdapter port;
    bool afterOpen = false;
    int opened = 0;
    int failed = 0;
    port.OnAfterOpen = [&] { afterOpen = true; };
    try {
        openPort(
            port, name, [&] { ++opened; }, [&] { ++failed; });
    } catch (const wire::PortError &failure) {
        QCOMPARE(failure.code(), code);
        // As the window's report shows it.
        failures << Dialogs::withFullStop(QString::fromStdString(failure.what()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 10000);
    QCOMPARE(failures[0],
             Dialogs::withFullStop(QStringLiteral("Unable to open com port (%1: %2).\n%3%4")
                                       .arg(kCodeWords)
                                       .arg(code)
                                       .arg(name, detail)));
    QVERIFY(!port.isOpen());
    QVERIFY(!port.opening());
    QVERIFY(!afterOpen);
    QCOMPARE(opened, 0);
    QCOMPARE(failed, 1);
    QCOMPARE(lastOpenedPort(), QStringLiteral("COM3"));
}

void TestNetworkSelector::openedLineIsRememberedAndCarriesBytes_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("tcp, upper case") << QStringLiteral("TCP");
}

// A raw TCP server of the test's own: what the port writes arrives there unchanged, what it sends
// arrives at the port; the server closing the connection is reported once as a lost line.
void TestNetworkSelector::openedLineIsRememberedAndCarriesBytes()
{
    QFETCH(QString, scheme);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString name = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.serverPort());

    SerialPortAdapter port;
    QByteArray received;
    QStringList losses;
    port.OnRxChar = [&](int count) {
        QByteArray chunk(count, '\0');
        chunk.resize(port.read(reinterpret_cast<std::uint8_t *>(chunk.data()), count));
        received += chunk;
    };
    port.OnLineLost = [&](const QString &message) { losses << message; };
    openPort(port, name);
    QTRY_VERIFY_WITH_TIMEOUT(port.isOpen(), 10000);
    QCOMPARE(lastOpenedPort(), name);

    // Taken from the event loop while the port opened, or still to come.
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    const QByteArray request("\x02"
                             "01S"
                             "\x03\xff\x00",
                             7);
    port.write(reinterpret_cast<const std::uint8_t *>(request.constData()), int(request.size()));
    QByteArray arrived;
    QTRY_VERIFY_WITH_TIMEOUT((arrived += peer->readAll()).size() >= request.size(), 5000);
    QCOMPARE(arrived, request);

    const QByteArray reply("\x02"
                           "01S10"
                           "\x03\xff",
                           8);
    peer->write(reply);
    QVERIFY(peer->waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(received, reply, 5000);

    peer->close();
    QTRY_COMPARE_WITH_TIMEOUT(losses.size(), 1, 5000);
    QVERIFY2(losses[0].startsWith(
                 QStringLiteral("Com port disconnected (%1: %2).\n%3 (host 127.0.0.1, port %4): ")
                     .arg(kCodeWords)
                     .arg(kReset)
                     .arg(name)
                     .arg(server.serverPort())),
             qPrintable(losses[0]));
    QTest::qWait(300);
    QCOMPARE(losses.size(), 1);
    port.close();
    QVERIFY(!port.isOpen());
}

QTEST_MAIN(TestNetworkSelector)
#include "tst_networkselector.moc"
