// The programs started as a user starts them from a shell: with and without a display, with
// options they take and options they do not, and with nobody reading their answers.

#include "tests/common/linetap.h"
#include "tests/common/programdriver.h"
#include "control/commandline.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <unistd.h>

namespace {

const QString kDispenser = dispenserProgram();
const QString kConsole = consoleProgram();
const QString kMonitor = monitorProgram();

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void start_data();
    void start();
    void nobodyReadingTheAnswers_data();
    void nobodyReadingTheAnswers();
    void optionsListedAlike_data();
    void optionsListedAlike();
};

void TestCommandLine::start_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("errors"); // standard error, all of it; %1 is the program's name

    const QString unserved = unservedDisplay();
    for (const QString &program : {kDispenser, kConsole, kMonitor}) {
        const QByteArray name = QFileInfo(program).fileName().toUtf8();
        auto row = [&](const char *what) -> QTestData & {
            return QTest::newRow((name + ": " + what).constData()) << program;
        };
        row("no display") << QStringList() << QString() << QByteArray() << 1 << QByteArray()
                          << QStringLiteral("%1: no display: use --headless, or run under "
                                            "xvfb-run\n");
        row("display that cannot be opened")
            << QStringList() << unserved << QByteArray() << 1 << QByteArray()
            << QStringLiteral("%1: cannot open display %2: use --headless, or run under "
                              "xvfb-run\n")
                   .arg(QStringLiteral("%1"), unserved);
        // The rest need no display, and say nothing on standard error: neither Qt's notice about
        // XDG_RUNTIME_DIR, unset here, nor the offscreen platform's about a box's size.
        const QByteArray script("click Button2\nanswer\nget Button1\n");
        const QByteArray answers("ok\nsave-dialog: Сохранить как...\nok\nВключить\n");
        row("headless") << QStringList{QStringLiteral("--headless"), QStringLiteral("--control")}
                        << QString() << script << 0 << answers << QString();
        row("offscreen platform") << QStringList{QStringLiteral("-platform"),
                                                 QStringLiteral("offscreen"),
                                                 QStringLiteral("--control")}
                                  << QString() << script << 0 << answers << QString();
        row("help") << QStringList{QStringLiteral("--help")} << QString() << QByteArray() << 0
                    << QByteArray() << QString();
        row("help with an unserved display") << QStringList{QStringLiteral("--help")} << unserved
                                             << QByteArray() << 0 << QByteArray() << QString();
        // A command line the program refuses is told as such, display or none: it needs no
        // window to say so.
        for (const QString &where : {QString(), unserved}) {
            const QByteArray on = where.isEmpty() ? "without a display" : "on an unserved display";
            row("an unknown option " + on)
                << QStringList{QStringLiteral("--bogus")} << where << QByteArray() << 1
                << QByteArray() << QStringLiteral("%1: Неизвестный параметр «bogus».\n");
            row("a value missing " + on)
                << QStringList{QStringLiteral("--port")} << where << QByteArray() << 1
                << QByteArray() << QStringLiteral("%1: Отсутствует значение после «--port».\n");
        }
        // (The version's number follows the name.)
        row("version without a display") << QStringList{QStringLiteral("--version")} << QString()
                                         << QByteArray() << 0 << name + ' ' << QString();
        // So is a value the program refuses, before it looks for a display.
        if (program != kMonitor)
            row("an address list refused without a display")
                << QStringList{QStringLiteral("--addresses"), QStringLiteral("1-14")} << QString()
                << QByteArray() << 1 << QByteArray()
                << QStringLiteral("%1: --addresses: address 14 is outside 1-13\n");
        row("an unknown option") << QStringList{QStringLiteral("--headless"),
                                                QStringLiteral("--no-such-option")}
                                 << QString() << QByteArray() << 1 << QByteArray()
                                 << QStringLiteral("%1: Неизвестный параметр «no-such-option».\n");
        // The emulators put a time before each exchange on request; the monitor times every frame
        // of its own and has no such option.
        const QStringList logTimes{QStringLiteral("--headless"), QStringLiteral("--control"),
                                   QStringLiteral("--log-times")};
        if (program == kMonitor)
            row("log times") << logTimes << QString() << QByteArray("times\n") << 1 << QByteArray()
                             << QStringLiteral("%1: Неизвестный параметр «log-times».\n");
        else
            row("log times") << logTimes << QString() << QByteArray("times\n") << 0
                             << QByteArray("on\n") << QString();
    }
}

void TestCommandLine::start()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QString, errors);
    QProcessEnvironment env = withoutDisplay();
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    QVERIFY(process.waitForStarted());
    process.write(input);
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QString(errors).replace(QStringLiteral("%1"), QFileInfo(program).fileName()));
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray out = process.readAllStandardOutput();
    if (arguments.contains(QStringLiteral("--help"))) {
        QVERIFY(out.contains("--headless"));
        QCOMPARE(out.contains("--log-times"), program != kMonitor);
        // One language, the windows' Russian, in Qt's lines and the program's alike: once the
        // program's path, the options' names, their placeholders, the platform's name and Qt's are
        // taken out, no Latin letter is left.
        QString text = QString::fromUtf8(out).replace(program, QString());
        static const QRegularExpression typed(
            QStringLiteral("--?[a-z][a-z-]*|<[A-Z]+>|\\b[A-Z]{3,}\\b|\\boffscreen\\b|\\bQt\\b"));
        text.remove(typed);
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]+"));
        QVERIFY2(!latin.match(text).hasMatch(), qPrintable(latin.match(text).captured()));
    } else if (arguments.contains(QStringLiteral("--version"))) {
        QVERIFY2(out.startsWith(output) && out.endsWith('\n') && out.count('\n') == 1,
                 out.constData());
    } else {
        QCOMPARE(out, output);
    }
}

