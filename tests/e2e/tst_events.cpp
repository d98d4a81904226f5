// The events a program writes of its own once "events on" is sent: each kind, from the real
// programs on a socat cable, in the order they happen, with nothing between them.

#include "tests/common/programdriver.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Runs the dispenser and console programs as separate processes joined by a virtual cable, drives
// them with text commands and compares the event lines one of them writes with expected patterns.
// The rows of eventsInOrder_data feed eventsInOrder, which plays the steps, reads as many lines as
// the row expects, then sends "events off" to catch extra ones. consoleStatesByAddress checks for
// two lines without fixing their order. Each run builds its own cable and programs, so nothing
// carries over from one row to the next.
class TestEvents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void eventsInOrder_data();
    void eventsInOrder();
    void consoleStatesByAddress();
};

void TestEvents::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so a missing tool or
    // program shows up once, with its cause, and not as a failure in each row.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is needed for the virtual cable (scripts/deps.sh installs it)");
    QVERIFY(QFileInfo::exists(dispenserProgram()));
    QVERIFY(QFileInfo::exists(consoleProgram()));
}

// Each step: "d:COMMAND" or "c:COMMAND" to the dispenser or the console (answered "ok"),
// "cut-cable" (socat ends: both ports lost), "replug-cable" (the same ends made again), or
// "remove-journal" (the journal's file is removed under the program), "fifo-reader" (a named pipe
// made at %P and a reader on it) or "fifo-gone" (its reader closed, so that the next write to it
// fails). In the expected lines, %D and %C stand for the cable's dispenser and console ends, %J
// for the journal's path, %P for the pipe's; each line is a regular expression matched whole.
void TestEvents::eventsInOrder_data()
{
    QTest::addColumn<QString>("watched"); // "d" or "c": whose events are read
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("dispenser: port opened, states")
        << "d" << QStringList{"d:events on", "d:click Button1", "d:click Button5"}
        << QStringList{"! port-opened %D", "! state 1 1 Idle", "! state 1 2 Calling"};
    // The wait for two exchanges keeps the second click, which closes the port, from coming before
    // the dispenser has answered: the state has to go from "1 0" to "1 1 Idle" first.
    QTest::newRow("console: port opened, the dispenser's state, port closed")
        << "c"
        << QStringList{"d:click Button1",
                       "c:events on",
                       "c:set Edit3 100",
                       "c:click Button1",
                       "c:wait exchanges 2 timeout 20000",
                       "c:click Button1",
                       "c:wait port closed"}
        << QStringList{"! port-opened %C", "! state 1 0", "! state 1 1 Idle", "! port-closed %C"};
    // The space after Edit3 is needed: the command sets an empty polling period, and that is what
    // brings up the box.
    QTest::newRow("box opened and closed")
        << "c"
        << QStringList{"c:events on", "c:set Edit3 ", "c:click Button1", "c:wait box",
                       "c:answer ok"}
        << QStringList{"box: Не указан период опроса колонки\\.",
                       "! box-opened Не указан период опроса колонки\\.",
                       "! box-closed Не указан период опроса колонки\\."};
    // The port is opened before "events on", so its port-opened and state lines stay out of the
    // expected list. The console's polling then gives the dispenser an exchange to spoil.
    QTest::newRow("fault fired") << "d"
                                 << QStringList{"d:click Button1", "d:events on",
                                                "d:fault badcheck next 1", "c:set Edit3 100",
                                                "c:click Button1"}
                                 << QStringList{"! fault 1 badcheck"};
    QTest::newRow("journal failed")
        << "d" << QStringList{"d:journal %J",   "d:click Button1", "d:events on",
                              "remove-journal", "c:set Edit3 100", "c:click Button1"}
        << QStringList{"! journal-failed Журнал \"%J\" остановлен: .+",
                       "error-report: Журнал \"%J\" остановлен: .+",
                       "! box-opened Журнал \"%J\" остановлен: .+"};
    QTest::newRow("capture failed")
        << "d" << QStringList{"fifo-reader", "d:capture %P",    "d:click Button1", "d:events on",
                              "fifo-gone",   "c:set Edit3 100", "c:click Button1"}
        << QStringList{"! capture-failed .+", "error-report: Запись обмена \"%P\" остановлена: .+",
                       "! box-opened Запись обмена \"%P\" остановлена: .+"};
    // Nothing clicks Button1 after the cable returns: the program opens the port by itself, which
    // is why port-reopened follows port-opened. The box must be open before it can be answered,
    // hence "wait box".
    QTest::newRow("port lost, opened again when it returns")
        << "d"
        << QStringList{"d:click Button1",
                       "d:events on",
                       "cut-cable",
                       "d:wait box",
                       "d:answer continue",
                       "replug-cable",
                       "d:wait port open timeout 20000"}
        << QStringList{"! port-lost %D",    "! port-closed %D", "error-report: .+",
                       "! box-opened .+",   "! box-closed .+",  "! port-opened %D",
                       "! port-reopened %D"};
    // The box is left unanswered here, so this row also needs "events off" to be answered while a
    // report is open.
    QTest::newRow("port lost") << "d" << QStringList{"d:click Button1", "d:events on", "cut-cable"}
                               << QStringList{"! port-lost %D", "! port-closed %D",
                                              "error-report: .+", "! box-opened .+"};
}

