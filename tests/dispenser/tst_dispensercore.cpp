// The dispenser's request processor, driven through its receive and timer events with a fake
// port, a fake clock and a fake front panel: the command table, presets, parameters, the
// simulated fuelling, the nozzle button, the authorisation and start-delay timers, the failure
// paths and frame assembly on the dispenser's side of the line.

#include "dispenser/forecourt.h"
#include "link/error.h"
#include "link/exchangelog.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"
#include "tests/common/qtbytes.h"

#include <QtTest>

#include <array>
#include <string>
#include <utility>
#include <vector>

// Failure messages show the texts and bytes that differ.
namespace QTest {
// QCOMPARE calls this when two log blocks differ, so each logged line stands on a row of its own
// under the failure message. An empty list prints as an empty text.
template<>
inline char *toString(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines)
        all += "\n    " + line;
    // QtTest frees the text with delete[], so it must come from qstrdup; returning all.c_str()
    // would hand out memory that dies with this function.
    return qstrdup(all.c_str());
}
} // namespace QTest

using fakes::Bytes;
using fakes::bytesOf;
using fakes::frame;
using fakes::hex;
using fakes::qbytes;
using fakes::toHex;

namespace {

using FakePanel = fakes::FakeDispenserPanel;

// One dispenser on a fake line, its three timers on one fake clock, port opened.
struct Rig
{
    // The order of the members is the order of construction: the clock must exist before the
    // timers that take it, and port, log and timer1 before the line. Destruction runs the other
    // way, so the line goes before the fakes it was given.
    fakes::FakeClock clock;
    fakes::FakePort port;
    fakes::FakeLog log;
    FakePanel panel;
    fakes::FakeTimer timer1{clock};
    fakes::FakeTimer timer2{clock};
    fakes::FakeTimer timer3{clock};
    dispenser::Forecourt line{port, log, timer1};
    // This initialiser registers the dispenser with the line, so panel, timer2 and timer3 have to
    // be declared above it.
    dispenser::DispenserCore &core = line.add(panel, timer2, timer3);

    Rig()
    {
        // The expiry handlers are wired by hand: timer1 belongs to the whole line and ends a
        // frame, while timer2 and timer3 belong to this one dispenser. The lambdas hold this, so a
        // copied or moved Rig would still drive the old object.
        timer1.onTimer = [this] { line.Timer1Timer(); };
        timer2.onTimer = [this] { core.Timer2Timer(); };
        timer3.onTimer = [this] { core.Timer3Timer(); };
        line.portOpened();
    }

    // Bytes arrive in one receive event.
    void arrive(const Bytes &bytes)
    {
        // The bytes must be waiting in the port before the event is raised, because the handler is
        // told how many there are and then reads them.
        port.receive(bytes);
        line.ComPort1RxChar(port.waiting());
    }
    // A request arrives in one chunk and the line stays silent until the end-of-frame timer.
    void request(const Bytes &bytes)
    {
        arrive(bytes);
        // Processing happens inside this call, when timer1 expires. The clock is therefore that
        // much later when request() returns, and tests that need a request processed at an exact
        // moment subtract the same constant beforehand.
        clock.advance(wire::kEndOfFrameSilenceMs);
    }
    void request(const std::string &body) { request(frame(body)); }

    std::string lastWritten() const
    {
        // With nothing written this gives an empty text, so a missing reply fails the comparison
        // instead of reading the back of an empty vector.
        return port.written.empty() ? "" : toHex(port.written.back());
    }
};

// Values the command table's rows start from: a fuelling in progress at 2,50 per litre.
void setFuellingValues(dispenser::DispenserCore &core)
{
    // The values agree with one another in hundredths: 1234 * 250 / 100 = 3085. One step of 10
    // gives 1244, far below the limit of 5000, so a single request in Fuelling cannot reach Stop
    // by accident.
    core.Volume = 1234;
    core.Money = 3085;
    core.Price = 250;
    core.LimitVolume = 5000;
    core.Increment = 10;
}

// An unanswered request still gets its sent line in the log, as the bare prefix without the space
// that precedes bytes.
const char *const kEmptySent = "Прд:";

} // namespace

// Each test function builds its own Rig, so rows share no state and can be run alone. Most tests
// write the core's public fields directly to reach a state, which starts no timers; those about
// timing go through requests and button presses instead, so that the timers are set as in real
// use. Time passes only by advancing the fake clock.
class TstDispenserCore : public QObject
{
    Q_OBJECT

private slots:
    void commandTable_data();
    void commandTable();
    void statusNozzleDigit_data();
    void statusNozzleDigit();

    void presetAccepted_data();
    void presetAccepted();
    void parameters_data();
    void parameters();
    void readOfUnknownParameter();

    void guardedFailure_data();
    void guardedFailure();
    void unguardedFailure_data();
    void unguardedFailure();

    void fuellingExample();
    void stepFollowsStateAfterCommand_data();
    void stepFollowsStateAfterCommand();
    void fuellingStep_data();
    void fuellingStep();

    void nozzleButton_data();
    void nozzleButton();
    void nozzleLiftWithBadStartDelay();

    void authorisationTime_data();
    void authorisationTime();
    void breakThenNewPresetKeepsTimer2Schedule_data();
    void breakThenNewPresetKeepsTimer2Schedule();
    void startDelayStartsFuelling();
    void startDelayAfterHangingDoesNothing();
    void zeroPeriodNeverFires_data();
    void zeroPeriodNeverFires();
    void resumeInSuspendStartedDoesNotStartFuelling();

    void frameAssembly_data();
    void frameAssembly();
    void foreignFrameThenOwnFrame();
};

// ---------------------------------------------------------------------------------------------
// Command table

