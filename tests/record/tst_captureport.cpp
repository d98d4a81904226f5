// The capture's port: what the program reads gathered into packets by the protocol's silence and
// the program's verdicts, what it writes one packet a write, each with its time and comment; and
// the cores' verdicts themselves (the dispenser's line, its faults, the console's tick) as the
// capture hears them. Driven on a fake clock; the packets are read back from the file.

#include "console/consolecore.h"
#include "dispenser/forecourt.h"
#include "link/linenotes.h"
#include "record/captureport.h"
#include "tests/common/capturecheck.h"
#include "tests/common/fakepanels.h"
#include "tests/common/qtbytes.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using fakes::Bytes;
using fakes::qbytes;

constexpr std::int64_t kEpoch = 1765990000000000; // µs since the epoch at the fake clock's 0

// A packet as the file holds it, in one line: "in 02 30 31 53 52 @25 comment".
QString packetLine(bool inbound, const QByteArray &bytes, std::int64_t stamp, const QString &note)
{
    QString text = inbound ? QStringLiteral("in ") : QStringLiteral("out ");
    text += QString::fromLatin1(bytes.toHex(' ').toUpper());
    text += QStringLiteral(" @%1").arg((stamp - kEpoch) / 1000);
    if (!note.isEmpty())
        text += u' ' + note;
    return text;
}

quint32 word(const QByteArray &data, qsizetype at)
{
    const auto *b = reinterpret_cast<const uchar *>(data.constData() + at);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// The enhanced packet blocks of a pcapng file, each as packetLine writes it; a block that is not
// whole or has no direction ends the list with a line that says so.
QStringList packetsIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("no file")};
    const QByteArray data = file.readAll();
    QStringList packets;
    for (qsizetype at = 0; at < data.size();) {
        const quint32 type = word(data, at);
        const quint32 length = word(data, at + 4);
        if (length < 12 || at + length > data.size() || word(data, at + length - 4) != length)
            return packets << QStringLiteral("broken block");
        if (type == 6) {
            const std::int64_t stamp =
                std::int64_t(quint64(word(data, at + 12)) << 32 | word(data, at + 16));
            const quint32 captured = word(data, at + 20);
            const QByteArray bytes = data.mid(at + 28, captured);
            qsizetype option = at + 28 + ((captured + 3) & ~3u);
            int direction = 0;
            QString comment;
            while (option + 4 <= at + length - 4) {
                const quint32 head = word(data, option);
                const quint32 code = head & 0xFFFF, size = head >> 16;
                if (code == 0)
                    break;
                if (code == 2)
                    direction = int(word(data, option + 4) & 3);
                if (code == 1)
                    comment = QString::fromUtf8(data.mid(option + 4, size));
                option += 4 + ((size + 3) & ~3u);
            }
            if (direction == 0)
                return packets << QStringLiteral("no direction");
            packets << packetLine(direction == 1, bytes, stamp, comment);
        }
        at += length;
    }
    return packets;
}

// The fake clock as the packets' time stamps.
CapturePort::Stamp stampOf(const fakes::FakeClock &clock)
{
    return [&clock] { return kEpoch + clock.now * 1000; };
}

// A capture's port on a fake line, its silence timer on a fake clock ending the port's group.
struct CapturingLine
{
    fakes::FakeClock clock;
    fakes::FakePort line;
    fakes::FakeTimer silence{clock, [this] { capturing.silenceOver(); }};
    CapturePort capturing{line, silence, stampOf(clock)};
};

// Reads what waits at the port through the capture, as a receive event does.
void receive(wire::SerialPort &port)
{
    std::uint8_t chunk[101];
    while (port.read(chunk, sizeof chunk) > 0) { }
}

const QByteArray kRequest = qbytes(fakes::frame("01S"));
const QByteArray kReply = qbytes(fakes::frame("01S10"));

// A frame with its check byte spoilt: the right one is 0x52, the XOR of "01S".
QByteArray wrongCheck()
{
    QByteArray f = kRequest;
    f[f.size() - 1] = char(0x41);
    return f;
}

// What the cores say, in order, as text.
class RecordedNotes : public wire::LineNotes
{
public:
    void frameEnded(std::optional<wire::Rejection> why) override
    {
        said << (why ? QStringLiteral("end %1").arg(int(*why)) : QStringLiteral("end ok"));
    }
    void nextWriteNote(const std::string &note) override
    {
        said << QStringLiteral("note ") + QString::fromStdString(note);
    }
    QStringList said;
};

