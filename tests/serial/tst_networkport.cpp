// The serial port adapter on a line served over the network: Debian's ser2net on 127.0.0.1 in
// front of a pseudo-terminal, whose master the test plays as the far end of the cable, and small
// scripted servers for the answers ser2net does not give.

#include "link/error.h"
#include "serial/networkaddress.h"
#include "serial/serialportadapter.h"
#include "tests/common/ptypair.h"
#include "tests/common/scriptedserver.h"
#include "tests/common/serverbehindcable.h"
#include "tests/common/ser2net.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A port's calls throw wire::PortError when the line fails; in a test function each is checked
// with QVERIFY_THROWS_NO_EXCEPTION, so that a line that cannot be opened is that test's failure,
// with the port's words, and the suite goes on (an exception that leaves a test function ends the
// whole run).

// Processes events until `count` bytes have come through the adapter (or 5 s have passed).
QByteArray receive(SerialPortAdapter &port, int count)
{
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            std::uint8_t buffer[256];
            const int n = port.read(buffer, sizeof buffer);
            got.append(reinterpret_cast<const char *>(buffer), n);
            return got.size() >= count;
        },
        5000);
    return got;
}

// An RFC 2217 server's answers to the client's line settings, as a server that agrees sends them.
const QByteArray
    kAgreed("fffd2c fffa2c6500002580fff0 fffa2c6608fff0 fffa2c6701fff0 fffa2c6801fff0");

QByteArray hex(QByteArray spaced)
{
    return QByteArray::fromHex(spaced.replace(' ', ""));
}

} // namespace

class TestNetworkPort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void namesTakenApart_data();
    void namesTakenApart();
    void lineSettingsOnTheServer_data();
    void lineSettingsOnTheServer();
    void bytesSurviveBothWays_data();
    void bytesSurviveBothWays();
    void failedOpeningsNameHostAndReason_data();
    void failedOpeningsNameHostAndReason();
    void hostThatDoesNotAnswer();
    void linkLocalAddressThroughItsZone();
    void stoppedServerIsOneLoss_data();
    void stoppedServerIsOneLoss();
    void vanishedServerIsOneLoss_data();
    void vanishedServerIsOneLoss();
    void lineErrorsFromTheServer_data();
    void lineErrorsFromTheServer();
    void unendedSubnegotiationIsOneLoss_data();
    void unendedSubnegotiationIsOneLoss();
    void commandFloodTakenAReadAtATime();
};

void TestNetworkPort::initTestCase()
{
    if (!Ser2net::installed())
        QSKIP("ser2net is not installed (scripts/deps.sh installs it)");
}

void TestNetworkPort::namesTakenApart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("raw") << "tcp://127.0.0.1:4001" << true << true << false << "127.0.0.1" << 4001;
    QTest::newRow("rfc2217, any case")
        << "RFC2217://dispensers.site:2001" << true << true << true << "dispensers.site" << 2001;
    QTest::newRow("IPv6 in brackets")
        << "tcp://[::1]:7000" << true << true << false << "::1" << 7000;
    QTest::newRow("IPv4 mapped into IPv6")
        << "tcp://[::ffff:10.0.0.7]:7000" << true << true << false << "::ffff:10.0.0.7" << 7000;
    // A link-local address is reached through one interface, its zone, named after a '%'.
    QTest::newRow("link-local with its zone")
        << "tcp://[fe80::1%lo]:2001" << true << true << false << "fe80::1%lo" << 2001;
    QTest::newRow("rfc2217, link-local with its zone")
        << "rfc2217://[fe80::1%lo]:2001" << true << true << true << "fe80::1%lo" << 2001;
    QTest::newRow("a zone named with a dot and a dash")
        << "tcp://[fe80::fc:ff:fe00:1%br-lan.5]:4001" << true << true << false
        << "fe80::fc:ff:fe00:1%br-lan.5" << 4001;
    QTest::newRow("a zone by number")
        << "tcp://[fe80::1%12]:4001" << true << true << false << "fe80::1%12" << 4001;
    QTest::newRow("an empty zone") << "tcp://[fe80::1%]:2001" << true << false << false << "" << 0;
    QTest::newRow("two zones") << "tcp://[fe80::1%lo%lo]:2001" << true << false << false << "" << 0;
    QTest::newRow("a zone outside the brackets")
        << "tcp://[fe80::1]%lo:2001" << true << false << false << "" << 0;
    QTest::newRow("a zone without brackets")
        << "tcp://fe80::1%lo:2001" << true << false << false << "" << 0;
    QTest::newRow("a zone on an IPv4 address")
        << "tcp://127.0.0.1%lo:2001" << true << false << false << "" << 0;
    QTest::newRow("IPv4 in brackets")
        << "tcp://[127.0.0.1]:2001" << true << false << false << "" << 0;
    QTest::newRow("not an address in brackets")
        << "tcp://[1:2:3]:2001" << true << false << false << "" << 0;
    QTest::newRow("no port") << "tcp://127.0.0.1" << true << false << false << "" << 0;
    QTest::newRow("port 0") << "tcp://127.0.0.1:0" << true << false << false << "" << 0;
    QTest::newRow("port too big") << "rfc2217://h:65536" << true << false << false << "" << 0;
    QTest::newRow("a path after the port") << "tcp://h:80/x" << true << false << false << "" << 0;
    QTest::newRow("a device") << "/dev/ttyUSB0" << false << false << false << "" << 0;
    QTest::newRow("another scheme") << "udp://h:80" << false << false << false << "" << 0;
}

