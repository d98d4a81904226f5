// The console polling a forecourt: the turn of each address, one request per tick, each
// dispenser's own poll cycle, the operator's command waiting for its dispenser's turn, the back-off
// of a silent dispenser and its return, removal, and the one-dispenser console left as it was.

#include "console/consolecore.h"
#include "console/consoleforecourt.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"
#include "link/addresslist.h"
#include "link/numbertext.h"
#include "link/protocol.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using fakes::Bytes;
using fakes::frame;
using fakes::toHex;

namespace {

constexpr int kPollPeriod = 50;
const std::string kStart = "0000,00";

// A console on a forecourt, its port opened and polling.
struct Rig
{
    fakes::FakeClock clock;
    fakes::FakePort port;
    fakes::FakeLog log;
    fakes::FakeConsolePanel panel;
    fakes::FakeTimer timer1{clock};
    console::ConsoleForecourt forecourt{panel, log, kStart};
    console::ConsoleCore core{forecourt, port, log, timer1};

    // Dispensers on the line: each answers a status request with its state (nozzle 1), unless
    // it is silent.
    std::map<int, int> states;
    std::set<int> silent;
    // A dispenser that answers with another address in its frames: by address, the one it gives.
    std::map<int, int> answersAs;

    explicit Rig(const std::vector<int> &addresses, int misses = 3, int every = 8)
    {
        timer1.onTimer = [this] { core.Timer1Timer(); };
        forecourt.attach(core);
        forecourt.setAddresses(addresses);
        forecourt.setBackOff(misses, every);
        for (const int a : addresses)
            states[a] = 1;
        core.portOpened();
        forecourt.portOpened();
        core.PollPeriod = kPollPeriod;
        core.startPolling();
    }

    static int addressOf(const Bytes &request)
    {
        return (request.at(1) - '0') * 10 + (request.at(2) - '0');
    }
    // The dispensers answer the last request (if any), then the period runs out. Returns the
    // address polled at that tick, 0 when nothing was sent.
    int tick()
    {
        if (!port.written.empty()) {
            const Bytes &request = port.written.back();
            const int a = addressOf(request);
            if (request.at(3) == 'S' && !silent.count(a) && states.count(a)) {
                const int as = answersAs.count(a) ? answersAs[a] : a;
                port.receive(frame(wire::addressText(as) + "S" + std::to_string(states[a]) + "1"));
                core.ComPort1RxChar(port.waiting());
            }
        }
        const std::size_t before = port.written.size();
        clock.advance(kPollPeriod);
        if (port.written.size() != before + 1)
            return 0;
        return addressOf(port.written.back());
    }
    // "1 2 3 1 2 3": the addresses polled at n ticks.
    std::string ticks(int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += (out.empty() ? "" : " ") + std::to_string(tick());
        return out;
    }
    // The lines of the log that are no exchange block.
    std::vector<std::string> notes() const
    {
        std::vector<std::string> out;
        for (const std::string &l : log.lines) {
            if (l.rfind("Колонка", 0) == 0)
                out.push_back(l);
        }
        return out;
    }
};

std::string repeat(const std::string &round, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (out.empty() ? "" : " ") + round;
    return out;
}

} // namespace

class TstConsoleForecourt : public QObject
{
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void commandWaitsForItsTurn_data();
    void commandWaitsForItsTurn();
    void eachDispenserItsOwnCycle();
    void comesBackWithOneLine_data();
    void comesBackWithOneLine();
    void removedNeverPolledAgain_data();
    void removedNeverPolledAgain();
    void addToOnePolling();
    void backOffIsBounded();
    void silentSpreadOverRounds_data();
    void silentSpreadOverRounds();
    void foreignReplyIsNoSilence();
    void lostCommandNamesItsDispenser();
    void statisticsPerAddress_data();
    void statisticsPerAddress();
    void scan();
    void oneDispenserAsBefore_data();
    void oneDispenserAsBefore();
};