// Runs a Wireshark tool on the capture: its exit code (-1 when it did not finish) and output
// (with its complaints when it fails).
int runTool(const char *tool, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QLatin1String(tool)), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    *output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitCode() != 0)
        *output += QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
}

} // namespace

class TestCapturePort : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void packets_data();
    void packets();
    void notRecordingPassesThrough();
    void dispenserVerdicts_data();
    void dispenserVerdicts();
    void forecourtOneListener();
    void consoleVerdicts_data();
    void consoleVerdicts();
    void readableWhatCame_data();
    void readableWhatCame();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestCapturePort::init()
{
    m_path = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction())
                            + QString::fromLatin1(QTest::currentDataTag()) + ".pcapng");
}

// Whatever a function wrote opens whole in Wireshark's tools; the rows put noise and frames cut or
// joined on the line on purpose, which the dissector calls no frame. Where the tools are missing
// readableWhatCame says so.
void TestCapturePort::cleanup()
{
    if (QFileInfo::exists(m_path) && capturecheck::toolsPresent())
        QVERIFY_CAPTURE_WHOLE(m_path, capturecheck::Planted::NotFrames);
}

// Steps, one a line: "in HEX" (bytes arrive and are read), "wait MS" (the clock moves on, the
// silence timer firing where due), "end" or "end KIND" (the program's verdict: taken, or thrown
// away for a wire::Rejection by its number), "note TEXT", "out HEX" (the program writes), "line
// TEXT" (the line's server told of errors on it).
void TestCapturePort::packets_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    const QString request = QString::fromLatin1(kRequest.toHex(' ').toUpper());
    const QString reply = QString::fromLatin1(kReply.toHex(' ').toUpper());

    QTest::newRow("request and reply")
        << QStringList{"in " + request, "wait 25", "end", "out " + reply}
        << QStringList{"in " + request + " @0", "out " + reply + " @25"};
    // Bytes in several reads, less than 25 ms apart: one packet, stamped at the first.
    QTest::newRow("one group of several reads")
        << QStringList{"in 02 30", "wait 10", "in 31 53", "wait 24", "in 52", "wait 25", "end"}
        << QStringList{"in " + request + " @0"};
    // The dispenser's verdict comes at the same 25 ms; a group closed by silence waits for it.
    QTest::newRow("silence, then the verdict")
        << QStringList{"in 02 30 31 53 41", "wait 30", "end 2"}
        << QStringList{"in 02 30 31 53 41 @0 rejected: check byte 0x41, should be 0x52"};
    QTest::newRow("joined frames")
        << QStringList{"in " + request, "wait 5", "in " + request, "wait 25", "end 3"}
        << QStringList{"in " + request + u' ' + request
                       + " @0 rejected: two frames with no silence between them"};
    // The console judges at its tick what came since the last one: two groups, one verdict.
    QTest::newRow("garbage, silence, reply: judged together")
        << QStringList{"in 41 42", "wait 30", "in " + reply, "wait 10", "end 1"}
        << QStringList{"in 41 42 @0 rejected: no STX at the start (0x41) (2 packets taken as one "
                       "frame)",
                       "in " + reply
                           + " @30 rejected: no STX at the start (0x41) (2 packets "
                             "taken as one frame)"};
    QTest::newRow("too short") << QStringList{"in 02 30", "end 0"}
                               << QStringList{"in 02 30 @0 rejected: too short, 2 bytes"};
    QTest::newRow("another address")
        << QStringList{"in "
                           + QString::fromLatin1(qbytes(fakes::frame("05S")).toHex(' ').toUpper()),
                       "end 4"}
        << QStringList{"in " + QString::fromLatin1(qbytes(fakes::frame("05S")).toHex(' ').toUpper())
                       + " @0 rejected: address 05 is another dispenser's"};
    // A note belongs to the one write after it.
    QTest::newRow("a fault's note")
        << QStringList{"note fault: delay 40 ms", "wait 40", "out " + reply, "wait 5",
                       "out " + reply}
        << QStringList{"out " + reply + " @40 fault: delay 40 ms", "out " + reply + " @45"};
    // A write while bytes still come (a late reply crossing the next request) leaves the group
    // open: it is written when it ends, with the time of its first byte.
    QTest::newRow("write while receiving")
        << QStringList{"in 02 30",    "wait 5",  "out " + reply, "wait 5",
                       "in 31 53 52", "wait 25", "end"}
        << QStringList{"out " + reply + " @5", "in " + request + " @0"};
    // A verdict with nothing received writes nothing.
    QTest::newRow("verdict on nothing") << QStringList{"end 0", "wait 25", "end"} << QStringList{};
    // Groups still held when the capture stops go out without a verdict.
    QTest::newRow("held at the stop") << QStringList{"in " + reply, "wait 30", "in 41"}
                                      << QStringList{"in " + reply + " @0", "in 41 @30"};
    // A network line's server tells of errors on the line: the packet being received carries them,
    // or else the next one, ahead of the program's verdict; a held packet does not.
    QTest::newRow("line errors while receiving")
        << QStringList{"in 02 30", "line parity error", "in 31 53 52", "wait 25", "end"}
        << QStringList{"in " + request + " @0 line error: parity error"};
    QTest::newRow("line errors before the bytes, with a verdict")
        << QStringList{"line framing error", "line break", "wait 5",
                       "in 02 30 31 53 41",  "wait 30",    "end 2"}
        << QStringList{"in 02 30 31 53 41 @5 line error: framing error; line error: break; "
                       "rejected: check byte 0x41, should be 0x52"};
    QTest::newRow("line errors after silence: the next packet")
        << QStringList{"in " + reply, "wait 30", "line overrun error", "in 41"}
        << QStringList{"in " + reply + " @0", "in 41 @30 line error: overrun error"};
}

