// The Windows programs (the shipped zip, unpacked) under Wine on COM ports, across socat cables:
// against the Linux programs on the other end, and against each other. Whole fuellings, driven
// through both control channels, and the two logs compared exchange by exchange.

#include "tests/common/exchangepairing.h"
#include "tests/common/fuelling.h"
#include "tests/wine/crossrun.h"
#include "tests/wine/wineprefix.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

class TestCrossFuelling : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeFuelling_data();
    void wholeFuelling();
    void portErrors_data();
    void portErrors();
    void portPassesToTheNextProgram();
    void monitorExeHearsTheLine();
    void lostPortOpensAgainWhenItReturns();
    void cleanup();

private:
    std::unique_ptr<ProgramDriver> start(const QString &name, bool windows, const QString &com,
                                         const QString &device);

    std::unique_ptr<WinePrefix> m_prefix;
    std::unique_ptr<VirtualCable> m_cable;
    std::unique_ptr<ProgramDriver> m_dispenser, m_console;
};

void TestCrossFuelling::initTestCase()
{
    const QString missing = missingForCrossRuns();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    m_prefix = std::make_unique<WinePrefix>();
    QVERIFY2(m_prefix->ready(), qPrintable(m_prefix->error()));
}

void TestCrossFuelling::cleanup()
{
    if (QTest::currentTestFailed())
        warnLogTails({m_dispenser.get(), m_console.get()});
    m_console.reset();
    m_dispenser.reset();
    m_cable.reset();
}

std::unique_ptr<ProgramDriver> TestCrossFuelling::start(const QString &name, bool windows,
                                                        const QString &com, const QString &device)
{
    if (!windows)
        return std::make_unique<ProgramDriver>(QStringList{linuxProgram(name)}, device,
                                               QStringList(), QProcessEnvironment(), wineWaits());
    return std::make_unique<ProgramDriver>(QStringList{wineProgram(), windowsProgram(name)}, com,
                                           QStringList(), m_prefix->environment(), wineWaits());
}

void TestCrossFuelling::wholeFuelling_data()
{
    QTest::addColumn<bool>("windowsDispenser");
    QTest::addColumn<bool>("windowsConsole");
    QTest::newRow("EmulBirven.exe polls the Linux EmulTorvel") << false << true;
    QTest::newRow("EmulTorvel.exe answers the Linux EmulBirven") << true << false;
    QTest::newRow("EmulBirven.exe polls EmulTorvel.exe") << true << true;
}

