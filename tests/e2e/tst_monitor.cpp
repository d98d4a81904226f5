// The line monitor on a tap between the two real programs: both emulators run a fuelling through
// a relay that copies every byte to the monitor's port (one port hearing both directions) or
// ports (one per direction). The monitor's frames are both programs' exchanges, in order, each
// in its direction, every reply timed; noise put on the monitor's line between frames is shown as
// noise and the frames after it are found again; and the monitor sends nothing. And the monitor
// driven through its control socket alone, as a script that did not start it drives it.

#include "tests/common/exchangepairing.h"
#include "tests/common/linetap.h"
#include "tests/common/programdriver.h"

#include <algorithm>

#include <QLocalSocket>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// One frame of the monitor's log: its direction label and its bytes as hexadecimal text.
struct HeardFrame
{
    QString label;
    QString bytes;
    bool operator==(const HeardFrame &other) const = default;
};

const QString kRequest = QStringLiteral("Запрос:");
const QString kReply = QStringLiteral("Ответ:");
const QString kNoise = QStringLiteral("Шум:");

QList<HeardFrame> heardFrames(const QStringList &lines)
{
    QList<HeardFrame> frames;
    for (const QString &line : lines) {
        for (const QString &label : {kRequest, kReply, kNoise}) {
            if (line.startsWith(label))
                frames.append({label, line.mid(label.size()).trimmed()});
        }
    }
    return frames;
}

// The exchanges of the dispenser's log as the line carried them: each request, then its reply.
QList<HeardFrame> dispenserFrames(const QList<ExchangeBlock> &blocks)
{
    QList<HeardFrame> frames;
    for (const ExchangeBlock &b : blocks) {
        frames.append({kRequest, b.received});
        if (!b.sent.isEmpty())
            frames.append({kReply, b.sent});
    }
    return frames;
}

QStringList bytesOf(const QList<HeardFrame> &frames, const QString &label)
{
    QStringList out;
    for (const HeardFrame &f : frames) {
        if (f.label == label)
            out << f.bytes;
    }
    return out;
}

// Where `parts` are found in `whole`, in order: each part one item of it or several consecutive
// ones run together (a reader that took two frames in one read).
struct FoundInOrder
{
    qsizetype firstMissing = -1; // the first part not found so; -1 when all are
    qsizetype items = 0; // the items of `whole` that the parts found are
    qsizetype firstItem = -1; // where in `whole` the first part was found
    qsizetype endItem = 0; // and just past where the last one was
};

FoundInOrder findInOrder(const QStringList &parts, const QStringList &whole)
{
    FoundInOrder out;
    qsizetype next = 0;
    for (qsizetype k = 0; k < parts.size() && out.firstMissing < 0; ++k) {
        bool found = false;
        for (qsizetype start = next; start < whole.size() && !found; ++start) {
            QString joined = whole[start];
            qsizetype end = start;
            while (joined.size() < parts[k].size() && end + 1 < whole.size())
                joined += u' ' + whole[++end];
            if (joined == parts[k]) {
                found = true;
                if (out.firstItem < 0)
                    out.firstItem = start;
                out.items += end - start + 1;
                next = end + 1;
                out.endItem = next;
            }
        }
        if (!found)
            out.firstMissing = k;
    }
    return out;
}

// The value of "name=V" in a statistics line.
QString figure(const QString &line, const QString &name)
{
    for (const QString &word : line.split(u' ')) {
        if (word.startsWith(name + u'='))
            return word.mid(name.size() + 1);
    }
    return {};
}

QString totalLine(const QString &stats)
{
    for (const QString &line : stats.split(u'\n')) {
        if (line.startsWith(QStringLiteral("total ")))
            return line;
    }
    return {};
}

// The next line a client of a control socket receives, without its line feed; empty when none
// comes in time.
QString receiveLine(QLocalSocket &client)
{
    QDeadlineTimer deadline(10s);
    while (!client.canReadLine() && !deadline.hasExpired()
           && client.state() == QLocalSocket::ConnectedState)
        client.waitForReadyRead(100);
    QByteArray line = client.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace

namespace QTest {
template<>
inline char *toString(const HeardFrame &f)
{
    return qstrdup(qPrintable(f.label + u' ' + f.bytes));
}
} // namespace QTest

class TestMonitor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fuellingHeardOnTheTap_data();
    void fuellingHeardOnTheTap();
    void controlSocket();
    void cleanup();

private:
    std::unique_ptr<LineTap> m_tap;
    std::unique_ptr<ProgramDriver> m_monitor, m_dispenser, m_console;
};

void TestMonitor::initTestCase()
{
    for (const QString &program : {monitorProgram(), dispenserProgram(), consoleProgram()})
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
}

void TestMonitor::cleanup()
{
    // A failure shows the three logs whole: what the line carried, as each program saw it.
    if (QTest::currentTestFailed()) {
        const std::pair<const char *, ProgramDriver *> programs[] = {
            {"console", m_console.get()},
            {"dispenser", m_dispenser.get()},
            {"monitor", m_monitor.get()}};
        for (const auto &[name, program] : programs) {
            if (program)
                qWarning().noquote() << name << "log:\n" << program->logLines().join(u'\n');
        }
    }
    m_console.reset();
    m_dispenser.reset();
    m_monitor.reset();
    m_tap.reset();
}