void TestNetworkPort::namesTakenApart()
{
    QFETCH(QString, name);
    QFETCH(bool, network);
    QFETCH(bool, valid);
    QFETCH(bool, telnet);
    QFETCH(QString, host);
    QFETCH(int, port);

    QCOMPARE(netport::isNetworkPortName(name), network);
    const auto address = netport::parseAddress(name);
    QCOMPARE(address.has_value(), valid);
    if (address) {
        QCOMPARE(address->telnet, telnet);
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
    }
}

void TestNetworkPort::lineSettingsOnTheServer_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("twoStops");

    // ser2net opens the device at 1200 baud, even parity, 7 data bits, 2 stop bits. A
    // pseudo-terminal keeps the speed and stop bits it is given, but always has 8 data bits and no
    // parity: those two are checked against scripted answers below.
    QTest::newRow("rfc2217: the programs' 9600, 1 stop bit") << true << int(B9600) << false;
    QTest::newRow("tcp: the server's own") << false << int(B1200) << true;
}

void TestNetworkPort::lineSettingsOnTheServer()
{
    QFETCH(bool, telnet);
    QFETCH(int, speed);
    QFETCH(bool, twoStops);

    PtyPair pty;
    Ser2net server(pty.slavePath(), QStringLiteral("1200e72"));
    QVERIFY(server.start());
    SerialPortAdapter port;
    port.setPortName(telnet ? server.telnetName() : server.rawName());
    int opened = 0;
    port.OnAfterOpen = [&] { ++opened; };
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());
    QVERIFY(port.isOpen());
    QCOMPARE(opened, 1);
    // A raw port sends nothing to set up: its first bytes reach the device, so the server has
    // opened the device (and set its own settings) once they have arrived.
    const std::uint8_t probe[] = {0x55};
    QVERIFY_THROWS_NO_EXCEPTION(port.write(probe, 1));
    QCOMPARE(pty.read(1, 5s), QByteArray("\x55"));

    termios t{};
    QCOMPARE(::tcgetattr(pty.masterFd(), &t), 0);
    QCOMPARE(int(cfgetospeed(&t)), speed);
    QCOMPARE(bool(t.c_cflag & CSTOPB), twoStops);
    port.close();
    QVERIFY(!port.isOpen());
}

void TestNetworkPort::bytesSurviveBothWays_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<QByteArray>("bytes");

    // Telnet's command byte as data: alone, doubled, and in what would read as commands.
    const QByteArray iac = QByteArray::fromHex("02ff41ffff03fffb2cfffa2c0100002580fff0000d0a");
    QTest::newRow("rfc2217, IAC bytes") << true << iac;
    QTest::newRow("tcp, IAC bytes") << false << iac;
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QTest::newRow("rfc2217, every byte value") << true << all;
}

