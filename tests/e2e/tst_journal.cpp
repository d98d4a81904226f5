// The journal of both real programs on a virtual cable: lines reach the file as the exchanges
// happen, an existing file is appended to, a journal that cannot be written is reported once and
// the program goes on, and a program killed mid-run leaves a journal whose every complete block
// is the pane's.

#include "tests/common/programdriver.h"

#include <QtTest>

#include <csignal>

namespace {

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last CR LF
    return lines;
}

bool waitForLines(ProgramDriver &program, int count)
{
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (program.logCount() < count && !deadline.hasExpired())
        QThread::msleep(50);
    return program.logCount() >= count;
}

bool isOpeningLine(const QString &line, const char *program)
{
    return line.startsWith(QStringLiteral("=== ") + QLatin1String(program)
                           + QStringLiteral(": журнал открыт "))
        && line.endsWith(QStringLiteral(" ==="));
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT
private slots:
    void linesAsTheyHappen();
    void failureIsReportedOnce();
    void survivesAKill();
};

void TestJournal::linesAsTheyHappen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("console.log"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier run\r\n");
    }
    VirtualCable cable;
    QVERIFY(cable.ready());
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd());
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(dispenser.started() && console.started());
    QCOMPARE(console.command("journal"), QStringLiteral("off"));
    QCOMPARE(console.command("journal " + path), QStringLiteral("ok"));
    QCOMPARE(console.command("journal"), path);
    QCOMPARE(console.command("visible JournalIndicator"), QStringLiteral("true"));
    QCOMPARE(dispenser.command("click Button1"), QStringLiteral("ok"));
    QCOMPARE(console.command("set Edit3 100"), QStringLiteral("ok"));
    QCOMPARE(console.command("click Button1"), QStringLiteral("ok"));

    QVERIFY(waitForLines(console, 16)); // a few exchanges have gone by
    const QStringList pane = console.logLines();
    const QStringList journal = fileLines(path);
    QCOMPARE(journal.first(), QStringLiteral("an earlier run"));
    QVERIFY2(isOpeningLine(journal.at(1), "EmulBirven"), qPrintable(journal.at(1)));
    // Every line the pane had by then is in the file, in order.
    QVERIFY(pane.size() >= 8);
    QCOMPARE(journal.mid(2, pane.size()), pane);

    QCOMPARE(console.command("journal off"), QStringLiteral("ok"));
    QCOMPARE(console.command("visible JournalIndicator"), QStringLiteral("false"));
    const qsizetype before = fileLines(path).size();
    const int linesAtOff = console.logCount();
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (console.logCount() < linesAtOff + 8 && !deadline.hasExpired())
        QThread::msleep(50);
    QVERIFY(console.logCount() >= linesAtOff + 8);
    QCOMPARE(fileLines(path).size(), before);
}

// A journal that cannot be written: the open is refused with the reason; one that fails later
// (here the disk is full from the start, the first line fails) stops with one report, and
// polling goes on.
void TestJournal::failureIsReportedOnce()
{
    VirtualCable cable;
    QVERIFY(cable.ready());
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd());
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(dispenser.started() && console.started());
    QVERIFY(console.command("journal /no/such/folder/log.txt")
                .startsWith(QStringLiteral("error: Не удалось открыть журнал")));
    const QString full = console.command("journal /dev/full");
    QVERIFY2(full.startsWith(QStringLiteral("error: Журнал \"/dev/full\" остановлен")),
             qPrintable(full));
    QCOMPARE(console.command("journal"), QStringLiteral("off"));
    QCOMPARE(dispenser.command("click Button1"), QStringLiteral("ok"));
    QCOMPARE(console.command("set Edit3 100"), QStringLiteral("ok"));
    QCOMPARE(console.command("click Button1"), QStringLiteral("ok"));
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QVERIFY(console.events().isEmpty()); // no box: a refused command is its own answer
}

void TestJournal::survivesAKill()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dispenser.log"));
    VirtualCable cable;
    QVERIFY(cable.ready());
    auto dispenser = std::make_unique<ProgramDriver>(dispenserProgram(), cable.dispenserEnd());
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(dispenser->started() && console.started());
    QCOMPARE(dispenser->command("journal " + path), QStringLiteral("ok"));
    QCOMPARE(dispenser->command("click Button1"), QStringLiteral("ok"));
    QCOMPARE(console.command("set Edit3 50"), QStringLiteral("ok"));
    QCOMPARE(console.command("click Button1"), QStringLiteral("ok"));
    QVERIFY(waitForLines(*dispenser, 80));

    const QStringList pane = dispenser->logLines();
    ::kill(pid_t(dispenser->pid()), SIGKILL);
    dispenser.reset();

    const QStringList journal = fileLines(path);
    QVERIFY2(isOpeningLine(journal.value(0), "EmulTorvel"), qPrintable(journal.value(0)));
    // The journal went on after the pane was read, up to the kill: the pane's lines are its
    // beginning, every one of them; and every block in it is whole.
    QVERIFY2(pane.size() >= 40, qPrintable(QString::number(pane.size())));
    QCOMPARE(journal.mid(1, pane.size()), pane);
    QCOMPARE((journal.size() - 1) % 4, 0);
    for (qsizetype i = 1; i + 3 < journal.size(); i += 4) {
        QVERIFY(journal[i].startsWith(QStringLiteral("Прм:")));
        QVERIFY(journal[i + 2].startsWith(QStringLiteral("Прд:")));
        QCOMPARE(journal[i + 3], QStringLiteral("---------------------------------"));
    }
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
