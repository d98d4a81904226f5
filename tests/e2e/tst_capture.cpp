// Both real programs on a virtual cable, each capturing the line to pcapng, read back through
// tshark with the project's dissector: the decoded packets are the two logs exchange by exchange
// (bytes, direction, letter, state); a fault's spoilt reply carries its comment and the dissector's
// warning, the console's rejection its reason; a capture on a named pipe is read live; a capture
// of a killed program opens with every packet it had written.

#include "tests/common/capturecheck.h"
#include "tests/common/exchangepairing.h"
#include "tests/common/fuelling.h"
#include "tests/common/programdriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

const QString kDissector =
    QStringLiteral(FUELBENCH_SOURCE_DIR "/packaging/wireshark/fuelbench.lua");

QString tshark()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

QStringList dissectorArguments()
{
    return {QStringLiteral("-X"), QStringLiteral("lua_script:") + kDissector};
}

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 30s)
{
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return condition();
}

// One packet as tshark decoded it.
struct Packet
{
    QString bytes; // "02 30 31 53 52", as the logs write them
    bool inbound = false;
    QString letter; // dispenser.letter
    QString state; // dispenser.state, for a reply
    QString comment; // frame.comment
    QStringList experts; // every expert message, the comment's included
    QString interfaceName;
};

// The values of every key `name` anywhere below `value`, in document order.
void collect(const QJsonValue &value, const QString &name, QStringList *out)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == name && it.value().isString())
                out->append(it.value().toString());
            else
                collect(it.value(), name, out);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collect(item, name, out);
    }
}

QString first(const QJsonValue &value, const char *name)
{
    QStringList found;
    collect(value, QString::fromLatin1(name), &found);
    return found.value(0);
}

QString spaced(const QString &hex)
{
    QStringList bytes;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        bytes.append(hex.mid(i, 2).toUpper());
    return bytes.join(u' ');
}

// tshark's decoding of the capture (-T json with the raw bytes: its field output has no column
// for a packet's bytes). *ok is false when tshark fails or the dissector raises a Lua error.
QList<Packet> decode(const QString &capture, bool *ok)
{
    QProcess process;
    process.start(tshark(),
                  QStringList{QStringLiteral("-r"), capture, QStringLiteral("-T"),
                              QStringLiteral("json"), QStringLiteral("-x")}
                      + dissectorArguments());
    *ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (errors.contains(QLatin1String("Lua")) || errors.contains(QLatin1String("cut short")))
        *ok = false;
    if (!*ok)
        qWarning("tshark: %s", qPrintable(errors));
    QList<Packet> packets;
    const QJsonArray all = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    for (const QJsonValue &entry : all) {
        const QJsonObject layers = entry.toObject()
                                       .value(QStringLiteral("_source"))
                                       .toObject()
                                       .value(QStringLiteral("layers"))
                                       .toObject();
        Packet p;
        p.bytes = spaced(layers.value(QStringLiteral("frame_raw")).toArray().at(0).toString());
        const QString direction = first(layers, "frame.packet_flags_direction");
        p.inbound = direction == QLatin1String("0x00000001");
        if (!p.inbound && direction != QLatin1String("0x00000002"))
            *ok = false;
        p.letter = first(layers, "dispenser.letter");
        p.state = first(layers, "dispenser.state");
        p.comment = first(layers, "frame.comment");
        p.interfaceName = first(layers, "frame.interface_name");
        collect(layers, QStringLiteral("_ws.expert.message"), &p.experts);
        packets.append(p);
    }
    return packets;
}

// The state's name in a log's state line: Режим-6 "Fuelling" -> Fuelling.
QString stateName(const QString &line)
{
    const qsizetype open = line.indexOf(u'"');
    return open < 0 ? QString() : line.mid(open + 1, line.size() - open - 2);
}

