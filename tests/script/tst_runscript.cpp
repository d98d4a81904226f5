// The bench script run.sh as a user runs it: its options, its failures, and the bench's life from
// start to end. It runs the programs of this build (--build-dir), without a display: the bench
// headless, or a display that nobody serves where a program must fail.

#include "tests/common/programdriver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <map>
#include <sys/types.h>

using namespace std::chrono_literals;

namespace {

const QString kScript = QStringLiteral(FUELBENCH_SOURCE_DIR "/run.sh");
const QString kBinDir = QStringLiteral(FUELBENCH_BIN_DIR);

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Reads standard output until a line containing `text` arrives; returns every line up to it.
QStringList readUntil(QProcess &process, const QString &text, int timeoutMs = 60000)
{
    QStringList lines;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (process.canReadLine()) {
            lines << QString::fromUtf8(process.readLine()).chopped(1);
            if (lines.constLast().contains(text))
                return lines;
        }
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForReadyRead(100);
    }
    return lines;
}

// The live processes whose command line names `path` (a program on a cable end).
QList<qint64> processesOn(const QString &path)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!isPid || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // A process that has ended and not yet been waited for has an empty command line.
        if (cmdline.readAll().split('\0').contains(path.toUtf8()))
            pids << pid;
    }
    return pids;
}

} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT
private slots:
    void refusesOrFails_data();
    void refusesOrFails();
    void eachWindowClosesOnItsOwn();
    void cableAlone();
    void monitorOnTheCable();
    void journalCarriesTimes();
    void forecourtOnTheCable();
    void optionsTogether_data();
    void optionsTogether();
    void windowsApart();
};

void TestRunScript::refusesOrFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errors"); // standard error, all of it

    const QStringList build{QStringLiteral("--build-dir"), kBinDir};
    const QString unserved = unservedDisplay();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << QString() << 0 << QString();
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << QString() << 0 << QString();
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus")} << QString() << 2
        << QStringLiteral("run.sh: unknown option: --bogus\nTry './run.sh --help'.\n");
    QTest::newRow("unknown option after a good one")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--version")} << QString() << 2
        << QStringLiteral("run.sh: unknown option: --version\nTry './run.sh --help'.\n");
    QTest::newRow("--build-dir without its folder")
        << QStringList{QStringLiteral("--build-dir")} << QString() << 2
        << QStringLiteral("run.sh: --build-dir needs a folder\n");
    QTest::newRow("--journal without its folder")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--journal")} << QString() << 2
        << QStringLiteral("run.sh: --journal needs a folder\n");
    QTest::newRow("--addresses without its list")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--addresses")} << QString()
        << 2 << QStringLiteral("run.sh: --addresses needs a list\n");
    // The dispenser judges the list, and the bench says that it ended.
    QTest::newRow("address list the dispenser refuses")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--addresses"),
                       QStringLiteral("1-14"), QStringLiteral("--build-dir"), kBinDir}
        << QString() << 1
        << QStringLiteral("EmulTorvel: --addresses: address 14 is outside 1-13\nrun.sh: "
                          "EmulTorvel ended at start (exit status 1)\n");
    QTest::newRow("no display") << build << QString() << 1
                                << QStringLiteral("run.sh: no display: use ./run.sh --headless, "
                                                  "or run under xvfb-run -a ./run.sh\n");
    // The first program fails and says why; the bench says which one, and ends.
    QTest::newRow("display that cannot be opened")
        << build << unserved << 1
        << QStringLiteral("EmulTorvel: cannot open display %1: use --headless, or run under "
                          "xvfb-run\nrun.sh: EmulTorvel ended at start (exit status 1)\n")
               .arg(unserved);
    QTest::newRow("build folder without the programs")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--build-dir"),
                       QStringLiteral("/nonexistent")}
        << QString() << 1
        << QStringLiteral("run.sh: /nonexistent/dispenser/window/EmulTorvel is missing: build it "
                          "first, or leave out --build-dir\n");
}

