// Both real programs, headless, on the two ends of a virtual null-modem cable, driven only
// through their control channels: whole fuellings as an operator and a driver would make them.

#include "tests/common/exchangepairing.h"
#include "tests/common/fuelling.h"
#include "tests/common/programdriver.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 30s)
{
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return false;
}

// The frames a program rejected, from the total line of its "stats":
// "total received=80 replies=80 missing=0 rejected=1 …".
qint64 rejectedFrames(const QString &stats)
{
    for (const QString &line : stats.split(u'\n')) {
        if (!line.startsWith(QStringLiteral("total ")))
            continue;
        for (const QString &part : line.split(u' '))
            if (part.startsWith(QStringLiteral("rejected=")))
                return part.mid(9).toLongLong();
    }
    return -1;
}

} // namespace

class TestFuelling : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeFuellingsBetweenTheTwoPrograms();

    void cleanup();

private:
    bool m_haveSocat = false;
    std::unique_ptr<VirtualCable> m_cable;
    std::unique_ptr<ProgramDriver> m_dispenser, m_console;
};

// On a failure, the tail of both logs tells what went over the line.
void TestFuelling::cleanup()
{
    if (QTest::currentTestFailed() && m_dispenser && m_console) {
        for (auto *program : {m_dispenser.get(), m_console.get()}) {
            const QStringList lines = program->logLines();
            qWarning().noquote() << (program == m_console.get() ? "console" : "dispenser")
                                 << "log tail:\n"
                                 << lines.mid(qMax(0, lines.size() - 48)).join(u'\n');
        }
    }
    m_console.reset();
    m_dispenser.reset();
    m_cable.reset();
}

void TestFuelling::initTestCase()
{
    m_haveSocat = !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty();
    QVERIFY2(m_haveSocat, "socat is needed for the virtual cable (scripts/deps.sh installs it)");
    QVERIFY(QFileInfo::exists(dispenserProgram()));
    QVERIFY(QFileInfo::exists(consoleProgram()));
}

void TestFuelling::wholeFuellingsBetweenTheTwoPrograms()
{
    m_cable = std::make_unique<VirtualCable>();
    QVERIFY(m_cable->ready());
    m_dispenser = std::make_unique<ProgramDriver>(dispenserProgram(), m_cable->dispenserEnd());
    m_console = std::make_unique<ProgramDriver>(consoleProgram(), m_cable->consoleEnd());
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    QVERIFY(dispenser.started() && console.started());
    const auto ok = QStringLiteral("ok");

    // A short start delay and a small step keep the run short; a 100 ms poll period.
    QCOMPARE(dispenser.command("set LabeledEdit1 400"), ok);
    QCOMPARE(dispenser.command("set Edit1 10"), ok);
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(dispenser.command("get Button1"), QStringLiteral("Отключить"));
    QCOMPARE(console.command("set Edit3 100"), ok);
    QCOMPARE(console.command("click Button1"), ok);

    // Idle reported: preset, totals and parameters possible.
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QCOMPARE(console.command("enabled Button6"), QStringLiteral("false"));

    // 1. By volume, nozzle lifted first; 2. by amount, preset first.
    fuelling::oneLitreNozzleFirst(dispenser, console);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(dispenser.command("get LEDNumber3"), QStringLiteral("2,50")); // the price
    fuelling::fiveByAmountPresetFirst(dispenser, console);
    if (QTest::currentTestFailed())
        return;

    // 3. Pause, resume, pause and stop in the middle of a long fuelling.
    QCOMPARE(console.command("set RadioGroup1 литрам"), ok);
    QCOMPARE(console.command("set Edit2 50"), ok);
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button5", "true"));
    const QString before = console.command("get LEDNumber1");
    QVERIFY(console.press("Button5", "enabled Button5", "false"));
    // Fuelling has begun once the console reads a volume other than the last one and 0.
    QVERIFY(eventually([&] {
        const QString v = console.command("get LEDNumber1");
        return v != before && v != QStringLiteral(",00");
    }));
    QVERIFY(console.press("Button7", "get Button7", "Далее")); // pause: B
    QCOMPARE(console.command("enabled Button6"), QStringLiteral("true"));
    const QString paused = console.command("get LEDNumber1");
    QVERIFY(console.press("Button7", "get Button7", "Пауза")); // resume: G
    QVERIFY(eventually([&] { return console.command("get LEDNumber1") != paused; }));
    QVERIFY(console.press("Button7", "get Button7", "Далее"));
    QVERIFY(console.press("Button6", "enabled Button7", "false")); // stop: B, Stop
    QVERIFY(dispenser.waitFor("visible Label10", "true"));
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    // The console shows what the transaction reported, which is what the dispenser shows.
    QCOMPARE(console.command("get LEDNumber1"), dispenser.command("get LEDNumber1"));
    QCOMPARE(console.command("get LEDNumber2"), dispenser.command("get LEDNumber2"));
    QVERIFY(dispenser.command("get LEDNumber1") != QStringLiteral("50,00"));

    // 4. The totals counter, in a box that holds the poll cycle until it is answered.
    fuelling::totalsInABox(console, 3s);
    if (QTest::currentTestFailed())
        return;

    // The two logs agree exchange by exchange: every request of the console's was received by
    // the dispenser, in order and once, every dispenser block answered one of them, and each
    // reply is what the console received at the tick after.
    QCOMPARE(console.command("click Button1"), ok); // stop polling before reading the logs
    QThread::msleep(100);
    const QList<ExchangeBlock> c = exchangeBlocks(console.logLines());
    const QList<ExchangeBlock> d = exchangeBlocks(dispenser.logLines());
    QVERIFY2(d.size() > 40, qPrintable(QString::number(d.size())));
    QVERIFY(c.size() >= d.size());
    const ExchangeComparison compared = compareExchanges(c, d);
    for (const ExchangeComparison::Loss &loss : compared.lost)
        qWarning().noquote() << "console block" << loss.consoleBlock << c[loss.consoleBlock].sent
                             << loss.what;
    for (qsizetype j : compared.unpaired)
        qWarning().noquote() << "dispenser block" << j << "without a request:" << d[j].received;
    // A loaded machine may delay a program past a tick or join two requests into one frame; such a
    // loss shows the same in both logs. Any other is a fault.
    const QStringList unexplained = unexplainedLosses(c, d, compared);
    QVERIFY2(unexplained.isEmpty(), qPrintable(unexplained.join(u'\n')));
    // Requests the dispenser never took were in frames it rejected.
    qsizetype notTaken = 0;
    for (const ExchangeComparison::Loss &loss : compared.lost)
        notTaken += loss.what == QStringLiteral("request not processed");
    if (notTaken > 0) {
        const QString stats = dispenser.command("stats");
        QVERIFY2(rejectedFrames(stats) > 0, qPrintable(stats));
    }
    QCOMPARE(compared.unpaired.size(), 0);
    QCOMPARE(compared.pairs.size(), d.size());
    QCOMPARE(console.events(), QStringList());
    QCOMPARE(dispenser.events(), QStringList());
    QCOMPARE(dispenser.quit(), 0);
    QCOMPARE(console.quit(), 0);
}

QTEST_GUILESS_MAIN(TestFuelling)
#include "tst_fuelling.moc"