// The capture as the console's log blocks it: what came in since the last request, then the
// request. A tail of replies after the last request is no block.
QList<ExchangeBlock> consoleBlocks(const QList<Packet> &packets, QStringList *states)
{
    QList<ExchangeBlock> blocks;
    QStringList received, replyStates;
    for (const Packet &p : packets) {
        if (p.inbound) {
            received.append(p.bytes);
            replyStates.append(p.state);
            continue;
        }
        blocks.append({received.join(u' '), {}, p.bytes});
        states->append(replyStates.value(replyStates.size() - 1));
        received.clear();
        replyStates.clear();
    }
    return blocks;
}

// The capture as the dispenser's log blocks it: a request, then its reply when there is one. A
// frame the line threw away (two requests joined on a loaded machine, say) leaves no block.
QList<ExchangeBlock> dispenserBlocks(const QList<Packet> &packets, QStringList *states)
{
    QList<ExchangeBlock> blocks;
    for (const Packet &p : packets) {
        if (p.inbound && p.comment.startsWith(QLatin1String("rejected: ")))
            continue;
        if (p.inbound) {
            blocks.append({p.bytes, {}, {}});
            states->append(QString());
        } else if (!blocks.isEmpty() && blocks.last().sent.isEmpty()) {
            blocks.last().sent = p.bytes;
            states->last() = p.state;
        }
    }
    return blocks;
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fuellingEqualsTheLogs();
    void faultAndRejection_data();
    void faultAndRejection();
    void livePipe();
    void survivesAKill();

private:
    QTemporaryDir m_dir;
};

void TestCapture::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is needed for the virtual cable (scripts/deps.sh installs it)");
    if (tshark().isEmpty())
        QSKIP("tshark is not installed (scripts/deps.sh installs it)");
}