void TestCrossFuelling::wholeFuelling()
{
    QFETCH(bool, windowsDispenser);
    QFETCH(bool, windowsConsole);
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    // The ports are mapped before the first Windows program starts: a new mapping restarts
    // Wine's server, which would take a running program with it.
    const QString dispenserCom = windowsConsole ? QStringLiteral("COM8") : QStringLiteral("COM9");
    if (windowsDispenser)
        QVERIFY(m_prefix->mapPort(dispenserCom, m_cable->dispenserEnd()));
    if (windowsConsole)
        QVERIFY(m_prefix->mapPort(QStringLiteral("COM9"), m_cable->consoleEnd()));
    m_dispenser = start(QStringLiteral("EmulTorvel"), windowsDispenser, dispenserCom,
                        m_cable->dispenserEnd());
    QVERIFY(m_dispenser && m_dispenser->started());
    ProgramDriver &dispenser = *m_dispenser;
    const auto ok = QStringLiteral("ok");
    // The first answer also tells that the program is up (Wine takes a few seconds to start).
    QCOMPARE(dispenser.command("set LabeledEdit1 400", 60s), ok);

    m_console = start(QStringLiteral("EmulBirven"), windowsConsole, QStringLiteral("COM9"),
                      m_cable->consoleEnd());
    QVERIFY(m_console && m_console->started());
    ProgramDriver &console = *m_console;
    QCOMPARE(console.command("set Edit3 100", 60s), ok);

    // The chosen port is the one the command line named.
    QCOMPARE(dispenser.command("get ComComboBox1"),
             windowsDispenser ? dispenserCom : m_cable->dispenserEnd());
    QCOMPARE(console.command("get ComComboBox1"),
             windowsConsole ? QStringLiteral("COM9") : m_cable->consoleEnd());

    QCOMPARE(dispenser.command("set Edit1 10"), ok);
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(dispenser.command("get Button1"), QStringLiteral("Отключить"));
    QCOMPARE(dispenser.command("get AdvLed1"), QStringLiteral("green on"));
    QCOMPARE(console.command("click Button1"), ok);

    // Idle reported: presets possible.
    QVERIFY(console.waitFor("enabled Button9", "true"));

    // 1. By volume, nozzle lifted first; 2. by amount, preset first; 3. the totals counter.
    fuelling::oneLitreNozzleFirst(dispenser, console);
    if (QTest::currentTestFailed())
        return;
    fuelling::fiveByAmountPresetFirst(dispenser, console);
    if (QTest::currentTestFailed())
        return;
    fuelling::totalsInABox(console, 5s);
    if (QTest::currentTestFailed())
        return;

    // The two logs agree exchange by exchange: what one side sent is what the other received.
    QCOMPARE(console.command("click Button1"), ok); // stop polling before reading the logs
    QThread::msleep(300);
    bool consoleWellFormed = false, dispenserWellFormed = false;
    const QList<ExchangeBlock> c = exchangeBlocks(console.logLines(), &consoleWellFormed);
    const QList<ExchangeBlock> d = exchangeBlocks(dispenser.logLines(), &dispenserWellFormed);
    QVERIFY(consoleWellFormed);
    QVERIFY(dispenserWellFormed);
    QVERIFY2(d.size() > 20, qPrintable(QString::number(d.size())));
    QVERIFY(c.size() >= d.size());
    for (qsizetype k = 0; k < d.size(); ++k) {
        QCOMPARE(d[k].received, c[k].sent);
        if (k + 1 < c.size())
            QCOMPARE(c[k + 1].received, d[k].sent);
    }
    QCOMPARE(console.events(), QStringList());
    QCOMPARE(dispenser.events(), QStringList());

    // Closing the port and the window through the control channel; the program ends with 0.
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(dispenser.command("get Button1"), QStringLiteral("Включить"));
    QVERIFY(dispenser.command("get AdvLed1").endsWith(QStringLiteral(" off")));
    QCOMPARE(dispenser.quit(), 0);
    QCOMPARE(console.quit(), 0);
}

// The Windows serial port's failures, as the user sees them: the general error report with the
// system's error code in the Windows wording, and the panel closed afterwards.
void TestCrossFuelling::portErrors_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("lineLost");
    QTest::newRow("EmulTorvel.exe, port missing") << QStringLiteral("EmulTorvel") << false;
    QTest::newRow("EmulTorvel.exe, line lost") << QStringLiteral("EmulTorvel") << true;
    QTest::newRow("EmulBirven.exe, port missing") << QStringLiteral("EmulBirven") << false;
    // Not the console with a lost line: its poll writes every 100 ms, and a write that comes
    // between the loss and the reader's next look (at most 10 ms) fails first, with a report of
    // its own; which one comes first is chance.
}

void TestCrossFuelling::portErrors()
{
    QFETCH(QString, program);
    QFETCH(bool, lineLost);
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    QVERIFY(m_prefix->mapPort(QStringLiteral("COM9"), m_cable->dispenserEnd()));
    // COM7 is mapped to nothing: opening it fails.
    const QString com = lineLost ? QStringLiteral("COM9") : QStringLiteral("COM7");
    auto started = start(program, true, com, QString());
    QVERIFY(started && started->started());
    ProgramDriver &p = *started;
    (program == QStringLiteral("EmulTorvel") ? m_dispenser : m_console) = std::move(started);
    const QString openCaption = p.command(QStringLiteral("get Button1"), 60s);
    QVERIFY2(!openCaption.startsWith(QStringLiteral("<")), qPrintable(openCaption));
    QCOMPARE(p.command("click Button1"), QStringLiteral("ok"));

    QString report;
    if (lineLost) {
        // Open, then the far end goes away: socat ends and its pseudo-terminals with it.
        QVERIFY(p.command("get Button1") != openCaption);
        QVERIFY(p.command("get AdvLed1").endsWith(QStringLiteral(" on")));
        QThread::msleep(500);
        m_cable.reset();
        report = p.waitForEvent(15s);
        QVERIFY2(report.startsWith(
                     QStringLiteral("error-report: Com port disconnected (win error code: ")),
                 qPrintable(report));
    } else {
        report = p.waitForEvent(15s);
        QVERIFY2(report.startsWith(
                     QStringLiteral("error-report: Unable to open com port (win error code: ")),
                 qPrintable(report));
    }
    // The failure's own line, then which port and the system's reason ("COM7: File not found.").
    const QStringList lines = report.split(QStringLiteral("\\n"));
    QVERIFY2(lines.first().endsWith(QStringLiteral(").")), qPrintable(report));
    if (!lineLost)
        QVERIFY2(lines.size() == 2 && lines.last().startsWith(QStringLiteral("COM")),
                 qPrintable(report));
    QCOMPARE(p.command("answer continue"), QStringLiteral("ok"));
    // The port is closed, the panel as before opening, and the loss was reported once.
    QVERIFY(p.waitFor("get Button1", openCaption, 10s));
    QVERIFY(p.command("get AdvLed1").endsWith(QStringLiteral(" off"))
            || p.command("get AdvLed1").endsWith(QStringLiteral(" disabled")));
    QCOMPARE(p.waitForEvent(2s), QString());
    QCOMPARE(p.quit(), 0);
}