namespace {

// One request to try in every state. The name is the key by which kAnswered refers to it, and the
// body goes through frame(), which adds the start and check bytes.
struct Request
{
    const char *name;
    const char *body;
};

// The "other nozzle" rows name nozzle 2 while nozzle 1 is selected. A name changed here must
// change in kAnswered too, or its cells are no longer found and the pair is expected to stay
// silent.
const Request kRequests[] = {
    {"S", "01S"},
    {"V", "01V1;000900;0250"},
    {"V other nozzle", "01V2;000900;0250"},
    {"M", "01M1;001000;0250"},
    {"M other nozzle", "01M2;001000;0250"},
    {"G", "01G"},
    {"B", "01B"},
    {"L", "01L"},
    {"R", "01R"},
    {"T", "01T"},
    {"C", "01C1"},
    {"C other nozzle", "01C2"},
    {"N", "01N"},
    {"W", "01W010500"},
    {"Z", "01Z01"},
    {"unknown letter", "01X"},
};

// An exception to the silent default of the command table: what a request is answered with in one
// state, and where it leaves the dispenser.
struct Cell
{
    int state;
    const char *request;
    // In an S reply the state digit comes first and the nozzle digit second, and the state is the
    // one after the command: V in Idle gives "01S30", Authorised with the nozzle hung.
    const char *reply; // body of the reply frame
    int newState;
};

// The cells that answer or move the state; every other (state, request) pair is a dot: no reply
// and no change. Selected nozzle 1; Volume 12,34, Money 30,85, Price 2,50.
const Cell kAnswered[] = {
    {1, "S", "01S10", 1},
    {1, "V", "01S30", 3},
    {1, "M", "01S30", 3},
    {1, "T", "01T1a1;003085;001234;0250", 1},
    {1, "C", "01C1;123456789", 1},
    {1, "W", "01Z010500", 1},
    {1, "Z", "01Z019000", 1},

    {2, "S", "01S21", 2},
    {2, "V", "01S41", 4},
    {2, "V other nozzle", "01S21", 2},
    {2, "M", "01S41", 4},
    {2, "M other nozzle", "01S21", 2},
    {2, "T", "01T1a2;003085;001234;0250", 2},
    {2, "C", "01C1;123456789", 2},
    {2, "C other nozzle", "01C1;123456789", 2},

    {3, "S", "01S30", 3},
    {3, "B", "01S10", 1},

    {4, "S", "01S41", 4},
    {4, "B", "01S51", 5},

    {5, "S", "01S51", 5},
    {5, "G", "01S41", 4},
    {5, "B", "01S21", 2},

    {6, "S", "01S61", 6},
    {6, "B", "01S71", 7},
    {6, "L", "01L1a6;001234", 6},
    {6, "R", "01R1a6;003085", 6},

    {7, "S", "01S71", 7},
    {7, "G", "01S61", 6},
    {7, "B", "01S81", 8},
    {7, "L", "01L1a7;001234", 7},
    {7, "R", "01R1a7;003085", 7},

    {8, "S", "01S81", 8},
    {8, "L", "01L1a8;001234", 8},
    {8, "R", "01R1a8;003085", 8},
    {8, "C", "01C1;123456789", 8},
    {8, "C other nozzle", "01C1;123456789", 8},

    {9, "S", "01S90", 9},
    {9, "L", "01L1a9;001234", 9},
    {9, "R", "01R1a9;003085", 9},
    {9, "T", "01T1a9;003085;001234;0250", 9},
    {9, "C", "01C1;123456789", 9},
    {9, "C other nozzle", "01C1;123456789", 9},
    {9, "N", "01S10", 1},
};

// Whether the nozzle is lifted in a state as the state machine reaches it.
bool liftedIn(int state)
{
    // Idle, Authorised and End are the states with the nozzle hung. The answer decides the last
    // digit of the S replies above: "01S30" in Authorised but "01S41" in Started.
    return state == 2 || (state >= 4 && state <= 8);
}

// Indexed directly by the state number, which starts at 1, hence the blank entry at 0. The texts
// serve only as row names.
const char *const kStateNames[] = {"",         "Idle",
                                   "Calling",  "Authorised",
                                   "Started",  "Suspend started",
                                   "Fuelling", "Suspend fueling",
                                   "Stop",     "End"};

} // namespace

// Crosses the 9 states with the 16 requests into 144 rows, so that pairs which must stay silent
// are tested as thoroughly as those that answer.
void TstDispenserCore::commandTable_data()
{
    QTest::addColumn<int>("startState");
    QTest::addColumn<bool>("lifted");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // empty: no reply
    QTest::addColumn<int>("newState");

    for (int state = 1; state <= 9; ++state) {
        for (const Request &r : kRequests) {
            // A pair without a cell keeps the null pointer, which turns into an empty reply and an
            // unchanged state in the row below.
            const Cell *cell = nullptr;
            for (const Cell &c : kAnswered) {
                // Converting one side to std::string compares the characters; two const char
                // pointers would be compared by address.
                if (c.state == state && std::string(c.request) == r.name)
                    cell = &c;
            }
            const QByteArray name = QByteArray(kStateNames[state]) + ' ' + r.name;
            QTest::newRow(name.constData()) << state << liftedIn(state) << qbytes(frame(r.body))
                                            << (cell ? qbytes(frame(cell->reply)) : QByteArray())
                                            << (cell ? cell->newState : state);
        }
    }
}

void TstDispenserCore::commandTable()
{
    QFETCH(int, startState);
    QFETCH(bool, lifted);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, newState);

    Rig rig;
    // The state is set by hand, so neither Timer2 nor Timer3 is running and nothing but the
    // request can move it.
    rig.core.State = startState;
    rig.core.NozzleUp = lifted;
    setFuellingValues(rig.core);

    rig.request(bytesOf(request));

    QCOMPARE(rig.core.State, newState);
    // Silence is checked by the number of writes, since lastWritten() alone could not tell an
    // empty write from none.
    if (reply.isEmpty()) {
        QCOMPARE(rig.port.written.size(), std::size_t(0));
    } else {
        QCOMPARE(rig.port.written.size(), std::size_t(1));
        QCOMPARE(rig.lastWritten(), toHex(bytesOf(reply)));
    }

    // The exchange is logged either way, with the state after the command.
    QCOMPARE(rig.log.lines.size(), std::size_t(4));
    // The four lines of a block are the received bytes, the state, the sent bytes and a closing
    // separator.
    QCOMPARE(rig.log.lines[0], "Прм: " + toHex(bytesOf(request)));
    QCOMPARE(rig.log.lines[1], wire::stateText(newState));
    QCOMPARE(rig.log.lines[2],
             reply.isEmpty() ? std::string(kEmptySent) : "Прд: " + toHex(bytesOf(reply)));
    // A processed frame is taken out of the buffer even when it gets no answer; otherwise the next
    // request would be appended to it and fail its check.
    QCOMPARE(rig.core.buffers.RxLen, 0);

    // Labels and lamp follow the state after the command; the displays are refreshed except in
    // Idle.
    QCOMPARE(rig.panel.labels.size(), std::size_t(1));
    // The first flag of the pair is the label for Authorised, the second the one for Stop.
    QCOMPARE(rig.panel.labels.back(), std::make_pair(newState == 3, newState == 8));
    QCOMPARE(rig.panel.lamps.size(), std::size_t(1));
    // The lamp is green in Idle and Calling and red from Authorised onwards.
    QCOMPARE(rig.panel.lamps.back(),
             std::make_pair(newState <= 2 ? wire::lkGreenLight : wire::lkRedLight, wire::lsOn));
    QCOMPARE(rig.panel.totals.size(), std::size_t(newState > 1 ? 1 : 0));
}