void TstConsoleForecourt::order_data()
{
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QString>("silent");
    QTest::addColumn<int>("misses");
    QTest::addColumn<int>("every");
    QTest::addColumn<QString>("polled");

    QTest::newRow("1-3 in turn") << "1-3"
                                 << "" << 3 << 8 << QString::fromStdString(repeat("1 2 3", 4));
    QTest::newRow("gaps, 13 last") << "1,5,13"
                                   << "" << 3 << 8 << QString::fromStdString(repeat("1 5 13", 3));
    QTest::newRow("one address, silent: every tick")
        << "7"
        << "7" << 3 << 8 << QString::fromStdString(repeat("7", 12));
    // 2 misses its third reply in round 3, sits out 7 rounds, and is polled in the 8th.
    QTest::newRow("2 silent backs off")
        << "1-3"
        << "2" << 3 << 8
        << QString::fromStdString(repeat("1 2 3", 3) + " " + repeat("1 3", 7) + " 1 2 3 "
                                  + repeat("1 3", 7) + " 1 2 3");
    QTest::newRow("settings: after 1 miss, every 2nd round")
        << "1-3"
        << "3" << 1 << 2 << "1 2 3 1 2 1 2 3 1 2 1 2 3";
    QTest::newRow("all silent: still a request at every tick")
        << "1-2"
        << "1-2" << 1 << 8 << "1 2 1 2 1 2 1 2";
    QTest::newRow("all silent, polled every 1000th round: still a request at every tick")
        << "1-13"
        << "1-13" << 1 << 1000
        << QString::fromStdString(repeat("1 2 3 4 5 6 7 8 9 10 11 12 13", 3));
}

void TstConsoleForecourt::order()
{
    QFETCH(QString, addresses);
    QFETCH(QString, silent);
    QFETCH(int, misses);
    QFETCH(int, every);
    QFETCH(QString, polled);

    Rig rig(wire::parseAddressList(addresses.toStdString()), misses, every);
    if (!silent.isEmpty()) {
        for (const int a : wire::parseAddressList(silent.toStdString()))
            rig.silent.insert(a);
    }
    const int n = static_cast<int>(polled.split(' ').size());
    // One request per tick: tick() says 0 for a tick that sent none, or more than one.
    QCOMPARE(QString::fromStdString(rig.ticks(n)), polled);
    QCOMPARE(rig.port.written.size(), std::size_t(n));
}

// The back-off's two numbers stay within 1..1000 whatever is asked: a dispenser waits at most a
// thousand rounds for its next poll.
void TstConsoleForecourt::backOffIsBounded()
{
    Rig rig({1, 2});
    rig.forecourt.setBackOff(1, 2147483647);
    QCOMPARE(rig.forecourt.missesToBackOff(), 1);
    QCOMPARE(rig.forecourt.backOffEvery(), 1000);
    rig.forecourt.setBackOff(2147483647, 0);
    QCOMPARE(rig.forecourt.missesToBackOff(), 1000);
    QCOMPARE(rig.forecourt.backOffEvery(), 1);
    rig.forecourt.setBackOff(-5, -2147483647 - 1);
    QCOMPARE(rig.forecourt.missesToBackOff(), 1);
    QCOMPARE(rig.forecourt.backOffEvery(), 1);
}

void TstConsoleForecourt::silentSpreadOverRounds_data()
{
    QTest::addColumn<int>("live"); // the one dispenser of 1-13 that answers
    QTest::addColumn<int>("every");

    for (const int every : {2, 8, 16}) {
        for (const int live : {1, 7, 13})
            QTest::addRow("%d answers, every %d", live, every) << live << every;
    }
}

