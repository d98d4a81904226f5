// Both real programs with one's line served over the network: Debian's ser2net on 127.0.0.1 in
// front of that program's end of a socat cable, the other program on the other end. Whole
// fuellings over rfc2217:// and tcp:// with either program on the network, and the server stopped
// and started again mid-fuelling under the console.

#include "tests/common/exchangepairing.h"
#include "tests/common/programdriver.h"
#include "tests/common/scriptedserver.h"
#include "tests/common/ser2net.h"
#include "tests/common/serverbehindcable.h"

#include <QtTest>

#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kOpenCaption = QStringLiteral("Включить");
const QString kCloseCaption = QStringLiteral("Отключить");

bool press(ProgramDriver &program, const char *button, const char *check, const char *expected)
{
    return program.press(QString::fromUtf8(button), QString::fromUtf8(check),
                         QString::fromUtf8(expected));
}

bool isReport(const QString &event)
{
    return event.startsWith(QStringLiteral("error-report: "));
}

} // namespace

class TestNetPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fuellingThroughTheServer_data();
    void fuellingThroughTheServer();
    void serverStoppedMidFuelling();
    void vanishedServerLostAndReopened();
    void lineErrorsAsEvents_data();
    void lineErrorsAsEvents();
    void cleanup();

private:
    // The cable, the server in front of its console end (or its dispenser end), and both
    // programs; polling at 100 ms.
    void setUp(bool telnet, bool dispenserServed = false);

    std::unique_ptr<VirtualCable> m_cable;
    std::unique_ptr<Ser2net> m_server;
    std::unique_ptr<ProgramDriver> m_dispenser, m_console;
    QString m_consolePort;
};

void TestNetPorts::cleanup()
{
    if (QTest::currentTestFailed() && m_dispenser && m_console) {
        for (auto *program : {m_dispenser.get(), m_console.get()}) {
            const QStringList lines = program->logLines();
            qWarning().noquote() << (program == m_console.get() ? "console" : "dispenser")
                                 << "log tail:\n"
                                 << lines.mid(qMax(0, lines.size() - 40)).join(u'\n');
        }
    }
    m_console.reset();
    m_dispenser.reset();
    m_server.reset();
    m_cable.reset();
}

void TestNetPorts::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is needed for the virtual cable (scripts/deps.sh installs it)");
    if (!Ser2net::installed())
        QSKIP("ser2net is not installed (scripts/deps.sh installs it)");
    QVERIFY(QFileInfo::exists(dispenserProgram()));
    QVERIFY(QFileInfo::exists(consoleProgram()));
}

void TestNetPorts::setUp(bool telnet, bool dispenserServed)
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    m_server = std::make_unique<Ser2net>(dispenserServed ? m_cable->dispenserEnd()
                                                         : m_cable->consoleEnd());
    QVERIFY(m_server->start());
    const QString served = telnet ? m_server->telnetName() : m_server->rawName();
    m_consolePort = dispenserServed ? m_cable->consoleEnd() : served;
    m_dispenser = std::make_unique<ProgramDriver>(
        dispenserProgram(), dispenserServed ? served : m_cable->dispenserEnd());
    m_console = std::make_unique<ProgramDriver>(consoleProgram(), m_consolePort);
    QVERIFY(m_dispenser->started() && m_console->started());
    const auto ok = QStringLiteral("ok");
    QCOMPARE(m_dispenser->command("set LabeledEdit1 400"), ok);
    QCOMPARE(m_dispenser->command("set Edit1 10"), ok);
    QCOMPARE(m_dispenser->command("click Button1"), ok);
    QCOMPARE(m_dispenser->command("get Button1"), kCloseCaption);
    QCOMPARE(m_dispenser->command("get ComComboBox1"),
             dispenserServed ? served : m_cable->dispenserEnd());
    QCOMPARE(m_console->command("get ComComboBox1"), m_consolePort);
    QCOMPARE(m_console->command("set Edit3 100"), ok);
    QCOMPARE(m_console->command("click Button1"), ok);
    QCOMPARE(m_console->command("get Button1"), kCloseCaption);
    QVERIFY(m_console->waitFor("enabled Button9", "true")); // idle reported
}

void TestNetPorts::fuellingThroughTheServer_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<bool>("dispenserServed");
    QTest::newRow("console on rfc2217") << true << false;
    QTest::newRow("console on tcp") << false << false;
    QTest::newRow("dispenser on rfc2217") << true << true;
    QTest::newRow("dispenser on tcp") << false << true;
}

void TestNetPorts::fuellingThroughTheServer()
{
    QFETCH(bool, telnet);
    QFETCH(bool, dispenserServed);
    setUp(telnet, dispenserServed);
    if (QTest::currentTestFailed())
        return;
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    const auto ok = QStringLiteral("ok");

    // By volume, nozzle lifted first, 1 litre; the nozzle hung; the transaction read and ended.
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("visible Label10", "true"));
    QCOMPARE(console.command("set Edit2 1"), ok);
    QVERIFY(press(console, "Button5", "enabled Button5", "false"));
    QVERIFY(console.waitFor("get LEDNumber1", "1,00"));
    QVERIFY(console.waitFor("get LEDNumber2", "2,50"));
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QCOMPARE(console.command("get Edit1"), QStringLiteral("2,50"));
    QCOMPARE(dispenser.command("get LEDNumber1"), QStringLiteral("1,00"));

    // The totals counter: a long reply, through the server unchanged.
    QString box;
    for (int attempt = 0; attempt < 5 && box.isEmpty(); ++attempt) {
        QCOMPARE(console.command("click Button8"), ok);
        box = console.waitForEvent(3s);
    }
    QCOMPARE(box, QStringLiteral("box: Заправлено с начала эксплуатации 1234567,89 литров."));
    QCOMPARE(console.command("answer ok"), ok);

    // Exchange by exchange, the two logs agree: nothing lost or added on the way.
    QCOMPARE(console.command("click Button1"), ok);
    QThread::msleep(100);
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
}

