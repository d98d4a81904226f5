// The console's faults on its requests and its raw frames, against our dispenser: both cores on
// one fake clock joined by a fake cable. What goes on the wire for each fault, and what the
// dispenser does with it: silent on a frame it must not take, a reply where the frame still
// arrives whole.

#include "console/consolecore.h"
#include "console/consoleforecourt.h"
#include "dispenser/forecourt.h"
#include "link/faultplan.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"

#include <QtTest>

#include <deque>
#include <functional>

using fakes::Bytes;
using wire::Rejection;

namespace {

constexpr int kPeriod = 300;

struct Write
{
    std::int64_t at; // ms on the fake clock
    Bytes bytes;
};

// One end of a null-modem cable: what it writes arrives at once at the other end, whose receive
// event then runs. Each write is kept with its time.
class CableEnd : public wire::SerialPort
{
public:
    explicit CableEnd(const fakes::FakeClock &clock)
        : m_clock(clock)
    {
    }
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
        written.push_back({m_clock.now, Bytes(bytes, bytes + count)});
        peer->incoming.insert(peer->incoming.end(), bytes, bytes + count);
        if (peer->onReceive)
            peer->onReceive(int(peer->incoming.size()));
    }

    CableEnd *peer = nullptr;
    std::deque<std::uint8_t> incoming;
    std::vector<Write> written;
    std::function<void(int)> onReceive;

private:
    const fakes::FakeClock &m_clock;
};

struct Line
{
    fakes::FakeClock clock;
    CableEnd dispenserEnd{clock}, consoleEnd{clock};
    fakes::FakeDispenserPanel dispenserPanel, secondPanel;
    fakes::FakeConsolePanel consolePanel;
    fakes::FakeLog dispenserLog, consoleLog;
    fakes::FakeTimer endOfFrame{clock}, authorisation{clock}, startDelay{clock}, reply{clock};
    fakes::FakeTimer poll{clock}, requestFaults{clock};
    fakes::FakeTimer secondAuthorisation{clock}, secondStartDelay{clock};
    dispenser::Forecourt forecourt{dispenserEnd, dispenserLog, endOfFrame};
    dispenser::DispenserCore &dispenser = forecourt.add(dispenserPanel, authorisation, startDelay);
    // As the window has it: the console's panel behind its forecourt, which passes it through
    // while it polls one dispenser.
    console::ConsoleForecourt consoleForecourt{consolePanel, consoleLog, "0000,00"};
    console::ConsoleCore console{consoleForecourt, consoleEnd, consoleLog, poll};

    // addresses: a forecourt of dispensers at 1 and 2, both polled in turn; none: the one at 1.
    explicit Line(bool forecourtOfTwo = false)
    {
        consoleForecourt.attach(console);
        if (forecourtOfTwo) {
            secondPanel.addressValue = 2;
            forecourt.add(secondPanel, secondAuthorisation, secondStartDelay);
            consoleForecourt.setAddresses({1, 2});
        }
        dispenserEnd.peer = &consoleEnd;
        consoleEnd.peer = &dispenserEnd;
        dispenserEnd.onReceive = [this](int n) { forecourt.ComPort1RxChar(n); };
        consoleEnd.onReceive = [this](int n) { console.ComPort1RxChar(n); };
        endOfFrame.onTimer = [this] { forecourt.Timer1Timer(); };
        reply.onTimer = [this] { dispenser.ReplyTimerTimer(); };
        poll.onTimer = [this] { console.Timer1Timer(); };
        requestFaults.onTimer = [this] { console.FaultTimerTimer(); };
        forecourt.setClock(clock);
        dispenser.setReplyTimer(reply);
        console.setClock(clock);
        console.setFaultTimer(requestFaults);
        forecourt.portOpened();
        console.portOpened();
        consoleForecourt.portOpened();
        console.PollPeriod = kPeriod;
        console.startPolling();
    }

    void fault(const QString &words)
    {
        std::vector<std::string> w;
        for (const QString &word : words.split(u' ', Qt::SkipEmptyParts))
            w.push_back(word.toStdString());
        wire::runFaultCommand(console.faults, w);
    }

