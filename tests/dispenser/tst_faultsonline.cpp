// The dispenser's faults as the console meets them, both cores on one fake clock joined by a
// fake cable: what each fault does to the console's poll cycle and its statistics, and the two
// ends' statistics against each other.

#include "console/consolecore.h"
#include "dispenser/forecourt.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"

#include <QtTest>

#include <deque>
#include <functional>

using dispenser::Fault;
using dispenser::FaultKind;
using fakes::Bytes;
using wire::Rejection;

namespace {

constexpr int kPeriod = 300;

// One end of a null-modem cable: what it writes arrives at once at the other end, whose receive
// event then runs.
class CableEnd : public wire::SerialPort
{
public:
    int read(std::uint8_t *buffer, int maxBytes) override
    {
        int n = 0;
        while (n < maxBytes && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    void write(const std::uint8_t *bytes, int count) override
    {
        written.emplace_back(bytes, bytes + count);
        peer->incoming.insert(peer->incoming.end(), bytes, bytes + count);
        if (peer->onReceive)
            peer->onReceive(int(peer->incoming.size()));
    }

    CableEnd *peer = nullptr;
    std::deque<std::uint8_t> incoming;
    std::vector<Bytes> written;
    std::function<void(int)> onReceive;
};

struct Line
{
    fakes::FakeClock clock;
    CableEnd dispenserEnd, consoleEnd;
    fakes::FakeDispenserPanel dispenserPanel;
    fakes::FakeConsolePanel consolePanel;
    fakes::FakeLog dispenserLog, consoleLog;
    fakes::FakeTimer endOfFrame{clock}, authorisation{clock}, startDelay{clock}, reply{clock};
    fakes::FakeTimer poll{clock};
    dispenser::Forecourt forecourt{dispenserEnd, dispenserLog, endOfFrame};
    dispenser::DispenserCore &dispenser = forecourt.add(dispenserPanel, authorisation, startDelay);
    console::ConsoleCore console{consolePanel, consoleEnd, consoleLog, poll};

    Line()
    {
        dispenserEnd.peer = &consoleEnd;
        consoleEnd.peer = &dispenserEnd;
        dispenserEnd.onReceive = [this](int n) { forecourt.ComPort1RxChar(n); };
        consoleEnd.onReceive = [this](int n) { console.ComPort1RxChar(n); };
        endOfFrame.onTimer = [this] { forecourt.Timer1Timer(); };
        reply.onTimer = [this] { dispenser.ReplyTimerTimer(); };
        poll.onTimer = [this] { console.Timer1Timer(); };
        forecourt.setClock(clock);
        dispenser.setReplyTimer(reply);
        console.setClock(clock);
        forecourt.portOpened();
        console.portOpened();
        console.PollPeriod = kPeriod;
        console.startPolling();
    }

    // The received line of the console's block for tick n (1 is the first tick).
    std::string consoleReceived(int tick) const
    {
        return consoleLog.lines.at(std::size_t(4 * (tick - 1)));
    }
    std::string consoleSent(int tick) const
    {
        return consoleLog.lines.at(std::size_t(4 * (tick - 1) + 2));
    }
};

Fault fault(FaultKind kind, int value = 0)
{
    Fault f;
    f.kind = kind;
    f.value = value;
    f.letters = "S";
    return f; // the next S reply
}

} // namespace

class TstFaultsOnLine : public QObject
{
    Q_OBJECT

private slots:
    void whatTheConsoleSees_data();
    void whatTheConsoleSees();
    void faultedBlockShowsTheWire();
    void statisticsOfBothEnds();
    void closingDropsLateReplies();
    void resetWithRepliesInFlight_data();
    void resetWithRepliesInFlight();
};

void TstFaultsOnLine::whatTheConsoleSees_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("tick2"); // what the console received at tick 2
    QTest::addColumn<QString>("tick3"); // and at tick 3
    QTest::addColumn<int>("replies"); // S replies the console took in ticks 2 and 3
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("rejection"); // the reason of one rejected reply, or -1
    QTest::addColumn<qint64>("latencyMax"); // µs

