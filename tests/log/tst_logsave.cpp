// Saving the log pane and its journal: the bytes written, the failures reported with the file's
// name and the system's reason, the old file kept when a save fails, a named pipe written only
// while someone reads it, and a journal that stops once on a full disk.

#include "log/logpane.h"
#include "tests/common/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using testfiles::readFile;
using testfiles::writeFile;

class TestLogSave : public QObject
{
    Q_OBJECT

private slots:
    void logSave();
    void logSaveFails_data();
    void logSaveFails();
    void logSaveToPipe();
    void logSaveInReadOnlyFolder();
    void journalStopsOnceWhenTheDiskIsFull();
    void logSaveFailureKeepsFile_data();
    void logSaveFailureKeepsFile();
    void logSaveTypedInto();
};

void TestLogSave::logSave()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("журнал.txt"));

    LogPane pane;
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error)); // an empty pane gives an empty file
    QVERIFY(QFile::exists(path));
    QCOMPARE(readFile(path), QByteArray());

    pane.appendLines("Прм: 02 30 31 53 52\n---");
    QVERIFY(pane.saveTo(path, &error));
    QCOMPARE(readFile(path), pane.fileContents());
    QCOMPARE(readFile(path), QByteArray("\xd0\x9f\xd1\x80\xd0\xbc: 02 30 31 53 52\r\n---\r\n"));

    // Saving again to the same name keeps only the second contents.
    pane.clear();
    pane.appendLines("x");
    QVERIFY(pane.saveTo(path, &error));
    QCOMPARE(readFile(path), QByteArray("x\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"журнал.txt"});
}

void TestLogSave::logSaveFails_data()
{
    QTest::addColumn<QString>("path");

    static QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plainFile = dir.filePath(QStringLiteral("plain.txt"));
    QVERIFY(writeFile(plainFile, "keep me\r\n"));

    QTest::newRow("missing folder") << dir.filePath(QStringLiteral("missing/log.txt"));
    QTest::newRow("parent is a file") << plainFile + QStringLiteral("/log.txt");
    QTest::newRow("folder") << dir.path();
#ifdef Q_OS_WIN
    qInfo("Windows: no full device and no POSIX folder permissions; those two cases are left out");
#else
    QTest::newRow("full device") << QStringLiteral("/dev/full");
    // Nobody reads it: the save fails at once instead of waiting for a reader.
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QTest::newRow("pipe without a reader") << pipe;
    if (geteuid() != 0) {
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        QTest::newRow("read-only folder") << locked + QStringLiteral("/log.txt");
    }
#endif
}

void TestLogSave::logSaveFails()
{
    QFETCH(QString, path);
    const QString parent = QFileInfo(path).path();
    const QString plainFile = QFileInfo(parent).isFile() ? parent : QString();
    const QByteArray plainBefore = plainFile.isEmpty() ? QByteArray() : readFile(plainFile);

    LogPane pane;
    pane.appendLines("Прм: 02 30 31 53 52\n---");
    QString error;
    QVERIFY(!pane.saveTo(path, &error));
    const QString prefix =
        QStringLiteral("Не удалось сохранить файл \"%1\": ").arg(QDir::toNativeSeparators(path));
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    QVERIFY2(error.size() > prefix.size() + 3, qPrintable(error)); // a reason follows
    QVERIFY(!QFileInfo::exists(path) || !QFileInfo(path).isFile());
    if (!plainFile.isEmpty())
        QCOMPARE(readFile(plainFile), plainBefore);
    QVERIFY(pane.saveTo(path, nullptr) == false); // no message wanted: still just fails
    QCOMPARE(pane.lineCount(), 2); // the pane keeps its contents
}

// A pipe with a reader gets the whole text.
void TestLogSave::logSaveToPipe()
{
#ifdef Q_OS_WIN
    QSKIP("named pipes of this kind are POSIX ones");
#else
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    LogPane pane;
    pane.appendLines("Прм: 02 30 31 53 52\n---");
    QString error;
    QVERIFY2(pane.saveTo(pipe, &error), qPrintable(error));
    QByteArray got(256, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    QCOMPARE(got.left(int(n)), pane.fileContents());
#endif
}

// A file the user may write, in a folder the user may not: written in place.
void TestLogSave::logSaveInReadOnlyFolder()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX folder permissions");
#else
    if (geteuid() == 0)
        QSKIP("root may write any folder: the refusal cannot be shown");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QVERIFY(writeFile(path, "old\r\n"));
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    LogPane pane;
    pane.appendLines("Прм: 02 30 31 53 52\n---");
    QString error;
    const bool saved = pane.saveTo(path, &error);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(readFile(path), pane.fileContents());
#endif
}

// A journal that stops being written (here: the file size limit, as a full disk would) is
// reported once and closed; the pane keeps every line, and the file every block written before.
void TestLogSave::journalStopsOnceWhenTheDiskIsFull()
{
#ifdef Q_OS_WIN
    QSKIP(
        "a disk that fills up is simulated with a file size limit, which only POSIX systems have");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.txt"));
    LogPane pane;
    QStringList reports;
    pane.onJournalFailure = [&reports](const QString &reason) { reports << reason; };
    QCOMPARE(pane.journal().open(path, QStringLiteral("EmulTorvel")), QString());
    const std::string block =
        "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---";

    // What the user types into the pane is no part of the wire's record.
    pane.appendLines(block);
    QTest::keyClicks(&pane, QStringLiteral("typed by hand"));
    QVERIFY(pane.toPlainText().contains(QStringLiteral("typed by hand")));
    QVERIFY(!readFile(path).contains("typed by hand"));
    QCOMPARE(readFile(path).count("---\r\n"), 1);

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = rlim_t(2048);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 100; ++i)
        pane.appendLines(block);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].startsWith(
                 QStringLiteral("Журнал \"%1\" остановлен: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(reports[0]));
    QVERIFY(!pane.journal().isOpen());
    QCOMPARE(pane.lineCount(), 404);
    const QByteArray written = readFile(path);
    QVERIFY(written.size() <= 2048 && written.size() > 1000);
    // Up to the last whole block, the file holds the blocks as appended.
    const QByteArray whole = written.left(written.lastIndexOf("---\r\n") + 5);
    const QByteArray blocks = whole.mid(whole.indexOf("\r\n") + 2);
    QByteArray one = QByteArray::fromStdString(block).replace("\n", "\r\n") + "\r\n";
    QVERIFY(blocks.size() > 0 && blocks.size() % one.size() == 0);
    QCOMPARE(blocks, one.repeated(blocks.size() / one.size()));
#endif
}

void TestLogSave::logSaveFailureKeepsFile_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("limit");
    // Large text fails while being written; small text stays in the file's write buffer and
    // fails only when that is flushed.
    QTest::newRow("large") << 2000 << 4096;
    QTest::newRow("small") << 20 << 512;
}