    // What the console wrote from `from` ms on, parts as "02 30|31 53 52", times as "0|10" (ms
    // after the first part).
    std::pair<QString, QString> consoleWrites(std::int64_t from) const
    {
        QStringList parts, times;
        std::int64_t first = -1;
        for (const Write &w : consoleEnd.written) {
            if (w.at < from)
                continue;
            first = first < 0 ? w.at : first;
            parts << QString::fromStdString(fakes::toHex(w.bytes));
            times << QString::number(w.at - first);
        }
        return {parts.join(u'|'), times.join(u'|')};
    }
    int dispenserWritesFrom(std::int64_t from) const
    {
        int n = 0;
        for (const Write &w : dispenserEnd.written)
            n += w.at >= from ? 1 : 0;
        return n;
    }
    // The reasons of the frames the dispenser threw away, "CheckByte,Length", in their order of
    // kinds.
    QString dispenserRejections() const
    {
        static const char *const names[] = {"Length", "StartByte", "CheckByte", "JoinedFrames",
                                            "Address"};
        const wire::LetterStatistics total = forecourt.statistics().total();
        QStringList out;
        for (int r = 0; r < wire::kRejectionKinds; ++r) {
            for (std::uint64_t i = 0; i < total.rejected[std::size_t(r)]; ++i)
                out << QString::fromLatin1(names[r]);
        }
        return out.join(u',');
    }
    std::vector<std::string> consoleBlock(std::size_t first, std::size_t count) const
    {
        return {consoleLog.lines.begin() + std::ptrdiff_t(first),
                consoleLog.lines.begin() + std::ptrdiff_t(first + count)};
    }
};

std::vector<std::string> words(const QString &text)
{
    std::vector<std::string> w;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts))
        w.push_back(word.toStdString());
    return w;
}

QString hexOf(const Bytes &bytes)
{
    return QString::fromStdString(fakes::toHex(bytes));
}

} // namespace

class TstConsoleFaults : public QObject
{
    Q_OBJECT

private slots:
    void requestOnTheWire_data();
    void requestOnTheWire();
    void garbageBeforeTheRequest();
    void faultedBlockInTheLog();
    void lateRequestHoldsThePoll();
    void closingDropsTheRestOfARequest();
    void sameSeedSameRun();
    void refusals_data();
    void refusals();
    void dispenserKeepsItsWords_data();
    void dispenserKeepsItsWords();
    void rawFrame_data();
    void rawFrame();
    void rawFrameOnAForecourt();
    void rawFrameWords_data();
    void rawFrameWords();
};

void TstConsoleFaults::requestOnTheWire_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("parts"); // the request of tick 2 as it went out
    QTest::addColumn<QString>("times"); // ms after the first part
    QTest::addColumn<int>("replies"); // the dispenser's replies to it
    QTest::addColumn<QString>("rejected"); // what the dispenser threw away, and why

    const QString s = hexOf(fakes::frame("01S"));
    QTest::newRow("badcheck: silent") << "badcheck"
                                      << "02 30 31 53 08"
                                      << "0" << 0 << "CheckByte";
    QTest::newRow("badstx: silent") << "badstx"
                                    << "58 30 31 53 52"
                                    << "0" << 0 << "StartByte";
    QTest::newRow("address of no dispenser: silent")
        << "address 5" << hexOf(fakes::frame("05S")) << "0" << 0 << "Address";
    QTest::newRow("address 0: silent")
        << "address 0" << hexOf(fakes::frame("00S")) << "0" << 0 << "Address";
    QTest::newRow("its own address: answered") << "address 1" << s << "0" << 1 << "";
    QTest::newRow("short by the check byte: too short") << "short 1"
                                                        << "02 30 31 53"
                                                        << "0" << 0 << "Length";
    QTest::newRow("join: two frames, neither taken")
        << "join" << s + " " + s << "0" << 0 << "JoinedFrames";
    QTest::newRow("delay: answered late") << "delay 40" << s << "0" << 1 << "";
    // The dispenser ends a frame on 25 ms of silence: a shorter gap leaves the frame whole.
    QTest::newRow("split within the silence: one frame") << "split 10"
                                                         << "02 30|31 53 52"
                                                         << "0|10" << 1 << "";
    QTest::newRow("split past the silence: two pieces") << "split 60"
                                                        << "02 30|31 53 52"
                                                        << "0|60" << 0 << "Length,Length";
    QTest::newRow("delay then split") << "delay 40 every only S|split 30"
                                      << "02 30|31 53 52"
                                      << "0|30" << 0 << "Length,Length";
}