// A port closed by one program is free for the next: the second opens it and answers the console
// on the line, the first hears nothing more. (That a second program cannot open a port while the
// first holds it is the Windows serial driver's doing; Wine opens a mapped port twice.)
void TestCrossFuelling::portPassesToTheNextProgram()
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    QVERIFY(m_prefix->mapPort(QStringLiteral("COM9"), m_cable->dispenserEnd()));
    m_dispenser = start(QStringLiteral("EmulTorvel"), true, QStringLiteral("COM9"), QString());
    QVERIFY(m_dispenser && m_dispenser->started());
    ProgramDriver &first = *m_dispenser;
    const QString closedCaption = first.command(QStringLiteral("get Button1"), 60s);
    QCOMPARE(first.command("click Button1"), QStringLiteral("ok"));
    QVERIFY(first.waitFor("get AdvLed1", "green on", 10s));
    QCOMPARE(first.command("click Button1"), QStringLiteral("ok"));
    QVERIFY(first.waitFor("get Button1", closedCaption, 10s));
    const QString firstLog = first.command("log");

    auto second = start(QStringLiteral("EmulTorvel"), true, QStringLiteral("COM9"), QString());
    QVERIFY(second && second->started());
    QCOMPARE(second->command(QStringLiteral("click Button1"), 60s), QStringLiteral("ok"));
    QVERIFY(second->waitFor("get AdvLed1", "green on", 10s));

    m_console = start(QStringLiteral("EmulBirven"), false, QString(), m_cable->consoleEnd());
    QVERIFY(m_console && m_console->started());
    QCOMPARE(m_console->command("set Edit3 100", 20s), QStringLiteral("ok"));
    QCOMPARE(m_console->command("click Button1"), QStringLiteral("ok"));
    // Each exchange is a block of four lines in the dispenser's log.
    QTRY_VERIFY_WITH_TIMEOUT(second->command("log").toInt() >= 12, 20000);
    QCOMPARE(first.command("log"), firstLog);
    QCOMPARE(second->events(), QStringList());
    QCOMPARE(first.events(), QStringList());
    QCOMPARE(second->quit(), 0);
    QCOMPARE(first.quit(), 0);
}

// EmulMonitor.exe on a COM port hears the Linux console's polls on the other end of the cable:
// it opens the port under Windows, frames what comes by the silence after it and counts it (no
// dispenser answers, so every request is missing), and writes nothing back.
void TestCrossFuelling::monitorExeHearsTheLine()
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    QVERIFY(m_prefix->mapPort(QStringLiteral("COM7"), m_cable->dispenserEnd()));
    m_dispenser = std::make_unique<ProgramDriver>(
        QStringList{wineProgram(), windowsProgram(QStringLiteral("EmulMonitor"))},
        QStringLiteral("COM7"), QStringList(), m_prefix->environment(), wineWaits());
    QVERIFY(m_dispenser && m_dispenser->started());
    ProgramDriver &monitor = *m_dispenser;
    QCOMPARE(monitor.command(QStringLiteral("click Button1"), 60s), QStringLiteral("ok"));

    m_console = start(QStringLiteral("EmulBirven"), false, QString(), m_cable->consoleEnd());
    QVERIFY(m_console && m_console->started());
    QCOMPARE(m_console->command("set Edit3 100", 20s), QStringLiteral("ok"));
    QCOMPARE(m_console->command("click Button1"), QStringLiteral("ok"));

    const QRegularExpression total(QStringLiteral("^total requests=(\\d+) replies=0 "));
    int heard = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString &line : monitor.command(QStringLiteral("stats")).split(u'\n')) {
                if (const QRegularExpressionMatch m = total.match(line); m.hasMatch())
                    heard = m.captured(1).toInt();
            }
            return heard >= 5;
        }(),
        20000);
    // Every poll heard whole, nothing thrown away as noise.
    const QStringList totals =
        monitor.command(QStringLiteral("stats")).split(u'\n').filter(QStringLiteral("total "));
    QCOMPARE(totals.size(), 1);
    QVERIFY2(totals[0].contains(QStringLiteral(" rejected=0 ")), qPrintable(totals[0]));
    QCOMPARE(monitor.events(), QStringList());
    QCOMPARE(m_console->quit(), 0);
    QCOMPARE(monitor.quit(), 0);
}