    const QString s = "Прм: 02 30 31 53 31 30 53";
    QTest::newRow("noreply: missing, then S again")
        << int(FaultKind::NoReply) << 0 << "Прм:" << s << 1 << 1 << -1 << qint64(25000);
    QTest::newRow("badcheck: rejected") << int(FaultKind::BadCheck) << 0 << "Прм:" << s << 1 << 0
                                        << int(Rejection::CheckByte) << qint64(25000);
    QTest::newRow("address: rejected, yet shown")
        << int(FaultKind::Address) << 0 << "Прм: 02 30 32 53 31 30 50" << s << 1 << 0
        << int(Rejection::Address) << qint64(25000);
    QTest::newRow("cut: too short") << int(FaultKind::Cut) << 4 << "Прм:" << s << 1 << 0
                                    << int(Rejection::Length) << qint64(25000);
    QTest::newRow("garbage: no STX first") << int(FaultKind::Garbage) << 2 << "Прм:" << s << 1 << 0
                                           << int(Rejection::StartByte) << qint64(25000);
    QTest::newRow("delay within the period: a slower reply")
        << int(FaultKind::Delay) << 40 << s << s << 2 << 0 << -1 << qint64(65000);
    QTest::newRow("split within the tick: one frame")
        << int(FaultKind::Split) << 100 << s << s << 2 << 0 << -1 << qint64(25000);
    // Sent at 25 ms, its tail 300 ms later, after the console's tick: two frames, each spoilt,
    // the tail arriving behind the next reply.
    QTest::newRow("split across the tick: two frames")
        << int(FaultKind::Split) << 300 << "Прм:"
        << "Прм:" << 0 << 0 << int(Rejection::Length) << qint64(0);
    // Late beyond the period: nothing at its tick, then it arrives after the next reply, with
    // no silence between them at the console's end.
    QTest::newRow("delay beyond the period: missing, then joined")
        << int(FaultKind::Delay) << 320 << "Прм:"
        << "Прм:" << 0 << 1 << int(Rejection::JoinedFrames) << qint64(0);
}

void TstFaultsOnLine::whatTheConsoleSees()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(QString, tick2);
    QFETCH(QString, tick3);
    QFETCH(int, replies);
    QFETCH(int, missing);
    QFETCH(int, rejection);
    QFETCH(qint64, latencyMax);

    Line line;
    line.clock.advance(kPeriod); // tick 1: nothing to hear yet, S goes out
    line.console.stats.reset();
    line.dispenser.faults.add(fault(FaultKind(kind), value));
    line.clock.advance(kPeriod); // tick 2: the faulted reply, if any
    line.clock.advance(kPeriod); // tick 3

    QCOMPARE(QString::fromStdString(line.consoleReceived(2)), tick2);
    QCOMPARE(QString::fromStdString(line.consoleReceived(3)), tick3);
    // Whatever happened, the console asks for the status again.
    for (int tick = 2; tick <= 4 && 4 * tick <= int(line.consoleLog.lines.size()); ++tick)
        QCOMPARE(QString::fromStdString(line.consoleSent(tick)),
                 QStringLiteral("Прд: 02 30 31 53 52"));
    const wire::LetterStatistics &s = line.console.stats.forLetter('S');
    QCOMPARE(int(s.replies), replies);
    QCOMPARE(int(s.missing), missing);
    if (rejection >= 0)
        QCOMPARE(int(s.rejected[std::size_t(rejection)]), 1);
    QCOMPARE(int(s.rejectedTotal()), 2 - replies - missing);
    QCOMPARE(qint64(s.latency.max()), latencyMax);
    QCOMPARE(line.dispenser.faults.active().size(), std::size_t(0)); // the one reply is spent
}