void TstConsoleFaults::requestOnTheWire()
{
    QFETCH(QString, fault);
    QFETCH(QString, parts);
    QFETCH(QString, times);
    QFETCH(int, replies);
    QFETCH(QString, rejected);

    Line line;
    line.clock.advance(kPeriod); // tick 1: S goes out whole
    line.clock.advance(kPeriod - 100); // its reply is in
    const wire::LetterStatistics before = line.forecourt.statistics().total();
    QCOMPARE(int(before.replies), 1);
    for (const QString &f : fault.split(u'|'))
        line.fault(f);
    const std::int64_t tick2 = line.clock.now + 100;
    line.clock.advance(100 + 200); // tick 2, and time for every part and a reply

    const auto [sent, at] = line.consoleWrites(tick2);
    QCOMPARE(sent, parts);
    QCOMPARE(at, times);
    QCOMPARE(line.dispenserWritesFrom(tick2), replies);
    QCOMPARE(line.dispenserRejections(), rejected);
    // The console counts the request, and its reply when one came.
    line.clock.advance(kPeriod);
    const wire::LetterStatistics c = line.console.stats.forLetter('S');
    QCOMPARE(int(c.requests), 3);
    QCOMPARE(int(c.replies), 1 + replies);
    QCOMPARE(int(c.missing), 1 - replies);
}

// Garbage is random: its bytes are checked for what they must be, not for their values.
void TstConsoleFaults::garbageBeforeTheRequest()
{
    Line line;
    line.fault("garbage 6");
    line.clock.advance(kPeriod + 100);
    QCOMPARE(line.consoleEnd.written.size(), std::size_t(1));
    const Bytes out = line.consoleEnd.written.front().bytes;
    QCOMPARE(int(out.size()), 6 + 5);
    QCOMPARE(hexOf(Bytes(out.end() - 5, out.end())), hexOf(fakes::frame("01S")));
    for (int i = 0; i < 6; ++i)
        QVERIFY2(out[std::size_t(i)] != wire::kStx, qPrintable(hexOf(out)));
    QCOMPARE(line.dispenserWritesFrom(0), 0);
    QCOMPARE(line.dispenserRejections(), QStringLiteral("StartByte"));
}

