// The console polling a forecourt: EmulBirven --addresses 1-13 against EmulTorvel --addresses 1-13
// on one socat cable, both headless and driven through their control channels. Three fuellings
// at once, on 2, 5 and 11, each preset from the console's panel with that dispenser selected, each
// to its end (transaction read, ended) with its own figures on both sides.

#include "tests/common/programdriver.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// "01 Idle\n02 Calling\n…": the thirteen dispensers, those named in a state, the others in
// `others`.
QString forecourt(const std::map<int, QString> &states, const QString &others)
{
    QStringList lines;
    for (int a = 1; a <= 13; ++a) {
        const auto it = states.find(a);
        lines << QStringLiteral("%1 %2")
                     .arg(a, 2, 10, QLatin1Char('0'))
                     .arg(it == states.end() ? others : it->second);
    }
    return lines.join(u'\n');
}

// The address of each request the console's log shows, in order ("Прд: 02 30 35 53 …" is 5).
std::vector<int> polled(const QStringList &log)
{
    std::vector<int> out;
    for (const QString &line : log) {
        const QStringList bytes = line.split(u' ', Qt::SkipEmptyParts);
        if (bytes.size() >= 4 && bytes[0] == QStringLiteral("Прд:"))
            out.push_back(bytes[2].toInt(nullptr, 16) % 16 * 10 + bytes[3].toInt(nullptr, 16) % 16);
    }
    return out;
}

QString money(double value)
{
    return QLocale::system().toString(value, 'f', 2);
}

} // namespace

class TestConsoleForecourtEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void threeFuellingsAtOnce();
    void silentDispenserBacksOff();
    void badAddressListIsRefused();
    void backOffOption_data();
    void backOffOption();
    void cleanup();

private:
    std::unique_ptr<VirtualCable> m_cable;
    std::unique_ptr<ProgramDriver> m_dispenser, m_console;
};

void TestConsoleForecourtEndToEnd::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is needed for the virtual cable (scripts/deps.sh installs it)");
    QVERIFY(QFileInfo::exists(dispenserProgram()));
    QVERIFY(QFileInfo::exists(consoleProgram()));
}

void TestConsoleForecourtEndToEnd::cleanup()
{
    if (QTest::currentTestFailed() && m_dispenser && m_console) {
        for (auto *program : {m_dispenser.get(), m_console.get()}) {
            const QStringList lines = program->logLines();
            qWarning().noquote() << program->name() << "log tail:\n"
                                 << lines.mid(qMax(0, lines.size() - 60)).join(u'\n')
                                 << "\nevents:" << program->events().join(u'\n');
        }
    }
    m_console.reset();
    m_dispenser.reset();
    m_cable.reset();
}

void TestConsoleForecourtEndToEnd::threeFuellingsAtOnce()
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    m_dispenser = std::make_unique<ProgramDriver>(dispenserProgram(), m_cable->dispenserEnd(),
                                                  QStringList{"--addresses", "1-13"});
    m_console = std::make_unique<ProgramDriver>(consoleProgram(), m_cable->consoleEnd(),
                                                QStringList{"--addresses", "1-13"});
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    QVERIFY(dispenser.started() && console.started());

    // Litres preset on each of the three, at the console's price of 2,50.
    const std::map<int, int> litres{{2, 1}, {5, 2}, {11, 3}};
    // Each starts pouring soon after its preset, 50 cL a request, its nozzle lifted.
    for (const auto &[address, l] : litres) {
        dispenser.expect(QStringLiteral("select %1").arg(address));
        dispenser.expect("set LabeledEdit1 300");
        dispenser.expect("set Edit1 50");
    }
    dispenser.openPort();
    for (const auto &[address, l] : litres) {
        dispenser.expect(QStringLiteral("select %1").arg(address));
        dispenser.expect("click Button5");
    }

    console.expect("set Edit3 100");
    console.openPort();
    const std::map<int, QString> calling{{2, "Calling"}, {5, "Calling"}, {11, "Calling"}};
    QVERIFY(console.waitFor("dispensers", forecourt(calling, "Idle")));

    // The presets, one after the other, each waiting for its dispenser's turn.
    for (const auto &[address, l] : litres) {
        console.expect(QStringLiteral("select %1").arg(address));
        QCOMPARE(console.command("visible Label10"), QStringLiteral("true"));
        console.expect(QStringLiteral("set Edit2 %1").arg(l));
        QVERIFY(console.press("Button5", "visible Label10", "false"));
    }
    // All three pour at once and stop at their limits.
    const std::map<int, QString> stopped{{2, "Stop"}, {5, "Stop"}, {11, "Stop"}};
    QVERIFY(dispenser.waitFor("dispensers", forecourt(stopped, "Idle"), 60s));
    // Nozzles hung: the console reads each transaction and ends it.
    for (const auto &[address, l] : litres) {
        dispenser.expect(QStringLiteral("select %1").arg(address));
        dispenser.expect("click Button5");
    }
    QVERIFY(dispenser.waitFor("dispensers", forecourt({}, "Idle"), 30s));
    QVERIFY(console.waitFor("dispensers", forecourt({}, "Idle"), 30s));

    for (const auto &[address, l] : litres) {
        console.expect(QStringLiteral("select %1").arg(address));
        QCOMPARE(console.command("get LEDNumber1"), money(l));
        QCOMPARE(console.command("get LEDNumber2"), money(l * 2.5));
        dispenser.expect(QStringLiteral("select %1").arg(address));
        QCOMPARE(dispenser.command("get LEDNumber1"), money(l));
    }
    // Every address was polled, and nobody backed off; both ends count for each address.
    const QString stats = dispenser.command("stats");
    const QString sent = console.command("stats");
    for (int a = 1; a <= 13; ++a) {
        const QString address = QStringLiteral("\n%1 ").arg(a, 2, 10, QLatin1Char('0'));
        QVERIFY2(stats.contains(address + QStringLiteral("received=")), qPrintable(stats));
        QVERIFY2(sent.contains(address + QStringLiteral("sent=")), qPrintable(sent));
    }
    for (const QString &line : console.logLines())
        QVERIFY2(!line.startsWith(QStringLiteral("Колонка")), qPrintable(line));
}