void TestEvents::eventsInOrder()
{
    QFETCH(QString, watched);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    VirtualCable cable;
    QVERIFY(cable.ready());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString journal = folder.filePath(QStringLiteral("journal.log"));
    const QString pipe = folder.filePath(QStringLiteral("capture.pipe"));
    // -1 means that no descriptor is held. The guard below closes the reader even when a failed
    // check returns early.
    int pipeReader = -1;
    const auto closeReader = qScopeGuard([&] {
        if (pipeReader >= 0)
            ::close(pipeReader);
    });
    // Declared after the cable and so destroyed before it: the programs are gone by the time the
    // cable is taken down.
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd());
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(dispenser.started() && console.started());
    ProgramDriver &reader = watched == QStringLiteral("d") ? dispenser : console;
    QProcess again; // the cable made again
    const auto unplug = qScopeGuard([&] {
        again.terminate();
        again.waitForFinished(5000);
    });

    // Takes its text by value because replace() changes it in place. The paths go in as they are;
    // the expected patterns below need them escaped.
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("%D"), cable.dispenserEnd())
            .replace(QStringLiteral("%C"), cable.consoleEnd())
            .replace(QStringLiteral("%J"), journal)
            .replace(QStringLiteral("%P"), pipe);
    };
    for (const QString &step : steps) {
        if (step == QStringLiteral("cut-cable")) {
            // The signal only asks socat to end, so the wait below holds back the next step until
            // the port's path is really gone.
            QVERIFY(::kill(pid_t(cable.pid()), SIGTERM) == 0);
            QVERIFY(
                QTest::qWaitFor([&] { return !QFileInfo::exists(cable.dispenserEnd()); }, 10000));
            continue;
        }
        if (step == QStringLiteral("replug-cable")) {
            // The same two ends made again, as a user restarting the cable does.
            again.start(QStringLiteral("socat"),
                        {QStringLiteral("pty,raw,echo=0,link=") + cable.dispenserEnd(),
                         QStringLiteral("pty,raw,echo=0,link=") + cable.consoleEnd()});
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // exists() follows symbolic links, so this turns true only once both links are
                    // there and lead to live terminals.
                    return QFileInfo::exists(cable.dispenserEnd())
                        && QFileInfo::exists(cable.consoleEnd());
                },
                10000));
            continue;
        }
        if (step == QStringLiteral("fifo-reader")) {
            QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
            // Without O_NONBLOCK this open would block until a writer came, and the writer only
            // comes with a later step. The reader has to be there first, as a write-only open of a
            // pipe nobody reads waits or fails.
            pipeReader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(pipeReader >= 0);
            continue;
        }
        if (step == QStringLiteral("fifo-gone")) {
            ::close(pipeReader);
            // Keeps the guard from closing the same descriptor number a second time.
            pipeReader = -1;
            continue;
        }
        if (step == QStringLiteral("remove-journal")) {
            // remove() fails if the file is missing, so this also checks that the journal had been
            // created by now.
            QVERIFY(QFile::remove(journal));
            continue;
        }
        // A step that matched no name above is a command; mid(2) drops its prefix, so "d:events
        // on" is sent as "events on". Whatever lacks "d:" goes to the console, so a new named step
        // needs its own branch above.
        ProgramDriver &to = step.startsWith(QStringLiteral("d:")) ? dispenser : console;
        QCOMPARE(to.command(fill(step.mid(2))), QStringLiteral("ok"));
    }

    QStringList seen;
    // Stops at the expected count, since waiting for one line more would cost a passing row the
    // full 20 seconds.
    while (seen.size() < expected.size()) {
        const QString line = reader.waitForEvent(20s);
        // An empty line means that nothing came in time. Leaving the loop lets the size check
        // below fail with the lines seen so far.
        if (line.isEmpty())
            break;
        seen << line;
    }
    // Anything more that came before this answer is one event too many.
    QCOMPARE(reader.command(QStringLiteral("events off")), QStringLiteral("ok"));
    // With three lines expected and a fourth already waiting, seen grows to four and the size
    // check fails.
    seen << reader.events();
    reader.events().clear();

    // Must come before the loop, which indexes seen by the positions of expected.
    QVERIFY2(seen.size() == expected.size(), qPrintable(seen.join(u'\n')));
    for (int i = 0; i < expected.size(); ++i) {
        QString text = expected[i];
        // Only the paths are escaped, so the dot in "journal.log" matches just a dot while ".+" in
        // the row keeps its meaning.
        text.replace(QStringLiteral("%D"), QRegularExpression::escape(cable.dispenserEnd()))
            .replace(QStringLiteral("%C"), QRegularExpression::escape(cable.consoleEnd()))
            .replace(QStringLiteral("%J"), QRegularExpression::escape(journal))
            .replace(QStringLiteral("%P"), QRegularExpression::escape(pipe));
        // Anchoring makes the pattern cover the whole line: "! state 1 1 Idle" does not pass on a
        // line with more text after it.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(text));
        QVERIFY2(pattern.match(seen[i]).hasMatch(),
                 qPrintable(QStringLiteral("line %1: %2\nexpected: %3\nall:\n%4")
                                .arg(i)
                                .arg(seen[i], text, seen.join(u'\n'))));
    }
}