// The dispenser's log shows what went out and which fault made it so.
void TstFaultsOnLine::faultedBlockShowsTheWire()
{
    Line line;
    Fault f = fault(FaultKind::BadCheck);
    line.dispenser.faults.add(f);
    f.kind = FaultKind::Delay;
    f.value = 40;
    line.dispenser.faults.add(f);
    line.clock.advance(kPeriod + 100);
    const std::vector<std::string> want = {
        "Прм: 02 30 31 53 52", "Режим-1 \"Idle\"", "Прд: 02 30 31 53 31 30 09",
        "Сбой: badcheck, delay 40 ms", "---------------------------------"};
    QCOMPARE(line.dispenserLog.lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        QCOMPARE(QString::fromStdString(line.dispenserLog.lines[i]),
                 QString::fromStdString(want[i]));
    // Logged when processed, sent 40 ms later.
    QCOMPARE(line.dispenserEnd.written.size(), std::size_t(1));
    line.clock.advance(kPeriod);
    QCOMPARE(line.dispenserLog.lines.size(), want.size() + 4); // the next one as usual
}

// A third of the S replies dropped by chance, every one delayed by 40 ms: the console counts
// exactly the drops as missing, and both ends time the same replies.
void TstFaultsOnLine::statisticsOfBothEnds()
{
    Line line;
    line.dispenser.faults.seed(42);
    Fault drop = fault(FaultKind::NoReply);
    drop.mode = Fault::Mode::Chance;
    drop.count = 33;
    line.dispenser.faults.add(drop);
    Fault late = fault(FaultKind::Delay, 40);
    late.mode = Fault::Mode::Every;
    line.dispenser.faults.add(late);

    const int ticks = 301;
    line.clock.advance(std::int64_t(ticks) * kPeriod + 1);
    const wire::LetterStatistics c = line.console.stats.forLetter('S');
    const wire::LetterStatistics d = line.forecourt.statistics().forLetter('S');
    std::uint64_t dropped = 0;
    for (const Fault &f : line.dispenser.faults.active())
        dropped += f.kind == FaultKind::NoReply ? f.fired : 0;

    QCOMPARE(int(c.requests), ticks);
    QCOMPARE(int(d.requests), ticks - 1); // the last one's reply is not due yet
    QCOMPARE(c.missing, dropped);
    QCOMPARE(d.missing, dropped);
    QCOMPARE(c.replies, d.replies);
    QCOMPARE(c.replies + c.missing + 1, c.requests);
    QCOMPARE(c.rejectedTotal(), std::uint64_t(0));
    QVERIFY2(dropped > 70 && dropped < 130, qPrintable(QString::number(dropped)));
    // 25 ms of silence and 40 ms of delay, on the fake clock exactly.
    for (const wire::LatencyHistogram *h : {&c.latency, &d.latency}) {
        QCOMPARE(h->count(), c.replies);
        QCOMPARE(h->min(), std::int64_t(65000));
        QCOMPARE(h->percentile(0.5), std::int64_t(65000));
        QCOMPARE(h->percentile(0.99), std::int64_t(65000));
        QCOMPARE(h->max(), std::int64_t(65000));
    }
}

void TstFaultsOnLine::closingDropsLateReplies()
{
    Line line;
    Fault late = fault(FaultKind::Delay, 100);
    line.dispenser.faults.add(late);
    line.clock.advance(kPeriod + 50); // the request is in, its reply waits
    QVERIFY(line.reply.enabled());
    line.forecourt.portClosed();
    QVERIFY(!line.reply.enabled());
    line.clock.advance(200);
    QVERIFY(line.dispenserEnd.written.empty());
}

void TstFaultsOnLine::resetWithRepliesInFlight_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::newRow("late") << int(FaultKind::Delay) << 100;
    QTest::newRow("split, the head late") << int(FaultKind::Split) << 20;
}

// The statistics reset while a reply to an earlier request is on its way: the reply still goes
// out, as it would have, but the dispenser counts it with nothing it received since.
void TstFaultsOnLine::resetWithRepliesInFlight()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    Line line;
    Fault f = fault(FaultKind(kind), value);
    f.mode = Fault::Mode::Every;
    line.dispenser.faults.add(f);
    Fault late = fault(FaultKind::Delay, 100);
    late.mode = Fault::Mode::Every;
    line.dispenser.faults.add(late);
    line.clock.advance(kPeriod + 50); // the request of tick 1 is in, its reply waits until 425 ms
    QVERIFY(line.dispenserEnd.written.empty());
    line.forecourt.resetStatistics();
    line.clock.advance(200); // at 550 ms it is out, whole
    Bytes out;
    for (const Bytes &part : line.dispenserEnd.written)
        out.insert(out.end(), part.begin(), part.end());
    QCOMPARE(fakes::toHex(out), fakes::toHex(fakes::frame("01S10")));
    wire::LetterStatistics s = line.forecourt.statistics().total();
    QCOMPARE(s.requests, std::uint64_t(0));
    QCOMPARE(s.replies, std::uint64_t(0));
    QCOMPARE(s.latency.count(), std::uint64_t(0));

    // The next request and its reply count as usual.
    line.clock.advance(kPeriod);
    s = line.forecourt.statistics().total();
    QCOMPARE(s.requests, std::uint64_t(1));
    QCOMPARE(s.replies, std::uint64_t(1));
    QCOMPARE(s.latency.max(), std::int64_t(125000));
}

QTEST_GUILESS_MAIN(TstFaultsOnLine)
#include "tst_faultsonline.moc"