// A dispenser that never answers (fault noreply) costs the others only its backed-off share: each
// of the twelve is polled at least every 13th request, and 5 once in 8 rounds, until the fault is
// taken off and it comes back.
void TestConsoleForecourtEndToEnd::silentDispenserBacksOff()
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    m_dispenser = std::make_unique<ProgramDriver>(dispenserProgram(), m_cable->dispenserEnd(),
                                                  QStringList{"--addresses", "1-13"});
    m_console = std::make_unique<ProgramDriver>(consoleProgram(), m_cable->consoleEnd(),
                                                QStringList{"--addresses", "1-13"});
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    QVERIFY(dispenser.started() && console.started());

    QCOMPARE(dispenser.command("fault noreply every address 5"), QStringLiteral("ok"));
    dispenser.openPort();
    console.expect("set Edit3 100");
    console.openPort();
    QVERIFY(console.waitFor("dispensers", forecourt({{5, "None silent"}}, "Idle")));
    // Twenty rounds and more after the back-off.
    const int from = console.logCount();
    QVERIFY(from > 0);
    QTRY_VERIFY_WITH_TIMEOUT(polled(console.logLines(from)).size() >= 250, 90000);
    const std::vector<int> order = polled(console.logLines(from));
    std::map<int, std::vector<std::size_t>> at;
    for (std::size_t i = 0; i < order.size(); ++i)
        at[order[i]].push_back(i);
    QCOMPARE(at.size(), std::size_t(13));
    for (const auto &[address, ticks] : at) {
        for (std::size_t k = 1; k < ticks.size(); ++k) {
            const std::size_t gap = ticks[k] - ticks[k - 1];
            if (address == 5)
                QCOMPARE(gap, std::size_t(8 * 12 + 1)); // 7 rounds of 12, and its own round
            else
                QVERIFY2(gap == 12 || gap == 13,
                         qPrintable(QStringLiteral("%1: %2").arg(address).arg(gap)));
        }
    }
    QVERIFY(at[5].size() >= 2);

    // The fault off: 5 answers at its next poll, and the log says how long it sat out.
    QCOMPARE(dispenser.command("fault off address 5"), QStringLiteral("ok"));
    QVERIFY(console.waitFor("dispensers", forecourt({}, "Idle"), 30s));
    QStringList back;
    for (const QString &line : console.logLines())
        if (line.startsWith(QStringLiteral("Колонка 05 снова отвечает, пропущено кругов: ")))
            back << line;
    QCOMPARE(back.size(), 1);
}

void TestConsoleForecourtEndToEnd::badAddressListIsRefused()
{
    QProcess program;
    program.start(consoleProgram(), {"--headless", "--addresses", "2-14"});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 1);
    const QByteArray error = program.readAllStandardError();
    QVERIFY2(error.contains("EmulBirven: --addresses: address 14 is outside 1-13"),
             error.constData());
}

void TestConsoleForecourtEndToEnd::backOffOption_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("answer"); // of "backoff"; empty: refused
    QTest::newRow("2,4") << "2,4"
                         << "2 4";
    QTest::newRow("zero") << "0,8"
                          << "";
    QTest::newRow("one number") << "3"
                                << "";
    QTest::newRow("words") << "a,b"
                           << "";
    QTest::newRow("the largest") << "1000,1000"
                                 << "1000 1000";
    QTest::newRow("polled too rarely") << "3,1001"
                                       << "";
    QTest::newRow("backs off too late") << "1001,8"
                                        << "";
    QTest::newRow("the largest int") << "1,2147483647"
                                     << "";
}

void TestConsoleForecourtEndToEnd::backOffOption()
{
    QFETCH(QString, value);
    QFETCH(QString, answer);
    if (answer.isEmpty()) {
        QProcess program;
        program.start(consoleProgram(), {"--headless", "--backoff", value});
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 1);
        const QByteArray error = program.readAllStandardError();
        QVERIFY2(error.contains("EmulBirven: --backoff: not two numbers from 1 to 1000: \""
                                + value.toUtf8() + '"'),
                 error.constData());
        return;
    }
    QTemporaryDir dir;
    // A port that does not exist: it is listed, never opened.
    ProgramDriver console(consoleProgram(), dir.filePath(QStringLiteral("port")),
                          {"--backoff", value});
    QVERIFY(console.started());
    QCOMPARE(console.command("backoff"), answer);
    QCOMPARE(console.quit(), 0);
}

QTEST_GUILESS_MAIN(TestConsoleForecourtEndToEnd)
#include "tst_consoleforecourt.moc"