// The console's log shows what went out and which faults made it so, one line for them.
void TstConsoleFaults::faultedBlockInTheLog()
{
    Line line;
    line.fault("badcheck");
    line.fault("delay 40");
    line.clock.advance(kPeriod);
    const std::vector<std::string> want = {"Прм:", "Режим-0", "Прд: 02 30 31 53 08",
                                           "Сбой: badcheck, delay 40 ms",
                                           "---------------------------------"};
    QCOMPARE(line.consoleLog.lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        QCOMPARE(QString::fromStdString(line.consoleLog.lines[i]), QString::fromStdString(want[i]));
    QVERIFY(line.consoleEnd.written.empty()); // logged now, sent 40 ms later
    line.clock.advance(40);
    QCOMPARE(line.consoleEnd.written.size(), std::size_t(1));
    // Each fired once, and is spent.
    QCOMPARE(line.console.faults.active().size(), std::size_t(0));
    line.clock.advance(kPeriod);
    QCOMPARE(line.consoleLog.lines.size(), want.size() + 4); // the next block as usual
}

// A request later than the period still gets its whole period for the reply: the next tick
// comes a period after the request has gone, and the reply is taken, not missed.
void TstConsoleFaults::lateRequestHoldsThePoll()
{
    Line line;
    line.clock.advance(kPeriod);
    line.fault("delay 400");
    line.clock.advance(kPeriod); // tick 2 at 600: the request waits until 1000
    QVERIFY(!line.poll.enabled());
    line.clock.advance(399);
    QCOMPARE(line.consoleEnd.written.size(), std::size_t(1));
    line.clock.advance(1);
    QCOMPARE(line.consoleEnd.written.size(), std::size_t(2));
    QVERIFY(line.poll.enabled());
    QCOMPARE(line.poll.deadline(), line.clock.now + kPeriod);
    line.clock.advance(kPeriod);
    const wire::LetterStatistics c = line.console.stats.forLetter('S');
    QCOMPARE(int(c.replies), 2);
    QCOMPARE(int(c.missing), 0);
    QCOMPARE(c.latency.max(), std::int64_t(25000)); // from the request's end, not the tick
}

void TstConsoleFaults::closingDropsTheRestOfARequest()
{
    Line line;
    line.fault("split 100");
    line.clock.advance(kPeriod + 50); // the head is out, the tail waits
    QCOMPARE(line.consoleEnd.written.size(), std::size_t(1));
    QCOMPARE(hexOf(line.consoleEnd.written.front().bytes), QStringLiteral("02 30"));
    line.console.portClosed();
    QVERIFY(!line.requestFaults.enabled());
    line.clock.advance(500);
    QCOMPARE(line.consoleEnd.written.size(), std::size_t(1));
    QVERIFY(!line.poll.enabled());
}

// By chance, with a seed: the same seed spoils the same requests, and the fired count is what
// the wire shows.
void TstConsoleFaults::sameSeedSameRun()
{
    const auto run = [](const QString &seed) {
        Line line;
        line.fault("seed " + seed);
        line.fault("badcheck chance 30");
        line.clock.advance(std::int64_t(60) * kPeriod + 100); // the last request judged too
        QString spoilt;
        int spoiltCount = 0;
        for (const Write &w : line.consoleEnd.written) {
            const bool bad = wire::FrameBuffers::checkByte(w.bytes.data(), int(w.bytes.size()))
                != w.bytes.back();
            spoilt += bad ? u'x' : u'.';
            spoiltCount += bad ? 1 : 0;
        }
        const std::vector<wire::Fault> active = line.console.faults.active();
        const int fired = active.size() == 1 ? int(active.front().fired) : -1;
        const wire::LetterStatistics d = line.forecourt.statistics().total();
        return std::tuple{spoilt, spoiltCount, fired,
                          int(d.rejected[std::size_t(Rejection::CheckByte)])};
    };
    const auto [first, count, fired, rejected] = run(QStringLiteral("7"));
    const auto [again, countAgain, firedAgain, rejectedAgain] = run(QStringLiteral("7"));
    const auto [other, countOther, firedOther, rejectedOther] = run(QStringLiteral("8"));
    QCOMPARE(first.size(), 60);
    QCOMPARE(again, first);
    QVERIFY2(other != first, qPrintable(first + " " + other));
    QCOMPARE(fired, count);
    QCOMPARE(rejected, count);
    QCOMPARE(firedOther, countOther);
    QVERIFY2(count > 5 && count < 35, qPrintable(first));
}

void TstConsoleFaults::refusals_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("reason");
    const QString kinds = "delay, badcheck, split, garbage, badstx, address, short, join, seed,"
                          " off or list";
    QTest::newRow("a reply's fault") << "noreply"
                                     << "unknown fault 'noreply': " + kinds;
    QTest::newRow("a reply's cut") << "cut 3"
                                   << "unknown fault 'cut': " + kinds;
    QTest::newRow("address without one") << "address"
                                         << "address needs a value";
    QTest::newRow("address of three digits") << "address 100"
                                             << "address takes 0 to 99";
    QTest::newRow("address not a number") << "address x"
                                          << "address takes a number from 0 to"
                                             " 1000000";
    QTest::newRow("short by nothing") << "short 0"
                                      << "short takes 1 to 26";
    QTest::newRow("short past the longest frame") << "short 27"
                                                  << "short takes 1 to 26";
    QTest::newRow("split without a gap") << "split 0"
                                         << "split takes 1 to 60000";
    QTest::newRow("delay over a minute") << "delay 60001"
                                         << "delay takes 1 to 60000";
    QTest::newRow("garbage too much") << "garbage 65"
                                      << "garbage takes 1 to 64";
    QTest::newRow("join takes no value") << "join 5"
                                         << "unexpected '5'";
    QTest::newRow("no such letter") << "badstx only SX"
                                    << "only takes request letters (S, V, M, G, L, R, T, C, N, B,"
                                       " W, Z), not 'X'";
    QTest::newRow("chance 0") << "badcheck chance 0"
                              << "chance takes a number from 1 to 100";
    QTest::newRow("next without a count") << "join next"
                                          << "next needs a count";
    QTest::newRow("seed alone") << "seed"
                                << "fault seed takes one number";
    QTest::newRow("nothing") << ""
                             << "fault needs a kind, seed, off or list";
}