void TestNetworkPort::bytesSurviveBothWays()
{
    QFETCH(bool, telnet);
    QFETCH(QByteArray, bytes);

    PtyPair pty;
    Ser2net server(pty.slavePath());
    QVERIFY(server.start());
    SerialPortAdapter port;
    int rxEvents = 0;
    port.OnRxChar = [&](int) { ++rxEvents; };
    port.setPortName(telnet ? server.telnetName() : server.rawName());
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());
    QVERIFY_THROWS_NO_EXCEPTION(port.clearQueues());

    QVERIFY_THROWS_NO_EXCEPTION(
        port.write(reinterpret_cast<const std::uint8_t *>(bytes.constData()), int(bytes.size())));
    QCOMPARE(pty.read(int(bytes.size()), 5s), bytes);
    QCOMPARE(pty.readAvailable(), QByteArray());

    pty.write(bytes);
    QCOMPARE(receive(port, int(bytes.size())), bytes);
    QVERIFY(rxEvents > 0);
    QCOMPARE(port.bytesWaiting(), 0);
}

void TestNetworkPort::failedOpeningsNameHostAndReason_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("script"); // hex; "-": nothing listens
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nothing listens")
        << "tcp" << QByteArray("-") << ECONNREFUSED << "Connection refused";
    QTest::newRow("rfc2217 server silent")
        << "rfc2217" << QByteArray() << ETIMEDOUT << "no answer to the COM-PORT-OPTION offer";
    QTest::newRow("COM-PORT-OPTION refused")
        << "rfc2217" << QByteArray("fffe2c") << EPROTO << "refuses the COM-PORT-OPTION";
    QTest::newRow("settings not answered")
        << "rfc2217" << QByteArray("fffd2c") << ETIMEDOUT << "no answer to the line settings";
    QTest::newRow("another baud rate answered")
        << "rfc2217"
        << QByteArray("fffd2c fffa2c6500000960fff0 fffa2c6608fff0 fffa2c6701fff0 fffa2c6801fff0")
        << EPROTO << "set the baud rate to 2400, not 9600";
    QTest::newRow("another parity answered")
        << "rfc2217"
        << QByteArray("fffd2c fffa2c6500002580fff0 fffa2c6608fff0 fffa2c6703fff0 fffa2c6801fff0")
        << EPROTO << "set the parity to 3, not 1";
    // A subnegotiation never ended: what follows would be taken into it without end.
    QTest::newRow("a signature without its end")
        << "rfc2217" << QByteArray("fffd2c fffa2c64") + QByteArray(2048, 'a') << EPROTO
        << "a subnegotiation without its end";
    QTest::newRow("an answer without its end")
        << "rfc2217" << QByteArray("fffd2c fffa2c6500002580 0230315352") << EPROTO
        << "a subnegotiation without its end";
}

void TestNetworkPort::failedOpeningsNameHostAndReason()
{
    QFETCH(QString, scheme);
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    QFETCH(QString, reason);

    std::unique_ptr<ScriptedServer> server;
    quint16 number = 0;
    if (script == "-") {
        number = unusedLocalPort();
    } else {
        server = std::make_unique<ScriptedServer>(QByteArray::fromHex(script.replace(' ', "")));
        number = server->port();
    }
    QVERIFY(number != 0);
    SerialPortAdapter port;
    port.setPortName(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(number));
    bool afterOpen = false;
    port.OnAfterOpen = [&] { afterOpen = true; };
    try {
        port.openAndWait();
        QFAIL("opened");
    } catch (const wire::PortError &e) {
        const QString what = QString::fromStdString(e.what());
        QCOMPARE(e.code(), code);
        QVERIFY2(what.startsWith(
                     QStringLiteral("Unable to open com port (error code: %1).\n").arg(code)),
                 qPrintable(what));
        QVERIFY2(what.contains(QStringLiteral("host 127.0.0.1, port %1").arg(number)),
                 qPrintable(what));
        QVERIFY2(what.contains(reason), qPrintable(what));
    }
    QVERIFY(!port.isOpen());
    QVERIFY(!afterOpen);
}

// A host that takes no connection and refuses none: a listener whose queue is full, so that the
// system drops the connection request unanswered, as a host behind a firewall does. The opening
// gives up at its connect time-out and says so.
void TestNetworkPort::hostThatDoesNotAnswer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    auto closeListener = qScopeGuard([&] { ::close(listener); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
    QCOMPARE(::listen(listener, 0), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    // Connections nobody accepts fill the queue.
    std::vector<int> fillers;
    auto closeFillers = qScopeGuard([&] {
        for (int fd : fillers)
            ::close(fd);
    });
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr *>(&address), size);
    }
    const quint16 number = ntohs(address.sin_port);

    SerialPortAdapter port;
    port.setPortName(QStringLiteral("tcp://127.0.0.1:%1").arg(number));
    try {
        port.openAndWait();
        QFAIL("opened");
    } catch (const wire::PortError &e) {
        const QString what = QString::fromStdString(e.what());
        QCOMPARE(e.code(), ETIMEDOUT);
        QVERIFY2(what.endsWith(QStringLiteral("(host 127.0.0.1, port %1): no answer within %2 ms")
                                   .arg(number)
                                   .arg(netport::kConnectTimeoutMs)),
                 qPrintable(what));
    }
    QVERIFY(!port.isOpen());
}