void TestRunScript::refusesOrFails()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(int, exitCode);
    QFETCH(QString, errors);
    QProcessEnvironment env = withoutDisplay();
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(kScript, arguments);
    QVERIFY(script.waitForFinished(120000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    const QString output = QString::fromUtf8(script.readAllStandardOutput());
    QCOMPARE(QString::fromUtf8(script.readAllStandardError()), errors);
    QCOMPARE(script.exitCode(), exitCode);
    if (exitCode == 0)
        QVERIFY(output.startsWith(QStringLiteral("Usage: ./run.sh")));
    else
        QVERIFY(!output.contains(QStringLiteral("running")));
    // A cable it made has gone with it, and whatever it started on the cable.
    if (output.startsWith(QStringLiteral("Virtual cable: "))) {
        const QString dispenserEnd = output.section(u' ', 2, 2);
        QVERIFY(!QFileInfo::exists(QFileInfo(dispenserEnd).path()));
        QCOMPARE(processesOn(dispenserEnd), QList<qint64>());
    }
}

void TestRunScript::eachWindowClosesOnItsOwn()
{
    QProcess bench;
    bench.setProcessEnvironment(withoutDisplay());
    bench.start(kScript, {QStringLiteral("--headless"), QStringLiteral("--build-dir"), kBinDir});
    const QStringList lines = readUntil(bench, QStringLiteral("running"));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].startsWith(QStringLiteral("EmulTorvel (dispenser) and EmulBirven (console) "
                                                "are running")),
             qPrintable(lines.join(u'\n')));
    // "Virtual cable: DIR/dispenser <-> DIR/console"
    const QString dispenserEnd = lines[0].section(u' ', 2, 2);
    const QString consoleEnd = lines[0].section(u' ', 4, 4);
    const QString runtime = QFileInfo(dispenserEnd).path();
    QVERIFY(QFile::exists(dispenserEnd) && QFile::exists(consoleEnd));
    const QList<qint64> dispensers = processesOn(dispenserEnd);
    const QList<qint64> consoles = processesOn(consoleEnd);
    QCOMPARE(dispensers.size(), 1);
    QCOMPARE(consoles.size(), 1);

    // The dispenser's window goes; the console and the cable stay: another dispenser on the same
    // end is polled by the same console.
    QCOMPARE(::kill(pid_t(dispensers[0]), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processesOn(dispenserEnd).isEmpty(), 30000);
    {
        ProgramDriver dispenser(dispenserProgram(), dispenserEnd);
        QCOMPARE(dispenser.command(QStringLiteral("click Button1"), 30s), QStringLiteral("ok"));
        QVERIFY(dispenser.waitFor(QStringLiteral("get Button1"), QStringLiteral("Отключить"), 60s));
        QTRY_VERIFY_WITH_TIMEOUT(dispenser.logCount() > 0, 60000);
        QCOMPARE(dispenser.command(QStringLiteral("quit"), 30s), QStringLiteral("ok"));
    }
    QCOMPARE(bench.state(), QProcess::Running);
    QCOMPARE(processesOn(consoleEnd), consoles);

    // The last window goes: the bench ends, and its cable and folder with it.
    QCOMPARE(::kill(pid_t(consoles[0]), SIGTERM), 0);
    QVERIFY(bench.waitForFinished(30000));
    QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bench.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(runtime));
}

void TestRunScript::cableAlone()
{
    QProcess cable;
    cable.setProcessEnvironment(withoutDisplay());
    cable.start(kScript, {QStringLiteral("--cable"), QStringLiteral("--build-dir"), kBinDir});
    const QStringList lines = readUntil(cable, QStringLiteral("Ctrl-C"));
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(QStringLiteral("dispenser end: ")));
    QVERIFY(lines[1].startsWith(QStringLiteral("console end: ")));
    const QString dispenserEnd = lines[0].section(u' ', -1);
    const QString consoleEnd = lines[1].section(u' ', -1);
    // Nothing holds the ends: the README's fuelling by hand can start on them.
    QCOMPARE(processesOn(dispenserEnd) + processesOn(consoleEnd), QList<qint64>());
    {
        ProgramDriver dispenser(dispenserProgram(), dispenserEnd);
        ProgramDriver console(consoleProgram(), consoleEnd);
        QCOMPARE(dispenser.command(QStringLiteral("click Button1"), 30s), QStringLiteral("ok"));
        QCOMPARE(console.command(QStringLiteral("click Button1"), 30s), QStringLiteral("ok"));
        QVERIFY(console.waitFor(QStringLiteral("get Button1"), QStringLiteral("Отключить"), 60s));
        QTRY_VERIFY_WITH_TIMEOUT(dispenser.logCount() > 0, 60000);
    }
    // Ctrl-C removes the cable.
    QCOMPARE(::kill(pid_t(cable.processId()), SIGINT), 0);
    QVERIFY(cable.waitForFinished(30000));
    QCOMPARE(cable.exitCode(), 130);
    QVERIFY(!QFileInfo::exists(dispenserEnd));
    QVERIFY(!QFileInfo::exists(QFileInfo(dispenserEnd).path()));
}