// A whole fuelling by volume with both programs capturing, the dispenser from its command line,
// the console from its control channel: each capture, blocked as its program's log is, equals
// that log block for block.
void TestCapture::fuellingEqualsTheLogs()
{
    const QString dispenserCapture = m_dir.filePath(QStringLiteral("fuelling-dispenser.pcapng"));
    const QString consoleCapture = m_dir.filePath(QStringLiteral("fuelling-console.pcapng"));
    VirtualCable cable;
    QVERIFY(cable.ready());
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd(),
                            {QStringLiteral("--capture"), dispenserCapture});
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(dispenser.started() && console.started());
    const auto ok = QStringLiteral("ok");
    QCOMPARE(dispenser.command("capture"), dispenserCapture);
    QCOMPARE(dispenser.command("visible CaptureIndicator"), QStringLiteral("true"));
    QCOMPARE(console.command("capture"), QStringLiteral("off"));
    QCOMPARE(console.command("visible CaptureIndicator"), QStringLiteral("false"));
    QCOMPARE(console.command("capture " + consoleCapture), ok);
    QCOMPARE(console.command("visible CaptureIndicator"), QStringLiteral("true"));

    QCOMPARE(dispenser.command("set LabeledEdit1 400"), ok);
    QCOMPARE(dispenser.command("set Edit1 10"), ok);
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(console.command("set Edit3 100"), ok);
    QCOMPARE(console.command("click Button1"), ok);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    fuelling::oneLitreNozzleFirst(dispenser, console); // ending with the nozzle hung: End, T, N
    if (QTest::currentTestFailed())
        return;
    // Polling goes on until both logs hold more than a few exchanges: a loaded machine takes
    // longer for them, never fewer.
    const auto blocksLogged = [](ProgramDriver &program) {
        return exchangeBlocks(program.logLines()).size();
    };
    QVERIFY(eventually([&] { return blocksLogged(console) > 20 && blocksLogged(dispenser) > 20; },
                       120s));

    // The console stops first: its last request then has no reply in either log.
    QCOMPARE(console.command("click Button1"), ok);
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(console.command("capture off"), ok);
    QCOMPARE(dispenser.command("capture off"), ok);
    QCOMPARE(console.command("visible CaptureIndicator"), QStringLiteral("false"));

    // Both open whole. A loaded machine may split a frame across a silence, and its tail is no
    // frame: the dissector's verdict on the line, not a fault of the file.
    QVERIFY_CAPTURE_WHOLE(consoleCapture, capturecheck::Planted::NotFrames);
    QVERIFY_CAPTURE_WHOLE(dispenserCapture, capturecheck::Planted::NotFrames);
    bool decoded = false;
    const QList<Packet> atConsole = decode(consoleCapture, &decoded);
    QVERIFY(decoded);
    const QList<Packet> atDispenser = decode(dispenserCapture, &decoded);
    QVERIFY(decoded);
    QCOMPARE(atConsole.value(0).interfaceName, "EmulBirven " + cable.consoleEnd());
    QCOMPARE(atDispenser.value(0).interfaceName, "EmulTorvel " + cable.dispenserEnd());

    const struct
    {
        const char *side;
        QList<ExchangeBlock> (*blocksOf)(const QList<Packet> &, QStringList *);
        const QList<Packet> &packets;
        ProgramDriver &program;
    } sides[] = {{"console", consoleBlocks, atConsole, console},
                 {"dispenser", dispenserBlocks, atDispenser, dispenser}};
    for (const auto &side : sides) {
        bool wellFormed = false;
        const QList<ExchangeBlock> log = exchangeBlocks(side.program.logLines(), &wellFormed);
        QVERIFY(wellFormed);
        QVERIFY2(
            log.size() > 20,
            qPrintable(
                QStringLiteral("%1: %2 blocks").arg(QLatin1String(side.side)).arg(log.size())));
        QStringList states;
        QList<ExchangeBlock> captured = side.blocksOf(side.packets, &states);
        // The console's last request may reach the dispenser as its port closes, before the
        // 25 ms that would have ended it: received, in the capture, but never processed.
        if (&side.program == &dispenser && captured.size() == log.size() + 1
            && captured.last().sent.isEmpty())
            captured.removeLast();
        QCOMPARE(captured.size(), log.size());
        QStringList letters;
        for (qsizetype i = 0; i < log.size(); ++i) {
            const QString where =
                QStringLiteral("%1 block %2").arg(QLatin1String(side.side)).arg(i);
            QVERIFY2(captured[i].received == log[i].received && captured[i].sent == log[i].sent,
                     qPrintable(where + ": " + captured[i].received + " / " + captured[i].sent
                                + " against " + log[i].received + " / " + log[i].sent));
            // The decoded state of the reply is the one the log shows for it (the console's
            // first ticks have no reply yet).
            if (!states[i].isEmpty())
                QVERIFY2(states[i] == stateName(log[i].state),
                         qPrintable(where + ": " + states[i] + " against " + log[i].state));
        }
        for (const Packet &p : side.packets) {
            // The letter decoded is the byte after the address.
            QCOMPARE(p.letter, QString(QChar(p.bytes.mid(9, 2).toInt(nullptr, 16))));
            // No fault was set: a comment can only be a frame thrown away (on a loaded machine
            // two frames may come too close together).
            QVERIFY2(p.comment.isEmpty() || p.comment.startsWith(QLatin1String("rejected: ")),
                     qPrintable(p.comment));
            letters.append(p.letter);
        }
        // The whole fuelling is in it: preset, fuelling reads, the transaction and its end.
        for (const char *letter : {"S", "V", "L", "T", "N"})
            QVERIFY2(letters.contains(QLatin1String(letter)), letter);
    }
    // A fuelling's states as the dispenser reported them, decoded by name.
    QStringList states;
    for (const Packet &p : atConsole)
        states.append(p.state);
    for (const char *state : {"Idle", "Calling", "Fuelling", "End"})
        QVERIFY2(states.contains(QLatin1String(state)), state);
}

void TestCapture::faultAndRejection_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("notes"); // the dispenser's comments on the spoilt reply
    QTest::addColumn<bool>("rejected"); // by the console, with the check byte's reason
    QTest::addColumn<int>("parts"); // the console's packets for the reply
    QTest::newRow("badcheck") << "badcheck next 1" << QStringList{"fault: badcheck"} << true << 1;
    QTest::newRow("delay") << "delay 40 next 1" << QStringList{"fault: delay 40 ms"} << false << 1;
    // 30 ms between the parts: more than the 25 ms of silence that end a group, so the console's
    // capture has the reply in two packets, which its tick still takes as one reply.
    QTest::newRow("split") << "split 30 next 1"
                           << QStringList{"fault: split 30 ms, part 1/2",
                                          "fault: split 30 ms, part 2/2"}
                           << false << 2;
}