// A console polling a forecourt tells each dispenser's state by its address, as it polls it.
void TestEvents::consoleStatesByAddress()
{
    VirtualCable cable;
    QVERIFY(cable.ready());
    const QStringList forecourt{QStringLiteral("--addresses"), QStringLiteral("1-2")};
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd(), forecourt);
    ProgramDriver console(consoleProgram(), cable.consoleEnd(), forecourt);
    QVERIFY(dispenser.started() && console.started());
    QCOMPARE(dispenser.command(QStringLiteral("click Button1")), QStringLiteral("ok"));
    QCOMPARE(console.command(QStringLiteral("events on")), QStringLiteral("ok"));
    QCOMPARE(console.command(QStringLiteral("set Edit3 100")), QStringLiteral("ok"));
    QCOMPARE(console.command(QStringLiteral("click Button1")), QStringLiteral("ok"));

    QStringList seen;
    // The two addresses may report in either order and other lines may come between, so the loop
    // reads on until both are seen or a wait runs out.
    while (!(seen.contains(QStringLiteral("! state 1 1 Idle"))
             && seen.contains(QStringLiteral("! state 2 1 Idle")))) {
        const QString line = console.waitForEvent(20s);
        if (line.isEmpty())
            break;
        seen << line;
    }
    // The loop may also have ended on a timeout. Two separate checks show which address never
    // reported Idle.
    QVERIFY2(seen.contains(QStringLiteral("! state 1 1 Idle")), qPrintable(seen.join(u'\n')));
    QVERIFY2(seen.contains(QStringLiteral("! state 2 1 Idle")), qPrintable(seen.join(u'\n')));
}

// The test opens no windows itself, so a core application is enough; it still provides the event
// loop that QProcess and qWaitFor work with.
QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