// --monitor: the cable copies both directions to a third end, where the monitor listens and
// hears the console's polls and the dispenser's replies; the bench ends with all of it.
void TestRunScript::monitorOnTheCable()
{
    QProcess bench;
    bench.setProcessEnvironment(withoutDisplay());
    bench.start(kScript,
                {QStringLiteral("--headless"), QStringLiteral("--monitor"),
                 QStringLiteral("--build-dir"), kBinDir});
    const QStringList lines = readUntil(bench, QStringLiteral("running"));
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].startsWith(QStringLiteral("Monitor tap: ")), qPrintable(lines.join(u'\n')));
    QVERIFY(lines[2].contains(QStringLiteral("EmulMonitor listening to the cable")));
    const QString monitorEnd = lines[1].section(u' ', 2, 2);
    const QString runtime = QFileInfo(monitorEnd).path();
    QCOMPARE(processesOn(monitorEnd).size(), 1);

    // The bench's own control pipe of the monitor, and the file its answers go to.
    QFile control(runtime + QStringLiteral("/monitor.ctl"));
    QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QString total;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        control.write("stats\n");
        QThread::msleep(500);
        QFile answers(runtime + QStringLiteral("/monitor.out"));
        if (answers.open(QIODevice::ReadOnly)) {
            const QStringList got = QString::fromUtf8(answers.readAll()).split(u'\n');
            const QStringList totals = got.filter(QStringLiteral("total requests="));
            total = totals.isEmpty() ? QString() : totals.constLast();
        }
        // Polls and their replies heard and paired, nothing thrown away.
        if (!total.startsWith(QStringLiteral("total requests=0 "))
            && !total.contains(QStringLiteral(" replies=0 ")) && !total.isEmpty())
            break;
    }
    QVERIFY2(total.contains(QStringLiteral(" rejected=0 ")), qPrintable(total));
    QVERIFY2(!total.contains(QStringLiteral(" replies=0 ")), qPrintable(total));
    control.close();

    // Ctrl-C ends the bench: the three programs, the cable and its tap, and the folder.
    QCOMPARE(::kill(pid_t(bench.processId()), SIGINT), 0);
    QVERIFY(bench.waitForFinished(30000));
    QCOMPARE(bench.exitCode(), 130);
    QCOMPARE(processesOn(monitorEnd), QList<qint64>());
    QVERIFY(!QFileInfo::exists(runtime));
}

// --journal: each program journals its log with a time before every exchange.
void TestRunScript::journalCarriesTimes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess bench;
    bench.setProcessEnvironment(withoutDisplay());
    bench.start(kScript,
                {QStringLiteral("--headless"), QStringLiteral("--journal"), folder.path(),
                 QStringLiteral("--build-dir"), kBinDir});
    const QStringList lines = readUntil(bench, QStringLiteral("running"));
    QVERIFY2(lines.size() == 2, qPrintable(lines.join(u'\n')));
    const QString dispenserEnd = lines[0].section(u' ', 2, 2);
    const QString consoleEnd = lines[0].section(u' ', 4, 4);
    // Both windows closed, the bench ends with its cable: also when a check below fails.
    const auto closeWindows = [&] {
        for (const QString &end : {dispenserEnd, consoleEnd}) {
            for (qint64 pid : processesOn(end))
                ::kill(pid_t(pid), SIGTERM);
        }
        return bench.waitForFinished(30000);
    };
    auto closeOnFailure = qScopeGuard([&] { closeWindows(); });

    // The exchanges in a journal, each with the line of its time before it: 0 when any is not.
    const QRegularExpression timeLine(QStringLiteral("^Время: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    const auto timedExchanges = [&](const QString &name) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QStringList journal = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        int timed = 0;
        for (qsizetype i = 0; i < journal.size(); ++i) {
            if (!journal[i].startsWith(QStringLiteral("Прм:")))
                continue;
            if (i == 0 || !timeLine.match(journal[i - 1]).hasMatch())
                return 0;
            ++timed;
        }
        return timed;
    };
    QTRY_VERIFY_WITH_TIMEOUT(timedExchanges(QStringLiteral("dispenser.log")) >= 3
                                 && timedExchanges(QStringLiteral("console.log")) >= 3,
                             60000);

    closeOnFailure.dismiss();
    QVERIFY(closeWindows());
    QCOMPARE(bench.exitCode(), 0);
}