// Twelve dispensers fall silent together, one goes on answering. Each silent one is polled every
// EVERY-th round, but not all in the same round: a round polls at most ceil(12 / EVERY) of them,
// so the one that answers waits for at most twice that many between two of its polls.
void TstConsoleForecourt::silentSpreadOverRounds()
{
    QFETCH(int, live);
    QFETCH(int, every);

    Rig rig(wire::parseAddressList("1-13"), 3, every);
    for (int a = 1; a <= 13; ++a) {
        if (a != live)
            rig.silent.insert(a);
    }
    rig.ticks(3 * 13 + 1); // three missing replies each: all twelve have backed off
    const auto stations = rig.forecourt.stations();
    QCOMPARE(
        std::count_if(stations.begin(), stations.end(), [](const auto &s) { return s.silent(); }),
        12);

    // Polled in address order: a round starts where the address does not go up.
    std::vector<std::vector<int>> rounds;
    int last = 99;
    for (int i = 0; i < 40 * every; ++i) {
        const int a = rig.tick();
        QVERIFY(a != 0);
        if (a <= last)
            rounds.emplace_back();
        rounds.back().push_back(a);
        last = a;
    }
    rounds.erase(rounds.begin()); // may have begun before
    rounds.pop_back(); // may go on
    const int most = (12 + every - 1) / every;
    std::map<int, std::vector<int>> roundsOf; // the rounds each address was polled in
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        QCOMPARE(std::count(rounds[r].begin(), rounds[r].end(), live), 1);
        QVERIFY2(
            int(rounds[r].size()) - 1 <= most,
            qPrintable(
                QStringLiteral("round %1 polls %2 silent ones").arg(r).arg(rounds[r].size() - 1)));
        for (const int a : rounds[r])
            roundsOf[a].push_back(int(r));
    }
    // Each silent one still every EVERY-th round, neither more often nor less.
    for (int a = 1; a <= 13; ++a) {
        if (a == live)
            continue;
        const std::vector<int> &in = roundsOf[a];
        QVERIFY2(in.size() >= 2, qPrintable(QString::number(a)));
        for (std::size_t k = 1; k < in.size(); ++k)
            QCOMPARE(in[k] - in[k - 1], every);
    }
    // Between two polls of the one answering: no more than twice a round's silent ones.
    std::vector<int> flat;
    for (const auto &round : rounds)
        flat.insert(flat.end(), round.begin(), round.end());
    int longest = 0;
    int previous = -1;
    for (int i = 0; i < int(flat.size()); ++i) {
        if (flat[std::size_t(i)] != live)
            continue;
        if (previous >= 0)
            longest = std::max(longest, i - previous);
        previous = i;
    }
    QVERIFY2(longest <= 1 + 2 * most, qPrintable(QString::number(longest)));
}

// Dispenser 5 answers, but with address 07 in its frames: the log says so once, not that 5 is
// silent, and 5 keeps its turn; the statistics count the frames as rejected for their address.
void TstConsoleForecourt::foreignReplyIsNoSilence()
{
    Rig rig({1, 5});
    rig.answersAs[5] = 7;
    QCOMPARE(QString::fromStdString(rig.ticks(12)), QString::fromStdString(repeat("1 5", 6)));
    QCOMPARE(rig.notes(), std::vector<std::string>{"Колонка 05: ответ с адресом 07"});
    QVERIFY(!rig.forecourt.stations().at(1).silent());
    const wire::LinkStatistics stats = rig.forecourt.statistics();
    QCOMPARE(stats.parts.at(1).first, std::string("05"));
    QCOMPARE(stats.parts.at(1).second.rejected[std::size_t(wire::Rejection::Address)],
             std::uint64_t(5)); // the sixth still on its way
    QCOMPARE(stats.parts.at(1).second.missing, std::uint64_t(0));
    // Its own address again, then another's: one line more.
    rig.answersAs.clear();
    rig.ticks(4);
    rig.answersAs[5] = 12;
    rig.ticks(6);
    QCOMPARE(rig.notes(),
             (std::vector<std::string>{"Колонка 05: ответ с адресом 07",
                                       "Колонка 05: ответ с адресом 12"}));
}