// A link-local address is reached only through the interface its zone names: the connection is
// made with the zone, and fails without it. On this machine's first interface with such an
// address, a server listening there takes the bytes.
void TestNetworkPort::linkLocalAddressThroughItsZone()
{
    QHostAddress linkLocal;
    QString zone;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (!(i.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : i.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv6Protocol && entry.ip().isLinkLocal()
                && linkLocal.isNull()) {
                linkLocal = entry.ip();
                zone = i.name();
            }
        }
    }
    if (linkLocal.isNull())
        QSKIP("no interface here has an IPv6 link-local address");
    linkLocal.setScopeId(zone);
    QTcpServer server;
    if (!server.listen(linkLocal, 0))
        QSKIP(qPrintable(QStringLiteral("cannot listen on %1: %2")
                             .arg(linkLocal.toString(), server.errorString())));
    QHostAddress bare = linkLocal;
    bare.setScopeId(QString());
    const QString withZone =
        QStringLiteral("tcp://[%1%%2]:%3").arg(bare.toString(), zone).arg(server.serverPort());
    const QString withoutZone =
        QStringLiteral("tcp://[%1]:%2").arg(bare.toString()).arg(server.serverPort());

    SerialPortAdapter port;
    port.setPortName(withZone);
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());
    QVERIFY(port.isOpen());
    // Taken from the event loop while the port opened, or still to come.
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    const std::uint8_t frame[] = {0x02, 0x41, 0x03};
    QVERIFY_THROWS_NO_EXCEPTION(port.write(frame, 3));
    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
            got += peer->readAll();
            return got.size() >= 3;
        },
        5000));
    QCOMPARE(got, QByteArray("\x02\x41\x03"));
    port.close();

    SerialPortAdapter unzoned;
    unzoned.setPortName(withoutZone);
    QVERIFY_THROWS_EXCEPTION(wire::PortError, unzoned.openAndWait());
    QVERIFY(!unzoned.isOpen());
}

void TestNetworkPort::stoppedServerIsOneLoss_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("rfc2217") << true;
    QTest::newRow("tcp") << false;
}

void TestNetworkPort::stoppedServerIsOneLoss()
{
    QFETCH(bool, telnet);

    PtyPair pty;
    Ser2net server(pty.slavePath());
    QVERIFY(server.start());
    SerialPortAdapter port;
    QStringList losses;
    port.OnLineLost = [&](const QString &message) { losses << message; };
    port.setPortName(telnet ? server.telnetName() : server.rawName());
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());
    const std::uint8_t frame[] = {0x02, 0x41, 0x03};
    QVERIFY_THROWS_NO_EXCEPTION(port.write(frame, 3));
    QCOMPARE(pty.read(3, 5s), QByteArray("\x02\x41\x03"));

    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(losses.size(), 1, 10000);
    QVERIFY2(losses[0].startsWith(QStringLiteral("Com port disconnected (error code: ")),
             qPrintable(losses[0]));
    QVERIFY2(losses[0].contains(QStringLiteral("(host 127.0.0.1, port ")), qPrintable(losses[0]));
    QVERIFY2(losses[0].endsWith(QStringLiteral("the server closed the connection")),
             qPrintable(losses[0]));
    // The owner has not closed it yet: a write meanwhile is no second failure.
    QVERIFY(port.isOpen());
    QVERIFY_THROWS_NO_EXCEPTION(port.write(frame, 3));
    QCoreApplication::processEvents();
    QCOMPARE(losses.size(), 1);
    port.close();
    QVERIFY(!port.isOpen());

    // Back: the same name opens again, and carries bytes.
    QVERIFY(server.start());
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());
    QVERIFY_THROWS_NO_EXCEPTION(port.write(frame, 3));
    QCOMPARE(pty.read(3, 5s), QByteArray("\x02\x41\x03"));
    QCOMPARE(losses.size(), 1);
}