// --addresses: the dispenser answers for the list and the console polls every address of it.
void TestRunScript::forecourtOnTheCable()
{
    QProcess bench;
    bench.setProcessEnvironment(withoutDisplay());
    bench.start(kScript,
                {QStringLiteral("--headless"), QStringLiteral("--addresses"), QStringLiteral("1-3"),
                 QStringLiteral("--build-dir"), kBinDir});
    const QStringList lines = readUntil(bench, QStringLiteral("running"));
    QVERIFY2(lines.size() == 2, qPrintable(lines.join(u'\n')));
    const QString runtime = QFileInfo(lines[0].section(u' ', 2, 2)).path();
    const auto endBench = qScopeGuard([&] {
        ::kill(pid_t(bench.processId()), SIGINT);
        bench.waitForFinished(30000);
    });

    // The bench's own control pipe of the console, and the file its answers go to.
    QFile control(runtime + QStringLiteral("/console.ctl"));
    QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QStringList everyOne{QStringLiteral("01 Idle"), QStringLiteral("02 Idle"),
                               QStringLiteral("03 Idle")};
    QStringList listed;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        control.write("dispensers\n");
        QThread::msleep(500);
        QFile answers(runtime + QStringLiteral("/console.out"));
        if (answers.open(QIODevice::ReadOnly)) {
            const QStringList got = QString::fromUtf8(answers.readAll()).split(u'\n');
            // The last whole answer: the lines before its final ".".
            const qsizetype end = got.lastIndexOf(QStringLiteral("."));
            const qsizetype start = end > 0 ? got.lastIndexOf(QStringLiteral("."), end - 1) : -1;
            listed = end > 0 ? got.mid(start + 1, end - start - 1)
                                   .filter(QRegularExpression(QStringLiteral("^\\d\\d ")))
                             : QStringList();
        }
        if (listed == everyOne)
            break;
    }
    QCOMPARE(listed, everyOne);
}

namespace {

// Asks one of the bench's programs `command` through its control pipe until the last whole
// answer (the lines before its final ".", or its one line) satisfies `holds`, or a minute passes;
// returns that last answer.
QStringList askUntil(const QString &runtime, const QString &end, const QByteArray &command,
                     const std::function<bool(const QStringList &)> &holds)
{
    QFile control(runtime + u'/' + end + QStringLiteral(".ctl"));
    if (!control.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {};
    QFile answers(runtime + u'/' + end + QStringLiteral(".out"));
    QStringList last;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        control.write(command + '\n');
        // The answer has come when the file has grown by it.
        const qint64 before = answers.size();
        QDeadlineTimer answered(5000);
        while (answers.size() == before && !answered.hasExpired())
            QThread::msleep(20);
        if (answers.open(QIODevice::ReadOnly)) {
            QStringList got = QString::fromUtf8(answers.readAll()).split(u'\n');
            answers.close();
            got.removeLast(); // after the last line's end
            const qsizetype end = got.lastIndexOf(QStringLiteral("."));
            if (end == got.size() - 1 && end > 0) {
                const qsizetype start = got.lastIndexOf(QStringLiteral("."), end - 1);
                last = got.mid(start + 1, end - start - 1);
            } else if (!got.isEmpty()) {
                last = {got.constLast()};
            }
            if (holds(last))
                return last;
        }
    }
    return last;
}

// The lines of a journal in `folder`, or none while it is missing.
QStringList journalLines(const QString &folder, const QString &name)
{
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

} // namespace

// The options in pairs, headless: each program gets what it takes of them, and the bench starts
// with every one of them doing what it was asked. The monitor journals as the emulators do, but
// takes neither their time before every exchange (it times every frame of its own) nor the
// forecourt's list (it hears whatever address is on the line). --cable starts no program, so the
// programs' options have no meaning with it and are refused.
void TestRunScript::optionsTogether_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode"); // -1: the bench starts
    QTest::addColumn<QString>("errors"); // standard error, all of it, when it does not

