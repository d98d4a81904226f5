// The Windows programs (the shipped zip, unpacked) under Wine on a line served over the network:
// Debian's ser2net on 127.0.0.1 in front of one end of a socat cable, the Linux program of the
// other side on the cable's other end. A fuelling through the server over rfc2217:// and tcp://,
// the two logs compared exchange by exchange; and the server stopped under the Windows console
// and started again.

#include "tests/common/exchangepairing.h"
#include "tests/common/fuelling.h"
#include "tests/common/ser2net.h"
#include "tests/wine/crossrun.h"
#include "tests/wine/wineprefix.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kOpenCaption = QStringLiteral("Включить");
const QString kCloseCaption = QStringLiteral("Отключить");

} // namespace

class TestWineNetPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fuellingThroughTheServer_data();
    void fuellingThroughTheServer();
    void serverStoppedAndBack();
    void cleanup();

private:
    // The cable, ser2net in front of the Windows program's end, both programs started with their
    // ports open, the console polling every 100 ms and told the dispenser is idle.
    void setUp(bool windowsDispenser, bool telnet);
    std::unique_ptr<ProgramDriver> start(const QString &name, bool windows, const QString &port);

    std::unique_ptr<WinePrefix> m_prefix;
    std::unique_ptr<VirtualCable> m_cable;
    std::unique_ptr<Ser2net> m_server;
    std::unique_ptr<ProgramDriver> m_dispenser, m_console;
    QString m_networkPort;
};

void TestWineNetPorts::initTestCase()
{
    const QString missing = missingForCrossRuns();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY2(Ser2net::installed(), "ser2net is needed (Debian package ser2net)");
    m_prefix = std::make_unique<WinePrefix>();
    QVERIFY2(m_prefix->ready(), qPrintable(m_prefix->error()));
}

void TestWineNetPorts::cleanup()
{
    if (QTest::currentTestFailed())
        warnLogTails({m_dispenser.get(), m_console.get()});
    m_console.reset();
    m_dispenser.reset();
    m_server.reset();
    m_cable.reset();
}

std::unique_ptr<ProgramDriver> TestWineNetPorts::start(const QString &name, bool windows,
                                                       const QString &port)
{
    if (!windows)
        return std::make_unique<ProgramDriver>(QStringList{linuxProgram(name)}, port, QStringList(),
                                               QProcessEnvironment(), wineWaits());
    return std::make_unique<ProgramDriver>(QStringList{wineProgram(), windowsProgram(name)}, port,
                                           QStringList(), m_prefix->environment(), wineWaits());
}

void TestWineNetPorts::setUp(bool windowsDispenser, bool telnet)
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    m_server = std::make_unique<Ser2net>(windowsDispenser ? m_cable->dispenserEnd()
                                                          : m_cable->consoleEnd());
    QVERIFY(m_server->start());
    m_networkPort = telnet ? m_server->telnetName() : m_server->rawName();
    const QString dispenserPort = windowsDispenser ? m_networkPort : m_cable->dispenserEnd();
    const QString consolePort = windowsDispenser ? m_cable->consoleEnd() : m_networkPort;

    m_dispenser = start(QStringLiteral("EmulTorvel"), windowsDispenser, dispenserPort);
    QVERIFY(m_dispenser && m_dispenser->started());
    ProgramDriver &dispenser = *m_dispenser;
    const auto ok = QStringLiteral("ok");
    // The first answer also tells that the program is up (Wine takes a few seconds to start).
    QCOMPARE(dispenser.command("set LabeledEdit1 400", 60s), ok);
    QCOMPARE(dispenser.command("get ComComboBox1"), dispenserPort);
    QCOMPARE(dispenser.command("set Edit1 10"), ok);
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(dispenser.command("get Button1"), kCloseCaption);

    m_console = start(QStringLiteral("EmulBirven"), !windowsDispenser, consolePort);
    QVERIFY(m_console && m_console->started());
    ProgramDriver &console = *m_console;
    QCOMPARE(console.command("set Edit3 100", 60s), ok);
    QCOMPARE(console.command("get ComComboBox1"), consolePort);
    QCOMPARE(console.command("click Button1"), ok);
    QCOMPARE(console.command("get Button1"), kCloseCaption);
    QVERIFY(console.waitFor("enabled Button9", "true")); // idle reported
}