void TestCapture::faultAndRejection()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, notes);
    QFETCH(bool, rejected);
    QFETCH(int, parts);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString dispenserCapture = m_dir.filePath(tag + QStringLiteral("-dispenser.pcapng"));
    const QString consoleCapture = m_dir.filePath(tag + QStringLiteral("-console.pcapng"));
    VirtualCable cable;
    QVERIFY(cable.ready());
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd(),
                            {QStringLiteral("--capture"), dispenserCapture});
    ProgramDriver console(consoleProgram(), cable.consoleEnd(),
                          {QStringLiteral("--capture"), consoleCapture});
    QVERIFY(dispenser.started() && console.started());
    const auto ok = QStringLiteral("ok");
    QCOMPARE(dispenser.command("click Button1"), ok);
    // A poll period with room for the reply, its fault's 40 ms or 30 ms included, to reach the
    // console before its next tick however loaded the machine.
    QCOMPARE(console.command("set Edit3 500"), ok);
    QCOMPARE(console.command("click Button1"), ok);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QCOMPARE(dispenser.command("fault " + fault), ok);
    // The fault has fired, and a few clean exchanges have followed it.
    QVERIFY(eventually(
        [&] { return dispenser.logLines().filter(QStringLiteral("Сбой:")).size() == 1; }));
    const int after = dispenser.logCount();
    QVERIFY(eventually([&] { return dispenser.logCount() >= after + 16; }, 120s));
    QCOMPARE(console.command("click Button1"), ok);
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(console.command("capture off"), ok);
    QCOMPARE(dispenser.command("capture off"), ok);

    // Both open whole; a split reply's tail is no frame, on purpose.
    QVERIFY_CAPTURE_WHOLE(dispenserCapture, capturecheck::Planted::NotFrames);
    QVERIFY_CAPTURE_WHOLE(consoleCapture, capturecheck::Planted::NotFrames);
    bool decoded = false;
    const QList<Packet> atDispenser = decode(dispenserCapture, &decoded);
    QVERIFY(decoded);
    const QList<Packet> atConsole = decode(consoleCapture, &decoded);
    QVERIFY(decoded);

    // The dispenser's spoilt reply: its packets carry what the fault did, and nothing else does.
    QStringList spoilt, comments;
    for (const Packet &p : atDispenser) {
        if (p.comment.isEmpty() || p.inbound)
            continue;
        comments.append(p.comment);
        spoilt.append(p.bytes);
        // A comment is an expert item of its own; a wrong check byte is the dissector's warning.
        QVERIFY(p.experts.contains(p.comment));
        QCOMPARE(p.experts.filter(QStringLiteral("Wrong check byte")).size(), rejected ? 1 : 0);
    }
    QCOMPARE(comments, notes);

    // The console received those bytes as they went out, in as many packets.
    const QString reply = spoilt.join(u' ');
    qsizetype at = -1;
    for (qsizetype i = 0; i + parts <= atConsole.size() && at < 0; ++i) {
        QStringList joined;
        for (int k = 0; k < parts; ++k)
            joined.append(atConsole[i + k].inbound ? atConsole[i + k].bytes : QString());
        if (joined.join(u' ') == reply)
            at = i;
    }
    QVERIFY2(at >= 0, qPrintable(reply));
    for (qsizetype i = 0; i < atConsole.size(); ++i) {
        const Packet &p = atConsole[i];
        if (i < at || i >= at + parts)
            continue; // rejected here only if the machine's load joined frames
        if (!rejected) {
            QVERIFY2(p.comment.isEmpty(), qPrintable(p.comment));
            continue;
        }
        // Thrown away for its check byte: the reason names the byte and the right one, as the
        // dissector finds them.
        const QString prefix = QStringLiteral("rejected: check byte ");
        QVERIFY2(p.comment.startsWith(prefix), qPrintable(p.comment));
        const QStringList warning = p.experts.filter(QStringLiteral("Wrong check byte: "));
        QCOMPARE(warning.size(), 1);
        QCOMPARE(p.comment.mid(prefix.size()).toLower(),
                 warning[0].mid(QStringLiteral("Wrong check byte: ").size()).toLower());
    }
}