// Shows two different rules for the nozzle digit: S gives the selected nozzle only while it is
// lifted and 0 otherwise, whereas L, R and C give the selected nozzle whether lifted or not.
void TstDispenserCore::statusNozzleDigit_data()
{
    QTest::addColumn<int>("nozzle");
    QTest::addColumn<bool>("lifted");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("S, nozzle 3 lifted") << 3 << true << "01S"
                                        << "01S83";
    QTest::newRow("S, nozzle 3 hung") << 3 << false << "01S"
                                      << "01S80";
    // With index 0 selected, a lifted nozzle reads the same as a hung one in an S reply.
    QTest::newRow("S, nozzle 0 lifted") << 0 << true << "01S"
                                        << "01S80";
    QTest::newRow("L, nozzle 3 hung") << 3 << false << "01L"
                                      << "01L3a8;001234";
    QTest::newRow("R, nozzle 6 hung") << 6 << false << "01R"
                                      << "01R6a8;003085";
    // The request names nozzle 5 and the reply says 0: the digit comes from the panel's selection,
    // not from the request.
    QTest::newRow("C, nozzle 0 hung") << 0 << false << "01C5"
                                      << "01C0;123456789";
}

// Stop, with the nozzle lifted or (against the state machine, to separate the two rules) hung.
void TstDispenserCore::statusNozzleDigit()
{
    QFETCH(int, nozzle);
    QFETCH(bool, lifted);
    QFETCH(QString, request);
    QFETCH(QString, reply);

    Rig rig;
    rig.panel.nozzleIndex = nozzle;
    // Stop is used because S, L, R and C are all answered in it, so one state serves every row.
    rig.core.State = 8;
    rig.core.NozzleUp = lifted;
    setFuellingValues(rig.core);
    rig.request(request.toStdString());
    QCOMPARE(rig.lastWritten(), toHex(frame(reply.toStdString())));
}

// ---------------------------------------------------------------------------------------------
// Presets and parameters

void TstDispenserCore::presetAccepted_data()
{
    QTest::addColumn<int>("startState");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("price");
    QTest::addColumn<int>("timer2"); // interval of the enabled timer, 0: disabled
    QTest::addColumn<int>("timer3");

    // A V request carries the limit itself, in hundredths of a litre. From Idle the preset starts
    // Timer2 with parameter 1; from Calling it starts Timer3 with parameter 0.
    QTest::newRow("V in Idle") << 1 << "01V1;000900;0250" << 900 << 250 << 9000 << 0;
    QTest::newRow("V in Calling") << 2 << "01V1;000900;0250" << 900 << 250 << 0 << 3000;
    // An M request carries an amount, which is turned into a volume: 1000 * 100 / 4000 = 25, that
    // is 0,25 litre.
    QTest::newRow("M 10,00 at 40,00") << 1 << "01M1;001000;4000" << 25 << 4000 << 9000 << 0;
    // 999 * 100 / 4000 is 24,975, and the fraction is dropped, so the limit never costs more than
    // the amount asked for.
    QTest::newRow("M 9,99 at 40,00 truncates")
        << 2 << "01M1;000999;4000" << 24 << 4000 << 0 << 3000;
    // The largest values that fit the six-digit volume and four-digit price fields.
    QTest::newRow("V ten thousand litres")
        << 1 << "01V1;999999;9999" << 999999 << 9999 << 9000 << 0;
}

void TstDispenserCore::presetAccepted()
{
    QFETCH(int, startState);
    QFETCH(QString, request);
    QFETCH(int, limit);
    QFETCH(int, price);
    QFETCH(int, timer2);
    QFETCH(int, timer3);

    Rig rig;
    rig.core.State = startState;
    // A dispenser in Calling has its nozzle lifted; the acceptance then skips Authorised and goes
    // straight to Started.
    rig.core.NozzleUp = startState == 2;
    setFuellingValues(rig.core);
    rig.request(request.toStdString());

    QCOMPARE(rig.core.State, startState == 1 ? 3 : 4);
    QCOMPARE(rig.core.ReqNozzle, 1);
    QCOMPARE(rig.core.LimitVolume, limit);
    QCOMPARE(rig.core.Price, price);
    // The totals started at 1234 and 3085, so the zeros show that accepting a preset clears the
    // previous fuelling.
    QCOMPARE(rig.core.Volume, 0);
    QCOMPARE(rig.core.Money, 0);
    // Just one of the two timers may run after a preset. An interval is compared only for the
    // running one, since that of a stopped timer has no effect.
    QCOMPARE(rig.timer2.enabled(), timer2 != 0);
    if (timer2)
        QCOMPARE(rig.timer2.interval(), timer2);
    QCOMPARE(rig.timer3.enabled(), timer3 != 0);
    if (timer3)
        QCOMPARE(rig.timer3.interval(), timer3);
}

void TstDispenserCore::parameters_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("fields"); // the four parameter texts afterwards
    QTest::addColumn<QString>("reply");

    // The texts a fresh panel starts with, by parameter index: 0 is the start delay, 1 the
    // authorisation time.
    const QStringList design{"3000", "9000", "500", "500"};
    // W is answered with a Z frame carrying the value as four digits, while the panel gets the
    // number without leading zeros: 0500 is stored as "500" and, below, 0000 as "0".
    QTest::newRow("W 01 0500") << "01W010500" << QStringList{"3000", "500", "500", "500"}
                               << "01Z010500";
    QTest::newRow("W 00 0012") << "01W000012" << QStringList{"12", "9000", "500", "500"}
                               << "01Z000012";
    QTest::newRow("W 03 0000") << "01W030000" << QStringList{"3000", "9000", "500", "0"}
                               << "01Z030000";
    // Index 04 lies past the four parameters: nothing is stored, yet the reply still echoes the
    // value sent.
    QTest::newRow("W 04 1234 changes nothing") << "01W041234" << design << "01Z041234";
    QTest::newRow("Z 00") << "01Z00" << design << "01Z003000";
    QTest::newRow("Z 01") << "01Z01" << design << "01Z019000";
    // The stored text "500" is padded to the four digits of the field.
    QTest::newRow("Z 02") << "01Z02" << design << "01Z020500";
    QTest::newRow("Z 03") << "01Z03" << design << "01Z030500";
}

