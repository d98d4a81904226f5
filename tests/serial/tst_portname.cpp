// The one reading of a port's name: which port serves it (a device, tcp://, rfc2217://), the host
// and port of a network one, and for a name that starts as a network port's but is none, the
// words the failed opening gives.

#include "serial/portname.h"

#include <QTest>

using portname::Kind;

Q_DECLARE_METATYPE(portname::Kind)

namespace {

// What an opening of an ill-formed network name says after its first line.
QString formOf(const QString &name)
{
    return name
        + QStringLiteral(": not a network port; the form is tcp://HOST:PORT or "
                         "rfc2217://HOST:PORT");
}

} // namespace

class TestPortName : public QObject
{
    Q_OBJECT
private slots:
    void namesRead_data();
    void namesRead();
};

void TestPortName::namesRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    // Devices: anything without a network scheme, however it looks.
    QTest::newRow("device by name") << "ttyUSB0" << Kind::Local << "" << 0;
    QTest::newRow("device path") << "/dev/pts/3" << Kind::Local << "" << 0;
    QTest::newRow("Windows port") << "COM12" << Kind::Local << "" << 0;
    QTest::newRow("Windows device path") << "\\\\.\\COM3" << Kind::Local << "" << 0;
    QTest::newRow("another scheme") << "udp://h:80" << Kind::Local << "" << 0;
    QTest::newRow("a scheme not at the start") << "/dev/tcp://h:80" << Kind::Local << "" << 0;
    QTest::newRow("empty") << "" << Kind::Local << "" << 0;

    QTest::newRow("raw") << "tcp://127.0.0.1:4001" << Kind::Tcp << "127.0.0.1" << 4001;
    QTest::newRow("raw, upper case") << "TCP://host:1" << Kind::Tcp << "host" << 1;
    QTest::newRow("rfc2217 by name")
        << "rfc2217://dispensers.site:2001" << Kind::Rfc2217 << "dispensers.site" << 2001;
    QTest::newRow("rfc2217, mixed case") << "Rfc2217://h:65535" << Kind::Rfc2217 << "h" << 65535;
    QTest::newRow("IPv6 in brackets") << "tcp://[::1]:7000" << Kind::Tcp << "::1" << 7000;
    QTest::newRow("IPv4 mapped into IPv6")
        << "rfc2217://[::ffff:10.0.0.7]:7000" << Kind::Rfc2217 << "::ffff:10.0.0.7" << 7000;
    // A link-local address is reached through one interface, its zone, named after a '%'.
    QTest::newRow("link-local with its zone")
        << "rfc2217://[fe80::1%eth0]:2001" << Kind::Rfc2217 << "fe80::1%eth0" << 2001;
    QTest::newRow("a zone with a dot and a dash")
        << "tcp://[fe80::fc:ff:fe00:1%br-lan.5]:4001" << Kind::Tcp << "fe80::fc:ff:fe00:1%br-lan.5"
        << 4001;
    QTest::newRow("a zone by number")
        << "tcp://[fe80::1%12]:4001" << Kind::Tcp << "fe80::1%12" << 4001;

    // Network names that are none: the opening fails with the form they should have.
    for (const char *bad :
         {"tcp://127.0.0.1", "tcp://127.0.0.1:0", "rfc2217://h:65536", "tcp://h:80/x", "tcp://:80",
          "tcp://h:port", "tcp://[fe80::1%]:2001", "tcp://[fe80::1%lo%lo]:2001",
          "tcp://[fe80::1]%lo:2001", "tcp://fe80::1%lo:2001", "tcp://127.0.0.1%lo:2001",
          "tcp://[127.0.0.1]:2001", "tcp://[1:2:3]:2001", "rfc2217://", "tcp://h h:80"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << Kind::BadNetwork << "" << 0;
}

void TestPortName::namesRead()
{
    QFETCH(QString, name);
    QFETCH(Kind, kind);
    QFETCH(QString, host);
    QFETCH(int, port);

    const portname::PortName read = portname::parse(name);
    QCOMPARE(read.kind, kind);
    QCOMPARE(read.network(), kind != Kind::Local);
    QCOMPARE(read.host, host);
    QCOMPARE(int(read.port), port);
    QCOMPARE(read.error, kind == Kind::BadNetwork ? formOf(name) : QString());
}

QTEST_APPLESS_MAIN(TestPortName)
#include "tst_portname.moc"
