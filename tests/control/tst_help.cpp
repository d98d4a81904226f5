// What the programs say they take ("help") against README's table of commands: the first column
// of each row names a verb as a script writes it, and must be exactly one of the programs' help
// lines, and every help line must be there.

#include "tests/common/programdriver.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <map>
#include <memory>

namespace {

const QString kDash = QStringLiteral(" — ");

// The first cells of the rows of README's command table: each `VERB SYNOPSIS` written there
// ("\|" is a "|" inside a table), in order.
QStringList documentedVerbs()
{
    QFile readme(QStringLiteral(FUELBENCH_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    const qsizetype header = lines.indexOf(QStringLiteral("| command | answer |"));
    if (header < 0)
        return {};
    static const QRegularExpression span(QStringLiteral("`([^`]*)`"));
    QStringList verbs;
    for (qsizetype i = header + 2; i < lines.size() && lines[i].startsWith(u'|'); ++i) {
        QString row = lines[i];
        row.replace(QStringLiteral("\\|"), QStringLiteral("\x01"));
        const QString firstCell = row.section(u'|', 1, 1);
        for (const QRegularExpressionMatch &m : span.globalMatch(firstCell))
            verbs << m.captured(1).replace(u'\x01', u'|');
    }
    return verbs;
}

} // namespace

class TestHelp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyVerbIsDocumented_data();
    void everyVerbIsDocumented();
    void everyDocumentedVerbIsTaken();
    void helpForOneVerb_data();
    void helpForOneVerb();

private:
    std::map<QString, QStringList> m_help; // each program's "help" lines, without the "."
};

void TestHelp::initTestCase()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &program : {dispenserProgram(), consoleProgram()}) {
        // A port that does not exist: it is listed, never opened.
        ProgramDriver driver(program, dir.filePath(QStringLiteral("port")));
        QVERIFY2(driver.started(), qPrintable(program));
        const QString answer = driver.command(QStringLiteral("help"));
        QVERIFY2(answer != ProgramDriver::kNoAnswer, qPrintable(program));
        m_help[driver.name()] = answer.split(u'\n');
        QCOMPARE(driver.quit(), 0);
    }
}

void TestHelp::everyVerbIsDocumented_data()
{
    QTest::addColumn<QString>("program");
    for (const auto &[program, lines] : m_help)
        QTest::newRow(qPrintable(program)) << program;
}

void TestHelp::everyVerbIsDocumented()
{
    QFETCH(QString, program);
    const QStringList documented = documentedVerbs();
    QVERIFY(!documented.isEmpty());
    QStringList names;
    for (const QString &line : m_help.at(program)) {
        // "NAME SYNOPSIS — what it does"
        const qsizetype dash = line.indexOf(kDash);
        QVERIFY2(dash > 0 && line.size() > dash + kDash.size(), qPrintable(line));
        const QString verb = line.left(dash);
        QVERIFY2(documented.contains(verb), qPrintable(verb + QStringLiteral(": not in README")));
        names << verb.section(u' ', 0, 0);
    }
    names.removeDuplicates();
    QCOMPARE(names.size(), m_help.at(program).size());
}

void TestHelp::everyDocumentedVerbIsTaken()
{
    QStringList taken;
    for (const auto &[program, lines] : m_help) {
        for (const QString &line : lines)
            taken << line.section(kDash, 0, 0);
    }
    const QStringList documented = documentedVerbs();
    QVERIFY(!documented.isEmpty());
    for (const QString &verb : documented)
        QVERIFY2(taken.contains(verb), qPrintable(verb + QStringLiteral(": in README, not taken")));
    QStringList once = documented;
    once.removeDuplicates();
    QCOMPARE(once, documented);
}

void TestHelp::helpForOneVerb_data()
{
    everyVerbIsDocumented_data();
}

// "help VERB" answers that verb's line of "help" alone; an unknown verb as an unknown command.
void TestHelp::helpForOneVerb()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    ProgramDriver driver(program == QFileInfo(dispenserProgram()).fileName() ? dispenserProgram()
                                                                             : consoleProgram(),
                         dir.filePath(QStringLiteral("port")));
    QVERIFY(driver.started());
    for (const QString &line : m_help.at(program))
        QCOMPARE(driver.command(QStringLiteral("help ") + line.section(u' ', 0, 0)), line);
    QCOMPARE(driver.command(QStringLiteral("help frobnicate")),
             QStringLiteral("error: unknown command: frobnicate"));
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
