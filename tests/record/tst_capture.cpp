// The line's capture as pcapng: its blocks byte by byte, written out here from the format itself,
// a capture read live from a named pipe, a file cut at any byte (a program killed mid-write), and
// a write that fails reported once.

#include "record/capture.h"
#include "tests/common/capturecheck.h"
#include "tests/common/files.h"
#include "tests/common/qtbytes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fakes::qbytes;
using testfiles::readFile;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The section header: type, length 28, byte-order magic, version 1.0, section length -1, length.
const char *const kSectionHex = "0A0D0D0A 1C000000 4D3C2B1A 0100 0000 FFFFFFFF FFFFFFFF 1C000000";

// The interface "EmulTorvel COM3" (15 bytes, one of padding), "9600 8N1", microseconds.
const char *const kInterfaceHex = "01000000 40000000"
                                  " 9300 0000 00000000"
                                  " 0200 0F00 456D756C546F7276656C20434F4D33 00"
                                  " 0300 0800 393630302038 4E31"
                                  " 0900 0100 06 000000"
                                  " 0000 0000"
                                  " 40000000";

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

Capture::Clock::time_point at(std::int64_t microseconds)
{
    return Capture::Clock::time_point(std::chrono::microseconds(microseconds));
}

struct Block
{
    std::uint32_t type = 0;
    QByteArray body; // between the leading length and the trailing one
};

std::uint32_t le32(const QByteArray &bytes, qsizetype at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(bytes[at + i]);
    return v;
}

// Reads blocks by their lengths, as a reader of a cut file does: stops at the first block that is
// not whole. Fails the test on a block whose two lengths disagree.
std::vector<Block> wholeBlocks(const QByteArray &file)
{
    std::vector<Block> blocks;
    qsizetype at = 0;
    while (file.size() - at >= 12) {
        const std::uint32_t length = le32(file, at + 4);
        if (length < 12 || length % 4 != 0 || file.size() - at < qsizetype(length))
            break;
        if (le32(file, at + length - 4) != length) {
            qWarning("block at %lld: lengths %u and %u", qlonglong(at), length,
                     le32(file, at + length - 4));
            return {};
        }
        blocks.push_back({le32(file, at), file.mid(at + 8, length - 12)});
        at += length;
    }
    return blocks;
}

// The frames of the enhanced packet blocks, in order.
QList<QByteArray> framesOf(const std::vector<Block> &blocks)
{
    QList<QByteArray> frames;
    for (const Block &b : blocks) {
        if (b.type == 6)
            frames.append(b.body.mid(20, le32(b.body, 12)));
    }
    return frames;
}

struct Sent
{
    Capture::Direction direction;
    QByteArray frame;
    std::int64_t microseconds;
    QString comment;
};

const QList<Sent> kExchange = {
    {Capture::Direction::Outbound, hex("0230315352"), 1700000000000000, {}},
    {Capture::Direction::Inbound, hex("02303153313053"), 1700000000040000, {}},
    {Capture::Direction::Outbound, qbytes(fakes::frame("01V1;001240;1579")), 1700000000300000,
     QStringLiteral("fault: delay 40 ms")},
    {Capture::Direction::Inbound, qbytes(fakes::frame("01S31")), 1700000000340000,
     QStringLiteral("отклонён: контрольный байт")},
};

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void blocks_data();
    void blocks();
    void livePipe();
    void cutAnywhere();
    void openFailure_data();
    void openFailure();
    void writeFailure_data();
    void writeFailure();
    void slowReader_data();
    void slowReader();

private:
    QTemporaryDir m_dir;
};