void TestCapturePort::packets()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    CapturingLine setup;
    fakes::FakeClock &clock = setup.clock;
    fakes::FakePort &line = setup.line;
    CapturePort &capturing = setup.capturing;
    QVERIFY(capturing.capture().open(m_path, QStringLiteral("EmulTorvel /dev/ttyS0"),
                                     QStringLiteral("9600 baud, 8N1")));
    for (const QString &step : steps) {
        const QString word = step.section(u' ', 0, 0);
        const QString rest = step.section(u' ', 1);
        if (word == QLatin1String("in")) {
            line.receive(fakes::hex(rest.toStdString()));
            receive(capturing);
        } else if (word == QLatin1String("wait")) {
            clock.advance(rest.toInt());
        } else if (word == QLatin1String("end")) {
            capturing.frameEnded(rest.isEmpty() ? std::nullopt
                                                : std::optional(wire::Rejection(rest.toInt())));
        } else if (word == QLatin1String("line")) {
            capturing.lineErrors(rest);
        } else if (word == QLatin1String("note")) {
            capturing.nextWriteNote(rest.toStdString());
        } else if (word == QLatin1String("out")) {
            const Bytes bytes = fakes::hex(rest.toStdString());
            capturing.write(bytes.data(), int(bytes.size()));
        } else {
            QFAIL(qPrintable(step));
        }
    }
    capturing.flush();
    capturing.capture().close();
    QCOMPARE(packetsIn(m_path), expected);
    // The port saw every write, and the program every byte.
    QCOMPARE(line.waiting(), 0);
    QCOMPARE(qsizetype(line.written.size()), steps.filter(QRegularExpression("^out ")).size());
}

// Without a capture the bytes pass and nothing is kept: a capture started later begins empty.
void TestCapturePort::notRecordingPassesThrough()
{
    fakes::FakeClock clock;
    fakes::FakePort line;
    fakes::FakeTimer silence(clock);
    CapturePort capturing(line, silence, stampOf(clock));
    line.receive(fakes::frame("01S"));
    std::uint8_t chunk[101];
    QCOMPARE(capturing.read(chunk, sizeof chunk), 5);
    QCOMPARE(qbytes(Bytes(chunk, chunk + 5)), kRequest);
    capturing.write(reinterpret_cast<const std::uint8_t *>(kReply.constData()), 7);
    QCOMPARE(qbytes(line.written.at(0)), kReply);
    QVERIFY(!silence.enabled());
    QVERIFY(capturing.capture().open(m_path));
    capturing.capture().addInterface(QStringLiteral("EmulTorvel ttyS0"), QStringLiteral("9600"));
    capturing.frameEnded(std::nullopt);
    capturing.flush();
    capturing.capture().close();
    QCOMPARE(packetsIn(m_path), QStringList{});
}