void TstConsoleFaults::refusals()
{
    QFETCH(QString, words);
    QFETCH(QString, reason);
    wire::FaultPlan plan(wire::requestFaultSide());
    wire::runFaultCommand(plan, ::words("badcheck every"));
    const std::vector<std::string> before = wire::runFaultCommand(plan, ::words("list"));
    try {
        wire::runFaultCommand(plan, ::words(words));
        QFAIL("taken");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromStdString(e.what()), reason);
    }
    QCOMPARE(wire::runFaultCommand(plan, ::words("list")), before); // nothing changed
}

// The dispenser's plan takes its own kinds only, and says so in its own words; a kind of the
// other side added directly is refused too.
void TstConsoleFaults::dispenserKeepsItsWords_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("reason");
    const QString kinds =
        "noreply, delay, jitter, badcheck, address, cut, split, garbage, seed, off or list";
    QTest::newRow("badstx") << "badstx"
                            << "unknown fault 'badstx': " + kinds;
    QTest::newRow("join") << "join"
                          << "unknown fault 'join': " + kinds;
    QTest::newRow("short") << "short 1"
                           << "unknown fault 'short': " + kinds;
    QTest::newRow("address takes no value") << "address 5"
                                            << "unexpected '5'";
}

void TstConsoleFaults::dispenserKeepsItsWords()
{
    QFETCH(QString, words);
    QFETCH(QString, reason);
    dispenser::FaultPlan plan;
    try {
        wire::runFaultCommand(plan, ::words(words));
        QFAIL("taken");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromStdString(e.what()), reason);
    }
    wire::Fault join;
    join.kind = wire::FaultKind::Join;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, plan.add(join));
    QVERIFY(plan.empty());
}

void TstConsoleFaults::rawFrame_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("answer"); // the received line of the tick after
    QTest::addColumn<QString>("rejected"); // what the dispenser threw away

    QTest::newRow("a status request as it is") << "02 30 31 53 52"
                                               << "Прм: " + hexOf(fakes::frame("01S10")) << "";
    // Taken, its answer would show parameter 2 on the panel.
    QTest::newRow("a parameter read")
        << hexOf(fakes::frame("01Z02")) << "Прм: " + hexOf(fakes::frame("01Z020500")) << "";
    QTest::newRow("a wrong check byte") << "02 30 31 53 00"
                                        << "Прм:"
                                        << "CheckByte";
    QTest::newRow("longer than any frame") << hexOf(Bytes(40, 0x30)) << "Прм:"
                                           << "StartByte";
}

