// Every file the bench writes, on every kind of file it may meet: a regular file, a named pipe
// with and without a reader and one whose reader leaves, a device, a file removed or replaced
// while written, a folder gone, a full disk. The outputs are grouped by the writer they share:
// the whole-file one (the saved log, the statistics as CSV) and the appending one (the journal).

#include "log/logpane.h"
#include "tests/common/files.h"
#include "shell/statisticswindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

enum Kind {
    Regular, // an existing file with contents
    Missing, // no file yet
    PipeWithoutReader,
    PipeReaderLeaves,
    Device, // a character device (the null device's numbers)
    Removed, // removed while written
    FolderGone, // its folder removed (before or while written)
    RenamedOver, // another file renamed onto its path while written
    SavedOver, // the log pane saved onto its path while written
    FullDisk,
};

const char *const kBlock = "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---";

QByteArray blockBytes()
{
    return QByteArray(kBlock).replace("\n", "\r\n") + "\r\n";
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

using testfiles::readFile;
using testfiles::writeFile;

QByteArray name(const QString &path)
{
    return QFile::encodeName(path);
}

mode_t typeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(name(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

bool makePipe(const QString &path)
{
    return ::mkfifo(name(path).constData(), 0600) == 0;
}

// The null device's numbers under another name: written to like /dev/null, and the system's own
// is never at stake.
bool makeDevice(const QString &path)
{
    return ::mknod(name(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// A tmpfs of 64 KiB mounted on a folder of its own, to be filled up.
class SmallDisk
{
public:
    SmallDisk()
    {
        if (!m_dir.isValid())
            return;
        if (::mount("tmpfs", name(m_dir.path()).constData(), "tmpfs", 0, "size=64k") == 0)
            m_mounted = true;
        else
            m_why = systemText(errno);
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(name(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString filePath(const QString &file) const { return m_dir.filePath(file); }

    // Takes every free block with a file of its own.
    bool fill()
    {
        const int fd = ::open(name(filePath(QStringLiteral("filler"))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(4096, 'f');
        ssize_t n;
        while ((n = ::write(fd, chunk.constData(), std::size_t(chunk.size()))) > 0) { }
        const bool full = n < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};

// A reader of a pipe that leaves while a writer writes: it fills the pipe, so that the writer
// waits in its write, and closes its end as soon as the writer has the pipe open (or when
// told the writer is done without having opened it).
class LeavingReader
{
public:
    explicit LeavingReader(const QString &pipe)
    {
        // Read and write: a reader that can also fill the pipe itself.
        m_fd = ::open(name(pipe).constData(), O_RDWR | O_NONBLOCK);
        struct stat st
        {
        };
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
            return;
        const QByteArray chunk(4096, 'x');
        while (::write(m_fd, chunk.constData(), std::size_t(chunk.size())) > 0) { }
        m_thread = std::thread([this, st] {
            while (!m_writerDone && !otherDescriptorOn(st)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(m_fd);
        });
    }
    ~LeavingReader() { writerDone(); }
    LeavingReader(const LeavingReader &) = delete;
    LeavingReader &operator=(const LeavingReader &) = delete;

    bool ready() const { return m_thread.joinable(); }
    void writerDone()
    {
        m_writerDone = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Whether a descriptor of this process other than the reader's is open on the pipe.
    bool otherDescriptorOn(const struct stat &pipe) const
    {
        const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
        for (const QString &fd : fds) {
            struct stat st
            {
            };
            if (fd.toInt() != m_fd
                && ::stat(name(QStringLiteral("/proc/self/fd/") + fd).constData(), &st) == 0
                && st.st_dev == pipe.st_dev && st.st_ino == pipe.st_ino)
                return true;
        }
        return false;
    }

    int m_fd = -1;
    std::atomic<bool> m_writerDone{false};
    std::thread m_thread;
};

// Opens the reading end of a pipe when the test has not said done within a few seconds: an
// open that waits for a reader (which it must not) is freed by it, and the test fails instead
// of hanging.
class PipeRescue
{
public:
    explicit PipeRescue(const QString &pipe)
        : m_thread([this, pipe] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_done; }))
                m_fd = ::open(name(pipe).constData(), O_RDONLY | O_NONBLOCK);
        })
    {
    }
    ~PipeRescue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PipeRescue(const PipeRescue &) = delete;
    PipeRescue &operator=(const PipeRescue &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace

class TestFileOutput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeFile_data();
    void wholeFile();
    void journal_data();
    void journal();
};

void TestFileOutput::initTestCase()
{
    // As both programs do at their start: a pipe without a reader fails the write, it does not
    // end the program.
    std::signal(SIGPIPE, SIG_IGN);
}

// ---- The whole-file writer: the saved log and the statistics as CSV ---------------------------

void TestFileOutput::wholeFile_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<int>("kind");
    const struct
    {
        const char *name;
        Kind kind;
    } kinds[] = {
        {"regular", Regular},
        {"new", Missing},
        {"pipe without reader", PipeWithoutReader},
        {"pipe whose reader leaves", PipeReaderLeaves},
        {"device", Device},
        {"folder gone", FolderGone},
        {"full disk", FullDisk},
    };
    for (const bool csv : {false, true}) {
        for (const auto &k : kinds)
            QTest::addRow("%s, %s", csv ? "stats csv" : "log save", k.name) << csv << int(k.kind);
    }
}

void TestFileOutput::wholeFile()
{
    QFETCH(bool, csv);
    QFETCH(int, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("out put.txt"));
    const QByteArray before("old contents\r\n");
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<LeavingReader> reader;
    switch (kind) {
    case Regular: QVERIFY(writeFile(path, before)); break;
    case PipeWithoutReader: QVERIFY(makePipe(path)); break;
    case PipeReaderLeaves:
        QVERIFY(makePipe(path));
        reader = std::make_unique<LeavingReader>(path);
        QVERIFY(reader->ready());
        break;
    case Device:
        if (!makeDevice(path))
            QSKIP(qPrintable(QStringLiteral("no device node: ") + systemText(errno)));
        break;
    case FolderGone: path = dir.filePath(QStringLiteral("gone/out.txt")); break;
    case FullDisk:
        disk = std::make_unique<SmallDisk>();
        if (!disk->mounted())
            QSKIP(qPrintable(QStringLiteral("no small disk to fill: mount: ") + disk->why()));
        path = disk->filePath(QStringLiteral("out put.txt"));
        QVERIFY(writeFile(path, before));
        QVERIFY(disk->fill());
        break;
    }
    const mode_t type = typeOf(path);

    // What each output writes, and what it answers: an empty text when all went well.
    LogPane pane;
    for (int i = 0; i < 50; ++i)
        pane.appendLines(kBlock);
    wire::LinkStatistics stats;
    ++stats.forLetter('S').requests;
    const StatisticsSource source{[&stats] { return stats; }, [] {}, "sent"};
    QByteArray contents;
    QString failure;
    if (csv) {
        contents = QByteArray::fromStdString(stats.csv("sent"));
        try {
            QCOMPARE(runStatsScript(source, QStringLiteral("csv ") + path),
                     QStringList{QStringLiteral("ok")});
        } catch (const std::invalid_argument &e) {
            failure = QString::fromStdString(e.what());
        }
    } else {
        contents = pane.fileContents();
        if (!pane.saveTo(path, &failure))
            QVERIFY(!failure.isEmpty());
    }
    if (reader)
        reader->writerDone();

    const QString prefix =
        QStringLiteral("Не удалось сохранить файл \"%1\": ").arg(QDir::toNativeSeparators(path));
    switch (kind) {
    case Regular:
    case Missing:
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(readFile(path), contents);
        QCOMPARE(typeOf(path), mode_t(S_IFREG));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("out put.txt")});
        break;
    case PipeWithoutReader:
        QCOMPARE(failure, prefix + QStringLiteral("канал никто не читает"));
        break;
    case PipeReaderLeaves: QCOMPARE(failure, prefix + systemText(EPIPE)); break;
    case Device: QVERIFY2(failure.isEmpty(), qPrintable(failure)); break;
    case FolderGone:
        QVERIFY2(failure.startsWith(prefix) && failure.size() > prefix.size() + 3,
                 qPrintable(failure));
        QVERIFY(!QFileInfo::exists(QFileInfo(path).path()));
        break;
    case FullDisk:
        QCOMPARE(failure, prefix + systemText(ENOSPC));
        QCOMPARE(readFile(path), before);
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("filler"), QStringLiteral("out put.txt")}));
        break;
    }
    // A pipe or a device stays what it was: never replaced by a plain file.
    if (kind == PipeWithoutReader || kind == PipeReaderLeaves || kind == Device)
        QCOMPARE(typeOf(path), type);
}

// ---- The appending writer: the journal --------------------------------------------------------

void TestFileOutput::journal_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("regular") << int(Regular);
    QTest::newRow("new") << int(Missing);
    QTest::newRow("pipe without reader") << int(PipeWithoutReader);
    QTest::newRow("pipe whose reader leaves") << int(PipeReaderLeaves);
    QTest::newRow("device") << int(Device);
    QTest::newRow("removed") << int(Removed);
    QTest::newRow("folder gone") << int(FolderGone);
    QTest::newRow("another file renamed over it") << int(RenamedOver);
    QTest::newRow("the log saved over it") << int(SavedOver);
    QTest::newRow("full disk") << int(FullDisk);
}

void TestFileOutput::journal()
{
    QFETCH(int, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("journals"));
    QVERIFY(QDir().mkpath(folder));
    QString path = folder + QStringLiteral("/journal.txt");
    const QByteArray earlier("an earlier run\r\n");
    std::unique_ptr<SmallDisk> disk;
    int reader = -1;
    switch (kind) {
    case Missing: break;
    case PipeWithoutReader: QVERIFY(makePipe(path)); break;
    case PipeReaderLeaves:
        QVERIFY(makePipe(path));
        reader = ::open(name(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        break;
    case Device:
        if (!makeDevice(path))
            QSKIP(qPrintable(QStringLiteral("no device node: ") + systemText(errno)));
        break;
    case FullDisk:
        disk = std::make_unique<SmallDisk>();
        if (!disk->mounted())
            QSKIP(qPrintable(QStringLiteral("no small disk to fill: mount: ") + disk->why()));
        path = disk->filePath(QStringLiteral("journal.txt"));
        break;
    default: QVERIFY(writeFile(path, earlier)); break;
    }
    const mode_t type = typeOf(path);

    LogPane pane;
    QStringList reports;
    pane.onJournalFailure = [&reports](const QString &reason) { reports << reason; };
    if (kind == PipeWithoutReader) {
        // Refused at once, with the reason; the pipe stays a pipe.
        QString refused;
        {
            PipeRescue rescue(path);
            refused = pane.journal().open(path, QStringLiteral("EmulTorvel"));
        }
        QCOMPARE(refused,
                 QStringLiteral("Не удалось открыть журнал \"%1\": канал никто не читает")
                     .arg(QDir::toNativeSeparators(path)));
        QVERIFY(!pane.journal().isOpen());
        QCOMPARE(typeOf(path), mode_t(S_IFIFO));
        return;
    }
    QCOMPARE(pane.journal().open(path, QStringLiteral("EmulTorvel")), QString());
    QCOMPARE(pane.journal().path(), path);
    pane.appendLines(kBlock);

    // What happens to the file while the journal is written.
    QByteArray other;
    switch (kind) {
    case PipeReaderLeaves: {
        QByteArray got(4096, '\0');
        const ssize_t n = ::read(reader, got.data(), std::size_t(got.size()));
        ::close(reader);
        QVERIFY(n > 0);
        QVERIFY(got.left(int(n)).endsWith(blockBytes()));
        break;
    }
    case Removed: QVERIFY(QFile::remove(path)); break;
    case FolderGone: QVERIFY(QDir(folder).removeRecursively()); break;
    case RenamedOver:
        other = "another file\r\n";
        QVERIFY(writeFile(dir.filePath(QStringLiteral("other.txt")), other));
        QVERIFY(::rename(name(dir.filePath(QStringLiteral("other.txt"))).constData(),
                         name(path).constData())
                == 0);
        break;
    case SavedOver: {
        LogPane saved;
        saved.appendLines("the saved log");
        QString error;
        QVERIFY2(saved.saveTo(path, &error), qPrintable(error));
        other = saved.fileContents();
        break;
    }
    case FullDisk: QVERIFY(disk->fill()); break;
    default: break;
    }
    for (int i = 0; i < 100; ++i)
        pane.appendLines(kBlock);
    QCOMPARE(pane.lineCount(), 404); // the pane goes on whatever the journal does

    QString reason;
    switch (kind) {
    case PipeReaderLeaves: reason = systemText(EPIPE); break;
    case Removed:
    case FolderGone: reason = QStringLiteral("файла под этим именем больше нет"); break;
    case RenamedOver:
    case SavedOver: reason = QStringLiteral("под этим именем теперь другой файл"); break;
    case FullDisk: reason = systemText(ENOSPC); break;
    default: break;
    }
    if (reason.isEmpty()) {
        QCOMPARE(reports, QStringList());
        QVERIFY(pane.journal().isOpen());
        QCOMPARE(typeOf(path), kind == Missing ? mode_t(S_IFREG) : type);
        if (kind == Regular || kind == Missing) {
            const QByteArray written = readFile(path);
            const QByteArray start = kind == Regular ? earlier : QByteArray();
            QVERIFY(written.startsWith(start + "=== EmulTorvel: журнал открыт "));
            const qsizetype opening = written.indexOf("===\r\n", start.size() + 4) + 5;
            QCOMPARE(written.mid(opening), blockBytes().repeated(101));
        }
        return;
    }
    // Stopped, reported once, with the reason.
    QCOMPARE(reports,
             QStringList{QStringLiteral("Журнал \"%1\" остановлен: %2")
                             .arg(QDir::toNativeSeparators(path), reason)});
    QVERIFY(!pane.journal().isOpen());
    QCOMPARE(pane.journal().path(), QString());
    if (!other.isEmpty())
        QCOMPARE(readFile(path), other); // the file put in its place is left alone
    if (kind == FullDisk) {
        // Every block the disk took is whole, and the file ends with the last of them.
        const QByteArray written = readFile(path);
        QVERIFY(written.startsWith("=== EmulTorvel: журнал открыт "));
        const QByteArray blocks = written.mid(written.indexOf("===\r\n", 4) + 5);
        const QByteArray one = blockBytes();
        QVERIFY2(blocks.size() >= one.size() && blocks.size() % one.size() == 0,
                 qPrintable(QString::number(blocks.size())));
        QCOMPARE(blocks, one.repeated(blocks.size() / one.size()));
    }
}

QTEST_MAIN(TestFileOutput)
#include "tst_fileoutput.moc"