void TestCapture::blocks_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QByteArray>("expected");

    // An S reply (7 bytes, one of padding) received, with an ASCII comment.
    QTest::newRow("inbound, comment")
        << int(Capture::Direction::Inbound) << hex("02303153313053") << qint64(1700000000123456)
        << QStringLiteral("fault: delay 40 ms")
        << hex("06000000 4C000000 00000000"
               " 240A0600 40222018" // 0x00060A24'18202240 us
               " 07000000 07000000"
               " 02303153313053 00"
               " 0200 0400 01000000"
               " 0100 1200 6661756C743A2064656C6179203430206D73 0000"
               " 0000 0000"
               " 4C000000");
    // An S request (5 bytes, three of padding) sent, no comment.
    QTest::newRow("outbound, no comment")
        << int(Capture::Direction::Outbound) << hex("0230315352") << qint64(1700000000188992)
        << QString()
        << hex("06000000 34000000 00000000 240A0600 40222118 05000000 05000000"
               " 0230315352 000000"
               " 0200 0400 02000000"
               " 0000 0000"
               " 34000000");
    // The comment's length counts bytes, not characters: four letters, eight bytes.
    QTest::newRow("utf-8 comment, epoch")
        << int(Capture::Direction::Inbound) << hex("02303153313000") << qint64(0)
        << QStringLiteral("брак")
        << hex("06000000 40000000 00000000 00000000 00000000 07000000 07000000"
               " 02303153313000 00"
               " 0200 0400 01000000"
               " 0100 0800 D0B1D180D0B0D0BA"
               " 0000 0000"
               " 40000000");
}

void TestCapture::blocks()
{
    QFETCH(int, direction);
    QFETCH(QByteArray, frame);
    QFETCH(qint64, microseconds);
    QFETCH(QString, comment);
    QFETCH(QByteArray, expected);

    const QString path = m_dir.filePath(QStringLiteral("blocks.pcapng"));
    QVERIFY(testfiles::writeFile(path, "an older capture, replaced"));
    Capture capture;
    QVERIFY2(capture.open(path, QStringLiteral("EmulTorvel COM3"), QStringLiteral("9600 8N1")),
             qPrintable(capture.errorString()));
    capture.packet(Capture::Direction(direction), frame, at(microseconds), comment);
    // Written at once: readable before the capture closes.
    QCOMPARE(readFile(path), hex(kSectionHex) + hex(kInterfaceHex) + expected);
    capture.close();
    QCOMPARE(readFile(path), hex(kSectionHex) + hex(kInterfaceHex) + expected);
    QVERIFY(!capture.failed());
    QVERIFY_CAPTURE_WHOLE(path);
}

void TestCapture::livePipe()
{
    const QString path = m_dir.filePath(QStringLiteral("live"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);

    Capture capture;
    QVERIFY2(capture.open(path, QStringLiteral("EmulTorvel COM3"), QStringLiteral("9600 8N1")),
             qPrintable(capture.errorString()));
    QByteArray expected = hex(kSectionHex) + hex(kInterfaceHex);
    QByteArray received;
    // Each packet can be read whole as soon as it is written, the capture still open.
    for (const Sent &s : kExchange) {
        capture.packet(s.direction, s.frame, at(s.microseconds), s.comment);
        expected += Capture::packetBlock(s.direction, s.frame, s.microseconds, s.comment);
        while (received.size() < expected.size()) {
            char chunk[512];
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            QVERIFY2(n > 0, "the pipe ended before the packet");
            received.append(chunk, n);
        }
        QCOMPARE(received, expected);
    }
    QCOMPARE(framesOf(wholeBlocks(received)).size(), kExchange.size());
    capture.close();
    ::close(reader);
}

void TestCapture::cutAnywhere()
{
    const QString path = m_dir.filePath(QStringLiteral("whole.pcapng"));
    Capture capture;
    QVERIFY(
        capture.open(path, QStringLiteral("EmulBirven /dev/ttyUSB0"), QStringLiteral("9600 8N1")));
    QList<qsizetype> packetEnds; // where each packet's block ends in the file
    for (const Sent &s : kExchange) {
        capture.packet(s.direction, s.frame, at(s.microseconds), s.comment);
        packetEnds.append(QFileInfo(path).size());
    }
    capture.close();
    const QByteArray whole = readFile(path);
    QCOMPARE(whole.size(), packetEnds.last());
    QVERIFY_CAPTURE_WHOLE(path);

    // A program killed mid-write leaves the file cut at any byte: a reader finds the header, the
    // interface and every packet that ended before the cut, each with its frame intact.
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        const std::vector<Block> blocks = wholeBlocks(whole.left(cut));
        const qsizetype headers = hex(kSectionHex).size()
            + Capture::interfaceBlock(QStringLiteral("EmulBirven /dev/ttyUSB0"),
                                      QStringLiteral("9600 8N1"))
                  .size();
        int packets = 0;
        while (packets < packetEnds.size() && packetEnds[packets] <= cut)
            ++packets;
        const qsizetype expectedBlocks = cut < 28 ? 0 : cut < headers ? 1 : 2 + packets;
        QCOMPARE(qsizetype(blocks.size()), expectedBlocks);
        QList<QByteArray> frames = framesOf(blocks);
        QCOMPARE(frames.size(), packets);
        for (int i = 0; i < packets; ++i)
            QCOMPARE(frames[i], kExchange[i].frame);
    }
}

