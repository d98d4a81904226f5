// The shipped Windows programs as Explorer and cmd.exe see them: each .exe carries the program's
// icon (the images the Linux build draws for the desktops) and a version resource whose texts and
// numbers are the Linux program's --version; --help, --version and a refused command line print
// to the file or pipe the program was started with, as a command-line program does, in the
// Windows wording.

#include "tests/wine/versionresource.h"
#include "tests/wine/wineprefix.h"

#include <QtTest>

namespace {

const QString kSourceDir = QStringLiteral(FUELBENCH_SOURCE_DIR);

QString windowsExe(const QString &program)
{
    return QStringLiteral(WINDOWS_DIST_DIR "/") + program + QStringLiteral(".exe");
}

QString linuxProgramPath(const QString &program)
{
    static const QMap<QString, QString> folders{{QStringLiteral("EmulTorvel"), "dispenser"},
                                                {QStringLiteral("EmulBirven"), "console"},
                                                {QStringLiteral("EmulMonitor"), "monitor"}};
    return QStringLiteral(FUELBENCH_BIN_DIR "/%1/window/%2").arg(folders.value(program), program);
}

// What the Linux program's --version prints after its name.
QString linuxVersion(const QString &program)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(linuxProgramPath(program), {QStringLiteral("--version")});
    if (!p.waitForFinished(30000))
        return {};
    const QString printed = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return printed.startsWith(program + u' ') ? printed.mid(program.size() + 1) : QString();
}

// The four numbers a Windows file version of `version` has: the release's three and the commits'
// count, which a version between releases names (+gitN.) and git counts otherwise.
QList<int> fileVersionOf(const QString &version)
{
    QList<int> numbers;
    for (const QString &n : version.section(u'+', 0, 0).split(u'.'))
        numbers << n.toInt();
    static const QRegularExpression git(QStringLiteral("\\+git(\\d+)\\."));
    const QRegularExpressionMatch m = git.match(version);
    if (m.hasMatch()) {
        numbers << m.captured(1).toInt();
    } else {
        QProcess count;
        count.start(QStringLiteral("git"),
                    {QStringLiteral("-C"), kSourceDir, QStringLiteral("rev-list"),
                     QStringLiteral("--count"), QStringLiteral("HEAD")});
        count.waitForFinished(30000);
        numbers << QString::fromLatin1(count.readAllStandardOutput()).trimmed().toInt();
    }
    return numbers;
}

// The English comment of the program's .desktop file: what Explorer's "File description" says.
QString desktopComment(const QString &program)
{
    QFile desktop(kSourceDir + QStringLiteral("/packaging/org.fuelbench.%1.desktop").arg(program));
    if (!desktop.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : desktop.readAll().split('\n')) {
        if (line.startsWith("Comment="))
            return QString::fromUtf8(line.mid(8));
    }
    return {};
}

QString windowsPath(const QString &unixPath)
{
    return QStringLiteral("Z:") + QString(unixPath).replace(u'/', u'\\');
}

} // namespace

class TestProgramFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resources_data();
    void resources();
    void printsWhereStarted_data();
    void printsWhereStarted();
    void readmeForWindows();

private:
    std::unique_ptr<WinePrefix> m_prefix;
};

void TestProgramFiles::initTestCase()
{
    QVERIFY2(QFileInfo(wineProgram()).isExecutable(), "wine64 is needed (Debian package wine64)");
    for (const QString tool : {QStringLiteral("wrestool"), QStringLiteral("icotool")})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 "icoutils is needed (scripts/deps.sh installs it)");
    m_prefix = std::make_unique<WinePrefix>();
    QVERIFY2(m_prefix->ready(), qPrintable(m_prefix->error()));
}

void TestProgramFiles::resources_data()
{
    QTest::addColumn<QString>("program");
    for (const char *program : {"EmulTorvel", "EmulBirven", "EmulMonitor"})
        QTest::newRow(program) << QString::fromLatin1(program);
}

void TestProgramFiles::resources()
{
    QFETCH(QString, program);
    const QString exe = windowsExe(program);
    QVERIFY2(QFileInfo::exists(exe), qPrintable(exe));

    // The icon: every size the desktops get, each the Linux build's drawing byte for byte.
    QString error;
    const QList<IconImage> images = readIconResource(exe, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QList<int> sizes;
    for (const IconImage &image : images) {
        sizes << image.size;
        QFile png(
            QStringLiteral(FUELBENCH_BIN_DIR "/packaging/icons/%1x%1/apps/org.fuelbench.%2.png")
                .arg(image.size)
                .arg(program));
        QVERIFY2(png.open(QIODevice::ReadOnly), qPrintable(png.fileName()));
        QVERIFY2(image.data == png.readAll(), qPrintable(png.fileName()));
    }
    QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 64, 128, 256}));

    // The version: the texts Explorer shows, and four numbers that grow with every commit.
    const QString version = linuxVersion(program);
    QVERIFY2(!version.isEmpty(), qPrintable(linuxProgramPath(program)));
    const VersionResource resource = readVersionResource(exe, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(resource.strings.value(QStringLiteral("ProductVersion")), version);
    QCOMPARE(resource.strings.value(QStringLiteral("FileVersion")), version);
    QCOMPARE(resource.strings.value(QStringLiteral("ProductName")), QStringLiteral("FuelBench"));
    QCOMPARE(resource.strings.value(QStringLiteral("CompanyName")),
             QStringLiteral("FuelBench maintainers"));
    QCOMPARE(resource.strings.value(QStringLiteral("OriginalFilename")),
             program + QStringLiteral(".exe"));
    const QString comment = desktopComment(program);
    QVERIFY(!comment.isEmpty());
    QCOMPARE(resource.strings.value(QStringLiteral("FileDescription")), comment);
    QCOMPARE(resource.fileVersion, fileVersionOf(version));
    QCOMPARE(resource.productVersion, fileVersionOf(version));
}

