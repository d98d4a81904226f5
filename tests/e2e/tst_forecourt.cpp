// The console against a forecourt of three dispensers in one EmulTorvel on one socat cable, both
// programs headless and driven through their control channels: the console switched from address
// to address finds each dispenser in its own state, and one fuels while another is called.

#include "tests/common/programdriver.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

class TestForecourtEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void consoleAgainstThreeDispensers();
    void badAddressListIsRefused_data();
    void badAddressListIsRefused();
    void cleanup();

private:
    std::unique_ptr<VirtualCable> m_cable;
    std::unique_ptr<ProgramDriver> m_dispenser, m_console;
};

void TestForecourtEndToEnd::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is needed for the virtual cable (scripts/deps.sh installs it)");
    QVERIFY(QFileInfo::exists(dispenserProgram()));
    QVERIFY(QFileInfo::exists(consoleProgram()));
}

void TestForecourtEndToEnd::cleanup()
{
    if (QTest::currentTestFailed() && m_dispenser && m_console) {
        for (auto *program : {m_dispenser.get(), m_console.get()}) {
            const QStringList lines = program->logLines();
            qWarning().noquote() << program->name() << "log tail:\n"
                                 << lines.mid(qMax(0, lines.size() - 40)).join(u'\n')
                                 << "\nevents:" << program->events().join(u'\n');
        }
    }
    m_console.reset();
    m_dispenser.reset();
    m_cable.reset();
}

void TestForecourtEndToEnd::consoleAgainstThreeDispensers()
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    m_dispenser = std::make_unique<ProgramDriver>(dispenserProgram(), m_cable->dispenserEnd(),
                                                  QStringList{"--addresses", "1-3"});
    m_console = std::make_unique<ProgramDriver>(consoleProgram(), m_cable->consoleEnd());
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    QVERIFY(dispenser.started() && console.started());

    QCOMPARE(dispenser.command("dispensers", 10s), QStringLiteral("01 None\n02 None\n03 None"));
    // Dispenser 2 starts pouring soon after its preset, 10 cL a request.
    dispenser.expect("select 2");
    dispenser.expect("set LabeledEdit1 300");
    dispenser.expect("set Edit1 10");
    dispenser.openPort();
    // Dispenser 1 called, dispenser 2 called and about to be preset, 3 idle.
    dispenser.expect("select 1");
    dispenser.expect("click Button5");
    dispenser.expect("select 2");
    dispenser.expect("click Button5");

    // The console on address 2: a preset of 1 litre, and the fuelling to its end.
    console.expect("set Edit3 100");
    console.expect("set ComboBox1 2");
    console.openPort();
    QVERIFY(console.waitFor("visible Label10", "true")); // "Запрос": Calling reported
    console.expect("set Edit2 1");
    QVERIFY(console.press("Button5", "visible Label10", "false"));
    QVERIFY(dispenser.waitFor("dispensers", "01 Calling\n02 Fuelling\n03 Idle"));
    QVERIFY(console.waitFor("get LEDNumber1", QLocale::system().toString(1.0, 'f', 2)));
    QVERIFY(dispenser.waitFor("dispensers", "01 Calling\n02 Stop\n03 Idle"));
    // Polled only at address 2, the others never answered; dispenser 1 is still called.
    const QStringList log = dispenser.logLines();
    QVERIFY(!log.isEmpty());
    for (const QString &line : log) {
        if (line.startsWith(QStringLiteral("Прм: ")))
            QVERIFY2(line.startsWith(QStringLiteral("Прм: 02 30 32 ")), qPrintable(line));
    }

    // The console moved to address 1 finds it called; to address 3, idle.
    console.closePort();
    console.expect("set ComboBox1 1");
    console.openPort();
    QVERIFY(console.waitFor("visible Label10", "true")); // "Запрос": the nozzle is lifted
    QCOMPARE(console.command("enabled Button9"), QStringLiteral("false"));
    console.closePort();
    console.expect("set ComboBox1 3");
    console.openPort();
    QVERIFY(console.waitFor("enabled Button9", "true")); // Idle: parameters may be read
    QCOMPARE(console.command("visible Label10"), QStringLiteral("false"));

    // Dispenser 2 kept its fuelling while the console looked elsewhere.
    dispenser.expect("select 2");
    QCOMPARE(dispenser.command("get LEDNumber1"), QLocale::system().toString(1.0, 'f', 2));
    QCOMPARE(dispenser.command("dispensers"), QStringLiteral("01 Calling\n02 Stop\n03 Idle"));
    const QString stats = dispenser.command("stats");
    QVERIFY2(stats.contains(QStringLiteral("\n01 received=")), qPrintable(stats));
    QVERIFY2(stats.contains(QStringLiteral("\n03 received=")), qPrintable(stats));
}

void TestForecourtEndToEnd::badAddressListIsRefused_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("outside") << "2-14" << QByteArray("--addresses: address 14 is outside 1-13");
    // An empty list is refused as a list of nothing but a comma is.
    QTest::newRow("empty") << "" << QByteArray("--addresses: not an address list: \"\"");
    QTest::newRow("a comma") << "," << QByteArray("--addresses: not an address list: \",\"");
}

void TestForecourtEndToEnd::badAddressListIsRefused()
{
    QFETCH(QString, list);
    QFETCH(QByteArray, reason);
    QProcess program;
    program.start(dispenserProgram(), {"--headless", "--addresses", list});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 1);
    const QByteArray error = program.readAllStandardError();
    QVERIFY2(error.contains(reason), error.constData());
}

QTEST_GUILESS_MAIN(TestForecourtEndToEnd)
#include "tst_forecourt.moc"