// The operator's preset for 3, on the panel, when 3's reply goes missing: the loss names 3.
void TstConsoleForecourt::lostCommandNamesItsDispenser()
{
    Rig rig({1, 2, 3});
    rig.states = {{1, 2}, {2, 2}, {3, 2}};
    rig.ticks(3); // 3 polled last
    rig.forecourt.select(3);
    QVERIFY(rig.core.Button5Click(true).empty());
    rig.silent = {3};
    QCOMPARE(rig.tick(), 1);
    QCOMPARE(rig.panel.lost.size(), std::size_t(1));
    QCOMPARE(rig.panel.lost[0].address, 3);
    QCOMPARE(rig.panel.lost[0].command, wire::CmdPresetVolume);
    QCOMPARE(rig.panel.lost[0].button, std::string("Пуск"));
    // 3 is asked for its status at its turn.
    QCOMPARE(rig.tick(), 2);
    QCOMPARE(rig.tick(), 3);
    QCOMPARE(QString::fromStdString(toHex(rig.port.written.back())),
             QString::fromStdString(toHex(frame("03S"))));
}

void TstConsoleForecourt::commandWaitsForItsTurn_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("after"); // ticks before the operator presses "Пуск"
    QTest::addColumn<QStringList>("requests"); // from then on

    // After tick 3 (3 polled): 1 and 2 come first, each with its status request.
    QTest::newRow("for 3, just polled")
        << 3 << 3 << QStringList{"01S", "02S", "03V1;000900;0250", "01S"};
    QTest::newRow("for 1, next in turn") << 1 << 3 << QStringList{"01V1;000900;0250", "02S", "03S"};
    QTest::newRow("for 2 after its poll")
        << 2 << 5 << QStringList{"03S", "01S", "02V1;000900;0250", "03S"};
}

void TstConsoleForecourt::commandWaitsForItsTurn()
{
    QFETCH(int, selected);
    QFETCH(int, after);
    QFETCH(QStringList, requests);

    Rig rig({1, 2, 3});
    rig.states = {{1, 2}, {2, 2}, {3, 2}}; // all calling: "Пуск" is possible everywhere
    rig.ticks(after);
    rig.forecourt.select(selected);
    QVERIFY(rig.core.Button5Click(true).empty());
    for (const QString &want : requests) {
        rig.tick();
        QCOMPARE(QString::fromStdString(toHex(rig.port.written.back())),
                 QString::fromStdString(toHex(frame(want.toStdString()))));
    }
}

// Dispenser 1 fuels, 2 is idle: 1 goes L, R, L, ... on its own turns and 2 keeps S, though their
// requests interleave; the panel shows the selected one's figures only.
void TstConsoleForecourt::eachDispenserItsOwnCycle()
{
    Rig rig({1, 2});
    rig.forecourt.select(2);
    rig.panel.volumes.clear(); // what selecting it showed
    rig.panel.amounts.clear();
    // Each reply answers the request sent at the tick before it.
    const std::vector<std::pair<const char *, const char *>> script{
        // reply arriving, request sent at the tick
        {nullptr, "01S"},         {"01S61", "02S"},         {"02S21", "01L"},
        {"01L1a6;000040", "02S"}, {"02S21", "01R"},         {"01R1a6;000100", "02S"},
        {"02S21", "01L"},         {"01L1a6;000080", "02S"}, {"02S21", "01R"},
    };
    for (const auto &[reply, request] : script) {
        if (reply) {
            rig.port.receive(frame(reply));
            rig.core.ComPort1RxChar(rig.port.waiting());
        }
        rig.clock.advance(kPollPeriod);
        QCOMPARE(QString::fromStdString(toHex(rig.port.written.back())),
                 QString::fromStdString(toHex(frame(request))));
    }
    const auto stations = rig.forecourt.stations();
    QCOMPARE(stations.at(0).state.PumpState, 6);
    QCOMPARE(stations.at(0).volume, wire::formatHundredths(80, ","));
    QCOMPARE(stations.at(0).amount, wire::formatHundredths(100, ","));
    QCOMPARE(stations.at(1).state.PumpState, 2);
    // The panel showed none of 1's figures, and shows 2 calling.
    QVERIFY(rig.panel.volumes.empty());
    QVERIFY(rig.panel.amounts.empty());
    QCOMPARE(rig.panel.calling, std::optional<bool>(true));
    QCOMPARE(rig.core.PumpState, 2);
    // Selecting 1 shows its figures and its state.
    rig.forecourt.select(1);
    QCOMPARE(rig.panel.volumes.back(), wire::formatHundredths(80, ","));
    QCOMPARE(rig.panel.calling, std::optional<bool>(false));
    QCOMPARE(rig.core.PumpState, 6);
}