void TstDispenserCore::parameters()
{
    QFETCH(QString, request);
    QFETCH(QStringList, fields);
    QFETCH(QString, reply);

    Rig rig;
    rig.request(request.toStdString());
    QCOMPARE(rig.core.State, 1);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QString::fromStdString(rig.panel.parameters[i]), fields[i]);
    QCOMPARE(rig.lastWritten(), toHex(frame(reply.toStdString())));
}

// What a Z for a parameter this dispenser lacks carries as value is our choice; the index bytes
// and the length are not.
void TstDispenserCore::readOfUnknownParameter()
{
    Rig rig;
    rig.request("01Z07");
    QCOMPARE(rig.port.written.size(), std::size_t(1));
    const Bytes &reply = rig.port.written.back();
    QCOMPARE(reply.size(), std::size_t(wire::ParameterReply::Length));
    // The literal in the comparison is split after \x02 because a hex escape takes in every hex
    // digit that follows, and the "01" would become part of it.
    QCOMPARE(std::string(reply.begin(), reply.begin() + 6),
             std::string("\x02"
                         "01Z07"));
    // The value bytes are left open, so the check byte is computed from the reply itself. The 11
    // bytes are the start byte, nine of body and the check byte.
    QCOMPARE(reply.back(), wire::FrameBuffers::checkByte(reply.data(), 11));
}

// ---------------------------------------------------------------------------------------------
// Failures

void TstDispenserCore::guardedFailure_data()
{
    // The expected limit and price show how far each command got before it failed, and with that
    // the order in which a preset is applied.
    QTest::addColumn<int>("startState");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("parameter"); // index of a parameter text to spoil, -1: none
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("newState");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("price");

    // Dividing by the price fails after the state and the price have been set but before the limit
    // is, so Price is 0 while LimitVolume still holds the 5000 from before.
    QTest::newRow("M at price 0 in Idle") << 1 << "01M1;001000;0000" << -1 << "" << 3 << 5000 << 0;
    QTest::newRow("M at price 0 in Calling")
        << 2 << "01M1;001000;0000" << -1 << "" << 4 << 5000 << 0;
    // Here the failure comes later, when the timer's text is converted, so limit and price are
    // already the new ones. The price is 260 so that it can be told from the starting 250.
    QTest::newRow("V, Max_Auth_Timer no number")
        << 1 << "01V1;000900;0260" << 1 << "9x" << 3 << 900 << 260;
    // From Calling the preset reads parameter 0 instead of 1, so that is the one to spoil.
    QTest::newRow("V, Max_Fill_Time empty")
        << 2 << "01V1;000900;0260" << 0 << "" << 4 << 900 << 260;
    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. The limit of 25 was
    // worked out before the conversion failed.
    QTest::newRow("M, Max_Auth_Timer beyond 32 bits")
        << 1 << "01M1;001000;4000" << 1 << "4294967296" << 3 << 25 << 4000;
}

// The command step is guarded: the request is logged with an empty sent line and the state as it
// now is, and nothing after the command runs.
void TstDispenserCore::guardedFailure()
{
    QFETCH(int, startState);
    QFETCH(QString, request);
    QFETCH(int, parameter);
    QFETCH(QString, text);
    QFETCH(int, newState);
    QFETCH(int, limit);
    QFETCH(int, price);

    Rig rig;
    rig.core.State = startState;
    rig.core.NozzleUp = startState == 2;
    setFuellingValues(rig.core);
    if (parameter >= 0)
        rig.panel.parameters[parameter] = text.toStdString();
    const Bytes bytes = frame(request.toStdString());
    rig.request(bytes);

    QCOMPARE(rig.core.State, newState);
    QCOMPARE(rig.core.ReqNozzle, 1);
    QCOMPARE(rig.core.LimitVolume, limit);
    QCOMPARE(rig.core.Price, price);
    // The totals are cleared only after the timer's interval has been converted, so a failure
    // there keeps those of the previous fuelling.
    QCOMPARE(rig.core.Volume, 1234);
    QCOMPARE(rig.core.Money, 3085);
    QVERIFY(rig.port.written.empty());
    QCOMPARE(rig.log.lines.size(), std::size_t(4));
    QCOMPARE(rig.log.lines[0], "Прм: " + toHex(bytes));
    QCOMPARE(rig.log.lines[1], wire::stateText(newState));
    QCOMPARE(rig.log.lines[2], std::string(kEmptySent));
    // Unlike an error after the command step, a guarded one still consumes the frame, so the next
    // request starts with an empty buffer.
    QCOMPARE(rig.core.buffers.RxLen, 0);
    QVERIFY(!rig.panel.refreshedAnything());
    // The failed conversion comes before the timer is enabled, which leaves Authorised or Started
    // without the expiry that would normally end it.
    QVERIFY(!rig.timer2.enabled());
    QVERIFY(!rig.timer3.enabled());

    // No timer runs: the state stays until something else moves it.
    rig.clock.advance(60000);
    QCOMPARE(rig.core.State, newState);
}

void TstDispenserCore::unguardedFailure_data()
{
    QTest::addColumn<int>("startState");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("parameterText"); // text of parameter 2
    QTest::addColumn<bool>("failWrites");

    // Z converts the parameter's text while building its reply, outside the guard, so a text that
    // is no number, or one too large, raises the error there.
    QTest::newRow("Z, parameter text no number") << 1 << "01Z02"
                                                 << "abc" << false;
    QTest::newRow("Z, parameter beyond 32 bits") << 1 << "01Z02"
                                                 << "99999999999" << false;
    QTest::newRow("S, write fails") << 1 << "01S"
                                    << "500" << true;
    // The fuelling step comes after the reply is written, so a failed write also skips the step
    // and Volume stays at 1234.
    QTest::newRow("L in Fuelling, write fails") << 6 << "01L"
                                                << "500" << true;
}