    const QStringList journal{QStringLiteral("--journal"), QStringLiteral("JOURNAL")};
    const QStringList addresses{QStringLiteral("--addresses"), QStringLiteral("1-3")};
    const QStringList monitor{QStringLiteral("--monitor")};
    const QStringList cable{QStringLiteral("--cable")};
    QTest::newRow("journal, addresses") << journal + addresses << -1 << QString();
    QTest::newRow("journal, monitor") << journal + monitor << -1 << QString();
    QTest::newRow("addresses, monitor") << addresses + monitor << -1 << QString();
    QTest::newRow("monitor, cable") << monitor + cable << -1 << QString();
    QTest::newRow("journal, cable")
        << journal + cable << 2
        << QStringLiteral("run.sh: --cable starts no program: --journal is not for it\n");
    QTest::newRow("addresses, cable")
        << addresses + cable << 2
        << QStringLiteral("run.sh: --cable starts no program: --addresses is not for it\n");
}

void TestRunScript::optionsTogether()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, errors);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    options.replaceInStrings(QStringLiteral("JOURNAL"), folder.path());
    const bool withJournal = options.contains(QStringLiteral("--journal"));
    const bool withAddresses = options.contains(QStringLiteral("--addresses"));
    const bool withMonitor = options.contains(QStringLiteral("--monitor"));
    const bool cableOnly = options.contains(QStringLiteral("--cable"));

    QProcess bench;
    bench.setProcessEnvironment(withoutDisplay());
    bench.start(kScript,
                QStringList{QStringLiteral("--headless")} + options
                    + QStringList{QStringLiteral("--build-dir"), kBinDir});
    const auto endBench = qScopeGuard([&] {
        // Not once it has ended: a pid of 0 would be this test's own process group.
        if (bench.state() != QProcess::NotRunning) {
            ::kill(pid_t(bench.processId()), SIGINT);
            bench.waitForFinished(30000);
        }
    });
    if (exitCode >= 0) {
        QVERIFY(bench.waitForFinished(120000));
        QCOMPARE(QString::fromUtf8(bench.readAllStandardError()), errors);
        QCOMPARE(bench.exitCode(), exitCode);
        return;
    }
    const QStringList lines =
        readUntil(bench, cableOnly ? QStringLiteral("Ctrl-C") : QStringLiteral("running"));
    QVERIFY2(!lines.isEmpty() && lines.constLast().contains(cableOnly ? "Ctrl-C" : "running"),
             qPrintable(lines.join(u'\n') + bench.readAllStandardError()));

    if (cableOnly) {
        // Three ends, nothing started on them.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[2].startsWith(QStringLiteral("monitor end: ")));
        QCOMPARE(processesOn(lines[2].section(u' ', -1)), QList<qint64>());
        return;
    }
    const QString ends = lines[0].section(u' ', 2, 2);
    const QString benchRuntime = QFileInfo(ends).path();
    QStringList programs{QStringLiteral("dispenser"), QStringLiteral("console")};
    if (withMonitor)
        programs << QStringLiteral("monitor");
    for (const QString &end : programs)
        QVERIFY2(processesOn(benchRuntime + u'/' + end).size() == 1, qPrintable(end));

    if (withMonitor) {
        // It hears the polls and their replies.
        const QStringList stats =
            askUntil(benchRuntime, QStringLiteral("monitor"), "stats", [](const QStringList &a) {
                const QStringList total = a.filter(QStringLiteral("total requests="));
                return !total.isEmpty() && !total[0].contains(QStringLiteral(" replies=0 "));
            });
        QVERIFY2(!stats.filter(QStringLiteral("total requests=")).isEmpty()
                     && stats.filter(QStringLiteral(" replies=0 ")).isEmpty(),
                 qPrintable(stats.join(u'\n')));
    }
    if (withAddresses) {
        // The console polls the three, and the dispenser answers for each.
        const QStringList everyOne{QStringLiteral("01 Idle"), QStringLiteral("02 Idle"),
                                   QStringLiteral("03 Idle")};
        const auto idle = [](const QStringList &answer) {
            return answer.filter(QRegularExpression(QStringLiteral("^\\d\\d ")));
        };
        QCOMPARE(idle(askUntil(benchRuntime, QStringLiteral("console"), "dispensers",
                               [&](const QStringList &a) { return idle(a) == everyOne; })),
                 everyOne);
        QCOMPARE(askUntil(benchRuntime, QStringLiteral("dispenser"), "dispensers",
                          [](const QStringList &) { return true; })
                     .filter(QRegularExpression(QStringLiteral("^\\d\\d ")))
                     .size(),
                 3);
    }
    if (withJournal) {
        // Every program's journal, the emulators' exchanges each after its time, the monitor's
        // frames as its log shows them.
        const QRegularExpression timeLine(QStringLiteral("^Время: \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
        for (const QString &end : programs) {
            const QString name = end + QStringLiteral(".log");
            QTRY_VERIFY2_WITH_TIMEOUT(journalLines(folder.path(), name).size() >= 6,
                                      qPrintable(name), 60000);
            if (end != QStringLiteral("monitor"))
                QVERIFY2(!journalLines(folder.path(), name).filter(timeLine).isEmpty(),
                         qPrintable(name));
        }
    }
}

namespace {

// The top-level windows of the three programs on an X display, by the program's name (the window's
// class), as xwininfo lists the root's children: their frames, which are the windows themselves
// where no window manager adds any.
std::map<QString, QRect> programWindows(const QString &display)
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"),
                   {QStringLiteral("-display"), display, QStringLiteral("-root"),
                    QStringLiteral("-children")});
    if (!xwininfo.waitForFinished(30000) || xwininfo.exitCode() != 0)
        return {};
    // 0x200007 "Title": ("EmulTorvel" "EmulTorvel")  967x490+0+0  +0+0
    static const QRegularExpression line(QStringLiteral(
        "\\(\"[^\"]*\" \"(Emul[A-Za-z]+)\"\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)"));
    std::map<QString, QRect> windows;
    for (const QString &text : QString::fromUtf8(xwininfo.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch m = line.match(text);
        // A program has one window on the screen; the others it made are not mapped.
        if (m.hasMatch() && m.captured(2).toInt() > 100 && m.captured(3).toInt() > 100)
            windows[m.captured(1)] = QRect(m.captured(4).toInt(), m.captured(5).toInt(),
                                           m.captured(2).toInt(), m.captured(3).toInt());
    }
    return windows;
}

} // namespace