void TstConsoleForecourt::comesBackWithOneLine_data()
{
    QTest::addColumn<int>("silentTicks"); // dispenser 2 of 1-3 answers no request of these ticks
    QTest::addColumn<int>("comesBackAt"); // the tick that takes its first reply again
    QTest::addColumn<int>("satOut"); // rounds it sat out, as the line says

    // Backed off at tick 9 (its third miss), passed over in rounds 4 to 10, polled at tick 25.
    QTest::newRow("answers at its first poll after backing off") << 24 << 26 << 7;
    // Silent at tick 25 too: passed over in rounds 12 to 18 as well, polled at tick 42.
    QTest::newRow("answers at its second") << 25 << 43 << 14;
}

void TstConsoleForecourt::comesBackWithOneLine()
{
    QFETCH(int, silentTicks);
    QFETCH(int, comesBackAt);
    QFETCH(int, satOut);

    Rig rig({1, 2, 3});
    rig.silent = {2};
    rig.ticks(silentTicks);
    QCOMPARE(rig.notes(),
             std::vector<std::string>{"Колонка 02 не отвечает 3 раз подряд: опрос раз в 8 кругов"});
    QVERIFY(rig.forecourt.stations().at(1).silent());
    // Its answer to a request of the last silent tick would come at the next one.
    rig.tick();
    rig.silent.clear();
    rig.ticks(comesBackAt - silentTicks - 2);
    QCOMPARE(rig.notes().size(), std::size_t(1));
    QVERIFY(rig.forecourt.stations().at(1).silent());
    rig.tick(); // takes its reply
    QCOMPARE(rig.notes().size(), std::size_t(2));
    QCOMPARE(rig.notes().back(),
             "Колонка 02 снова отвечает, пропущено кругов: " + std::to_string(satOut));
    QVERIFY(!rig.forecourt.stations().at(1).silent());
    // Back in the rhythm of the others.
    QCOMPARE(QString::fromStdString(rig.ticks(6)), QStringLiteral("1 2 3 1 2 3"));
}

void TstConsoleForecourt::removedNeverPolledAgain_data()
{
    QTest::addColumn<int>("after"); // ticks before removing 2
    QTest::addColumn<bool>("selected"); // 2 on the panel
    QTest::addColumn<QString>("polled");

    QTest::newRow("its reply on the way") << 2 << false << "3 1 3 1 3 1";
    QTest::newRow("its turn next") << 4 << false << "3 1 3 1 3 1";
    QTest::newRow("on the panel") << 2 << true << "3 1 3 1 3 1";
}

void TstConsoleForecourt::removedNeverPolledAgain()
{
    QFETCH(int, after);
    QFETCH(bool, selected);
    QFETCH(QString, polled);

    Rig rig({1, 2, 3});
    if (selected)
        rig.forecourt.select(2);
    rig.ticks(after);
    QVERIFY(rig.forecourt.refuseRemoving(2).empty());
    rig.forecourt.remove(2);
    QCOMPARE(rig.forecourt.addresses(), (std::vector<int>{1, 3}));
    if (selected)
        QCOMPARE(rig.forecourt.selected(), 3);
    // A late reply of 2 changes nothing for the others.
    rig.states.erase(2);
    rig.port.receive(frame("02S21"));
    rig.core.ComPort1RxChar(rig.port.waiting());
    QCOMPARE(QString::fromStdString(rig.ticks(6)), polled);
    // The last one stays.
    rig.forecourt.remove(1);
    QVERIFY(!rig.forecourt.refuseRemoving(3).empty());
    rig.forecourt.remove(3);
    QCOMPARE(rig.forecourt.addresses(), std::vector<int>{3});
}