// After the command step nothing is guarded: the error leaves the frame handler, the request is
// neither answered nor logged, and its bytes stay in front of the next frame.
void TstDispenserCore::unguardedFailure()
{
    QFETCH(int, startState);
    QFETCH(QString, request);
    QFETCH(QString, parameterText);
    QFETCH(bool, failWrites);

    Rig rig;
    rig.core.State = startState;
    rig.core.NozzleUp = startState == 6;
    setFuellingValues(rig.core);
    rig.panel.parameters[2] = parameterText.toStdString();
    rig.port.failWrites = failWrites;

    const Bytes bytes = frame(request.toStdString());
    // The two halves of request() are spelled out here because the error surfaces in the second:
    // timer1's handler runs inside clock.advance() and the exception passes through it to the
    // test.
    rig.arrive(bytes);
    QVERIFY_THROWS_EXCEPTION(wire::Error, rig.clock.advance(wire::kEndOfFrameSilenceMs));

    QCOMPARE(rig.core.State, startState);
    QCOMPARE(rig.core.Volume, 1234); // no fuelling step
    QVERIFY(rig.port.written.empty());
    QVERIFY(rig.log.lines.empty());
    QVERIFY(rig.panel.totals.empty());
    QVERIFY(rig.panel.lamps.empty());
    // The buffer is cleared only at the end of processing, which the error never reached.
    QCOMPARE(rig.core.buffers.RxLen, int(bytes.size()));

    // The next request lands behind the stale bytes and fails the check; the one after it is
    // answered.
    rig.port.failWrites = false;
    rig.panel.parameters[2] = "500";
    // For the S rows the buffer now holds 5 stale and 5 new bytes, judged as a single frame. It is
    // dropped without a log entry, but dropping it empties the buffer, and that is what lets the
    // line recover.
    rig.request("01S");
    QVERIFY(rig.port.written.empty());
    QVERIFY(rig.log.lines.empty());
    QCOMPARE(rig.core.buffers.RxLen, 0);
    rig.request("01S");
    QCOMPARE(rig.port.written.size(), std::size_t(1));
}

// ---------------------------------------------------------------------------------------------
// Fuelling

// Increment 40 towards a limit of 1 litre at 2,50: each L request is answered with the volume
// from before its own fuelling step, so the Stop reached after 80 shows from the next request on.
void TstDispenserCore::fuellingExample()
{
    Rig rig;
    rig.core.Increment = 40;
    // The nozzle is lifted before the preset so that V finds Calling and starts the delay at once.
    rig.core.Button5Click(); // lift: Calling
    rig.request("01V1;000100;0250");
    QCOMPARE(rig.lastWritten(), toHex(frame("01S41")));
    rig.clock.advance(3000); // the start delay
    QCOMPARE(rig.core.State, 6);
    // Dropping the refreshes made so far ensures that back() in the loop reads one caused by the L
    // request under test.
    rig.panel.totals.clear();
    rig.panel.labels.clear();

    struct Step
    {
        const char *reply;
        int stateAfter;
        const char *volumeShown;
        const char *amountShown;
        bool stopLabel;
    };
    // The displays and the Stop label lag like the replies, being refreshed before the step. In
    // the third row 80 + 40 passes the limit of 100, so the state is already 8 while ",80" is
    // shown without the label; the fourth row shows 1,00 and the label. A whole part of zero is
    // left out.
    const Step steps[] = {
        {"01L1a6;000000", 6, ",00", ",00", false},  {"01L1a6;000040", 6, ",40", "1,00", false},
        {"01L1a6;000080", 8, ",80", "2,00", false}, {"01L1a8;000100", 8, "1,00", "2,50", true},
        {"01L1a8;000100", 8, "1,00", "2,50", true},
    };
    for (const Step &s : steps) {
        rig.request("01L");
        QCOMPARE(rig.lastWritten(), toHex(frame(s.reply)));
        QCOMPARE(rig.core.State, s.stateAfter);
        QCOMPARE(rig.panel.totals.back().volume, std::string(s.volumeShown));
        QCOMPARE(rig.panel.totals.back().amount, std::string(s.amountShown));
        QCOMPARE(rig.panel.totals.back().price, std::string("2,50"));
        QCOMPARE(rig.panel.labels.back().second, s.stopLabel);
    }
    QCOMPARE(rig.core.Volume, 100);
    QCOMPARE(rig.core.Money, 250);
}

// The step is made after every processed request that leaves the state at Fuelling, answered or
// not, and after no other.
void TstDispenserCore::stepFollowsStateAfterCommand_data()
{
    QTest::addColumn<int>("startState");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("volumeAfter");

    // One step adds the increment of 10 to 1234, giving 1244. A row that expects 1234 expects no
    // step.
    QTest::newRow("L in Fuelling") << 6 << "01L" << true << 1244;
    QTest::newRow("G in Fuelling, unanswered") << 6 << "01G" << false << 1244;
    // The command runs before the step is considered, so B has already left Fuelling and no fuel
    // is added; in the G row below, resuming enters Fuelling first and the same request makes a
    // step.
    QTest::newRow("B in Fuelling pauses first") << 6 << "01B" << true << 1234;
    QTest::newRow("L in Suspend fueling") << 7 << "01L" << true << 1234;
    QTest::newRow("G in Suspend fueling resumes first") << 7 << "01G" << true << 1244;
    QTest::newRow("L in Stop") << 8 << "01L" << true << 1234;
}

void TstDispenserCore::stepFollowsStateAfterCommand()
{
    QFETCH(int, startState);
    QFETCH(QString, request);
    QFETCH(bool, answered);
    QFETCH(int, volumeAfter);

    Rig rig;
    rig.core.State = startState;
    rig.core.NozzleUp = true;
    setFuellingValues(rig.core);
    rig.request(request.toStdString());
    QCOMPARE(rig.port.written.size(), std::size_t(answered ? 1 : 0));
    if (!answered)
        QCOMPARE(rig.log.lines.at(2), std::string(kEmptySent));
    QCOMPARE(rig.core.Volume, volumeAfter);
    // For 1244 this is 3110. Without a step it gives the 3085 the test started from, so one
    // formula covers both cases.
    QCOMPARE(rig.core.Money, volumeAfter * 250 / 100);
}

void TstDispenserCore::fuellingStep_data()
{
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("increment");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("price");
    QTest::addColumn<int>("volumeAfter");
    QTest::addColumn<int>("moneyAfter");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<QString>("amountField"); // of the next R reply

    // 130 * 4599 / 100 = 5978,7, cut to 5978. The amount is worked out from the total volume, not
    // added up step by step, so the lost fractions do not accumulate.
    QTest::newRow("130 at 45,99") << 90 << 40 << 1000 << 4599 << 130 << 5978 << 6 << "005978";
    // 999999 * 9999 is 9998990001, too large for 32 bits, and a hundredth of it is 99989900. The
    // reply field has six digits and carries the last six, 989900.
    QTest::newRow("9999,99 l at 99,99: amount in 64 bits")
        << 999959 << 40 << 999999 << 9999 << 999999 << 99989900 << 8 << "989900";
    // The volume is cut to the limit, so nothing is dispensed even though the increment is 40.
    QTest::newRow("limit 0 stops at once") << 0 << 40 << 0 << 250 << 0 << 0 << 8 << "000000";
    // 2147483600 + 100 does not fit a signed 32-bit integer, so the comparison with the limit must
    // not depend on that sum being formed in an int.
    QTest::newRow("sum near the 32-bit end stops at the limit")
        << 2147483600 << 100 << 2147483647 << 0 << 2147483647 << 0 << 8 << "000000";
}