void TestCommandLine::nobodyReadingTheAnswers_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("EmulTorvel") << kDispenser;
    QTest::newRow("EmulBirven") << kConsole;
}

void TestCommandLine::nobodyReadingTheAnswers()
{
    QFETCH(QString, program);
    // Standard output is a pipe whose reader has gone, as in "… | EmulTorvel --control | head -1"
    // once head has its line.
    int answers[2];
    QVERIFY(::pipe(answers) == 0);
    ::close(answers[0]);
    const int writeEnd = answers[1];
    QProcess process;
    process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    process.setProcessEnvironment(withoutDisplay());
    process.start(program, {QStringLiteral("--headless"), QStringLiteral("--control")});
    QVERIFY(process.waitForStarted());
    ::close(writeEnd);
    // The program goes on after the first failed answer, and ends at the end of its input
    // through its close path.
    process.write("get Button1\nclick Button1\nget Button1\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

namespace {

using OptionSet = QSet<QString>; // "--name VALUE", or "--name" for a switch

// What a program's --help lists, Qt's help and version options left out: "  --name <VALUE>  …",
// a line of its own for each option, its help on the lines indented after it.
OptionSet helpOptions(const QByteArray &help)
{
    static const QRegularExpression line(
        QStringLiteral("^\\s+(?:-\\S, )*--([a-z0-9-]+)(?: <([^>]+)>)?"));
    OptionSet options;
    for (const QString &text : QString::fromUtf8(help).split(u'\n')) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            options << (QStringLiteral("--") + m.captured(1)
                        + (m.captured(2).isEmpty() ? QString() : u' ' + m.captured(2)));
    }
    return options;
}

// What a manual page lists in its OPTIONS section: the line after each ".TP" names an option, as
// "\fB\-\-name\fR \fIVALUE\fR" or ".B \-\-name".
OptionSet manualOptions(const QString &page)
{
    QFile file(QStringLiteral(FUELBENCH_SOURCE_DIR "/packaging/") + page);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    static const QRegularExpression item(
        QStringLiteral("--([a-z0-9-]+)(?:\\\\f[RB])?(?:\\s+\\\\fI([^\\\\]+)\\\\fR)?"));
    OptionSet options;
    qsizetype i = lines.indexOf(QStringLiteral(".SH OPTIONS"));
    if (i < 0)
        return {};
    for (++i; i + 1 < lines.size() && !lines[i].startsWith(QStringLiteral(".SH ")); ++i) {
        if (lines[i] != QStringLiteral(".TP"))
            continue;
        QString named = lines[i + 1];
        named.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        for (const QRegularExpressionMatch &m : item.globalMatch(named))
            options << (QStringLiteral("--") + m.captured(1)
                        + (m.captured(2).isEmpty() ? QString() : u' ' + m.captured(2)));
    }
    return options;
}

} // namespace

// The options a program takes, as its table has them, are the ones its --help lists and the ones
// its manual page explains, each with the same value: an option added to one of them only, or a
// value renamed in one, is found here.
void TestCommandLine::optionsListedAlike_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("manual");
    QTest::newRow("EmulTorvel") << kDispenser << int(Program::Dispenser)
                                << QStringLiteral("EmulTorvel.1");
    QTest::newRow("EmulBirven") << kConsole << int(Program::Console)
                                << QStringLiteral("EmulBirven.1");
    QTest::newRow("EmulMonitor") << kMonitor << int(Program::Monitor)
                                 << QStringLiteral("EmulMonitor.1");
}

void TestCommandLine::optionsListedAlike()
{
    QFETCH(QString, program);
    QFETCH(int, which);
    QFETCH(QString, manual);
    OptionSet table;
    for (const ProgramOption &option : programOptions(Program(which)))
        table << (QStringLiteral("--") + option.name
                  + (option.valueName.isEmpty() ? QString() : u' ' + option.valueName));
    QVERIFY(table.contains(QStringLiteral("--port NAME")));

    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(program, {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    OptionSet help = helpOptions(process.readAllStandardOutput());
    OptionSet page = manualOptions(manual);
    // Qt's own options, which the table leaves to Qt.
    for (OptionSet *listed : {&help, &page}) {
        for (const char *own : {"--help", "--help-all", "--version"})
            listed->remove(QString::fromLatin1(own));
    }
    const auto sorted = [](const OptionSet &set) {
        QStringList list(set.cbegin(), set.cend());
        list.sort();
        return list.join(u'\n');
    };
    QCOMPARE(sorted(help), sorted(table));
    QCOMPARE(sorted(page), sorted(table));
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