void TestProgramFiles::printsWhereStarted_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("throughCmd"); // cmd /c with both streams redirected to files, or
                                          // started with pipes
    QTest::addColumn<QString>("out"); // a line standard output must have; {version} for the version
    QTest::addColumn<QString>("err"); // what standard error must have
    QTest::addColumn<int>("status"); // with pipes only: cmd.exe does not wait for a window program

    const QString none;
    QTest::newRow("--version, cmd.exe to a file")
        << "EmulTorvel" << QStringList{"--version"} << true << "EmulTorvel {version}" << none << 0;
    QTest::newRow("--version, a pipe") << "EmulMonitor" << QStringList{"--version"} << false
                                       << "EmulMonitor {version}" << none << 0;
    QTest::newRow("--help names the pipe, cmd.exe to a file")
        << "EmulTorvel" << QStringList{"--help"} << true << "\\\\.\\pipe\\NAME" << none << 0;
    QTest::newRow("--help names COM ports, a pipe")
        << "EmulBirven" << QStringList{"--help"} << false << "\\\\.\\COM12" << none << 0;
    QTest::newRow("an unknown option, cmd.exe to a file")
        << "EmulBirven" << QStringList{"--no-such-option"} << true << none << "no-such-option" << 1;
    QTest::newRow("an unknown option, a pipe") << "EmulTorvel" << QStringList{"--no-such-option"}
                                               << false << none << "no-such-option" << 1;
    QTest::newRow("a value the program refuses, cmd.exe to a file")
        << "EmulTorvel" << QStringList{"--addresses", "99"} << true << none << "--addresses" << 1;
    QTest::newRow("a value the program refuses, a pipe")
        << "EmulBirven" << QStringList{"--backoff", "x"} << false << none << "--backoff" << 1;
}

void TestProgramFiles::printsWhereStarted()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, throughCmd);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, status);
    out.replace(QStringLiteral("{version}"), linuxVersion(program));

    QByteArray printed, complained;
    if (throughCmd) {
        QTemporaryDir dir;
        const QString outFile = dir.filePath(QStringLiteral("out.txt"));
        const QString errFile = dir.filePath(QStringLiteral("err.txt"));
        // cmd.exe does not wait for a program with a window; the prefix's run waits for every
        // program of the session to end. No quotes: Wine would escape them for cmd.exe, which
        // takes them as they come (the paths here have no spaces).
        const QString line = QStringLiteral("%1 %2 > %3 2> %4")
                                 .arg(windowsPath(windowsExe(program)), arguments.join(u' '),
                                      windowsPath(outFile), windowsPath(errFile));
        QString output;
        m_prefix->run({QStringLiteral("cmd"), QStringLiteral("/c"), line}, &output);
        QFile o(outFile), e(errFile);
        QVERIFY2(o.open(QIODevice::ReadOnly) && e.open(QIODevice::ReadOnly), qPrintable(output));
        printed = o.readAll();
        complained = e.readAll();
    } else {
        QProcess p;
        p.setProcessEnvironment(m_prefix->environment());
        p.start(wineProgram(), QStringList{windowsExe(program)} + arguments);
        QVERIFY(p.waitForFinished(120000));
        printed = p.readAllStandardOutput();
        complained = p.readAllStandardError();
        QCOMPARE(p.exitCode(), status);
    }
    const QString printedText = QString::fromLocal8Bit(printed);
    const QString complainedText = QString::fromLocal8Bit(complained);
    if (out.isEmpty()) {
        QVERIFY2(printed.isEmpty(), printed.constData());
    } else {
        QVERIFY2(printedText.split(QStringLiteral("\r\n")).contains(out)
                     || printedText.contains(out),
                 qPrintable(printedText));
        // Lines end as Windows' do.
        QVERIFY2(printed.endsWith("\r\n"), printed.constData());
    }
    if (err.isEmpty()) {
        QVERIFY2(complained.isEmpty() || !throughCmd, complained.constData());
    } else {
        QVERIFY2(complainedText.contains(err), qPrintable(complainedText));
    }
}

// The zip's README.txt: Windows' line ends, and where the programs keep their settings.
void TestProgramFiles::readmeForWindows()
{
    QFile readme(QStringLiteral(WINDOWS_DIST_DIR "/README.txt"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    QVERIFY(text.count('\n') > 10);
    QCOMPARE(text.count("\r\n"), text.count('\n'));
    QVERIFY(text.contains("HKEY_CURRENT_USER\\Software\\FuelBench"));
}

QTEST_GUILESS_MAIN(TestProgramFiles)
#include "tst_programfiles.moc"