void TstDispenserCore::fuellingStep()
{
    QFETCH(int, volume);
    QFETCH(int, increment);
    QFETCH(int, limit);
    QFETCH(int, price);
    QFETCH(int, volumeAfter);
    QFETCH(int, moneyAfter);
    QFETCH(int, stateAfter);
    QFETCH(QString, amountField);

    Rig rig;
    rig.core.State = 6;
    rig.core.NozzleUp = true;
    rig.core.Volume = volume;
    rig.core.Increment = increment;
    rig.core.LimitVolume = limit;
    rig.core.Price = price;
    // S changes no state of its own, so whatever moves here comes from the step that follows it.
    rig.request("01S");
    QCOMPARE(rig.core.Volume, volumeAfter);
    QCOMPARE(rig.core.Money, moneyAfter);
    QCOMPARE(rig.core.State, stateAfter);

    // R is answered before its own step, so in the row that stays in Fuelling it still reports the
    // amount checked above.
    rig.request("01R");
    const std::string reply =
        "01R1a" + std::to_string(stateAfter) + ";" + amountField.toStdString();
    QCOMPARE(rig.lastWritten(), toHex(frame(reply)));
}

// ---------------------------------------------------------------------------------------------
// Nozzle button

void TstDispenserCore::nozzleButton_data()
{
    QTest::addColumn<int>("startState");
    QTest::addColumn<bool>("liftedBefore");
    QTest::addColumn<int>("newState");
    QTest::addColumn<int>("timer2"); // enabled interval afterwards, 0: disabled
    QTest::addColumn<int>("timer3");

    // Before each press Timer2 runs (5000) in Authorised and Timer3 (4000) in Started.
    QTest::newRow("lift in Idle") << 1 << false << 2 << 0 << 0;
    QTest::newRow("lift in Calling") << 2 << false << 2 << 0 << 0;
    // Lifting ends the authorisation wait and begins the start delay: Timer2 stops and Timer3
    // starts with parameter 0.
    QTest::newRow("lift in Authorised") << 3 << false << 4 << 0 << 3000;
    // The nozzle flag contradicts the state in this row, as in several others; the press then
    // flips the flag and leaves the state and the running timer alone.
    QTest::newRow("lift in Started") << 4 << false << 4 << 0 << 4000;
    QTest::newRow("lift in Suspend started") << 5 << false << 5 << 0 << 0;
    QTest::newRow("lift in Fuelling") << 6 << false << 6 << 0 << 0;
    QTest::newRow("lift in Suspend fueling") << 7 << false << 7 << 0 << 0;
    QTest::newRow("lift in Stop") << 8 << false << 8 << 0 << 0;
    QTest::newRow("lift in End") << 9 << false << 9 << 0 << 0;
    QTest::newRow("hang in Idle") << 1 << true << 1 << 0 << 0;
    QTest::newRow("hang in Calling") << 2 << true << 1 << 0 << 0;
    QTest::newRow("hang in Authorised") << 3 << true << 3 << 5000 << 0;
    // Timer2 is started with parameter 1, while Timer3 keeps running at its 4000; its later expiry
    // has to be harmless in Authorised.
    QTest::newRow("hang in Started") << 4 << true << 3 << 9000 << 4000;
    QTest::newRow("hang in Suspend started") << 5 << true << 1 << 0 << 0;
    // Hanging up once fuel may have flowed leads to End and not Idle, so the totals can still be
    // read until N closes the sale.
    QTest::newRow("hang in Fuelling") << 6 << true << 9 << 0 << 0;
    QTest::newRow("hang in Suspend fueling") << 7 << true << 9 << 0 << 0;
    QTest::newRow("hang in Stop") << 8 << true << 9 << 0 << 0;
    QTest::newRow("hang in End") << 9 << true << 9 << 0 << 0;
}

void TstDispenserCore::nozzleButton()
{
    QFETCH(int, startState);
    QFETCH(bool, liftedBefore);
    QFETCH(int, newState);
    QFETCH(int, timer2);
    QFETCH(int, timer3);

    Rig rig;
    rig.core.State = startState;
    rig.core.NozzleUp = liftedBefore;
    // The 5000 and 4000 differ from the panel's own 9000 and 3000, so a timer the button has set
    // anew can be told from one it left alone.
    if (startState == 3) {
        rig.timer2.setInterval(5000);
        rig.timer2.setEnabled(true);
    }
    if (startState == 4) {
        rig.timer3.setInterval(4000);
        rig.timer3.setEnabled(true);
    }

    rig.core.Button5Click();

    QCOMPARE(rig.core.NozzleUp, !liftedBefore);
    // The caption offers the next press, not the present position: after hanging up it reads
    // "Nozzle-up".
    QCOMPARE(QString::fromStdString(rig.panel.caption),
             liftedBefore ? QString("Nozzle-up  (разрешить заправку)")
                          : QString("Nozzle-down  (запретить заправку)"));
    QCOMPARE(rig.core.State, newState);
    QCOMPARE(rig.timer2.enabled(), timer2 != 0);
    if (timer2)
        QCOMPARE(rig.timer2.interval(), timer2);
    QCOMPARE(rig.timer3.enabled(), timer3 != 0);
    if (timer3)
        QCOMPARE(rig.timer3.interval(), timer3);
    // The button sends nothing and refreshes nothing; the next reply shows the change.
    QVERIFY(rig.port.written.empty());
    QVERIFY(rig.log.lines.empty());
    QVERIFY(!rig.panel.refreshedAnything());
}

// The start delay's conversion is not guarded: the error leaves the handler after the state has
// moved and Timer2 has stopped, and no timer is left to move the state on.
void TstDispenserCore::nozzleLiftWithBadStartDelay()
{
    Rig rig;
    // The preset is made from Idle, which reads only parameter 1. Parameter 0 is needed first when
    // the nozzle is lifted, so the error comes from the button and not from the request.
    rig.request("01V1;000900;0250");
    QCOMPARE(rig.core.State, 3);
    rig.panel.parameters[0] = "3 s";
    QVERIFY_THROWS_EXCEPTION(wire::ConvertError, rig.core.Button5Click());
    QVERIFY(rig.core.NozzleUp);
    QCOMPARE(rig.core.State, 4);
    QVERIFY(!rig.timer2.enabled());
    QVERIFY(!rig.timer3.enabled());
    rig.clock.advance(60000);
    QCOMPARE(rig.core.State, 4);
}