void TestNetworkPort::vanishedServerIsOneLoss_data()
{
    QTest::addColumn<bool>("sending");
    // Idle, nothing is sent that could go unanswered: the keep-alive questions find it. Sending,
    // the bytes go unacknowledged: the retransmission limit finds it.
    QTest::newRow("idle line") << false;
    QTest::newRow("bytes sent after it vanished") << true;
}

void TestNetworkPort::vanishedServerIsOneLoss()
{
    QFETCH(bool, sending);

    if (::geteuid() != 0)
        QSKIP("a network namespace with a virtual cable needs root");
    ServerBehindCable server;
    if (!server.ready())
        QSKIP("this system allows no network namespace with a veth pair (ip netns, ip link)");
    SerialPortAdapter port;
    QStringList losses;
    port.OnLineLost = [&](const QString &message) { losses << message; };
    port.setPortName(server.name());
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());
    const std::uint8_t frame[] = {0x02, 0x41, 0x03};
    QVERIFY_THROWS_NO_EXCEPTION(port.write(frame, 3));
    QVERIFY(QTest::qWaitFor([&] { return server.received() == "\x02\x41\x03"; }, 5000));

    QVERIFY(server.pull());
    if (sending)
        QVERIFY_THROWS_NO_EXCEPTION(port.write(frame, 3)); // handed to the system: no failure yet
    QTRY_COMPARE_WITH_TIMEOUT(losses.size(), 1, 30000);
    QVERIFY2(losses[0].startsWith(QStringLiteral("Com port disconnected (error code: ")),
             qPrintable(losses[0]));
    QVERIFY2(losses[0].contains(QStringLiteral("%1 (host ").arg(server.name())),
             qPrintable(losses[0]));
    QVERIFY2(losses[0].contains(QStringLiteral("the server stopped answering")),
             qPrintable(losses[0]));
    QVERIFY(port.isOpen()); // the owner closes it
    QVERIFY_THROWS_NO_EXCEPTION(port.write(frame, 3));
    QCoreApplication::processEvents();
    QCOMPARE(losses.size(), 1);
    port.close();

    // The cable back: the same name opens again, as the port watch opens it.
    QVERIFY(server.plugIn());
    QVERIFY(QTest::qWaitFor(
        [&] {
            try {
                port.openAndWait();
            } catch (const wire::PortError &) {
            }
            return port.isOpen();
        },
        20000));
    QCOMPARE(losses.size(), 1);
}

void TestNetworkPort::lineErrorsFromTheServer_data()
{
    QTest::addColumn<QByteArray>("notifications"); // hex, as the server sends them
    QTest::addColumn<bool>("duringOpening"); // sent with the answers to the settings, not after
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("parity and framing")
        << QByteArray("fffa2c6a0cfff0") << false << QStringList{"parity error, framing error"};
    QTest::newRow("two notifications, two reports")
        << QByteArray("fffa2c6a02fff0 fffa2c6a10fff0") << false
        << QStringList{"overrun error", "break"};
    QTest::newRow("while the line was being set")
        << QByteArray("fffa2c6a04fff0") << true << QStringList{"parity error"};
    QTest::newRow("data ready only: nothing to tell")
        << QByteArray("fffa2c6a01fff0") << false << QStringList{};
    QTest::newRow("a modem state: not asked for, not told")
        << QByteArray("fffa2c6bf0fff0") << false << QStringList{};
}

// The server is asked for the line's errors and for no modem state; what it then tells of the
// line comes through OnLineErrors in words, before the bytes that came with it are announced.
void TestNetworkPort::lineErrorsFromTheServer()
{
    QFETCH(QByteArray, notifications);
    QFETCH(bool, duringOpening);
    QFETCH(QStringList, errors);

    const QByteArray askedForLineErrors = hex("fffa2c0a1efff0");
    const QByteArray askedForNoModemState = hex("fffa2c0b00fff0");
    const QByteArray data("AB");
    ScriptedServer server(duringOpening ? hex(notifications + kAgreed) : hex(kAgreed),
                          askedForNoModemState, duringOpening ? data : hex(notifications) + data);
    QVERIFY(server.port() != 0);
    SerialPortAdapter port;
    QStringList seen;
    port.OnLineErrors = [&](const QString &text) { seen << text; };
    port.OnRxChar = [&](int) { seen << QStringLiteral("<bytes>"); };
    port.setPortName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port()));
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());
    QCOMPARE(receive(port, int(data.size())), data);
    QCoreApplication::processEvents();

    QVERIFY2(server.received().contains(askedForLineErrors), server.received().toHex(' '));
    QVERIFY2(server.received().contains(askedForNoModemState), server.received().toHex(' '));
    QVERIFY2(seen.size() > errors.size(), qPrintable(seen.join(u'|')));
    QCOMPARE(seen.mid(0, errors.size()), errors);
    for (const QString &after : seen.mid(errors.size()))
        QCOMPARE(after, QStringLiteral("<bytes>"));
}