void TestMonitor::fuellingHeardOnTheTap_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<bool>("noise");
    QTest::newRow("one port, both directions") << 1 << false;
    QTest::newRow("two ports, one direction each") << 2 << false;
    QTest::newRow("one port, noise between frames") << 1 << true;
}

void TestMonitor::fuellingHeardOnTheTap()
{
    QFETCH(int, ports);
    QFETCH(bool, noise);
    m_tap = std::make_unique<LineTap>(ports);
    LineTap &tap = *m_tap;
    const QStringList second =
        ports == 2 ? QStringList{QStringLiteral("--port2"), tap.monitorEnd(1)} : QStringList{};
    m_monitor = std::make_unique<ProgramDriver>(monitorProgram(), tap.monitorEnd(0), second);
    m_dispenser = std::make_unique<ProgramDriver>(dispenserProgram(), tap.dispenserEnd());
    m_console = std::make_unique<ProgramDriver>(consoleProgram(), tap.consoleEnd());
    ProgramDriver &monitor = *m_monitor;
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    QVERIFY(monitor.started() && dispenser.started() && console.started());
    const auto ok = QStringLiteral("ok");
    // Line noise that only the monitor hears: bytes no frame starts with.
    int injected = 0;
    const auto crackle = [&] {
        if (!noise)
            return;
        tap.injectNoise(QByteArray("\xFF\x41\x00", 3));
        ++injected;
    };

    // The monitor listens before anything goes over the line.
    monitor.openPort();
    QCOMPARE(dispenser.command("set LabeledEdit1 400"), ok);
    QCOMPARE(dispenser.command("set Edit1 10"), ok);
    dispenser.openPort();
    QCOMPARE(console.command("set Edit3 100"), ok);
    console.openPort();

    // A fuelling by volume: nozzle lifted, preset of one litre, fuelled, nozzle hung, the
    // transaction read and ended.
    QVERIFY(console.waitFor("enabled Button9", "true"));
    crackle();
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("visible Label10", "true"));
    crackle();
    QCOMPARE(console.command("set Edit2 1"), ok);
    QVERIFY(console.press("Button5", "enabled Button5", "false"));
    crackle();
    QVERIFY(console.waitFor("get LEDNumber1", "1,00"));
    crackle();
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    crackle();
    QDeadlineTimer quiet(5s);
    while (tap.noisePending() > 0 && !quiet.hasExpired())
        QThread::msleep(10);
    QCOMPARE(tap.noisePending(), 0);

    // Enough exchanges for the figures to mean something: the console polls on after the
    // fuelling, so they come, later on a busy machine.
    constexpr int kExchanges = 20;
    const bool enough = QTest::qWaitFor(
        [&] { return exchangeBlocks(dispenser.logLines()).size() > kExchanges; }, 60000);
    QVERIFY2(enough, qPrintable(QString::number(exchangeBlocks(dispenser.logLines()).size())));

    // The console stops polling. Its log is whole once its port is closed; its last request may
    // still be on its way into the dispenser's log and the monitor's (each logs a frame once its
    // silence has passed). The logs are read until they agree, or a generous deadline passes and
    // the checks below say how they differ.
    //
    // What must agree however loaded the machine: the monitor hears the line, so its requests are
    // exactly those the console sent and its replies exactly those the dispenser sent. The
    // dispenser's log is not the line: a request that reached it joined to the next one (it read
    // late) it rejects and does not log, and a reply it sent late is on the line after the next
    // request, where the monitor shows it. So its requests are some of the monitor's, in order,
    // those left out rejected; and the console's log holds what it received, in order, a late
    // reply at a later tick or two run together.
    console.closePort();
    const QList<ExchangeBlock> c = exchangeBlocks(console.logLines());
    QStringList sent;
    for (const ExchangeBlock &b : c)
        sent << b.sent;
    QList<ExchangeBlock> d;
    QStringList taken, answered; // the dispenser's requests and replies
    QStringList monitorLines;
    QList<HeardFrame> heard;
    const bool agreed = QTest::qWaitFor(
        [&] {
            d = exchangeBlocks(dispenser.logLines());
            taken = bytesOf(dispenserFrames(d), kRequest);
            answered = bytesOf(dispenserFrames(d), kReply);
            monitorLines = monitor.logLines();
            heard = heardFrames(monitorLines);
            return bytesOf(heard, kRequest) == sent && bytesOf(heard, kReply) == answered
                && bytesOf(heard, kNoise).size() == injected;
        },
        60000);
    if (!agreed)
        qWarning("the logs did not agree within the deadline; the checks below say how");

    // Every request the console sent, in order, nothing added; every reply the dispenser sent;
    // the noise shown as noise, each injection once.
    const QStringList requests = bytesOf(heard, kRequest);
    const QStringList replies = bytesOf(heard, kReply);
    QCOMPARE(requests, sent);
    QCOMPARE(replies, answered);
    QCOMPARE(bytesOf(heard, kNoise).size(), injected);
    // The dispenser took the requests on the line in order, a few run together into one (three
    // pass the check byte, and it answers the first), and rejected the rest. Only those between
    // the first it took and the last are its to account for: one before may have reached its port
    // before it listened, or been emptied with its queues as it opened; the last may still be on
    // its way into its log when the monitor's has it.
    const FoundInOrder took = findInOrder(taken, requests);
    QCOMPARE(took.firstMissing, qsizetype(-1));
    const QString dispenserTotal = totalLine(dispenser.command("stats"));
    if (took.items < took.endItem - std::max<qsizetype>(took.firstItem, 0))
        QVERIFY2(figure(dispenserTotal, "rejected").toInt() > 0, qPrintable(dispenserTotal));
    // The console received the dispenser's replies in order, each alone or run together with
    // the next.
    QStringList received;
    for (const ExchangeBlock &b : c) {
        if (!b.received.isEmpty())
            received << b.received;
    }
    QCOMPARE(findInOrder(received, replies).firstMissing, qsizetype(-1));

    // Each reply is timed from the request it answers or, arriving with none waiting, said to
    // answer none; each is decoded with its state named.
    const qsizetype timed = monitorLines.filter(QStringLiteral("; через ")).size();
    const qsizetype foreign = monitorLines.filter(QStringLiteral("; без запроса")).size();
    QCOMPARE(timed + foreign, replies.size());
    QVERIFY(monitorLines.filter(QStringLiteral("ответ 01 T: Режим-9 \"End\", пост=1")).size() > 0);

    // The figures are the log's: every request heard, the replies that answered one, those that
    // answered none, a request that the next one follows with no reply to it between them
    // missing.
    qsizetype missing = 0;
    bool waiting = false;
    for (const QString &line : monitorLines) {
        const QString what = line.section(u' ', 1, 1); // after the time of day
        if (what == QStringLiteral("запрос")) {
            missing += waiting ? 1 : 0;
            waiting = true;
        } else if (what == QStringLiteral("ответ") && line.contains(QStringLiteral("; через "))) {
            waiting = false;
        }
    }
    const QString total = totalLine(monitor.command("stats"));
    QCOMPARE(figure(total, "requests"), QString::number(requests.size()));
    QCOMPARE(figure(total, "replies"), QString::number(timed));
    QCOMPARE(figure(total, "foreign"), foreign > 0 ? QString::number(foreign) : QString());
    QCOMPARE(figure(total, "missing"), QString::number(missing));
    QCOMPARE(figure(total, "rejected"), QString::number(injected));

    // The monitor said nothing on the line.
    QVERIFY(tap.bytesRelayed() > 0);
    QCOMPARE(tap.bytesFromMonitor(), 0LL);

    // How far the monitor's reply times are from the dispenser's own (not asserted: measured).
    const QString own = totalLine(dispenser.command("stats"));
    qInfo().noquote() << "reply time p50: monitor" << figure(total, "p50") << "dispenser"
                      << figure(own, "p50") << "| p99: monitor" << figure(total, "p99")
                      << "dispenser" << figure(own, "p99");

    QCOMPARE(monitor.events(), QStringList());
    QCOMPARE(console.quit(), 0);
    QCOMPARE(dispenser.quit(), 0);
    QCOMPARE(monitor.quit(), 0);
}

