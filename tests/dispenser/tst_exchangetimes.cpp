// The time on every exchange of the log: off, each block is its lines alone, byte for byte as
// without the switch; on, a line with the local time of the exchange's first byte goes before it.
// Both cores on a fake clock, with a wall clock that follows it from a set time of day, and a port
// whose writes take wall time, so that the start of a write, its end, the first byte of a frame
// and its processing all have different times. A log that shows times and runs past midnight says
// the new date before the first time line of the new day; without times it stays as it was.

#include "console/consolecore.h"
#include "dispenser/forecourt.h"
#include "link/exchangelog.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"

#include <QtTest>

#include <string>
#include <vector>

using fakes::hex;

namespace {

constexpr std::int32_t kAtStart = ((12 * 60 + 4) * 60 + 5) * 1000; // 12:04:05.000
constexpr std::int32_t kBeforeMidnight = ((23 * 60 + 59) * 60 + 59) * 1000 + 500; // 23:59:59.500
constexpr std::int32_t kStartDay = 20804; // 2026-12-17
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
constexpr int kWriteMs = 10;

// The wall clock: the fake clock's time from a time of day on kStartDay on, plus what the port's
// writes took, going on across midnight.
class FollowingDayClock : public wire::DayClock
{
public:
    FollowingDayClock(const fakes::FakeClock &clock, std::int32_t startMs)
        : m_clock(clock)
        , m_startMs(startMs)
    {
    }
    std::int32_t millisecondsOfDay() const override
    {
        return static_cast<std::int32_t>(sinceStartDay() % kDayMs);
    }
    std::int32_t day() const override
    {
        return kStartDay + static_cast<std::int32_t>(sinceStartDay() / kDayMs);
    }
    std::int32_t spent = 0;

private:
    std::int64_t sinceStartDay() const { return m_startMs + m_clock.now + spent; }
    const fakes::FakeClock &m_clock;
    std::int64_t m_startMs;
};

// Every write takes kWriteMs of wall time.
class SlowPort : public fakes::FakePort
{
public:
    explicit SlowPort(FollowingDayClock &day)
        : m_day(day)
    {
    }
    void write(const std::uint8_t *bytes, int count) override
    {
        FakePort::write(bytes, count);
        m_day.spent += kWriteMs;
    }

private:
    FollowingDayClock &m_day;
};

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

enum class Times { Off, On, OnMidFrame };

// The console: tick 1 at 300 ms sends S with nothing received; the dispenser's reply comes at
// 410 ms; tick 2 at 600 ms (610 ms on the wall clock, after the first write's 10 ms) takes it and
// sends S again.
std::string consoleLog(Times times, std::int32_t startMs)
{
    fakes::FakeClock clock;
    FollowingDayClock day(clock, startMs);
    SlowPort port(day);
    fakes::FakeConsolePanel panel;
    fakes::FakeLog log;
    fakes::FakeTimer poll(clock);
    console::ConsoleCore core(panel, port, log, poll);
    poll.onTimer = [&core] { core.Timer1Timer(); };
    core.setClock(clock);
    core.setDayClock(day);
    core.setLogTimes(times == Times::On);
    core.portOpened();
    core.PollPeriod = 300;
    core.startPolling();
    clock.advance(300);
    clock.advance(110);
    port.receive(hex("02 30 31 53"));
    core.ComPort1RxChar(port.waiting());
    clock.advance(5);
    port.receive(hex("31 30 53"));
    core.ComPort1RxChar(port.waiting());
    clock.advance(195);
    return joined(log.lines);
}

// The dispenser: an S request whose first three bytes come at 1000 ms and the rest at 1005 ms,
// taken at the end of its frame (25 ms of silence) and answered; with a fault, badly checked.
std::string dispenserLog(Times times, bool faulted, std::int32_t startMs)
{
    fakes::FakeClock clock;
    FollowingDayClock day(clock, startMs);
    SlowPort port(day);
    fakes::FakeDispenserPanel panel;
    fakes::FakeLog log;
    fakes::FakeTimer endOfFrame(clock), authorisation(clock), startDelay(clock);
    dispenser::Forecourt forecourt(port, log, endOfFrame);
    endOfFrame.onTimer = [&forecourt] { forecourt.Timer1Timer(); };
    forecourt.setClock(clock);
    forecourt.setDayClock(day);
    forecourt.setLogTimes(times == Times::On);
    dispenser::DispenserCore &core = forecourt.add(panel, authorisation, startDelay);
    if (faulted) {
        dispenser::Fault fault;
        fault.kind = dispenser::FaultKind::BadCheck;
        core.faults.add(fault);
    }
    forecourt.portOpened();
    clock.advance(1000);
    port.receive(hex("02 30 31"));
    forecourt.ComPort1RxChar(port.waiting());
    if (times == Times::OnMidFrame)
        forecourt.setLogTimes(true);
    clock.advance(5);
    port.receive(hex("53 52"));
    forecourt.ComPort1RxChar(port.waiting());
    clock.advance(100);
    return joined(log.lines);
}

const char *const kSeparator = "---------------------------------";

} // namespace