void TestWineNetPorts::fuellingThroughTheServer_data()
{
    QTest::addColumn<bool>("windowsDispenser");
    QTest::addColumn<bool>("telnet");
    QTest::newRow("EmulBirven.exe on rfc2217://") << false << true;
    QTest::newRow("EmulBirven.exe on tcp://") << false << false;
    QTest::newRow("EmulTorvel.exe on rfc2217://") << true << true;
}

void TestWineNetPorts::fuellingThroughTheServer()
{
    QFETCH(bool, windowsDispenser);
    QFETCH(bool, telnet);
    setUp(windowsDispenser, telnet);
    if (QTest::currentTestFailed())
        return;
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    const auto ok = QStringLiteral("ok");

    // By volume, nozzle lifted first, 1 litre; then the totals counter, a long reply, through
    // the server unchanged.
    fuelling::oneLitreNozzleFirst(dispenser, console);
    if (QTest::currentTestFailed())
        return;
    fuelling::totalsInABox(console, 5s);
    if (QTest::currentTestFailed())
        return;

    // Exchange by exchange, the two logs agree: nothing lost or added on the way.
    QCOMPARE(console.command("click Button1"), ok); // stop polling before reading the logs
    QThread::msleep(300);
    const QList<ExchangeBlock> c = exchangeBlocks(console.logLines());
    const QList<ExchangeBlock> d = exchangeBlocks(dispenser.logLines());
    QVERIFY2(d.size() > 10, qPrintable(QString::number(d.size())));
    const ExchangeComparison compared = compareExchanges(c, d);
    for (const ExchangeComparison::Loss &loss : compared.lost)
        qWarning().noquote() << "console block" << loss.consoleBlock << c[loss.consoleBlock].sent
                             << loss.what;
    QCOMPARE(compared.lost.size(), 0);
    QCOMPARE(compared.unpaired.size(), 0);
    QCOMPARE(compared.pairs.size(), d.size());
    QCOMPARE(console.events(), QStringList());
    QCOMPARE(dispenser.events(), QStringList());

    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(dispenser.command("get Button1"), kOpenCaption);
    QCOMPARE(dispenser.quit(), 0);
    QCOMPARE(console.quit(), 0);
}

// ser2net stopped under EmulBirven.exe polling through it: one report in the Windows wording,
// naming the server and why; the port closed. Started again, the server is asked for until it
// takes a connection, and the port is opened again by itself and polled on.
void TestWineNetPorts::serverStoppedAndBack()
{
    setUp(false, true);
    if (QTest::currentTestFailed())
        return;
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;

    m_server->stop();
    const QString report = console.waitForEvent(15s);
    const QStringList lines = report.split(QStringLiteral("\\n"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0],
             QStringLiteral("error-report: Com port disconnected (win error code: 10054)."));
    QCOMPARE(lines[1],
             m_networkPort
                 + QStringLiteral(" (host 127.0.0.1, port %1): the server closed the "
                                  "connection.")
                       .arg(m_networkPort.section(u':', -1)));
    QCOMPARE(console.command("answer continue"), QStringLiteral("ok"));
    QVERIFY(console.waitFor("get Button1", kOpenCaption, 10s));
    QCOMPARE(console.waitForEvent(2s), QString()); // the loss is reported once

    const int before = dispenser.logCount();
    QVERIFY(m_server->start());
    QVERIFY(console.waitFor("get Button1", kCloseCaption, 30s));
    QCOMPARE(console.logLines().filter(QStringLiteral(" открыт снова")),
             QStringList{QStringLiteral("Порт %1 открыт снова").arg(m_networkPort)});
    // Polled again: each exchange is a block of four lines in the dispenser's log.
    QTRY_VERIFY_WITH_TIMEOUT(dispenser.logCount() >= before + 12, 20000);
    QCOMPARE(console.events(), QStringList());
    QCOMPARE(dispenser.events(), QStringList());
    QCOMPARE(console.quit(), 0);
    QCOMPARE(dispenser.quit(), 0);
}

QTEST_GUILESS_MAIN(TestWineNetPorts)
#include "tst_netports.moc"