void TestCapture::openFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("full device") << QStringLiteral("/dev/full") << systemText(ENOSPC);
    QTest::newRow("missing folder")
        << QStringLiteral("/nonexistent-folder/capture.pcapng") << systemText(ENOENT);
    QTest::newRow("pipe without reader")
        << QStringLiteral("fifo") << QStringLiteral("канал никто не читает");
}

void TestCapture::openFailure()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    if (path == QLatin1String("fifo")) {
        path = m_dir.filePath(QStringLiteral("unread"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    Capture capture;
    int reports = 0;
    capture.setFailureHandler([&](const QString &) { ++reports; });
    QVERIFY(!capture.open(path, QStringLiteral("EmulTorvel COM3"), QStringLiteral("9600 8N1")));
    QCOMPARE(capture.errorString(), reason);
    QVERIFY(!capture.isOpen());
    // A capture that never opened takes packets and does nothing with them.
    capture.packet(Capture::Direction::Inbound, hex("0230315352"), at(0));
    QCOMPARE(reports, 0);
}

void TestCapture::writeFailure_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QString>("reason");

    // The reader of a pipe leaves: the next write finds no one.
    QTest::newRow("pipe reader leaves") << true << systemText(EPIPE);
    // The file may grow no further (a full disk, a quota): a packet cut by the limit is taken
    // back, and the file ends with the last whole one.
    QTest::newRow("file size limit") << false << systemText(EFBIG);
}

void TestCapture::writeFailure()
{
    QFETCH(bool, pipe);
    QFETCH(QString, reason);

    const QString path =
        m_dir.filePath(pipe ? QStringLiteral("leaving") : QStringLiteral("limited"));
    int reader = -1;
    if (pipe) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    }
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const auto oldSize = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);

    Capture capture;
    QStringList reports;
    capture.setFailureHandler([&](const QString &why) { reports.append(why); });
    QVERIFY(capture.open(path, QStringLiteral("EmulTorvel COM3"), QStringLiteral("9600 8N1")));
    capture.packet(kExchange[0].direction, kExchange[0].frame, at(kExchange[0].microseconds));
    if (pipe) {
        ::close(reader);
    } else {
        // Room for a few bytes more than there are: the next packet is cut midway.
        rlimit limit = oldLimit;
        limit.rlim_cur = rlim_t(QFileInfo(path).size() + 10);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (int i = 1; i < kExchange.size(); ++i) {
        const Sent &s = kExchange[i];
        capture.packet(s.direction, s.frame, at(s.microseconds), s.comment);
    }
    capture.close();
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldSize);
    std::signal(SIGPIPE, oldPipe);

    QCOMPARE(reports, QStringList{reason});
    QVERIFY(capture.failed());
    QCOMPARE(capture.errorString(), reason);
    if (!pipe) {
        const QByteArray file = readFile(path);
        const std::vector<Block> blocks = wholeBlocks(file);
        QCOMPARE(framesOf(blocks), QList<QByteArray>{kExchange[0].frame});
        QCOMPARE(qsizetype(blocks.size()), qsizetype(3)); // nothing after the last whole packet
        qsizetype total = 0;
        for (const Block &b : blocks)
            total += b.body.size() + 12;
        QCOMPARE(total, file.size());
        QVERIFY_CAPTURE_WHOLE(path);
    }
}