class TstExchangeTimes : public QObject
{
    Q_OBJECT

private slots:
    void timeLine_data();
    void timeLine();
    void exchangeLog_data();
    void exchangeLog();
};

void TstExchangeTimes::timeLine_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("line");

    QTest::newRow("midnight") << 0 << "Время: 00:00:00.000";
    QTest::newRow("every field padded")
        << ((1 * 60 + 2) * 60 + 3) * 1000 + 4 << "Время: 01:02:03.004";
    QTest::newRow("last millisecond of the day") << 86399999 << "Время: 23:59:59.999";
    QTest::newRow("a leap second's overflow comes round") << 86400000 + 7 << "Время: 00:00:00.007";
}

void TstExchangeTimes::timeLine()
{
    QFETCH(int, ms);
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(wire::timeLine(ms)), line);
}

void TstExchangeTimes::exchangeLog_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("faulted");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<QString>("log");

    const QString sep = QString::fromUtf8(kSeparator);
    const QString firstConsoleBlock = "Прм:\nРежим-0\nПрд: 02 30 31 53 52\n" + sep;
    const QString secondConsoleBlock =
        "Прм: 02 30 31 53 31 30 53\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 52\n" + sep;
    const QString consoleBlocks = firstConsoleBlock + '\n' + secondConsoleBlock;
    QTest::newRow("console, off: the four lines alone")
        << "console" << int(Times::Off) << false << kAtStart << consoleBlocks;
    // Each block at the start of its tick's write (the ends are 10 ms later); the reply's first
    // byte (at 410 ms) is not the block's time.
    QTest::newRow("console, on: the write's start")
        << "console" << int(Times::On) << false << kAtStart
        << "Время: 12:04:05.300\n" + firstConsoleBlock + "\nВремя: 12:04:05.610\n"
            + secondConsoleBlock;
    QTest::newRow("console, off, past midnight: no date either")
        << "console" << int(Times::Off) << false << kBeforeMidnight << consoleBlocks;
    // The first tick at 23:59:59.800, the second at 00:00:00.110 of the next day.
    QTest::newRow("console, on, past midnight: the new date before the new day's first time")
        << "console" << int(Times::On) << false << kBeforeMidnight
        << "Время: 23:59:59.800\n" + firstConsoleBlock + "\nДата: 2026-12-18\nВремя: 00:00:00.110\n"
            + secondConsoleBlock;

    const QString answered =
        "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n" + sep;
    const QString spoilt =
        "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 09\nСбой: badcheck\n" + sep;
    QTest::newRow("dispenser, off: the four lines alone")
        << "dispenser" << int(Times::Off) << false << kAtStart << answered;
    QTest::newRow("dispenser, off, faulted: the five lines alone")
        << "dispenser" << int(Times::Off) << true << kAtStart << spoilt;
    // The first byte came at 1000 ms; the second chunk at 1005 ms, the end of the frame at
    // 1030 ms, the reply's write later still.
    QTest::newRow("dispenser, on: the request's first byte")
        << "dispenser" << int(Times::On) << false << kAtStart << "Время: 12:04:06.000\n" + answered;
    QTest::newRow("dispenser, on, faulted")
        << "dispenser" << int(Times::On) << true << kAtStart << "Время: 12:04:06.000\n" + spoilt;
    QTest::newRow("dispenser, on in the middle of the frame: still its first byte")
        << "dispenser" << int(Times::OnMidFrame) << false << kAtStart
        << "Время: 12:04:06.000\n" + answered;
    QTest::newRow("dispenser, off, past midnight: no date either")
        << "dispenser" << int(Times::Off) << false << kBeforeMidnight << answered;
    // Opened on 2026-12-17; the request's first byte at 00:00:00.500 of the next day.
    QTest::newRow("dispenser, on, past midnight: the new date")
        << "dispenser" << int(Times::On) << false << kBeforeMidnight
        << "Дата: 2026-12-18\nВремя: 00:00:00.500\n" + answered;
    QTest::newRow("dispenser, on, faulted, past midnight")
        << "dispenser" << int(Times::On) << true << kBeforeMidnight
        << "Дата: 2026-12-18\nВремя: 00:00:00.500\n" + spoilt;
}

void TstExchangeTimes::exchangeLog()
{
    QFETCH(QString, program);
    QFETCH(int, times);
    QFETCH(bool, faulted);
    QFETCH(int, startMs);
    QFETCH(QString, log);

    const std::string text = program == "console" ? consoleLog(Times(times), startMs)
                                                  : dispenserLog(Times(times), faulted, startMs);
    QCOMPARE(QString::fromStdString(text), log);
}

QTEST_APPLESS_MAIN(TstExchangeTimes)
#include "tst_exchangetimes.moc"