// A dispenser added to a console polling one: the one polled keeps its state and the reply on its
// way, and the two take turns from the next tick.
void TstConsoleForecourt::addToOnePolling()
{
    Rig rig({});
    rig.panel.addressValue = 5;
    rig.states = {{5, 2}, {2, 1}};
    QCOMPARE(QString::fromStdString(rig.ticks(2)), QStringLiteral("5 5"));
    QCOMPARE(rig.core.PumpState, 2);
    QVERIFY(rig.forecourt.refuseAdding(5) != "");
    rig.forecourt.add(2);
    QCOMPARE(rig.forecourt.addresses(), (std::vector<int>{2, 5}));
    QCOMPARE(QString::fromStdString(rig.ticks(4)), QStringLiteral("2 5 2 5"));
    const auto stations = rig.forecourt.stations();
    QCOMPARE(stations.at(0).state.PumpState, 1);
    QCOMPARE(stations.at(1).state.PumpState, 2);
    QCOMPARE(stations.at(1).stats.total().requests, std::uint64_t(4));
    QCOMPARE(stations.at(1).stats.total().replies, std::uint64_t(3));
}

void TstConsoleForecourt::statisticsPerAddress_data()
{
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<int>("ticks");
    // Per dispenser "address requests/replies/missing", dispenser 2 silent; none on a forecourt
    // of one, whose only row would repeat the total.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("total"); // requests/replies/missing

    // The last request still waits for its tick: neither answered nor missing yet.
    QTest::newRow("one") << "1" << 4 << QStringList{} << "4/3/0";
    QTest::newRow("two") << "1-2" << 6 << QStringList{"01 3/3/0", "02 3/0/2"} << "6/3/2";
    QTest::newRow("three") << "1-3" << 9 << QStringList{"01 3/3/0", "02 3/0/3", "03 3/2/0"}
                           << "9/5/3";
}

// Each request and its reply (or its absence) count for the dispenser polled; the line's total
// is their sum.
void TstConsoleForecourt::statisticsPerAddress()
{
    QFETCH(QString, addresses);
    QFETCH(int, ticks);
    QFETCH(QStringList, rows);
    QFETCH(QString, total);

    // Never backed off here: every dispenser is polled at its turn.
    Rig rig(wire::parseAddressList(addresses.toStdString()), 100, 8);
    rig.silent = {2};
    rig.ticks(ticks);
    const wire::LinkStatistics stats = rig.forecourt.statistics();
    const auto counts = [](const wire::LetterStatistics &s) {
        return QStringLiteral("%1/%2/%3").arg(s.requests).arg(s.replies).arg(s.missing);
    };
    QStringList got;
    for (const auto &[address, part] : stats.parts)
        got << QString::fromStdString(address) + u' ' + counts(part);
    QCOMPARE(got, rows);
    QCOMPARE(counts(stats.total()), total);
    // Reset clears every dispenser's, the one whose state is in the core too.
    rig.forecourt.resetStatistics();
    QCOMPARE(rig.forecourt.statistics().total().requests, std::uint64_t(0));
    rig.ticks(1);
    const wire::LinkStatistics after = rig.forecourt.statistics();
    QCOMPARE(after.total().requests, std::uint64_t(1));
    QCOMPARE(after.parts.size(), std::size_t(rows.size()));
}

// A scan asks each address once between two turns of the forecourt, then polling goes on where
// it was; what it finds shows on no panel and counts for no dispenser polled.
void TstConsoleForecourt::scan()
{
    Rig rig({1, 2, 3}, 1, 8); // backed off at its first miss: the scan must not count as one
    rig.states[7] = 2; // a dispenser on the line, not polled, calling
    int done = 0;
    rig.forecourt.onScanDone = [&done] { ++done; };
    QCOMPARE(QString::fromStdString(rig.ticks(2)), QStringLiteral("1 2"));
    // 3, polled, is asked too, and is silent for the scan: that is no miss of its own.
    rig.forecourt.startScan({3, 6, 7, 8});
    QVERIFY(rig.forecourt.scanning());
    rig.silent = {3};
    QCOMPARE(QString::fromStdString(rig.ticks(2)), QStringLiteral("3 6"));
    rig.silent.clear();
    QCOMPARE(QString::fromStdString(rig.ticks(3)), QStringLiteral("7 8 3"));
    QVERIFY(!rig.forecourt.scanning());
    QCOMPARE(done, 1);
    QCOMPARE(rig.forecourt.scanFound(), (std::vector<console::ConsoleForecourt::Found>{{7, 2}}));
    QCOMPARE(QString::fromStdString(rig.ticks(4)), QStringLiteral("1 2 3 1"));
    QVERIFY(rig.notes().empty());
    QCOMPARE(rig.panel.calling, std::optional<bool>(false));
    QCOMPARE(rig.forecourt.addresses(), (std::vector<int>{1, 2, 3}));
    const wire::LinkStatistics stats = rig.forecourt.statistics();
    QCOMPARE(stats.total().requests, std::uint64_t(11));
    std::uint64_t polled = 0;
    for (const auto &[address, part] : stats.parts)
        polled += part.requests;
    QCOMPARE(polled, std::uint64_t(7)); // the four of the scan are the line's only
    QCOMPARE(done, 1);
}