// The forecourt's verdict on every frame it ends, and a dispenser's notes on its spoilt replies,
// a split one's two parts each with its own.
void TestCapturePort::dispenserVerdicts_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("taken") << kRequest << QString() << QStringList{"end ok"};
    QTest::newRow("check byte") << wrongCheck() << QString() << QStringList{"end 2"};
    QTest::newRow("no STX") << QByteArray("01S10") << QString() << QStringList{"end 1"};
    QTest::newRow("no dispenser there")
        << qbytes(fakes::frame("07S")) << QString() << QStringList{"end 4"};
    QTest::newRow("badcheck") << kRequest << "badcheck next 1"
                              << QStringList{"end ok", "note fault: badcheck"};
    QTest::newRow("delay") << kRequest << "delay 40 next 1"
                           << QStringList{"end ok", "note fault: delay 40 ms"};
    QTest::newRow("split") << kRequest << "split 30 next 1"
                           << QStringList{"end ok", "note fault: split 30 ms, part 1/2",
                                          "note fault: split 30 ms, part 2/2"};
    QTest::newRow("noreply") << kRequest << "noreply next 1" << QStringList{"end ok"};
}

void TestCapturePort::dispenserVerdicts()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, fault);
    QFETCH(QStringList, said);
    fakes::FakeClock clock;
    fakes::FakePort port;
    fakes::FakeLog log;
    fakes::FakeTimer endOfFrame(clock), authorisation(clock), startDelay(clock), reply(clock);
    dispenser::Forecourt line(port, log, endOfFrame);
    line.setClock(clock);
    endOfFrame.onTimer = [&line] { line.Timer1Timer(); };
    fakes::FakeDispenserPanel panel;
    dispenser::DispenserCore &core = line.add(panel, authorisation, startDelay);
    core.setReplyTimer(reply);
    reply.onTimer = [&core] { core.ReplyTimerTimer(); };
    RecordedNotes notes;
    line.setNotes(&notes);
    if (!fault.isEmpty()) {
        std::vector<std::string> words;
        for (const QString &w : fault.split(u' '))
            words.push_back(w.toStdString());
        dispenser::runFaultCommand(core.faults, words);
    }
    core.prepareOpening("40");
    line.portOpened();
    port.receive(fakes::bytesOf(request));
    line.ComPort1RxChar(port.waiting());
    clock.advance(200);
    QCOMPARE(notes.said, said);
    // Every part the notes speak of went out, and nothing else.
    const qsizetype writes = said.filter(QStringLiteral("note ")).size();
    if (writes > 0)
        QCOMPARE(qsizetype(port.written.size()), writes);
}

// On a forecourt every dispenser tells the line's one listener, those on the line when it was set
// and those added after.
void TestCapturePort::forecourtOneListener()
{
    fakes::FakeClock clock;
    fakes::FakePort port;
    fakes::FakeLog log;
    fakes::FakeTimer endOfFrame(clock), a1(clock), s1(clock), a2(clock), s2(clock);
    dispenser::Forecourt line(port, log, endOfFrame);
    line.setClock(clock);
    endOfFrame.onTimer = [&line] { line.Timer1Timer(); };
    fakes::FakeDispenserPanel one, two;
    two.addressValue = 2;
    dispenser::DispenserCore &first = line.add(one, a1, s1);
    RecordedNotes notes;
    line.setNotes(&notes);
    dispenser::DispenserCore &second = line.add(two, a2, s2);
    for (dispenser::DispenserCore *core : {&first, &second}) {
        dispenser::runFaultCommand(core->faults, {"badcheck", "every"});
        core->prepareOpening("40");
    }
    line.portOpened();
    for (const char *request : {"01S", "02S"}) {
        port.receive(fakes::frame(request));
        line.ComPort1RxChar(port.waiting());
        clock.advance(100);
    }
    QCOMPARE(notes.said,
             (QStringList{"end ok", "note fault: badcheck", "end ok", "note fault: badcheck"}));
    QCOMPARE(port.written.size(), std::size_t(2));
}

// The console's verdict at each tick on what came since the last, and none for a silent period.
void TestCapturePort::consoleVerdicts_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("taken") << kReply << QStringList{"end ok"};
    QTest::newRow("nothing") << QByteArray() << QStringList{};
    QTest::newRow("short") << qbytes(fakes::frame("01S")) << QStringList{"end 0"};
    QTest::newRow("another dispenser") << qbytes(fakes::frame("02S10")) << QStringList{"end 4"};
    QTest::newRow("joined") << kReply + kReply << QStringList{"end 3"};
}

void TestCapturePort::consoleVerdicts()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, said);
    fakes::FakeClock clock;
    fakes::FakePort port;
    fakes::FakeLog log;
    fakes::FakeConsolePanel panel;
    fakes::FakeTimer poll(clock);
    console::ConsoleCore core(panel, port, log, poll);
    poll.onTimer = [&core] { core.Timer1Timer(); };
    RecordedNotes notes;
    core.setNotes(&notes);
    core.PollPeriod = 100;
    core.portOpened();
    core.startPolling();
    clock.advance(100); // the first request
    notes.said.clear();
    if (!reply.isEmpty()) {
        port.receive(fakes::bytesOf(reply));
        core.ComPort1RxChar(port.waiting());
    }
    clock.advance(100); // its tick
    QCOMPARE(notes.said, said);
}

