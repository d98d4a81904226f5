// The Windows installer under Wine, as an administrator runs it: silently into a fresh prefix, in
// the folder it proposes or one named with /D=, in the system's language. What it leaves is
// checked against the shipped zip (the same folder, file for file), the Start-menu shortcuts and
// the "Apps & features" entry; the installed console polls the Linux dispenser over a cable; the
// silent uninstaller then leaves no file, no shortcut and no registry key of its own, and the
// programs' settings only when told to remove them. The installer's and the uninstaller's own
// resources: the project's icon and the build's version.

#include "tests/wine/versionresource.h"
#include "tests/wine/wineprefix.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kUninstallKey =
    QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FuelBench");

QString setupProgram()
{
    return QStringLiteral(SETUP_EXE);
}

// The unpacked zip: what the installer must put in its folder, besides its uninstaller.
QString distFolder()
{
    return QStringLiteral(WINDOWS_DIST_DIR);
}

// Relative paths and sizes of every file under `folder`.
QMap<QString, qint64> filesUnder(const QString &folder)
{
    QMap<QString, qint64> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.insert(QDir(folder).relativeFilePath(it.filePath()), it.fileInfo().size());
    }
    return files;
}

// "C:\Program Files\FuelBench" in the prefix's own folders.
QString unixPath(const WinePrefix &prefix, const QString &windowsPath)
{
    QString rest = windowsPath;
    rest.remove(0, 3); // "C:\"
    rest.replace(u'\\', u'/');
    return prefix.path() + QStringLiteral("/drive_c/") + rest;
}

// The values of a registry key, from `reg query` ("    Name    REG_SZ    Value" lines); none when
// the key does not exist.
QMap<QString, QString> registryValues(WinePrefix &prefix, const QString &key, bool *exists)
{
    QString output;
    *exists = prefix.run({QStringLiteral("reg"), QStringLiteral("query"), key}, &output);
    QMap<QString, QString> values;
    const QStringList lines = output.split(u'\n');
    for (const QString &line : lines) {
        const QStringList fields = line.trimmed().split(QStringLiteral("    "));
        if (fields.size() == 3)
            values.insert(fields[0].trimmed(), fields[2].trimmed());
    }
    return values;
}

// Whether the shortcut file holds `text` (a .lnk keeps its strings in UTF-16).
bool shortcutHolds(const QByteArray &lnk, const QString &text)
{
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return lnk.contains(utf16);
}

} // namespace

class TestInstaller : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installAndUninstall_data();
    void installAndUninstall();

    void setupResources();

private:
    QString m_version;
    QList<int> m_fileVersion; // the release's three numbers and the commits' count
};

void TestInstaller::initTestCase()
{
    QVERIFY2(QFileInfo(wineProgram()).isExecutable(), "wine64 is needed (Debian package wine64)");
    QVERIFY2(QFileInfo::exists(setupProgram()), qPrintable(setupProgram()));
    QVERIFY2(QFileInfo::exists(distFolder() + QStringLiteral("/EmulBirven.exe")),
             qPrintable(distFolder()));
    QVERIFY2(QFileInfo(dispenserProgram()).isExecutable(), qPrintable(dispenserProgram()));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is needed for the cable");

    // The version the Linux programs print, as the Debian package carries it: the installer, the
    // zip's folder and the uninstall entry carry the same.
    QProcess native;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    native.setProcessEnvironment(env);
    native.start(dispenserProgram(), {QStringLiteral("--version")});
    QVERIFY(native.waitForFinished(30000));
    const QString printed = QString::fromLocal8Bit(native.readAllStandardOutput()).trimmed();
    QVERIFY2(printed.startsWith(QStringLiteral("EmulTorvel ")), qPrintable(printed));
    m_version = printed.mid(11);
    QCOMPARE(QFileInfo(setupProgram()).fileName(),
             QStringLiteral("fuelbench-%1-windows-x64-setup.exe").arg(m_version));
    QCOMPARE(QFileInfo(distFolder()).fileName(),
             QStringLiteral("fuelbench-%1-windows-x64").arg(m_version));
    // The programs carry the numbers (tst_programfiles compares them with the version).
    QString error;
    m_fileVersion =
        readVersionResource(distFolder() + QStringLiteral("/EmulTorvel.exe"), &error).fileVersion;
    QVERIFY2(m_fileVersion.size() == 4, qPrintable(error));
}