void TstConsoleForecourt::oneDispenserAsBefore_data()
{
    QTest::addColumn<bool>("withList"); // --addresses with the panel's one address

    QTest::newRow("no list") << false;
    QTest::newRow("list of one") << true;
}

// The same fuelling and the same operator's commands, with and without the forecourt in between:
// the same bytes at the same ticks and the same log.
void TstConsoleForecourt::oneDispenserAsBefore()
{
    QFETCH(bool, withList);

    const std::vector<const char *> replies{nullptr, "01S10", "01S21", "01S21", "01S41", nullptr,
                                            "01S61", "01L1a6;000040", "01R1a6;000100", "hex:02 30",
                                            "01L1a8;000100", "01R1a9;000250",
                                            "01T1a9;000250;000100;0250", "01S10",
                                            // Alone and silent: polled at every tick all the same.
                                            nullptr, nullptr, nullptr, nullptr, "01S10"};
    struct Console
    {
        fakes::FakeClock clock;
        fakes::FakePort port;
        fakes::FakeLog log;
        fakes::FakeConsolePanel panel;
        fakes::FakeTimer timer1{clock};
    };
    const auto run = [&replies](Console &c, console::ConsoleCore &core) {
        c.timer1.onTimer = [&core] { core.Timer1Timer(); };
        core.portOpened();
        core.PollPeriod = kPollPeriod;
        core.startPolling();
        for (std::size_t i = 0; i < replies.size(); ++i) {
            if (const char *r = replies[i]) {
                const std::string text(r);
                c.port.receive(text.rfind("hex:", 0) == 0 ? fakes::hex(text.substr(4))
                                                          : frame(text));
                core.ComPort1RxChar(c.port.waiting());
            }
            if (i == 3)
                core.Button5Click(true);
            c.clock.advance(kPollPeriod);
        }
    };
    Console plain;
    console::ConsoleCore plainCore{plain.panel, plain.port, plain.log, plain.timer1};
    run(plain, plainCore);

    Console through;
    console::ConsoleForecourt forecourt{through.panel, through.log, kStart};
    console::ConsoleCore core{forecourt, through.port, through.log, through.timer1};
    forecourt.attach(core);
    if (withList)
        forecourt.setAddresses({1});
    forecourt.portOpened();
    run(through, core);

    QVERIFY(plain.port.written.size() >= replies.size() - 1);
    QCOMPARE(through.port.written, plain.port.written);
    QCOMPARE(through.log.lines, plain.log.lines);
    QCOMPARE(through.panel.volumes, plain.panel.volumes);
    QCOMPARE(through.panel.amounts, plain.panel.amounts);
    QCOMPARE(through.panel.price, plain.panel.price);
    const wire::LinkStatistics counted = forecourt.statistics();
    QCOMPARE(counted.total().requests, plainCore.stats.total().requests);
    QCOMPARE(counted.total().replies, plainCore.stats.total().replies);
    QCOMPARE(counted.total().missing, plainCore.stats.total().missing);
    QVERIFY(counted.parts.empty());
}

QTEST_GUILESS_MAIN(TstConsoleForecourt)
#include "tst_consoleforecourt.moc"