// The bench with a forecourt and the monitor, on a screen of 1920 by 1080 pixels: the three
// windows, the forecourt's strips shown, each where no other covers any of it.
void TestRunScript::windowsApart()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        QSKIP("Xvfb or xwininfo is missing (scripts/deps.sh installs xvfb and x11-utils)");
    // A virtual screen of its own, its number told on a pipe once it is ready.
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    const auto endServer = qScopeGuard([&] {
        server.terminate();
        server.waitForFinished(30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine() || server.state() == QProcess::NotRunning, 60000);
    const QString display = u':' + QString::fromLatin1(server.readLine()).trimmed();
    QVERIFY2(display.size() > 1, qPrintable(server.readAllStandardError()));

    QProcessEnvironment env = withoutDisplay();
    env.insert(QStringLiteral("DISPLAY"), display);
    QProcess bench;
    bench.setProcessEnvironment(env);
    bench.start(kScript,
                {QStringLiteral("--addresses"), QStringLiteral("1-3"), QStringLiteral("--monitor"),
                 QStringLiteral("--build-dir"), kBinDir});
    const auto endBench = qScopeGuard([&] {
        // Not once it has ended: a pid of 0 would be this test's own process group.
        if (bench.state() != QProcess::NotRunning) {
            ::kill(pid_t(bench.processId()), SIGINT);
            bench.waitForFinished(30000);
        }
    });
    const QStringList lines = readUntil(bench, QStringLiteral("running"));
    QVERIFY2(!lines.isEmpty() && lines.constLast().contains(QStringLiteral("running")),
             qPrintable(lines.join(u'\n') + bench.readAllStandardError()));

    // The three mapped, the emulators' with their strips (wider than their panels of 811 and 807).
    std::map<QString, QRect> windows;
    QTRY_VERIFY_WITH_TIMEOUT((windows = programWindows(display)).size() == 3
                                 && windows[QStringLiteral("EmulTorvel")].width() > 811
                                 && windows[QStringLiteral("EmulBirven")].width() > 807,
                             60000);
    const QRect screen(0, 0, 1920, 1080);
    QString seen;
    for (const auto &[name, where] : windows)
        seen += QStringLiteral("%1 %2x%3+%4+%5\n")
                    .arg(name)
                    .arg(where.width())
                    .arg(where.height())
                    .arg(where.x())
                    .arg(where.y());
    for (auto a = windows.cbegin(); a != windows.cend(); ++a) {
        QVERIFY2(screen.contains(a->second), qPrintable(a->first + u'\n' + seen));
        for (auto b = std::next(a); b != windows.cend(); ++b)
            QVERIFY2(!a->second.intersects(b->second),
                     qPrintable(a->first + QStringLiteral(" and ") + b->first + u'\n' + seen));
    }
}

QTEST_MAIN(TestRunScript)
#include "tst_runscript.moc"