// The installer: the dispenser's icon, its version as the programs' in numbers and text, and a
// description of its own.
void TestInstaller::setupResources()
{
    QString error;
    const VersionResource version = readVersionResource(setupProgram(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(version.fileVersion, m_fileVersion);
    QCOMPARE(version.strings.value(QStringLiteral("ProductVersion")), m_version);
    QCOMPARE(version.strings.value(QStringLiteral("FileDescription")),
             QStringLiteral("FuelBench %1 installer").arg(m_version));

    const QList<IconImage> setupIcon = readIconResource(setupProgram(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<IconImage> programIcon =
        readIconResource(distFolder() + QStringLiteral("/EmulTorvel.exe"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (const IconImage &image : setupIcon) {
        bool same = false;
        for (const IconImage &theirs : programIcon)
            same = same || (theirs.size == image.size && theirs.data == image.data);
        QVERIFY2(same, qPrintable(QString::number(image.size)));
    }
}

void TestInstaller::installAndUninstall_data()
{
    QTest::addColumn<QString>("language"); // the Unix locale Wine takes the system's from
    QTest::addColumn<QString>("folderOption"); // /D=…, or none for the proposed folder
    QTest::addColumn<QString>("folder"); // where it must install
    QTest::addColumn<QString>("languageId"); // the installer's language, as it records it
    QTest::addColumn<QString>("dispenserComment"); // the EmulTorvel shortcut's description
    QTest::addColumn<bool>("poll"); // whether the installed console is run
    QTest::addColumn<QString>("desktopOption"); // /DESKTOP=…, or none for the default
    QTest::addColumn<bool>("desktop"); // whether the desktop must have the shortcuts
    QTest::addColumn<QString>("settingsOption"); // the uninstaller's /REMOVESETTINGS, or none

    QTest::newRow("English system, the proposed folder")
        << QStringLiteral("en_US.UTF-8") << QString()
        << QStringLiteral("C:\\Program Files\\FuelBench") << QStringLiteral("1033")
        << QStringLiteral("Plays a fuel dispenser on a serial line, for testing a console") << true
        << QString() << true << QString();
    QTest::newRow("Russian system, a folder named with /D=")
        << QStringLiteral("ru_RU.UTF-8") << QStringLiteral("/D=C:\\Bench\\Fuel")
        << QStringLiteral("C:\\Bench\\Fuel") << QStringLiteral("1049")
        << QStringLiteral("Эмулятор колонки Torvel на последовательной линии для проверки пульта")
        << false << QStringLiteral("/DESKTOP=0") << false << QStringLiteral("/REMOVESETTINGS");
}

void TestInstaller::installAndUninstall()
{
    QFETCH(QString, language);
    QFETCH(QString, folderOption);
    QFETCH(QString, folder);
    QFETCH(QString, languageId);
    QFETCH(QString, dispenserComment);
    QFETCH(bool, poll);
    QFETCH(QString, desktopOption);
    QFETCH(bool, desktop);
    QFETCH(QString, settingsOption);

    WinePrefix prefix;
    QVERIFY2(prefix.ready(), qPrintable(prefix.error()));
    QProcessEnvironment locale;
    locale.insert(QStringLiteral("LANG"), language);
    locale.insert(QStringLiteral("LC_ALL"), language);
    QStringList setup{setupProgram(), QStringLiteral("/S")};
    if (!desktopOption.isEmpty())
        setup << desktopOption;
    if (!folderOption.isEmpty())
        setup << folderOption; // the last argument, as the installer wants it; Wine would quote
                               // one with a space, which the installer does not take
    QString output;
    QVERIFY2(prefix.run(setup, &output, locale), qPrintable(output));

    // The folder holds the zip's files, the same sizes, and the uninstaller; nothing else.
    const QString installed = unixPath(prefix, folder);
    QMap<QString, qint64> expected = filesUnder(distFolder());
    QVERIFY(expected.size() > 10);
    const QMap<QString, qint64> found = filesUnder(installed);
    QVERIFY2(found.contains(QStringLiteral("uninstall.exe")), qPrintable(installed));
    expected.insert(QStringLiteral("uninstall.exe"), found.value(QStringLiteral("uninstall.exe")));
    QCOMPARE(found.keys(), expected.keys());
    QCOMPARE(found, expected);

    // "Apps & features": name, version, publisher, and how to uninstall, also silently.
    bool keyExists = false;
    const QMap<QString, QString> values = registryValues(prefix, kUninstallKey, &keyExists);
    QVERIFY(keyExists);
    const QString uninstaller = QStringLiteral("\"%1\\uninstall.exe\"").arg(folder);
    QCOMPARE(values.value(QStringLiteral("DisplayName")), QStringLiteral("FuelBench"));
    QCOMPARE(values.value(QStringLiteral("DisplayVersion")), m_version);
    QCOMPARE(values.value(QStringLiteral("Publisher")), QStringLiteral("FuelBench maintainers"));
    QCOMPARE(values.value(QStringLiteral("UninstallString")), uninstaller);
    QCOMPARE(values.value(QStringLiteral("QuietUninstallString")),
             uninstaller + QStringLiteral(" /S"));
    QCOMPARE(values.value(QStringLiteral("InstallLocation")), folder);
    QCOMPARE(values.value(QStringLiteral("Installer Language")), languageId);

    // A shortcut for each program, started in the folder, with the program's icon; its
    // description in the installer's language.
    const QString menu = prefix.path()
        + QStringLiteral("/drive_c/ProgramData/Microsoft/Windows/Start Menu/"
                         "Programs/FuelBench");
    const QStringList programs =
        QDir(distFolder()).entryList({QStringLiteral("*.exe")}, QDir::Files, QDir::Name);
    QVERIFY2(programs.contains(QStringLiteral("EmulTorvel.exe"))
                 && programs.contains(QStringLiteral("EmulBirven.exe")),
             qPrintable(programs.join(u' ')));
    QStringList shortcuts;
    for (const QString &exe : programs)
        shortcuts << QFileInfo(exe).completeBaseName() + QStringLiteral(".lnk");
    QCOMPARE(QDir(menu).entryList(QDir::Files, QDir::Name), shortcuts);
    for (const QString &exe : programs) {
        const QString program = QFileInfo(exe).completeBaseName();
        QFile lnk(menu + u'/' + program + QStringLiteral(".lnk"));
        QVERIFY(lnk.open(QIODevice::ReadOnly));
        const QByteArray data = lnk.readAll();
        QVERIFY2(shortcutHolds(data, exe), qPrintable(program));
        QVERIFY2(shortcutHolds(data, folder + u'\\' + program + QStringLiteral(".ico")),
                 qPrintable(program));
        QVERIFY2(QFileInfo::exists(installed + u'/' + program + QStringLiteral(".ico")),
                 qPrintable(program));
        if (program == QStringLiteral("EmulTorvel"))
            QVERIFY2(shortcutHolds(data, dispenserComment), qPrintable(program));
    }

    // The desktop's shortcuts, for every user, when asked for (or by default).
    const QString desktopFolder = prefix.path() + QStringLiteral("/drive_c/users/Public/Desktop");
    for (const QString &program : shortcuts) {
        QCOMPARE(QFileInfo::exists(desktopFolder + u'/' + program), desktop);
        if (desktop) {
            QFile lnk(desktopFolder + u'/' + program);
            QVERIFY(lnk.open(QIODevice::ReadOnly));
            const QString exe = QFileInfo(program).completeBaseName() + QStringLiteral(".exe");
            const QByteArray data = lnk.readAll();
            QVERIFY2(shortcutHolds(data, exe), qPrintable(program));
            QVERIFY2(shortcutHolds(data,
                                   folder + u'\\' + QFileInfo(program).completeBaseName()
                                       + QStringLiteral(".ico")),
                     qPrintable(program));
        }
    }

    if (poll) {
        // The installed console polls the Linux dispenser and is answered: the dispenser's
        // idle status is what makes presets possible.
        VirtualCable cable;
        QVERIFY(cable.ready());
        QVERIFY(prefix.mapPort(QStringLiteral("COM9"), cable.consoleEnd()));
        ProgramDriver dispenser(QStringList{dispenserProgram()}, cable.dispenserEnd(),
                                QStringList(), QProcessEnvironment(), wineWaits());
        QVERIFY(dispenser.started());
        QCOMPARE(dispenser.command(QStringLiteral("click Button1"), 30s), QStringLiteral("ok"));
        QCOMPARE(dispenser.command(QStringLiteral("get AdvLed1")), QStringLiteral("green on"));
        {
            ProgramDriver console(
                QStringList{wineProgram(), folder + QStringLiteral("\\EmulBirven.exe")},
                QStringLiteral("COM9"), QStringList(), prefix.environment(), wineWaits());
            QVERIFY(console.started());
            QCOMPARE(console.command(QStringLiteral("get ComComboBox1"), 60s),
                     QStringLiteral("COM9"));
            QCOMPARE(console.command(QStringLiteral("click Button1")), QStringLiteral("ok"));
            QVERIFY(console.waitFor(QStringLiteral("enabled Button9"), QStringLiteral("true")));
            QCOMPARE(console.command(QStringLiteral("click Button1")), QStringLiteral("ok"));
            QCOMPARE(console.quit(), 0);
        }
        QCOMPARE(dispenser.quit(), 0);
    }

    // The programs' settings, as they keep them (QSettings, under the user's key).
    const QString settingsKey = QStringLiteral("HKCU\\Software\\FuelBench\\EmulTorvel\\port");
    QVERIFY(prefix.run({QStringLiteral("reg"), QStringLiteral("add"), settingsKey,
                        QStringLiteral("/v"), QStringLiteral("last"), QStringLiteral("/d"),
                        QStringLiteral("COM9"), QStringLiteral("/f")}));

    // Uninstalled silently, as "Apps & features" would: nothing of it stays, and the settings
    // only when told.
    QStringList uninstall{folder + QStringLiteral("\\uninstall.exe"), QStringLiteral("/S")};
    if (!settingsOption.isEmpty())
        uninstall << settingsOption;
    QVERIFY2(prefix.run(uninstall, &output), qPrintable(output));
    bool settingsKept = false;
    const QMap<QString, QString> settings = registryValues(prefix, settingsKey, &settingsKept);
    QCOMPARE(settingsKept, settingsOption.isEmpty());
    if (settingsKept)
        QCOMPARE(settings.value(QStringLiteral("last")), QStringLiteral("COM9"));
    for (const QString &program : shortcuts)
        QVERIFY2(!QFileInfo::exists(desktopFolder + u'/' + program), qPrintable(program));
    QVERIFY2(!QFileInfo::exists(installed), qPrintable(filesUnder(installed).keys().join(u' ')));
    QVERIFY(!QFileInfo::exists(menu));
    registryValues(prefix, kUninstallKey, &keyExists);
    QVERIFY(!keyExists);
}

QTEST_GUILESS_MAIN(TestInstaller)
#include "tst_installer.moc"