// A capture on a named pipe, read by tshark as a live interface: decoded lines come while the line
// runs, and tshark ends when the capture stops.
void TestCapture::livePipe()
{
    const QString fifo = m_dir.filePath(QStringLiteral("live"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    VirtualCable cable;
    QVERIFY(cable.ready());
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd());
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(dispenser.started() && console.started());
    const auto ok = QStringLiteral("ok");
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(console.command("set Edit3 100"), ok);
    QCOMPARE(console.command("click Button1"), ok);

    QProcess reader;
    reader.start(tshark(),
                 QStringList{QStringLiteral("-l"), QStringLiteral("-i"), fifo, QStringLiteral("-T"),
                             QStringLiteral("fields"), QStringLiteral("-e"),
                             QStringLiteral("dispenser.letter"), QStringLiteral("-e"),
                             QStringLiteral("dispenser.reply")}
                     + dissectorArguments());
    QVERIFY(reader.waitForStarted());
    // A pipe without a reader is refused: tried until tshark has opened its end.
    QVERIFY(eventually([&] { return dispenser.command("capture " + fifo) == ok; }));

    QByteArray out;
    QVERIFY(eventually([&] {
        reader.waitForReadyRead(100);
        out += reader.readAllStandardOutput();
        return out.count('\n') >= 20;
    }));
    QCOMPARE(dispenser.command("capture"), fifo); // still running, the lines came live
    QCOMPARE(dispenser.command("capture off"), ok);
    QVERIFY(reader.waitForFinished(30000));
    out += reader.readAllStandardOutput();
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    // Requests and their replies in turn: status polling, "S" both ways.
    QVERIFY(lines.size() >= 20);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^S\t[01]$"))).size(), lines.size());
    QVERIFY(lines.contains(QStringLiteral("S\t1")) && lines.contains(QStringLiteral("S\t0")));
}

// A program killed mid-run leaves a capture that opens without a complaint, with every packet of
// the exchanges its log had shown before the kill.
void TestCapture::survivesAKill()
{
    const QString path = m_dir.filePath(QStringLiteral("killed.pcapng"));
    VirtualCable cable;
    QVERIFY(cable.ready());
    auto dispenser = std::make_unique<ProgramDriver>(
        dispenserProgram(), cable.dispenserEnd(), QStringList{QStringLiteral("--capture"), path});
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(dispenser->started() && console.started());
    const auto ok = QStringLiteral("ok");
    QCOMPARE(dispenser->command("click Button1"), ok);
    QCOMPARE(console.command("set Edit3 50"), ok);
    QCOMPARE(console.command("click Button1"), ok);
    QVERIFY(eventually([&] { return dispenser->logCount() >= 120; }));
    const QList<ExchangeBlock> log = exchangeBlocks(dispenser->logLines());
    ::kill(pid_t(dispenser->pid()), SIGKILL);
    dispenser.reset();
    QVERIFY_CAPTURE_WHOLE(path, capturecheck::Planted::NotFrames);

    bool decoded = false;
    const QList<Packet> packets = decode(path, &decoded);
    QVERIFY(decoded); // no "cut short in the middle of a packet"
    QStringList states;
    const QList<ExchangeBlock> captured = dispenserBlocks(packets, &states);
    QVERIFY2(log.size() >= 30, qPrintable(QString::number(log.size())));
    // The capture went on after the log was read, up to the kill.
    QVERIFY(captured.size() >= log.size());
    for (qsizetype i = 0; i < log.size(); ++i) {
        QCOMPARE(captured[i].received, log[i].received);
        QCOMPARE(captured[i].sent, log[i].sent);
    }
    for (const Packet &p : packets)
        QCOMPARE(p.letter, QStringLiteral("S"));
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