// A pipe's reader that opens it and then does not read (a Wireshark paused, a tshark stopped): the
// program writing the capture is never held up. A reader that only falls behind for a while gets
// every byte, sent on as the pipe takes them with no packet to push them; one that stays behind
// by more than the capture keeps for it stops the capture, reported once.
void TestCapture::slowReader_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<bool>("readsLater"); // once every packet has been written
    QTest::addColumn<int>("reports");

    QTest::newRow("reads later") << 1500 << true << 0; // about 5 times what the pipe holds
    QTest::newRow("never reads") << 10000 << false << 1; // about 3 MB
}

void TestCapture::slowReader()
{
    QFETCH(int, packets);
    QFETCH(bool, readsLater);
    QFETCH(int, reports);
    const QString path =
        m_dir.filePath(QStringLiteral("slow-") + QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QByteArray received;
    const auto readWhatWaits = [&] {
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::read(reader, chunk, sizeof chunk)) > 0)
            received.append(chunk, n);
    };

    // A writer that waits for the reader would wait for ever: past a generous deadline, a watch
    // reads the pipe for it, so that the test ends and says so.
    std::mutex lock;
    std::condition_variable finished;
    bool written = false;
    std::atomic<bool> heldUp{false};
    std::thread watch([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (finished.wait_for(guard, std::chrono::seconds(60), [&] { return written; }))
            return;
        heldUp = true;
        while (!written) {
            guard.unlock();
            char chunk[65536];
            while (::read(reader, chunk, sizeof chunk) > 0) { }
            guard.lock();
            finished.wait_for(guard, std::chrono::milliseconds(10), [&] { return written; });
        }
    });

    Capture capture;
    QStringList failures;
    capture.setFailureHandler([&](const QString &why) { failures.append(why); });
    QVERIFY(capture.open(path, QStringLiteral("EmulTorvel COM3"), QStringLiteral("9600 8N1")));
    QByteArray expected = hex(kSectionHex) + hex(kInterfaceHex);
    for (int i = 0; i < packets; ++i) {
        const QByteArray frame = QByteArray(200, char('0' + i % 10));
        capture.packet(Capture::Direction::Inbound, frame, at(1700000000000000 + i * 1000));
        expected += Capture::packetBlock(Capture::Direction::Inbound, frame,
                                         1700000000000000 + i * 1000, {});
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        written = true;
    }
    finished.notify_all();
    watch.join();
    QVERIFY2(!heldUp, "the capture's writes waited for the pipe's reader");

    if (readsLater) {
        QTRY_VERIFY_WITH_TIMEOUT((readWhatWaits(), received.size() >= expected.size()), 60000);
        QVERIFY(received == expected);
    } else {
        readWhatWaits();
        // What the pipe held is the capture's beginning, whole blocks after the headers.
        QVERIFY(received.size() > 0);
        QVERIFY(received == expected.left(received.size()));
    }
    QCOMPARE(failures.size(), reports);
    QCOMPARE(capture.failed(), reports > 0);
    // More packets after the stop are dropped and reported no more.
    capture.packet(Capture::Direction::Inbound, QByteArray(200, 'x'), at(1700001000000000));
    QCOMPARE(failures.size(), reports);
    capture.close();
    ::close(reader);
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