// A raw frame goes out at the next tick in place of the request due, as it is; the tick after
// shows what came back and sends the request chosen before. The raw frame is no request of the
// statistics, and its answer is neither taken nor counted.
void TstConsoleFaults::rawFrame()
{
    QFETCH(QString, raw);
    QFETCH(QString, answer);
    QFETCH(QString, rejected);
    Line line;
    line.clock.advance(kPeriod + 100); // tick 1, its reply in
    const Bytes bytes = fakes::hex(raw.toStdString());
    line.console.sendRaw(bytes);
    QVERIFY(line.console.rawQueued());
    line.clock.advance(200); // tick 2: the raw frame
    QVERIFY(!line.console.rawQueued());
    QCOMPARE(line.consoleEnd.written.size(), std::size_t(2));
    QCOMPARE(hexOf(line.consoleEnd.written.back().bytes), hexOf(bytes));
    QCOMPARE(QString::fromStdString(line.consoleLog.lines.at(6)), "Прд: " + hexOf(bytes));
    QCOMPARE(QString::fromStdString(line.consoleLog.lines.at(7)),
             QStringLiteral("---------------------------------"));
    line.clock.advance(kPeriod); // tick 3: its answer shown, the status asked again
    QCOMPARE(QString::fromStdString(line.consoleLog.lines.at(8)), answer);
    QCOMPARE(QString::fromStdString(line.consoleLog.lines.at(10)),
             "Прд: " + hexOf(fakes::frame("01S")));
    QCOMPARE(line.dispenserRejections(), rejected);
    QCOMPARE(line.consolePanel.parameter, 1); // nothing taken from the answer
    line.clock.advance(kPeriod); // tick 4: the reply to tick 3's request
    const wire::LetterStatistics c = line.console.stats.total();
    QCOMPARE(int(c.requests), 3); // ticks 1, 3 and 4
    QCOMPARE(int(c.replies), 2);
    QCOMPARE(int(c.missing), 0);
    QCOMPARE(int(c.rejectedTotal()), 0);
    QCOMPARE(int(c.foreign), 0);
}

// On a forecourt the raw frame takes the turn of the dispenser due, which is polled at the tick
// after: the rotation goes on as if the raw exchange had not been, and no dispenser misses a reply.
void TstConsoleFaults::rawFrameOnAForecourt()
{
    Line line(true);
    line.clock.advance(2 * kPeriod + 100); // ticks 1 and 2: 1, then 2
    line.console.sendRaw(fakes::hex("02 30 31 53 00"));
    line.clock.advance(5 * kPeriod); // ticks 3 to 7
    QStringList sent;
    for (const Write &w : line.consoleEnd.written)
        sent << hexOf(w.bytes);
    const QString one = hexOf(fakes::frame("01S")), two = hexOf(fakes::frame("02S"));
    QCOMPARE(sent, (QStringList{one, two, "02 30 31 53 00", one, two, one, two}));
    const auto stations = line.consoleForecourt.stations();
    QCOMPARE(int(stations.size()), 2);
    for (const console::ConsoleForecourt::Station &station : stations) {
        const wire::LetterStatistics s = station.stats.total();
        QCOMPARE(int(s.requests), 3);
        QCOMPARE(int(s.missing), 0);
        QCOMPARE(int(s.replies), station.address == 1 ? 3 : 2); // 2's last reply: at tick 8
    }
}

void TstConsoleFaults::rawFrameWords_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("bytes"); // or the reason it is refused
    QTest::newRow("in words") << "02 30 31 53 52"
                              << "02 30 31 53 52";
    QTest::newRow("run together") << "0230315352"
                                  << "02 30 31 53 52";
    QTest::newRow("both, lower case") << "0230 31 53fa"
                                      << "02 30 31 53 FA";
    QTest::newRow("nothing") << ""
                             << "send needs the frame's bytes in hex: send 02 30 31 53 52";
    QTest::newRow("an odd digit") << "02 3"
                                  << "'3' has an odd digit: bytes are pairs of hex digits";
    QTest::newRow("no hex") << "02 3g"
                            << "'3g' is no hex: bytes are pairs of 0-9, A-F";
    QTest::newRow("too long") << QString("00").repeated(257) << "a frame of at most 256 bytes";
    QTest::newRow("the longest") << QString("00").repeated(256) << hexOf(Bytes(256, 0x00));
}

void TstConsoleFaults::rawFrameWords()
{
    QFETCH(QString, words);
    QFETCH(QString, bytes);
    QString got;
    try {
        got = hexOf(wire::bytesFromHex(::words(words)));
    } catch (const std::invalid_argument &e) {
        got = QString::fromStdString(e.what());
    }
    QCOMPARE(got, bytes);
}

QTEST_GUILESS_MAIN(TstConsoleFaults)
#include "tst_consolefaults.moc"
