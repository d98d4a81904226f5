// The journal of both real programs on a virtual cable: lines reach the file as the exchanges
// happen, an existing file is appended to, a journal that cannot be written is reported once and
// the program goes on, and a program killed mid-run leaves a journal whose every complete block
// is the pane's. A journal on a named pipe neither hangs a program without a reader nor ends it
// when the reader goes.

#include "tests/common/programdriver.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Polls the condition until it holds or 20 seconds have passed; whether it held.
template<typename Condition>
bool waitUntil(Condition condition)
{
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!condition() && !deadline.hasExpired())
        QThread::msleep(10);
    return condition();
}

// Whether the process has a descriptor open on the file (by its device and inode).
bool hasOpen(qint64 pid, const struct stat &file)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::Files)) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(fds + u'/' + fd).constData(), &st) == 0
            && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// Whether the process runs (it has not ended, nor is it a zombie waiting to be reaped).
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(") ");
    return end > 0 && line.mid(end + 2, 1) != "Z";
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT
private slots:
    void linesAsTheyHappen();
    void failureIsReportedOnce();
    void survivesAKill();
    void pipeWithoutReaderAtStart_data();
    void pipeWithoutReaderAtStart();
    void pipeReaderLeavesWithoutControl_data();
    void pipeReaderLeavesWithoutControl();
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

void TestJournal::pipeWithoutReaderAtStart_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("EmulTorvel") << dispenserProgram();
    QTest::newRow("EmulBirven") << consoleProgram();
}

// --log-file on a named pipe that nobody reads: refused at once with the reason, and the
// program answers.
void TestJournal::pipeWithoutReaderAtStart()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("journal"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    ProgramDriver driver(program, dir.filePath(QStringLiteral("port")),
                         {QStringLiteral("--log-file"), pipe});
    QVERIFY(driver.started());
    QCOMPARE(
        driver.waitForEvent(),
        QStringLiteral("error-report: Не удалось открыть журнал \"%1\": канал никто не читает.")
            .arg(pipe));
    QCOMPARE(driver.command("journal"), QStringLiteral("off"));
}

void TestJournal::pipeReaderLeavesWithoutControl_data()
{
    pipeWithoutReaderAtStart_data();
}

// A program without the control channel, its journal on a named pipe whose reader goes away
// while the program writes to it: the write fails (a journal failure, which closes the journal)
// and the program goes on, where the signal of the broken pipe would have ended it.
void TestJournal::pipeReaderLeavesWithoutControl()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("journal"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    // The reader fills the pipe itself, so that the program's first line waits in its write
    // until the reader goes (a reader the program does not inherit).
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const QByteArray chunk(4096, 'x');
    while (::write(reader, chunk.constData(), std::size_t(chunk.size())) > 0) { }
    struct stat fifo
    {
    };
    QCOMPARE(::fstat(reader, &fifo), 0);

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, {QStringLiteral("--headless"), QStringLiteral("--log-file"), pipe});
    QVERIFY(process.waitForStarted(10000));
    const qint64 pid = process.processId();
    const bool opened = waitUntil([&] { return hasOpen(pid, fifo); });
    ::close(reader);
    QVERIFY(opened);
    QVERIFY(waitUntil([&] { return !isRunning(pid) || !hasOpen(pid, fifo); }));
    const bool running = isRunning(pid);
    process.kill();
    process.waitForFinished(5000);
    QVERIFY2(running,
             qPrintable(QStringLiteral("ended: status %1, %2")
                            .arg(process.exitCode())
                            .arg(process.exitStatus() == QProcess::CrashExit
                                     ? QStringLiteral("by a signal")
                                     : QStringLiteral("by itself"))));
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