void TestLogSave::logSaveFailureKeepsFile()
{
    // A write that fails halfway (here: the process's file size limit, as a full disk would)
    // leaves the file that was there before byte for byte, and no temporary file beside it.
    QFETCH(int, blocks);
    QFETCH(int, limit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QByteArray before("Прм: 02 30 31 53 52\r\nold contents\r\n");
    QVERIFY(writeFile(path, before));

    LogPane pane;
    for (int i = 0; i < blocks; ++i)
        pane.appendLines("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---");
    QVERIFY(pane.fileContents().size() > 2 * limit);

#ifdef Q_OS_WIN
    QSKIP(
        "a disk that fills up is simulated with a file size limit, which only POSIX systems have");
#else
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = rlim_t(limit);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool saved1 = pane.saveTo(path, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved1);
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    QCOMPARE(readFile(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"log.txt"});

    // With room again, the same pane saves whole.
    QVERIFY(pane.saveTo(path, &error));
    QCOMPARE(readFile(path), pane.fileContents());
#endif
}

// Types text that has no key of its own on a test keyboard (QTest::keyClicks: ASCII only).
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// A logged run, typed into at the top and at the bottom, saves byte for byte what it shows.
void TestLogSave::logSaveTypedInto()
{
    const std::string block =
        "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---";
    const QByteArray blockBytes = "\xd0\x9f\xd1\x80\xd0\xbc: 02 30 31 53 52\r\n"
                                  "\xd0\xa0\xd0\xb5\xd0\xb6\xd0\xb8\xd0\xbc-1 \"Idle\"\r\n"
                                  "\xd0\x9f\xd1\x80\xd0\xb4: 02 30 31 53 31 30 53\r\n"
                                  "---\r\n";
    LogPane pane;
    pane.resize(389, 370);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    for (int i = 0; i < 300; ++i)
        pane.appendLines(block);

    QTest::keyClick(&pane, Qt::Key_Home, Qt::ControlModifier);
    typeText(&pane, QStringLiteral("Смена 1"));
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&pane, Qt::Key_Return);
    typeText(&pane, QStringLiteral("конец"));
    QTest::keyClick(&pane, Qt::Key_Return, Qt::ShiftModifier);
    typeText(&pane, QStringLiteral("смены"));
    pane.appendLines(block); // the program goes on logging after the typed lines

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error));
    const QByteArray expected = "\xd0\xa1\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb0 1\r\n"
        + blockBytes.repeated(300)
        + "\xd0\xba\xd0\xbe\xd0\xbd\xd0\xb5\xd1\x86\r\n"
          "\xd1\x81\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x8b\r\n"
        + blockBytes;
    QCOMPARE(readFile(path), expected);
    QCOMPARE(pane.lineCount(), 1 + 1200 + 1 + 4); // the line break inside a line is no line
}

QTEST_MAIN(TestLogSave)
#include "tst_logsave.moc"