// Started with --control-socket (and no --control), the monitor takes a client's commands there:
// it answers them, and "quit" ends it, taking the socket with it.
void TestMonitor::controlSocket()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("monitor.sock"));
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    monitor.start(monitorProgram(),
                  {QStringLiteral("--headless"), QStringLiteral("--control-socket"), path});
    QVERIFY(monitor.waitForStarted());
    const auto end = qScopeGuard([&monitor] {
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(5000);
        }
    });
    QLocalSocket client;
    const bool connected = QTest::qWaitFor(
        [&] {
            client.connectToServer(path);
            return client.waitForConnected(100);
        },
        20000);
    QVERIFY2(connected, qPrintable(path + QStringLiteral(": ") + client.errorString()));

    const auto ask = [&client](const QString &line) {
        client.write((line + u'\n').toUtf8());
        client.flush();
        QStringList answer{receiveLine(client)};
        // A multi-line answer ends with a line ".".
        while (line == QStringLiteral("stats") && !answer.last().isEmpty()
               && answer.last() != QStringLiteral("."))
            answer << receiveLine(client);
        return answer;
    };
    QCOMPARE(ask(QStringLiteral("get Button1")), QStringList{QStringLiteral("Включить")});
    QCOMPARE(ask(QStringLiteral("stats")),
             (QStringList{QStringLiteral("total requests=0 replies=0 missing=0 rejected=0 "
                                         "p50=0.00ms p99=0.00ms max=0.00ms"),
                          QStringLiteral(".")}));
    QCOMPARE(ask(QStringLiteral("quit")), QStringList{QStringLiteral("ok")});
    QVERIFY(monitor.waitForFinished(10000));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(path));
}

QTEST_GUILESS_MAIN(TestMonitor)
#include "tst_monitor.moc"