void TestNetPorts::serverStoppedMidFuelling()
{
    setUp(true);
    if (QTest::currentTestFailed())
        return;
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    const auto ok = QStringLiteral("ok");

    QCOMPARE(console.command("set Edit2 50"), ok);
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button5", "true"));
    QVERIFY(press(console, "Button5", "enabled Button5", "false"));
    // Fuelling: the console reads a volume above nothing.
    QDeadlineTimer deadline(30s);
    QString volume;
    while (!deadline.hasExpired()
           && ((volume = console.command("get LEDNumber1")) == QStringLiteral(",00")
               || volume.isEmpty()))
        QThread::msleep(20);
    QVERIFY2(volume != QStringLiteral(",00"), qPrintable(volume));

    m_server->stop();
    const QString report = console.waitForEvent(10s);
    QVERIFY2(report.startsWith(QStringLiteral("error-report: Com port disconnected")),
             qPrintable(report));
    QVERIFY(console.waitFor("get Button1", kOpenCaption));

    QVERIFY(m_server->start());
    QVERIFY(console.waitFor("get Button1", kCloseCaption));
    QVERIFY(console.logLines().contains(QStringLiteral("Порт %1 открыт снова").arg(m_consolePort)));
    // Polling again: the hung nozzle ends the fuelling, and the console sees the dispenser idle.
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QVERIFY2(!std::any_of(console.events().cbegin(), console.events().cend(), isReport),
             qPrintable(console.events().join(u'\n')));
    QCOMPARE(dispenser.events(), QStringList());
}

// A server that vanishes without closing (its cable pulled) is a lost line as a stopped one is:
// one report, and the port opened again once it takes connections again.
void TestNetPorts::vanishedServerLostAndReopened()
{
    if (::geteuid() != 0)
        QSKIP("a network namespace with a virtual cable needs root");
    ServerBehindCable server;
    if (!server.ready())
        QSKIP("this system allows no network namespace with a veth pair (ip netns, ip link)");
    ProgramDriver dispenser(dispenserProgram(), server.name());
    QVERIFY(dispenser.started());
    QCOMPARE(dispenser.command("click Button1"), QStringLiteral("ok"));
    QCOMPARE(dispenser.command("get Button1"), kCloseCaption);

    QVERIFY(server.pull());
    const QString report = dispenser.waitForEvent(30s);
    QVERIFY2(report.startsWith(QStringLiteral("error-report: Com port disconnected")),
             qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("the server stopped answering")), qPrintable(report));
    QVERIFY(dispenser.waitFor("get Button1", kOpenCaption));

    QVERIFY(server.plugIn());
    QVERIFY(dispenser.waitFor("get Button1", kCloseCaption, 30s));
    QVERIFY(
        dispenser.logLines().contains(QStringLiteral("Порт %1 открыт снова").arg(server.name())));
    QCOMPARE(dispenser.events(), QStringList());
}

void TestNetPorts::lineErrorsAsEvents_data()
{
    QTest::addColumn<bool>("console");
    QTest::newRow("dispenser") << false;
    QTest::newRow("console") << true;
}

// An RFC 2217 server that agrees to the line settings and, once asked for the line's errors, tells
// of a parity and a framing error: the program says so as an event, and its log stays as it was.
void TestNetPorts::lineErrorsAsEvents()
{
    QFETCH(bool, console);

    const auto hex = [](const char *spaced) {
        return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
    };
    ScriptedServer server(
        hex("fffd2c fffa2c6500002580fff0 fffa2c6608fff0 fffa2c6701fff0 fffa2c6801fff0"),
        hex("fffa2c0b00fff0"), hex("fffa2c6a0cfff0"));
    QVERIFY(server.port() != 0);
    const QString name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port());
    ProgramDriver program(console ? consoleProgram() : dispenserProgram(), name);
    QVERIFY(program.started());
    QCOMPARE(program.command("events on"), QStringLiteral("ok"));
    QCOMPARE(program.command("click Button1"), QStringLiteral("ok"));
    QCOMPARE(program.waitForEvent(10s), QStringLiteral("! port-opened ") + name);
    const int logBefore = program.logCount();
    const QString expected = QStringLiteral("! line-error parity error, framing error");
    QStringList seen;
    while (!seen.contains(expected)) {
        const QString line = program.waitForEvent(10s);
        if (line.isEmpty())
            break;
        seen << line;
    }
    QCOMPARE(program.command("events off"), QStringLiteral("ok"));
    seen << program.events();
    // Besides it, only the dispenser's state as the program sees it.
    QCOMPARE(seen.filter(QStringLiteral("! line-error ")), QStringList{expected});
    QCOMPARE(seen.filter(QRegularExpression(QStringLiteral("^! (line-error|state) "))).size(),
             seen.size());
    if (!console) // a dispenser that received nothing has logged nothing
        QCOMPARE(program.logCount(), logBefore);
}

QTEST_GUILESS_MAIN(TestNetPorts)
#include "tst_netports.moc"