// ---------------------------------------------------------------------------------------------
// Authorisation and start-delay timers

void TstDispenserCore::authorisationTime_data()
{
    QTest::addColumn<QString>("write"); // W request before the preset, or empty
    QTest::addColumn<int>("period");

    QTest::newRow("design Max_Auth_Timer") << "" << 9000;
    // The value written by W takes effect at the next preset, when the parameter's text is read.
    QTest::newRow("Max_Auth_Timer written as 0500") << "01W010500" << 500;
}

void TstDispenserCore::authorisationTime()
{
    QFETCH(QString, write);
    QFETCH(int, period);

    Rig rig;
    if (!write.isEmpty())
        rig.request(write.toStdString());
    rig.request("01V1;000900;0250");
    QCOMPARE(rig.core.State, 3);
    // Timer2 is started while the request is processed, at the very end of request(), so the
    // clock's present value is the start of the period.
    const std::int64_t presetAt = rig.clock.now;
    // Stopping 1 ms short and then stepping 1 ms pins the expiry to the exact millisecond.
    rig.clock.advance(period - 1);
    QCOMPARE(rig.core.State, 3);
    rig.clock.advance(1);
    QCOMPARE(rig.clock.now - presetAt, std::int64_t(period));
    QCOMPARE(rig.core.State, 1);
    QVERIFY(!rig.timer2.enabled());
}

// B leaves Timer2 running, and its expiries outside Authorised change nothing; a new preset
// with the same period does not restart it, so the new authorisation ends at the schedule's
// next expiry, earlier than Max_Auth_Timer after the preset.
void TstDispenserCore::breakThenNewPresetKeepsTimer2Schedule_data()
{
    QTest::addColumn<int>("presetAgainAt"); // ms after the first preset
    QTest::addColumn<int>("endsAt");

    // Timer2 expires every 9000 ms from the first preset. A preset at 6000 therefore lasts 3000
    // ms; one at 10000 has missed the expiry at 9000 and lasts 8000 ms, until 18000.
    QTest::newRow("before the next expiry") << 6000 << 9000;
    QTest::newRow("after an expiry in Idle") << 10000 << 18000;
}

void TstDispenserCore::breakThenNewPresetKeepsTimer2Schedule()
{
    QFETCH(int, presetAgainAt);
    QFETCH(int, endsAt);

    Rig rig;
    rig.request("01V1;000900;0250");
    const std::int64_t firstPresetAt = rig.clock.now;
    // The silence that request() adds is taken off, so B is processed exactly 4000 ms after the
    // first preset.
    rig.clock.advance(4000 - wire::kEndOfFrameSilenceMs);
    rig.request("01B");
    QCOMPARE(rig.lastWritten(), toHex(frame("01S10")));
    QCOMPARE(rig.core.State, 1);
    QVERIFY(rig.timer2.enabled());

    // The same correction puts the second preset at presetAgainAt after the first, whatever time
    // has passed since.
    rig.clock.advance(firstPresetAt + presetAgainAt - wire::kEndOfFrameSilenceMs - rig.clock.now);
    QCOMPARE(rig.core.State, 1);
    QVERIFY(rig.timer2.enabled());
    rig.request("01V1;000500;0250");
    QCOMPARE(rig.core.State, 3);
    QCOMPARE(rig.clock.now, firstPresetAt + presetAgainAt);

    rig.clock.advance(firstPresetAt + endsAt - rig.clock.now - 1);
    QCOMPARE(rig.core.State, 3);
    rig.clock.advance(1);
    QCOMPARE(rig.core.State, 1);
    // Guards the rows themselves: an authorisation as long as the full period could not show that
    // the timer was left running.
    QVERIFY(endsAt - presetAgainAt < 9000);
}

void TstDispenserCore::startDelayStartsFuelling()
{
    Rig rig;
    rig.core.Button5Click();
    rig.request("01V1;000900;0250");
    QCOMPARE(rig.core.State, 4);
    rig.clock.advance(2999);
    QCOMPARE(rig.core.State, 4);
    rig.clock.advance(1);
    QCOMPARE(rig.core.State, 6);
    // The start delay fires once: its expiry handler turns the timer off.
    QVERIFY(!rig.timer3.enabled());
    // Fuelling shows in the next reply.
    rig.request("01S");
    QCOMPARE(rig.lastWritten(), toHex(frame("01S61")));
}

// Hanging in Started gives Authorised with Timer2 and leaves Timer3 running; its expiry then
// finds Authorised and does nothing, and Timer2 ends the authorisation later.
void TstDispenserCore::startDelayAfterHangingDoesNothing()
{
    Rig rig;
    rig.core.Button5Click();
    rig.request("01V1;000900;0250");
    const std::int64_t startAt = rig.clock.now;
    rig.clock.advance(1000);
    rig.core.Button5Click(); // hang
    const std::int64_t hungAt = rig.clock.now;
    QCOMPARE(rig.core.State, 3);
    QVERIFY(rig.timer3.enabled());

    // Timer3 expires here, 3000 ms after the preset and 2000 ms after hanging up, and turns itself
    // off although the state does not change.
    rig.clock.advance(startAt + 3000 - rig.clock.now);
    QCOMPARE(rig.core.State, 3);
    QVERIFY(!rig.timer3.enabled());

    // Timer2 counts from the moment of hanging up, so the authorisation ends 10000 ms after the
    // preset.
    rig.clock.advance(hungAt + 9000 - rig.clock.now - 1);
    QCOMPARE(rig.core.State, 3);
    rig.clock.advance(1);
    QCOMPARE(rig.core.State, 1);
}

void TstDispenserCore::zeroPeriodNeverFires_data()
{
    QTest::addColumn<int>("parameter");
    QTest::addColumn<int>("startState");
    QTest::addColumn<int>("heldState");

    QTest::newRow("Max_Auth_Timer 0 holds Authorised") << 1 << 1 << 3;
    QTest::newRow("Max_Fill_Time 0 holds Started") << 0 << 2 << 4;
}