// What no reader may refuse: a flood of bytes without a pause, and a line whose server reports
// errors without end while one packet comes. The file opens whole in Wireshark's reader, with every
// byte received, in packets a reader takes, and each comment short enough for its option.
void TestCapturePort::readableWhatCame_data()
{
    QTest::addColumn<int>("bytes"); // received without 25 ms of silence
    QTest::addColumn<int>("lineErrors"); // told while they come

    QTest::newRow("300 KB without a pause") << 300000 << 0;
    QTest::newRow("10 000 line errors on one packet") << 7 << 10000;
    QTest::newRow("both") << 70000 << 3000;
}

void TestCapturePort::readableWhatCame()
{
    QFETCH(int, bytes);
    QFETCH(int, lineErrors);
    if (QStandardPaths::findExecutable(QStringLiteral("capinfos")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("capinfos and tshark are not installed (scripts/deps.sh installs them)");
    CapturingLine setup;
    fakes::FakeClock &clock = setup.clock;
    fakes::FakePort &line = setup.line;
    CapturePort &capturing = setup.capturing;
    QVERIFY(capturing.capture().open(m_path, QStringLiteral("EmulBirven /dev/ttyS0"),
                                     QStringLiteral("9600 baud, 8N1")));
    // Every byte value, in reads of varying size, a millisecond apart: never 25 ms of silence.
    QByteArray sent;
    for (int i = 0; i < bytes; ++i)
        sent.append(char(i * 7 % 251));
    int errorsTold = 0;
    for (qsizetype at = 0, step = 1; at < sent.size(); at += step, step = step % 300 + 37) {
        const QByteArray piece = sent.mid(at, step);
        line.receive(Bytes(piece.begin(), piece.end()));
        receive(capturing);
        for (int k = 0; k < lineErrors / 10 + 1 && errorsTold < lineErrors; ++k, ++errorsTold)
            capturing.lineErrors(QStringLiteral("parity error"));
        clock.advance(1);
    }
    while (errorsTold < lineErrors) {
        capturing.lineErrors(QStringLiteral("parity error"));
        ++errorsTold;
    }
    clock.advance(25);
    capturing.frameEnded(std::nullopt);
    capturing.flush();
    capturing.capture().close();

    QString info;
    const int opened =
        runTool("capinfos", {QStringLiteral("-c"), QStringLiteral("-M"), m_path}, &info);
    QVERIFY2(opened == 0, qPrintable(info));
    const QStringList packets = packetsIn(m_path);
    QVERIFY2(packets.size() > 0, qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("Number of packets:   %1").arg(packets.size())),
             qPrintable(info));
    QString fields;
    QCOMPARE(runTool("tshark",
                     {QStringLiteral("-r"), m_path, QStringLiteral("-T"), QStringLiteral("fields"),
                      QStringLiteral("-e"), QStringLiteral("frame.len"), QStringLiteral("-e"),
                      QStringLiteral("frame.comment")},
                     &fields),
             0);
    const QStringList rows = fields.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), packets.size());

    // Every byte, in order, in packets of at most what the monitor keeps of a group, one after
    // another.
    QByteArray captured;
    for (const QString &p : packets) {
        const QByteArray packet =
            QByteArray::fromHex(p.section(u' ', 1).section(u'@', 0, 0).toLatin1());
        QVERIFY2(packet.size() <= 4096, qPrintable(QString::number(packet.size())));
        captured += packet;
    }
    QCOMPARE(captured.size(), sent.size());
    QVERIFY(captured == sent);

    // The notices, the first ones kept and the rest counted, each on the packets being received.
    int kept = 0, more = 0;
    static const QRegularExpression andMore(QStringLiteral("… and (\\d+) more$"));
    for (const QString &row : rows) {
        const QString comment = row.section(u'\t', 1);
        QVERIFY2(comment.toUtf8().size() < 65535, qPrintable(comment.left(200)));
        kept += int(comment.count(QStringLiteral("line error: parity error")));
        const QRegularExpressionMatch m = andMore.match(comment);
        if (m.hasMatch())
            more += m.captured(1).toInt();
    }
    QCOMPARE(kept + more, lineErrors);
    if (lineErrors > 100)
        QVERIFY(more > 0);
}

QTEST_GUILESS_MAIN(TestCapturePort)
#include "tst_captureport.moc"
