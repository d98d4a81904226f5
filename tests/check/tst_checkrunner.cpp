// fuelbench-check against the bench's own dispenser: the whole dispenser-role suite passes against
// EmulTorvel on a socat cable, the steps a person would do handed to its control socket; with the
// line's far end unconnected every case fails; the JUnit XML reads back with a JUnit parser to the
// same counts as the terminal's lines; and a dispenser whose replies to some requests are spoilt
// fails exactly the cases that need those replies.

#include "tests/common/programdriver.h"
#include "tests/common/ptypair.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

QString checkProgram()
{
    return QStringLiteral(FUELBENCH_BIN_DIR "/check/fuelbench-check");
}

// Debian's python3 first: the one python3-junitparser is installed for.
QString python()
{
    const QString debian =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return debian.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : debian;
}

struct Run
{
    int exitCode = -1;
    QString output;
    QStringList passed; // case numbers, from the terminal's lines
    QStringList failed;
    QStringList lines;
};

// Generous: a whole suite takes about a minute on an idle machine.
constexpr auto kRunLimit = 10min;

Run runCheck(const QStringList &arguments)
{
    Run run;
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(checkProgram(), arguments);
    if (!p.waitForStarted()
        || !p.waitForFinished(int(std::chrono::milliseconds(kRunLimit).count())))
        return run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromUtf8(p.readAllStandardOutput());
    // "[ 3/36] 1.3 title … passed (0.2 s)"
    static const QRegularExpression line(
        QStringLiteral(R"(^\[\s*\d+/\d+\] (\S+) .* … (passed|FAILED))"));
    for (const QString &l : run.output.split(u'\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch())
            continue;
        run.lines << l;
        (m.captured(2) == QLatin1String("passed") ? run.passed : run.failed) << m.captured(1);
    }
    if (run.exitCode != 0)
        qInfo().noquote() << run.output << QString::fromUtf8(p.readAllStandardError());
    return run;
}

// The case numbers the runner lists for a role and a selection.
QStringList listed(const QString &role, const QString &only = {})
{
    QProcess p;
    QStringList args{role, QStringLiteral("--list")};
    if (!only.isEmpty())
        args << QStringLiteral("--only") << only;
    p.start(checkProgram(), args);
    p.waitForFinished(30000);
    QStringList ids;
    for (const QString &l : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
        if (!l.isEmpty())
            ids << l.section(u' ', 0, 0);
    return ids;
}

// What a JUnit parser reads in the XML: "tests failures", then "PASS name" / "FAIL name".
QStringList junitRead(const QString &path)
{
    QProcess p;
    p.start(python(),
            {QStringLiteral("-c"), QStringLiteral(R"(
import sys, junitparser
xml = junitparser.JUnitXml.fromfile(sys.argv[1])
suites = list(xml) if isinstance(xml, junitparser.JUnitXml) else [xml]
cases = [c for s in suites for c in s]
print(sum(s.tests for s in suites), sum(s.failures for s in suites))
for c in cases:
    print(("PASS " if c.is_passed else "FAIL ") + c.name.split(" ")[0])
    for r in c.result:
        print("TEXT " + (r.text or "").replace("\n", " | "))
)"),
             path});
    p.waitForFinished(60000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (!err.isEmpty())
        qWarning().noquote() << err;
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// EmulTorvel on a cable of its own, its port open, its control socket in a folder of the test's.
struct Dispenser
{
    Dispenser()
    {
        socket = dir.filePath(QStringLiteral("torvel.sock"));
        program = std::make_unique<ProgramDriver>(
            dispenserProgram(), cable.dispenserEnd(),
            QStringList{QStringLiteral("--control-socket"), socket});
    }
    bool ready()
    {
        if (!cable.ready() || !program->started())
            return false;
        program->openPort();
        return true;
    }
    QStringList arguments(const QString &report, const QString &only = {}) const
    {
        QStringList a{QStringLiteral("dispenser"),
                      QStringLiteral("--port"),
                      cable.consoleEnd(),
                      QStringLiteral("--operator"),
                      socket,
                      QStringLiteral("--report"),
                      report};
        if (!only.isEmpty())
            a << QStringLiteral("--only") << only;
        return a;
    }
    QTemporaryDir dir;
    QString socket;
    VirtualCable cable;
    std::unique_ptr<ProgramDriver> program;
};

} // namespace

class TestCheckRunner : public QObject
{
    Q_OBJECT
private slots:
    void wholeSuitePasses();
    void unconnectedFailsEverything();
    void plantedFault_data();
    void plantedFault();
    void consoleRole();
};

void TestCheckRunner::wholeSuitePasses()
{
    Dispenser d;
    QVERIFY(d.ready());
    QTemporaryDir report;
    const Run run = runCheck(d.arguments(report.path()));
    QVERIFY2(run.failed.isEmpty(), qPrintable(run.failed.join(u' ')));
    QCOMPARE(run.exitCode, 0);
    const QStringList all = listed(QStringLiteral("dispenser"));
    QVERIFY(all.size() > 20);
    QCOMPARE(run.passed, all);

    // The JUnit XML read back by a JUnit parser: the same cases, all passed.
    const QStringList junit = junitRead(QDir(report.path()).filePath(QStringLiteral("junit.xml")));
    QVERIFY(!junit.isEmpty());
    QCOMPARE(junit.first(), QStringLiteral("%1 0").arg(all.size()));
    QStringList junitPassed;
    for (const QString &l : junit)
        if (l.startsWith(QLatin1String("PASS ")))
            junitPassed << l.mid(5);
    QCOMPARE(junitPassed, all);

    // A capture per case, every one holding the case's frames both ways.
    for (const QString &id : all) {
        QFile capture(QDir(report.path()).filePath(QStringLiteral("case-%1.pcapng").arg(id)));
        QVERIFY2(capture.open(QIODevice::ReadOnly), qPrintable(capture.fileName()));
        QVERIFY2(capture.size() > 100, qPrintable(capture.fileName()));
    }
    QVERIFY(QFile::exists(QDir(report.path()).filePath(QStringLiteral("report.txt"))));
    qInfo().noquote() << run.output.section(u'\n', -2);
}

void TestCheckRunner::unconnectedFailsEverything()
{
    // A pseudo-terminal whose other end nobody reads or writes: a unit that is not there.
    PtyPair pty;
    QTemporaryDir report;
    QTemporaryDir dir;
    const Run run =
        runCheck({QStringLiteral("dispenser"), QStringLiteral("--port"), pty.slavePath(),
                  QStringLiteral("--operator"), dir.filePath(QStringLiteral("nobody.sock")),
                  QStringLiteral("--report"), report.path()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.passed.isEmpty());
    QCOMPARE(run.failed, listed(QStringLiteral("dispenser")));
    for (const QString &l : run.lines)
        QVERIFY2(l.contains(QLatin1String("no reply within 300 ms")), qPrintable(l));

    const QStringList junit = junitRead(QDir(report.path()).filePath(QStringLiteral("junit.xml")));
    QVERIFY(!junit.isEmpty());
    QCOMPARE(junit.first(), QStringLiteral("%1 %1").arg(run.failed.size()));
    // Each failure says what was expected and that nothing came.
    int texts = 0;
    for (const QString &l : junit)
        if (l.startsWith(QLatin1String("TEXT "))) {
            ++texts;
            QVERIFY2(l.contains(QLatin1String("expected: a 7-byte S reply"))
                         && l.contains(QLatin1String("received: nothing")),
                     qPrintable(l));
        }
    QCOMPARE(texts, run.failed.size());
}

void TestCheckRunner::plantedFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("only");
    QTest::addColumn<QStringList>("mustFail");
    QTest::addColumn<QString>("why"); // in each failure's text in the JUnit XML

    // Each row runs a few cases; those that need a reply the fault spoils must fail, the others
    // pass on the same dispenser.
    const QString badCheck = QStringLiteral("check byte is wrong");
    QTest::newRow("transaction replies")
        << "badcheck every only T"
        << "1.1,1.3,2.3,5,6.1" << QStringList{"1.3", "2.3", "5.1", "5.3"} << badCheck;
    QTest::newRow("totals replies") << "badcheck every only C"
                                    << "2.3,6.1,6.2,6.3" << QStringList{"2.3", "6.1"} << badCheck;
    QTest::newRow("volume replies") << "badcheck every only L"
                                    << "1.1,2.1,7.1,7.2" << QStringList{"7.1", "7.2"} << badCheck;
    QTest::newRow("parameter replies")
        << "badcheck every only Z"
        << "1.2,3.1,6.3,6.4,6.5" << QStringList{"6.3", "6.4", "6.5"} << badCheck;
    QTest::newRow("every reply") << "badcheck every"
                                 << "1.1,2.4,6.2" << QStringList{"1.1", "2.4", "6.2"} << badCheck;
    // A reply later than the console's wait: the case that waits for it fails, and the late
    // reply does not spill into the cases after it.
    QTest::newRow("late transaction replies")
        << "delay 400 every only T"
        << "1.3,1.1,6.1" << QStringList{"1.3"} << QStringLiteral("received: nothing");
}

void TestCheckRunner::plantedFault()
{
    QFETCH(QString, fault);
    QFETCH(QString, only);
    QFETCH(QStringList, mustFail);
    QFETCH(QString, why);

    Dispenser d;
    QVERIFY(d.ready());
    QCOMPARE(d.program->command(QStringLiteral("fault ") + fault), QStringLiteral("ok"));
    QTemporaryDir report;
    const Run run = runCheck(d.arguments(report.path(), only));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.failed, mustFail);
    QStringList mustPass = listed(QStringLiteral("dispenser"), only);
    for (const QString &id : mustFail)
        mustPass.removeAll(id);
    QCOMPARE(run.passed, mustPass);
    // The JUnit failures say why, with the bytes.
    int texts = 0;
    for (const QString &l : junitRead(QDir(report.path()).filePath(QStringLiteral("junit.xml"))))
        if (l.startsWith(QLatin1String("TEXT "))) {
            ++texts;
            QVERIFY2(l.contains(why) && l.contains(QLatin1String("expected: ")), qPrintable(l));
        }
    QCOMPARE(texts, mustFail.size());
}

void TestCheckRunner::consoleRole()
{
    // The runner plays the dispenser at address 1; EmulBirven polls it.
    VirtualCable cable;
    QVERIFY(cable.ready());
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(console.started());
    console.openPort();
    QTemporaryDir report;
    const Run run = runCheck({QStringLiteral("console"), QStringLiteral("--port"),
                              cable.dispenserEnd(), QStringLiteral("--report"), report.path()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.passed, listed(QStringLiteral("console")));
}

QTEST_GUILESS_MAIN(TestCheckRunner)
#include "tst_checkrunner.moc"