void TstDispenserCore::zeroPeriodNeverFires()
{
    QFETCH(int, parameter);
    QFETCH(int, startState);
    QFETCH(int, heldState);

    Rig rig;
    // Set before the preset, since that is when the interval is read.
    rig.panel.parameters[parameter] = "0";
    // Lifting from Idle leads to Calling, from where the preset goes to Started and uses parameter
    // 0.
    if (startState == 2)
        rig.core.Button5Click();
    rig.request("01V1;000900;0250");
    QCOMPARE(rig.core.State, heldState);
    // A whole day, 86400000 ms, which still fits a 32-bit int.
    rig.clock.advance(24 * 3600 * 1000);
    QCOMPARE(rig.core.State, heldState);
}

// B in Started stops the delay and G returns to Started without starting it again, so the
// dispenser stays there until another event moves it.
void TstDispenserCore::resumeInSuspendStartedDoesNotStartFuelling()
{
    Rig rig;
    rig.core.Button5Click();
    rig.request("01V1;000900;0250");
    // Well inside the 3000 ms delay, so B still finds Started.
    rig.clock.advance(1000);
    rig.request("01B");
    QCOMPARE(rig.core.State, 5);
    QVERIFY(!rig.timer3.enabled());
    rig.request("01G");
    QCOMPARE(rig.lastWritten(), toHex(frame("01S41")));
    QCOMPARE(rig.core.State, 4);
    rig.clock.advance(60000);
    QCOMPARE(rig.core.State, 4);
    QVERIFY(!rig.timer3.enabled());
}

// ---------------------------------------------------------------------------------------------
// Frame assembly

void TstDispenserCore::frameAssembly_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("gap"); // ms until the second receive event, -1: none
    QTest::addColumn<QByteArray>("second"); // may be empty: an event that reads nothing
    QTest::addColumn<QByteArray>("reply"); // empty: none
    QTest::addColumn<int>("answeredAt");

    // The last byte is the exclusive or of the body: 30 ^ 31 ^ 53 = 52. For the reply below, 30 ^
    // 31 ^ 53 ^ 31 ^ 30 = 53.
    const QByteArray s = qbytes(hex("02 30 31 53 52"));
    const QByteArray idle = qbytes(hex("02 30 31 53 31 30 53"));
    QTest::newRow("S request") << 1 << s << -1 << QByteArray() << idle << 25;
    // The silence is counted from the last chunk: 10 + 25 = 35.
    QTest::newRow("S request in two chunks")
        << 1 << qbytes(hex("02 30 31")) << 10 << qbytes(hex("53 52")) << idle << 35;
    QTest::newRow("empty receive event restarts the timer")
        << 1 << s << 20 << QByteArray() << idle << 45;
    // The gap is shorter than the silence, so both requests end up in one 10-byte buffer that
    // fails as a frame, and neither is answered.
    QTest::newRow("two requests 10 ms apart are joined") << 1 << s << 10 << s << QByteArray() << 0;
    QTest::newRow("4-byte burst") << 1 << qbytes(hex("02 30 31 53")) << -1 << QByteArray()
                                  << QByteArray() << 0;
    QTest::newRow("bad check byte")
        << 1 << qbytes(hex("02 30 31 53 53")) << -1 << QByteArray() << QByteArray() << 0;
    QTest::newRow("another address")
        << 1 << qbytes(frame("02S")) << -1 << QByteArray() << QByteArray() << 0;
    // The check byte is right, so the address alone must reject the frame. "!" is 21 and "1" is 31
    // in hex: taking just the low four bits as the digit would read this as address 01.
    QTest::newRow("address digits not decimal")
        << 1 << qbytes(frame("0!S")) << -1 << QByteArray() << QByteArray() << 0;
    QTest::newRow("dispenser 13") << 13 << qbytes(frame("13S")) << -1 << QByteArray()
                                  << qbytes(frame("13S10")) << 25;
}

void TstDispenserCore::frameAssembly()
{
    QFETCH(int, address);
    QFETCH(QByteArray, first);
    QFETCH(int, gap);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, reply);
    QFETCH(int, answeredAt);

    Rig rig;
    rig.panel.addressValue = address;
    rig.arrive(bytesOf(first));
    if (gap >= 0) {
        rig.clock.advance(gap);
        QVERIFY(rig.port.written.empty());
        rig.port.receive(bytesOf(second));
        // For the empty event the handler is told of 3 bytes while the port holds none, so it has
        // to go by what it actually reads.
        rig.line.ComPort1RxChar(second.isEmpty() ? 3 : int(second.size()));
    }

    if (reply.isEmpty()) {
        rig.clock.advance(200);
        QVERIFY(rig.port.written.empty());
        QVERIFY(rig.log.lines.empty());
        QVERIFY(!rig.panel.refreshedAnything());
        // A rejected frame is discarded as well, not kept in front of the next one.
        QCOMPARE(rig.core.buffers.RxLen, 0);
        QCOMPARE(rig.core.State, 1);
        return;
    }
    // Answered no earlier than 25 ms after the last receive event.
    rig.clock.advance(answeredAt - rig.clock.now - 1);
    QVERIFY(rig.port.written.empty());
    rig.clock.advance(1);
    QCOMPARE(rig.port.written.size(), std::size_t(1));
    QCOMPARE(rig.lastWritten(), toHex(bytesOf(reply)));
    QVERIFY(!rig.timer1.enabled());
    // The literal block belongs to the S request for address 1. It is the same however the bytes
    // were split, since logging happens once per frame.
    if (address == 1) {
        const std::vector<std::string> block{"Прм: 02 30 31 53 52", "Режим-1 \"Idle\"",
                                             "Прд: 02 30 31 53 31 30 53",
                                             "---------------------------------"};
        QCOMPARE(rig.log.lines, block);
    }
}

// A frame for another dispenser leaves nothing behind: a request for this one more than 25 ms
// later is processed on its own.
void TstDispenserCore::foreignFrameThenOwnFrame()
{
    Rig rig;
    rig.request("02S");
    QVERIFY(rig.port.written.empty());
    // Together with the silence inside request(), the second frame arrives 35 ms after the first,
    // too late to be joined to it.
    rig.clock.advance(10);
    rig.request("01S");
    QCOMPARE(rig.port.written.size(), std::size_t(1));
    QCOMPARE(rig.lastWritten(), toHex(frame("01S10")));
    // One block only: the frame for dispenser 2 was not logged.
    QCOMPARE(rig.log.lines.size(), std::size_t(4));
}

// A QCoreApplication is enough, because the front panel is a fake and no window is opened.
QTEST_GUILESS_MAIN(TstDispenserCore)
#include "tst_dispensercore.moc"
