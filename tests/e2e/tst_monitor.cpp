// The line monitor on a tap between the two real programs: both emulators run a fuelling through
// a relay that copies every byte to the monitor's port (one port hearing both directions) or
// ports (one per direction). The monitor's frames are both programs' exchanges, in order, each
// in its direction, every reply timed; noise put on the monitor's line between frames is shown as
// noise and the frames after it are found again; and the monitor sends nothing. And the monitor
// driven through its control socket alone, as a script that did not start it drives it.

#include "tests/common/exchangepairing.h"
#include "tests/common/linetap.h"
#include "tests/common/programdriver.h"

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
    if (QTest::currentTestFailed() && m_monitor) {
        const QStringList lines = m_monitor->logLines();
        qWarning().noquote() << "monitor log tail:\n"
                             << lines.mid(qMax(0, lines.size() - 30)).join(u'\n');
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
    // silence has passed). The logs are read until the monitor has heard every request the
    // console sent and the dispenser's exchanges, or a generous deadline passes and the checks
    // below say how they differ.
    console.closePort();
    const QList<ExchangeBlock> c = exchangeBlocks(console.logLines());
    QStringList sent;
    for (const ExchangeBlock &b : c)
        sent << b.sent;
    QList<ExchangeBlock> d;
    QStringList monitorLines;
    QList<HeardFrame> heard;
    QList<HeardFrame> frames;
    const bool agreed = QTest::qWaitFor(
        [&] {
            d = exchangeBlocks(dispenser.logLines());
            monitorLines = monitor.logLines();
            heard = heardFrames(monitorLines);
            frames = heard;
            frames.removeIf([](const HeardFrame &f) { return f.label == kNoise; });
            return bytesOf(heard, kRequest).size() == sent.size() && frames == dispenserFrames(d)
                && bytesOf(heard, kNoise).size() == injected;
        },
        60000);
    if (!agreed)
        qWarning("the logs did not agree within the deadline; the checks below say how");

    // The dispenser's exchanges, request then reply, are exactly the frames the monitor heard,
    // each in its direction: nothing lost, nothing added; the noise is shown as noise, each
    // injection once.
    QCOMPARE(frames, dispenserFrames(d));
    QCOMPARE(bytesOf(heard, kNoise).size(), injected);
    // Every request the console sent, in order.
    QCOMPARE(bytesOf(heard, kRequest), sent);
    // Every reply the console received, in order: all of them but the last, which may have come
    // after the console closed its port.
    QStringList received;
    for (const ExchangeBlock &b : c) {
        if (!b.received.isEmpty())
            received << b.received;
    }
    const QStringList replies = bytesOf(heard, kReply);
    QVERIFY(replies.size() - received.size() <= 1);
    QCOMPARE(replies.mid(0, received.size()), received);
    // Each reply timed from its request, and decoded with its state named.
    const QStringList timed = monitorLines.filter(QStringLiteral("; через "));
    QCOMPARE(timed.size(), replies.size());
    QVERIFY(monitorLines.filter(QStringLiteral("ответ 01 T: Режим-9 \"End\", пост=1")).size() > 0);

    // The figures: every request heard, each answered.
    const QString total = totalLine(monitor.command("stats"));
    QCOMPARE(figure(total, "requests"), QString::number(sent.size()));
    QCOMPARE(figure(total, "replies"), QString::number(replies.size()));
    QCOMPARE(figure(total, "missing"), QStringLiteral("0"));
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