void TestNetworkPort::unendedSubnegotiationIsOneLoss_data()
{
    QTest::addColumn<QByteArray>("sent"); // hex, after the answers to the settings

    const QByteArray requests = QByteArray("0230315352").repeated(30);
    QTest::newRow("a line state notification cut off, then requests")
        << QByteArray("fffa2c6a04") + requests;
    QTest::newRow("a signature that goes on") << QByteArray("fffa2c64") + QByteArray(4096, 'a');
    QTest::newRow("another option's, that goes on") << QByteArray("fffa18") + QByteArray(4096, '0');
}

// Once the line is open, a subnegotiation the server never ends is a broken server: the line is
// reported lost once and the connection dropped, as when the server closes it, so that the owner
// closes the port and the port watch may open it again.
void TestNetworkPort::unendedSubnegotiationIsOneLoss()
{
    QFETCH(QByteArray, sent);

    ScriptedServer server(hex(kAgreed), hex("fffa2c0b00fff0"), hex(sent));
    QVERIFY(server.port() != 0);
    SerialPortAdapter port;
    QStringList losses;
    int rxEvents = 0;
    port.OnLineLost = [&](const QString &message) { losses << message; };
    port.OnRxChar = [&](int) { ++rxEvents; };
    port.setPortName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port()));
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());

    QTRY_COMPARE_WITH_TIMEOUT(losses.size(), 1, 10000);
    QVERIFY2(
        losses[0].startsWith(QStringLiteral("Com port disconnected (error code: %1)").arg(EPROTO)),
        qPrintable(losses[0]));
    QVERIFY2(losses[0].contains(QStringLiteral("(host 127.0.0.1, port %1): ").arg(server.port())),
             qPrintable(losses[0]));
    QVERIFY2(losses[0].contains(QStringLiteral("a subnegotiation without its end")),
             qPrintable(losses[0]));
    QTRY_VERIFY_WITH_TIMEOUT(server.clientGone(), 10000);
    QCOMPARE(rxEvents, 0);
    QVERIFY(port.isOpen()); // the owner closes it
    const std::uint8_t frame[] = {0x02, 0x41, 0x03};
    QVERIFY_THROWS_NO_EXCEPTION(port.write(frame, 3));
    QCoreApplication::processEvents();
    QCOMPARE(losses.size(), 1);
    port.close();
    QVERIFY(!port.isOpen());
}

// A server that sends without pause, here 10 MB of NOPs between the line's bytes sent while the
// line is being set: every line byte comes, exact, and each receive event brings at most one
// read's worth (64 KiB), so that the event loop is never held for all the server has sent.
void TestNetworkPort::commandFloodTakenAReadAtATime()
{
    const QByteArray unit = hex("41fff1fff1fff1fff1");
    const qsizetype units = (10 << 20) / unit.size();
    ScriptedServer server(hex(kAgreed), hex("fffa2c0b00fff0"), unit.repeated(units));
    QVERIFY(server.port() != 0);
    SerialPortAdapter port;
    QByteArray got;
    qsizetype most = 0;
    port.OnRxChar = [&](int) {
        const qsizetype before = got.size();
        std::uint8_t buffer[4096];
        int n = 0;
        while ((n = port.read(buffer, sizeof buffer)) > 0)
            got.append(reinterpret_cast<const char *>(buffer), n);
        most = std::max(most, got.size() - before);
    };
    port.setPortName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port()));
    QVERIFY_THROWS_NO_EXCEPTION(port.openAndWait());
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= units, 60000);
    QCOMPARE(got, QByteArray(units, 'A'));
    QVERIFY2(most <= 65536, qPrintable(QStringLiteral("%1 bytes in one event").arg(most)));
}

QTEST_GUILESS_MAIN(TestNetworkPort)
#include "tst_networkport.moc"