// The COM port's mapping changes while EmulTorvel.exe has it open, as when an adapter is pulled
// out and plugged in again: the port goes from the system's list and its device goes (the cable
// ends); the program closes the port with one report. Another port appearing meanwhile is not
// opened; COM9 listed again, now led to a new cable, is opened again by itself and answers there.
// (Wine gives its ports no device instance id or serial number, so the name is all there is to
// go by; the test never sends WM_DEVICECHANGE, which Wine does not either: the program's own look
// at the list every two seconds finds the changes.)
void TestCrossFuelling::lostPortOpensAgainWhenItReturns()
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    QVERIFY(m_prefix->mapPort(QStringLiteral("COM9"), m_cable->dispenserEnd()));
    m_dispenser = start(QStringLiteral("EmulTorvel"), true, QStringLiteral("COM9"), QString());
    QVERIFY(m_dispenser && m_dispenser->started());
    ProgramDriver &dispenser = *m_dispenser;
    const QString closedCaption = dispenser.command(QStringLiteral("get Button1"), 60s);
    QVERIFY2(!closedCaption.startsWith(u'<'), qPrintable(closedCaption));
    QCOMPARE(dispenser.command("click Button1"), QStringLiteral("ok"));
    QVERIFY(dispenser.waitFor("get AdvLed1", "green on", 10s));

    // Pulled out.
    QVERIFY(m_prefix->unplugPort(QStringLiteral("COM9")));
    m_cable.reset();
    const QString report = dispenser.waitForEvent(15s);
    QVERIFY2(
        report.startsWith(QStringLiteral("error-report: Com port disconnected (win error code: ")),
        qPrintable(report));
    QCOMPARE(dispenser.command("answer continue"), QStringLiteral("ok"));
    QVERIFY(dispenser.waitFor("get Button1", closedCaption, 10s));

    // Another adapter, as COM8: listed, not opened. The program looks at the list every two
    // seconds; two looks at least pass here.
    VirtualCable other;
    QVERIFY(other.ready());
    QVERIFY(m_prefix->plugPort(QStringLiteral("COM8"), other.dispenserEnd()));
    QThread::msleep(4500);
    QCOMPARE(dispenser.command("get Button1"), closedCaption);
    QCOMPARE(dispenser.command("get ComComboBox1"), QStringLiteral("COM9"));

    // COM9 back, on a new cable: open again, through the normal opening, and said in the log.
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    QVERIFY(m_prefix->plugPort(QStringLiteral("COM9"), m_cable->dispenserEnd()));
    QVERIFY(dispenser.waitFor("get AdvLed1", "green on", 20s));
    QVERIFY(dispenser.command("get Button1") != closedCaption);
    const QStringList log = dispenser.logLines();
    QCOMPARE(log.filter(QStringLiteral(" открыт снова")),
             QStringList{QStringLiteral("Порт COM9 открыт снова")});

    // It answers the console on the new cable.
    m_console = start(QStringLiteral("EmulBirven"), false, QString(), m_cable->consoleEnd());
    QVERIFY(m_console && m_console->started());
    QCOMPARE(m_console->command("set Edit3 100", 20s), QStringLiteral("ok"));
    QCOMPARE(m_console->command("click Button1"), QStringLiteral("ok"));
    const int before = dispenser.command("log").toInt();
    QTRY_VERIFY_WITH_TIMEOUT(dispenser.command("log").toInt() >= before + 12, 20000);
    // The one report of the loss, nothing since.
    QCOMPARE(dispenser.events(), QStringList());
    QCOMPARE(m_console->events(), QStringList());
    QCOMPARE(m_console->quit(), 0);
    QCOMPARE(dispenser.quit(), 0);
}

QTEST_GUILESS_MAIN(TestCrossFuelling)
#include "tst_crossfuelling.moc"
