// The console's poll cycle, driven tick by tick with a fake clock, a fake port that a scripted
// dispenser fills before each tick, and a fake operator panel: request building, button enabling,
// the next-command rule, reply handling, whole exchanges, and the errors that stop polling.

#include "console/consolecore.h"
#include "link/error.h"
#include "link/exchangelog.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"
#include "tests/common/qtbytes.h"

#include <QtTest>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using console::CommandButtons;
using fakes::Bytes;
using fakes::bytesOf;
using fakes::frame;
using fakes::hex;
using fakes::qbytes;
using fakes::toHex;

namespace {

// "hex:02 30 ..." is taken byte by byte; anything else is a frame body ("01S10") that gets STX
// and its check byte.
Bytes wireBytes(const std::string &text)
{
    // Only a prefix at position 0 counts, and substr(4) drops "hex:". Bytes given that way get no
    // check byte added, so a row can send a spoilt frame such as 02 30 31 53 31 30 54, whose right
    // last byte would be 53.
    return text.rfind("hex:", 0) == 0 ? hex(text.substr(4)) : frame(text);
}

using FakePanel = fakes::FakeConsolePanel;

// The statistics rows depend on this number: a reply that comes 100 ms into the period after a
// silent one is expected at 300 + 100 = 400 ms, and 650 ms is two silent periods plus 50. Changing
// it means working out those rows again.
constexpr int kPollPeriod = 300;

// A console with its port opened and polling at 300 ms.
struct Rig
{
    fakes::FakeClock clock;
    fakes::FakePort port;
    fakes::FakeLog log;
    FakePanel panel;
    fakes::FakeTimer timer1{clock};
    // Members are initialised in declaration order, so core stands after the four objects it is
    // built from, and timer1 after clock. Moved up, core would be handed objects whose
    // constructors have not yet run.
    console::ConsoleCore core{panel, port, log, timer1};

    Rig()
    {
        // The callback is in place before polling starts, so the first period to run out already
        // reaches the core. It captures this, so a Rig has to stay where it was constructed and
        // cannot be copied or moved.
        timer1.onTimer = [this] { core.Timer1Timer(); };
        core.portOpened();
        core.PollPeriod = kPollPeriod;
        core.startPolling();
    }

    // The dispenser's reply arrives during the poll period.
    void arrive(const Bytes &bytes)
    {
        // The bytes go into the port first, because the handler is then told how many are waiting
        // there. The clock does not move, so the reply counts as arriving at the current fake time
        // and is judged at the next tick.
        port.receive(bytes);
        core.ComPort1RxChar(port.waiting());
    }

    // Lets the poll period run out; returns the request sent at that tick, or "" for none.
    std::string tick()
    {
        // Comparing the count before and after tells a tick that sent nothing from one that
        // repeated the previous request; looking at written.back() alone would show the old frame
        // in both cases.
        const std::size_t before = port.written.size();
        clock.advance(kPollPeriod);
        return port.written.size() > before ? toHex(port.written.back()) : std::string();
    }
    // The reply arrives at the very start of the period and then a whole period passes. Cases that
    // need another moment of arrival call arrive() between two clock steps of their own, as
    // statistics() does.
    std::string tick(const std::string &reply)
    {
        arrive(wireBytes(reply));
        return tick();
    }

    // The frame is in RxBuf as the first validation stage left it.
    void load(const std::string &reply)
    {
        // This path leaves out the port and the timer so that ParseReply() can be called on its
        // own. RxLen is set to 0 first so that collect() starts from an empty buffer, and
        // checkFirstStage() then decides whether the frame stays.
        const Bytes bytes = wireBytes(reply);
        core.buffers.RxLen = 0;
        core.buffers.collect(bytes.data(), static_cast<int>(bytes.size()));
        core.buffers.checkFirstStage();
    }
};

// What the operator does during a poll period.
enum Op { None, PresetVolume, PresetAmount, Stop, PauseResume, Totals, Read, Write };

// PauseResume needs an earlier tick that set the buttons: value() throws on an empty optional. The
// op is a plain int because the data tables keep it in int columns, and None falls through to the
// default branch.
void operate(console::ConsoleCore &core, const FakePanel &panel, int op)
{
    switch (op) {
    case PresetVolume: core.Button5Click(true); break;
    case PresetAmount: core.Button5Click(false); break;
    case Stop: core.Button6Click(); break;
    // The button pauses or resumes by the caption the last tick gave it.
    case PauseResume: core.Button7Click(panel.buttons.value().pauseCaption); break;
    case Totals: core.Button8Click(); break;
    case Read: core.Button9Click(); break;
    case Write: core.Button10Click(); break;
    default: break;
    }
}

// One step is one poll period, in this order: the reply arrives, the operator acts, the period
// runs out and the request is compared. The operator therefore acts on the buttons as the previous
// tick left them, not as this step's reply will set them.
struct Step
{
    // A null pointer means silence. Other text goes through wireBytes(), so a step can also carry
    // a raw frame with a wrong check byte.
    const char *reply; // what arrives during the period; nullptr: nothing
    int op; // what the operator does during the period
    const char *request; // what the tick sends; nullptr: nothing
};
using Script = std::vector<Step>;

} // namespace

// QTest keeps table cells in QVariant, which needs the type declared. The macro has to stand at
// global scope, outside the unnamed namespace, and before addColumn<Script>() is used.
Q_DECLARE_METATYPE(Script)

class TstConsoleCore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests and fills a test's table from the slot of the same
    // name with _data added, so the two names have to be changed together.
    void buildRequest_data();
    void buildRequest();
    void enabling_data();
    void enabling();
    void nextCommand_data();
    void nextCommand();

    void traffic_data();
    void traffic();
    void lostCommand_data();
    void lostCommand();

    void displays_data();
    void displays();
    void transactionPriceIsSentWithNextPreset();
    void totalsMessage();
    void parameterReply();
    void exchangeLog_data();
    void exchangeLog();

    void errorStopsPolling_data();
    void errorStopsPolling();
    void lastCmdSurvivesReopening();
    void zeroPollPeriodNeverTicks();

    void statistics_data();
    void statistics();
};

// ---------------------------------------------------------------------------------------------
// Request building

void TstConsoleCore::buildRequest_data()
{
    // QFETCH looks a column up by name and expects exactly the type given here, so a column
    // changed in the table has to be changed in buildRequest() too.
    QTest::addColumn<int>("nextCmd");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("nozzle");
    QTest::addColumn<QString>("dose");
    QTest::addColumn<QString>("price");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("request"); // empty: nothing built

    // The defaults are the values the fake panel itself starts with, as the traffic scripts show
    // by expecting 01V1;000900;0250 without setting a field. A row thus spells out just what
    // differs, though it must also repeat the arguments that come before.
    const auto row = [](const char *name, int cmd, const Bytes &request, const char *dose = "9",
                        const char *price = "2,50", int nozzle = 1, int address = 1,
                        int parameter = 1, const char *value = "500") {
        QTest::newRow(name) << cmd << address << nozzle << QString(dose) << QString::fromUtf8(price)
                            << parameter << QString(value) << qbytes(request);
    };
    // Spelt out byte by byte instead of through frame(), so the check byte is pinned
    // independently. It is the XOR of the bytes after STX: 30 ^ 31 = 01, and 01 ^ 53 = 52.
    row("1 S", 1, hex("02 30 31 53 52"));
    row("1 S to dispenser 13", 1, frame("13S"), "9", "2,50", 1, 13);
    // Dose and price travel as hundredths with leading zeros and no separator: 9 becomes 000900
    // and 2,50 becomes 0250. The digit after V is the nozzle.
    row("2 V 9 l at 2,50", 2, hex("02 30 31 56 31 3B 30 30 30 39 30 30 3B 30 32 35 30 68"));
    // An empty dose is taken as zero and raises no error, unlike a text that is no number, which
    // errorStopsPolling covers.
    row("2 V empty dose", 2, frame("01V1;000000;0250"), "");
    row("2 V 0,03 at 99,99", 2, frame("01V1;000003;9999"), "0,03", "99,99");
    // The third decimal is cut off, not rounded: 1,239 gives 000123, where rounding would give
    // 000124.
    row("2 V 1,239 at 1,15", 2, frame("01V1;000123;0115"), "1,239", "1,15");
    // 12345,67 is 1234567 hundredths, seven digits for a field of six. The last six are kept and
    // the leading 1 is lost, so the frame keeps its length but carries 2345,67.
    row("2 V dose beyond six digits", 2, frame("01V1;234567;0250"), "12345,67");
    // As with the dose, an empty price is sent as zero, and the nozzle digit comes from the
    // panel's choice.
    row("2 V empty price, nozzle 6", 2, frame("01V6;000900;0000"), "9", "", 6);
    row("3 M 10,00 at 40,00", 3, frame("01M1;001000;4000"), "10", "40");
    row("4 G", 4, frame("01G"));
    row("5 L", 5, frame("01L"));
    row("6 R", 6, frame("01R"));
    row("7 T", 7, frame("01T"));
    row("8 C nozzle 1", 8, hex("02 30 31 43 31 73"));
    row("8 C nozzle 0", 8, frame("01C0"), "9", "2,50", 0);
    row("9 N", 9, frame("01N"));
    row("10 B", 10, frame("01B"));
    // The parameter index takes two digits and the value four, with leading zeros: 1 and 500
    // become 01 and 0500.
    row("11 W 01 500", 11, frame("01W010500"));
    // The value is cut from the left in the same way as a long dose: 12345 leaves 2345.
    row("11 W 03 12345 keeps four digits", 11, frame("01W032345"), "9", "2,50", 1, 1, 3, "12345");
    row("12 Z 02", 12, frame("01Z02"), "9", "2,50", 1, 1, 2);
    // 0 and 13 lie just outside the commands 1 to 12. For them the length has to come out as 0 and
    // LastCmd has to keep its old value.
    row("0 builds nothing", 0, Bytes());
    row("13 builds nothing", 13, Bytes());
}

void TstConsoleCore::buildRequest()
{
    QFETCH(int, nextCmd);
    QFETCH(int, address);
    QFETCH(int, nozzle);
    QFETCH(QString, dose);
    QFETCH(QString, price);
    QFETCH(int, parameter);
    QFETCH(QString, value);
    QFETCH(QByteArray, request);

    Rig rig;
    rig.panel.addressValue = address;
    rig.panel.nozzleIndex = nozzle;
    rig.panel.dose = dose.toStdString();
    rig.panel.price = price.toStdString();
    rig.panel.parameter = parameter;
    rig.panel.parameterValue = value.toStdString();
    rig.core.NextCmd = nextCmd;
    // LastCmd and TxLen start with leftovers from an imagined earlier request. In the rows that
    // build nothing, TxLen has to drop from 27 to 0 while LastCmd stays 5; with zeros here a
    // forgotten reset would go unnoticed.
    rig.core.LastCmd = 5;
    rig.core.buffers.TxLen = 27;

    rig.core.BuildRequest();
    // The check byte is added in a second step, so the length compared below is that of the whole
    // frame. When nothing was built, this call has to leave the length at 0.
    rig.core.buffers.SetChecksum();

    QCOMPARE(rig.core.buffers.TxLen, int(request.size()));
    // Just the first TxLen bytes are compared; what lies behind them in TxBuf is not part of the
    // request. Hex text makes a mismatch readable in the test output.
    const Bytes built(rig.core.buffers.TxBuf.begin(),
                      rig.core.buffers.TxBuf.begin() + rig.core.buffers.TxLen);
    QCOMPARE(toHex(built), toHex(bytesOf(request)));
    // Building must not move on to another command: NextCmd stays as it was, and LastCmd takes its
    // value once a frame has been built.
    QCOMPARE(rig.core.NextCmd, nextCmd);
    QCOMPARE(rig.core.LastCmd, request.isEmpty() ? 5 : nextCmd);
}

// ---------------------------------------------------------------------------------------------
// Enabling table, lamp and "Запрос"

void TstConsoleCore::enabling_data()
{
    QTest::addColumn<int>("pumpState");
    QTest::addColumn<QString>("enabled"); // Пуск Стоп 7 Total Прочитать Записать, 1 = on
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("red");

    // State 0 turns every button off and empties the caption, yet the lamp is green, as in Idle
    // and Calling.
    QTest::newRow("0 none") << 0 << "000000"
                            << "" << false;
    QTest::newRow("1 Idle") << 1 << "100111"
                            << "Пауза" << false;
    QTest::newRow("2 Calling") << 2 << "100100"
                               << "Пауза" << false;
    // From state 3 on the lamp is red. Here Стоп is the one button left on.
    QTest::newRow("3 Authorised") << 3 << "010000"
                                  << "Пауза" << true;
    QTest::newRow("4 Started") << 4 << "001000"
                               << "Пауза" << true;
    // The two suspended states, 5 and 7, are the ones captioned "Далее". That caption is also what
    // Button7Click() is given, so it decides whether the button resumes or pauses.
    QTest::newRow("5 Suspend started") << 5 << "011000"
                                       << "Далее" << true;
    QTest::newRow("6 Fuelling") << 6 << "001000"
                                << "Пауза" << true;
    QTest::newRow("7 Suspend fueling") << 7 << "011000"
                                       << "Далее" << true;
    QTest::newRow("8 Stop") << 8 << "000100"
                            << "Пауза" << true;
    QTest::newRow("9 End") << 9 << "000100"
                           << "Пауза" << true;
    // "-" means the panel's buttons are not touched at all, which is different from "000000",
    // where they are updated and all turned off. The lamp still follows the state.
    QTest::newRow("10 changes no button") << 10 << "-"
                                          << "" << true;
}

// One tick without a reply: the buttons, the lamp and "Запрос" follow the reported state.
void TstConsoleCore::enabling()
{
    QFETCH(int, pumpState);
    QFETCH(QString, enabled);
    QFETCH(QString, caption);
    QFETCH(bool, red);

    Rig rig;
    // The state is set directly and no reply arrives, so what the tick shows comes from the state
    // the core holds and not from a parsed frame.
    rig.core.PumpState = pumpState;
    QCOMPARE(rig.tick(), toHex(frame("01S")));

    if (enabled == "-") {
        // The count is what shows that no update came: an update repeating the old look would
        // leave nothing else to see.
        QCOMPARE(rig.panel.buttonUpdates, 0);
    } else {
        QVERIFY(rig.panel.buttons.has_value());
        // One update per tick is expected; setting the buttons twice with the same final look
        // would fail here.
        QCOMPARE(rig.panel.buttonUpdates, 1);
        QString got;
        const CommandButtons &b = *rig.panel.buttons;
        // This order has to match the order of digits in the "enabled" column, or the rows would
        // compare the wrong buttons.
        for (bool on :
             {b.start, b.stop, b.pauseResume, b.totals, b.readParameter, b.writeParameter})
            got += on ? '1' : '0';
        QCOMPARE(got, enabled);
        QCOMPARE(QString::fromStdString(rig.panel.buttons->pauseCaption), caption);
    }
    QCOMPARE(rig.panel.lamp,
             std::make_optional(
                 std::make_pair(red ? wire::lkRedLight : wire::lkGreenLight, wire::lsOn)));
    // The optional tells "set to false" from "never set", so in states other than 2 the panel has
    // to be told explicitly that nobody is calling.
    QCOMPARE(rig.panel.calling, std::make_optional(pumpState == 2));
}

// ---------------------------------------------------------------------------------------------
// Next-command rule

void TstConsoleCore::nextCommand_data()
{
    // Equal lastCmd and nextCmd stand for "nothing chosen since the last request", different ones
    // for an operator's choice. In the results, lastAfter 0 marks a reply that was accepted, and
    // an unchanged lastAfter one that was rejected.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("pumpBefore");
    QTest::addColumn<int>("lastCmd");
    QTest::addColumn<int>("nextCmd");
    QTest::addColumn<int>("pumpAfter");
    QTest::addColumn<int>("nextAfter");
    QTest::addColumn<int>("lastAfter");

    // The reported state decides when nothing else was chosen.
    QTest::newRow("S 0 -> S") << "01S00" << 1 << 1 << 1 << 0 << 1 << 0;
    // In an S reply the digit after the letter is the state and the last one the nozzle: 01S10 is
    // state 1, nozzle 0. In L, R and T replies the nozzle comes first and the state follows the
    // "a", as in 01L1a6.
    QTest::newRow("S Idle -> S") << "01S10" << 0 << 1 << 1 << 1 << 1 << 0;
    QTest::newRow("S Calling -> S") << "01S21" << 1 << 1 << 1 << 2 << 1 << 0;
    QTest::newRow("S Authorised -> S") << "01S30" << 1 << 1 << 1 << 3 << 1 << 0;
    QTest::newRow("S Started -> S") << "01S41" << 1 << 1 << 1 << 4 << 1 << 0;
    QTest::newRow("S Suspend started -> S") << "01S51" << 1 << 1 << 1 << 5 << 1 << 0;
    // Fuelling and Stop lead from S to L, and End leads to T; the other states in this group keep
    // asking S.
    QTest::newRow("S Fuelling -> L") << "01S61" << 1 << 1 << 1 << 6 << 5 << 0;
    QTest::newRow("S Suspend fueling -> S") << "01S71" << 1 << 1 << 1 << 7 << 1 << 0;
    QTest::newRow("S Stop -> L") << "01S81" << 1 << 1 << 1 << 8 << 5 << 0;
    QTest::newRow("S End -> T") << "01S90" << 1 << 1 << 1 << 9 << 7 << 0;
    // S replies are not held to the selected nozzle: digit 3 is accepted although nozzle 1 is set,
    // and the state is still taken over.
    QTest::newRow("S other nozzle digit still counts") << "01S63" << 1 << 1 << 1 << 6 << 5 << 0;
    // In Fuelling, and in Stop too, L and R take turns, so volume and amount are both refreshed,
    // one per tick.
    QTest::newRow("L in Fuelling -> R") << "01L1a6;000040" << 6 << 5 << 5 << 6 << 6 << 0;
    QTest::newRow("R in Fuelling -> L") << "01R1a6;000100" << 6 << 6 << 6 << 6 << 5 << 0;
    // The rule works on the state just reported, not on the one before. The last two rows of this
    // group show it best: from L, a reported 7 leads to S and a reported 9 to T.
    QTest::newRow("L in Stop -> R") << "01L1a8;000100" << 6 << 5 << 5 << 8 << 6 << 0;
    QTest::newRow("L in Suspend fueling -> S") << "01L1a7;000100" << 6 << 5 << 5 << 7 << 1 << 0;
    QTest::newRow("L in End -> T") << "01L1a9;000100" << 8 << 5 << 5 << 9 << 7 << 0;
    // The operator's choice stands.
    QTest::newRow("operator chose B") << "01L1a6;000040" << 6 << 5 << 10 << 6 << 10 << 0;
    // NextCmd 2 differs from LastCmd 1, so the rule leaves it alone. The new state 2 is still
    // taken over.
    QTest::newRow("operator chose V") << "01S21" << 1 << 1 << 2 << 2 << 2 << 0;
    // Replies that choose themselves.
    QTest::newRow("T reporting End -> N")
        << "01T1a9;000250;000100;0250" << 9 << 7 << 7 << 9 << 9 << 0;
    // NextCmd 8 differs from LastCmd 7, which would normally protect it, but a T reply reporting
    // End sets N regardless. The operator's command is dropped here.
    QTest::newRow("T reporting End beats the operator")
        << "01T1a9;000250;000100;0250" << 9 << 7 << 8 << 9 << 9 << 0;
    QTest::newRow("T reporting Idle -> S")
        << "01T1a1;000250;000100;0250" << 9 << 7 << 7 << 1 << 1 << 0;
    // A Z reply that answers W or Z ends the parameter exchange and goes back to S, whatever else
    // was chosen meanwhile.
    QTest::newRow("Z after W -> S") << "01Z010500" << 1 << 11 << 11 << 1 << 1 << 0;
    QTest::newRow("Z after Z -> S") << "01Z019000" << 1 << 12 << 12 << 1 << 1 << 0;
    QTest::newRow("Z after W beats the operator") << "01Z010500" << 1 << 11 << 8 << 1 << 1 << 0;
    // When neither W nor Z was asked, the same frame gets no special treatment. It carries no
    // state, so PumpState stays 9 and the rule for End gives T.
    QTest::newRow("Z after S follows the rule") << "01Z010500" << 9 << 1 << 1 << 9 << 7 << 0;
    QTest::newRow("Z after S keeps the operator's choice")
        << "01Z010500" << 1 << 1 << 8 << 1 << 8 << 0;
    // A letter the core does not know is still accepted as a reply: LastCmd is cleared and the
    // rule runs on the old state 6, which leads from L to R.
    QTest::newRow("unknown letter follows the rule") << "01Q16" << 6 << 5 << 5 << 6 << 6 << 0;
    // A failed nozzle test skips the effects, not the rule.
    QTest::newRow("L other nozzle") << "01L2a8;000500" << 6 << 5 << 5 << 6 << 6 << 0;
    // The state in the frame is one of the effects skipped. Since N is not chosen either, the rule
    // for the old state 9 asks T again, and it goes on asking until nozzle 1 answers.
    QTest::newRow("T other nozzle reporting End")
        << "01T2a9;000250;000100;0250" << 9 << 7 << 7 << 9 << 7 << 0;
    QTest::newRow("C other nozzle") << "01C2;123456789" << 1 << 8 << 8 << 1 << 1 << 0;
    // Frames the second stage rejects change nothing.
    QTest::newRow("another address") << "02S61" << 1 << 2 << 2 << 1 << 2 << 2;
    // STX, four body bytes and the check byte make 6, one short of the 7 bytes of a full S reply.
    // The check byte is right, so the first stage lets the frame through and the second has to
    // turn it down.
    QTest::newRow("6 bytes") << "01S1" << 1 << 2 << 2 << 1 << 2 << 2;
}

void TstConsoleCore::nextCommand()
{
    QFETCH(QString, reply);
    QFETCH(int, pumpBefore);
    QFETCH(int, lastCmd);
    QFETCH(int, nextCmd);
    QFETCH(int, pumpAfter);
    QFETCH(int, nextAfter);
    QFETCH(int, lastAfter);

    Rig rig;
    rig.load(reply.toStdString());
    // Makes sure the first stage kept the frame. Otherwise a row expecting "nothing changes" could
    // pass just because the buffer was empty.
    QVERIFY(rig.core.buffers.RxLen > 0);
    rig.core.PumpState = pumpBefore;
    rig.core.LastCmd = lastCmd;
    rig.core.NextCmd = nextCmd;
    // Called directly, without a tick, so that the three values can be seen before the next
    // request is built and LastCmd is overwritten.
    rig.core.ParseReply();
    QCOMPARE(rig.core.PumpState, pumpAfter);
    QCOMPARE(rig.core.NextCmd, nextAfter);
    QCOMPARE(rig.core.LastCmd, lastAfter);
}

// ---------------------------------------------------------------------------------------------
// Traffic

void TstConsoleCore::traffic_data()
{
    QTest::addColumn<Script>("script");

    // The first 01S71 answers the pause, and its tick changes the caption to "Далее". That is why
    // the resume comes a step later: pressed one step earlier, the button would still say "Пауза"
    // and B would go out again. The same reasoning puts the preset after a tick that has already
    // seen state 2.
    QTest::newRow("whole fuelling") << Script{
        {nullptr, None, "01S"}, // first tick after opening
        {"01S10", None, "01S"},
        {"01S21", None, "01S"},
        {"01S21", PresetVolume, "01V1;000900;0250"},
        {"01S41", None, "01S"},
        {"01S41", None, "01S"},
        {"01S61", None, "01L"},
        {"01L1a6;000040", None, "01R"},
        {"01R1a6;000100", None, "01L"},
        {"01L1a6;000080", PauseResume, "01B"},
        {"01S71", None, "01S"},
        {"01S71", PauseResume, "01G"},
        {"01S61", None, "01L"},
        {"01L1a8;000100", None, "01R"},
        {"01R1a8;000250", None, "01L"},
        {"01L1a8;000100", None, "01R"},
        {"01R1a9;000250", None, "01T"},
        {"01T1a9;000250;000100;0250", None, "01N"},
        {"01S10", None, "01S"},
        {"01S10", None, "01S"},
    };
    // The third and fifth steps lose Totals in two ways, by silence and by a frame thrown away for
    // its check byte (54 instead of 53). The fourth step shows that a lost command does not come
    // back later; it goes out once it is chosen in a period with an accepted reply.
    QTest::newRow("no reply loses the operator's command") << Script{
        {nullptr, None, "01S"},
        {"01S10", None, "01S"},
        {nullptr, Totals, "01S"},
        {"01S10", None, "01S"},
        {"hex:02 30 31 53 31 30 54", Totals, "01S"}, // bad check byte
        {"01S10", Totals, "01C1"},
        {"01C1;123456789", None, "01S"},
    };
    // A frame that passes the first stage but not the second leaves NextCmd and LastCmd as they
    // were, so the same request is built again. This differs from silence, after which S is sent.
    QTest::newRow("rejected reply repeats the request") << Script{
        {nullptr, None, "01S"},
        {"01S21", PresetVolume, "01V1;000900;0250"},
        {"02S41", None, "01V1;000900;0250"},
        {"01S", None, "01V1;000900;0250"}, // passes the check byte, too short for a reply
        {"01S41", None, "01S"},
        {"01S61", None, "01L"},
        {"02L1a6;000040", None, "01L"},
        {"01L1a6;000040", None, "01R"},
    };
    // 01L2a8 reports another nozzle, so its state 8 and volume are ignored, but polling moves on
    // to R. The two T replies from nozzle 2 show the T request repeating until the matching one
    // lets N follow.
    QTest::newRow("failed nozzle test") << Script{
        {nullptr, None, "01S"},
        {"01S61", None, "01L"},
        {"01L2a8;000500", None, "01R"},
        {"01R1a6;000100", None, "01L"},
        {"01L1a9;000100", None, "01T"},
        {"01T2a9;000250;000100;0250", None, "01T"},
        {"01T2a9;000250;000100;0250", None, "01T"},
        {"01T1a9;000250;000100;0250", None, "01N"},
        {"01S10", None, "01S"},
    };
    // Both exchanges end with a Z reply: after W it carries the value written, after Z the value
    // read. In both cases S follows.
    QTest::newRow("parameters") << Script{
        {nullptr, None, "01S"},   {"01S10", Write, "01W010500"}, {"01Z010500", None, "01S"},
        {"01S10", Read, "01Z01"}, {"01Z019000", None, "01S"},    {"01S10", None, "01S"},
    };
    // Pause and stop send the same frame, 01B. What they do depends on the state the dispenser is
    // in: here the first leads to state 5 and the second back to state 2.
    QTest::newRow("stop in Suspend started") << Script{
        {nullptr, None, "01S"}, {"01S41", None, "01S"}, {"01S41", PauseResume, "01B"},
        {"01S51", None, "01S"}, {"01S51", Stop, "01B"}, {"01S21", None, "01S"},
    };
    // The second press chooses the command that was just sent, and no reply comes in that period,
    // so S goes out. The 01S10 after it must not bring a second 01C1.
    QTest::newRow("same button twice sends once") << Script{
        {nullptr, None, "01S"},
        {"01S10", Totals, "01C1"},
        {nullptr, Totals, "01S"},
        {"01S10", None, "01S"},
    };
}

void TstConsoleCore::traffic()
{
    QFETCH(Script, script);

    Rig rig;
    int n = 0;
    for (const Step &step : script) {
        ++n;
        // The reply is handed over before the operator acts, but it is parsed at the tick, so a
        // choice made here is already in NextCmd when ParseReply() runs.
        if (step.reply)
            rig.arrive(wireBytes(step.reply));
        operate(rig.core, rig.panel, step.op);
        const std::string sent = rig.tick();
        const std::string want = step.request ? toHex(wireBytes(step.request)) : std::string();
        // The message names the tick, counted from 1, because a bare failure inside the loop would
        // not say which step of the script went wrong.
        QVERIFY2(sent == want,
                 qPrintable(QString("tick %1: sent \"%2\", expected \"%3\"")
                                .arg(n)
                                .arg(QString::fromStdString(sent))
                                .arg(QString::fromStdString(want))));
        // The timer has to be running after each tick or the next step would be silent, and the
        // receive buffer has to be empty or the next reply would be appended to this one.
        QVERIFY(rig.timer1.enabled());
        QCOMPARE(rig.core.buffers.RxLen, 0);
    }
    // A tick writes four log lines: received, state, sent and a rule. The fuelling script of 20
    // steps has to leave 80.
    QCOMPARE(rig.log.lines.size(), 4 * script.size());
}

// A command the operator chose since the last request, when that request's reply goes missing:
// the protocol sends S all the same, and the panel hears which command was lost.
void TstConsoleCore::lostCommand_data()
{
    // The state is chosen so that the button is on when it is pressed: Стоп in state 3, Пауза in
    // 6, Далее in 7.
    QTest::addColumn<QString>("state"); // the status reply that enables the operator's buttons
    QTest::addColumn<int>("op"); // during the period whose reply goes missing
    QTest::addColumn<QString>("reply"); // what arrives then; "" nothing
    QTest::addColumn<QString>("request"); // what the tick sends
    QTest::addColumn<int>("command"); // reported lost; 0 none
    QTest::addColumn<QString>("button");

    QTest::newRow("Пуск by volume") << "01S21" << int(PresetVolume) << ""
                                    << "01S" << int(wire::CmdPresetVolume) << "Пуск";
    QTest::newRow("Пуск by amount") << "01S11" << int(PresetAmount) << ""
                                    << "01S" << int(wire::CmdPresetAmount) << "Пуск";
    // Стоп and Пауза both lose the command B, so the command number alone cannot tell the operator
    // what failed. The button's caption is reported with it, and these two rows check that it is
    // the right one.
    QTest::newRow("Стоп") << "01S31" << int(Stop) << ""
                          << "01S" << int(wire::CmdBreak) << "Стоп";
    QTest::newRow("Пауза") << "01S61" << int(PauseResume) << ""
                           << "01S" << int(wire::CmdBreak) << "Пауза";
    QTest::newRow("Далее") << "01S71" << int(PauseResume) << ""
                           << "01S" << int(wire::CmdResume) << "Далее";
    QTest::newRow("Total") << "01S11" << int(Totals) << ""
                           << "01S" << int(wire::CmdTotals) << "Total";
    QTest::newRow("Прочитать") << "01S11" << int(Read) << ""
                               << "01S" << int(wire::CmdReadParameter) << "Прочитать";
    QTest::newRow("Записать") << "01S11" << int(Write) << ""
                              << "01S" << int(wire::CmdWriteParameter) << "Записать";
    // The bytes before the last give 52 as the check byte, not 00, so the first stage drops the
    // frame and the period counts as silent.
    QTest::newRow("a frame thrown away is no reply either")
        << "01S11" << int(Totals) << "hex:02 30 31 53 31 31 00"
        << "01S" << int(wire::CmdTotals) << "Total";
    // Not lost: the reply came, or nothing was chosen, or the reply was ignored and the command
    // goes out at this tick.
    QTest::newRow("reply came") << "01S11" << int(Totals) << "01S11"
                                << "01C1" << 0 << "";
    // A missing reply alone is not reported: with no choice made there is no command to lose, and
    // S goes out as usual.
    QTest::newRow("nothing chosen") << "01S11" << int(None) << ""
                                    << "01S" << 0 << "";
    QTest::newRow("another address's frame") << "01S11" << int(Totals) << "02S11"
                                             << "01C1" << 0 << "";
}

void TstConsoleCore::lostCommand()
{
    QFETCH(QString, state);
    QFETCH(int, op);
    QFETCH(QString, reply);
    QFETCH(QString, request);
    QFETCH(int, command);
    QFETCH(QString, button);

    Rig rig;
    QCOMPARE(rig.tick(), toHex(frame("01S"))); // nothing chosen after opening: nothing lost
    // This tick does two things: it sets the buttons and caption for the state, and it sends the
    // request whose reply will go missing.
    rig.tick(state.toStdString());
    operate(rig.core, rig.panel, op);
    if (!reply.isEmpty())
        rig.arrive(wireBytes(reply.toStdString()));
    QCOMPARE(rig.tick(), toHex(frame(request.toStdString())));
    // The records are flattened to text such as "1 8 Total" so that one comparison covers address,
    // command and button, and a mismatch prints readably.
    const auto lost = [&rig] {
        QStringList out;
        for (const FakePanel::Lost &l : rig.panel.lost)
            out << QStringLiteral("%1 %2 %3")
                       .arg(l.address)
                       .arg(l.command)
                       .arg(QString::fromStdString(l.button));
        return out;
    };
    // The leading 1 is the address the fake panel starts with.
    const QStringList want = command == 0
        ? QStringList{}
        : QStringList{QStringLiteral("1 %1 %2").arg(command).arg(button)};
    QCOMPARE(lost(), want);
    // Lost once: the next silent tick has nothing left to lose.
    rig.tick();
    QCOMPARE(lost(), want);
}

// ---------------------------------------------------------------------------------------------
// Reply handling

void TstConsoleCore::displays_data()
{
    // The texts expected here are what the panel is given, so they have a comma and no leading
    // zero, whereas the frames have bare digits.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("volume"); // shown; "-": not shown
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("price"); // text of the price field afterwards
    QTest::addColumn<QString>("message"); // "-": none

    // Full-width values with no repeated digit: a field read one byte off, or one digit short,
    // shows another number.
    QTest::newRow("L") << "01L1a6;987654"
                       << "9876,54"
                       << "-"
                       << "2,50"
                       << "-";
    QTest::newRow("R") << "01R1a6;123456"
                       << "-"
                       << "1234,56"
                       << "2,50"
                       << "-";
    // Five hundredths appear as ",05": nothing is put before the comma when the whole part is
    // zero.
    QTest::newRow("R below one") << "01R1a6;000005"
                                 << "-"
                                 << ",05"
                                 << "2,50"
                                 << "-";
    // A T reply gives the amount first, then the volume, then the price. 123456 is therefore shown
    // as the amount 1234,56 and 987654 as the volume 9876,54; swapping the fields would be caught
    // here.
    QTest::newRow("T") << "01T1a9;123456;987654;4321"
                       << "9876,54"
                       << "1234,56"
                       << "43,21"
                       << "-";
    // Zeros are shown as values and not treated as missing: even the price field is overwritten
    // with ",00".
    QTest::newRow("T zero") << "01T1a1;000000;000000;0000"
                            << ",00"
                            << ",00"
                            << ",00"
                            << "-";
    // The total has nine digits, also in hundredths, and is told in a message instead of a
    // display. The price field stays as it was.
    QTest::newRow("C") << "01C1;000000005"
                       << "-"
                       << "-"
                       << "2,50"
                       << "Заправлено с начала эксплуатации ,05 литров.";
    QTest::newRow("L other nozzle") << "01L3a6;001234"
                                    << "-"
                                    << "-"
                                    << "2,50"
                                    << "-";
    // Another nozzle's T must not touch the price field either, because the next preset takes its
    // price from there.
    QTest::newRow("T other nozzle") << "01T0a9;001234;000567;4599"
                                    << "-"
                                    << "-"
                                    << "2,50"
                                    << "-";
    QTest::newRow("C other nozzle") << "01C2;123456789"
                                    << "-"
                                    << "-"
                                    << "2,50"
                                    << "-";
    QTest::newRow("S") << "01S61"
                       << "-"
                       << "-"
                       << "2,50"
                       << "-";
}

void TstConsoleCore::displays()
{
    QFETCH(QString, reply);
    QFETCH(QString, volume);
    QFETCH(QString, amount);
    QFETCH(QString, price);
    QFETCH(QString, message);

    Rig rig;
    // Equal commands mean that the operator chose nothing, so the tick handles each reply without
    // a pending choice in the way.
    rig.core.LastCmd = 5;
    rig.core.NextCmd = 5;
    rig.arrive(frame(reply.toStdString()));
    rig.tick();

    const auto shown = [](const std::vector<std::string> &texts) {
        QStringList list;
        for (const std::string &t : texts)
            list << QString::fromStdString(t);
        return list;
    };
    // The panel keeps a list of the texts it was given, so showing a value twice, or in the wrong
    // display, fails as surely as a wrong number.
    QCOMPARE(shown(rig.panel.volumes), volume == "-" ? QStringList() : QStringList{volume});
    QCOMPARE(shown(rig.panel.amounts), amount == "-" ? QStringList() : QStringList{amount});
    QCOMPARE(QString::fromStdString(rig.panel.price), price);
    QCOMPARE(shown(rig.panel.messages), message == "-" ? QStringList() : QStringList{message});
}

void TstConsoleCore::transactionPriceIsSentWithNextPreset()
{
    Rig rig;
    QCOMPARE(rig.tick(), toHex(frame("01S")));
    // End leads to T, and the T reply below puts 4599 into the price field as 45,99.
    QCOMPARE(rig.tick("01S90"), toHex(frame("01T")));
    QCOMPARE(rig.tick("01T1a9;001234;000567;4599"), toHex(frame("01N")));
    QCOMPARE(rig.tick("01S10"), toHex(frame("01S")));
    rig.panel.dose = "10";
    rig.core.Button5Click(false);
    // The price sent is 4599 from the finished transaction and not the 0250 the panel started
    // with. The dose of 10 becomes 001000.
    QCOMPARE(rig.tick("01S10"), toHex(frame("01M1;001000;4599")));
}

// The totals box is modal: the tick waits for it with the poll timer off and the next request
// not yet sent.
void TstConsoleCore::totalsMessage()
{
    Rig rig;
    rig.tick();
    rig.core.Button8Click();
    QCOMPARE(rig.tick("01S10"), toHex(frame("01C1")));

    // Both start values are ones the checks below reject. If the box never opened, the callback
    // would not run and the test would fail instead of passing by accident.
    std::size_t writtenWhileOpen = 99;
    bool timerWhileOpen = true;
    // Runs while the message is open, inside the tick, which is the one moment when the port and
    // the timer can be seen in their waiting state.
    rig.panel.whileMessageOpen = [&] {
        writtenWhileOpen = rig.port.written.size();
        timerWhileOpen = rig.timer1.enabled();
    };
    QCOMPARE(rig.tick("01C1;123456789"), toHex(frame("01S")));
    QCOMPARE(rig.panel.messages.size(), std::size_t(1));
    // Nine digits in hundredths: 123456789 becomes 1234567,89.
    QCOMPARE(QString::fromStdString(rig.panel.messages[0]),
             QString("Заправлено с начала эксплуатации 1234567,89 литров."));
    // The two frames are the S and the C from before. The S that tick() returns is the third and
    // goes out after the box has closed.
    QCOMPARE(writtenWhileOpen, std::size_t(2));
    // A timer left running could start another tick while this one still waits for the operator.
    QVERIFY(!timerWhileOpen);
    QVERIFY(rig.timer1.enabled());
}

void TstConsoleCore::parameterReply()
{
    Rig rig;
    rig.tick();
    rig.core.Button9Click();
    // The index is changed after the click and the request still carries 02, because the frame is
    // built from the panel at the tick and not at the click.
    rig.panel.parameter = 2;
    QCOMPARE(rig.tick("01S10"), toHex(frame("01Z02")));
    // Set to another value so that the 2 found afterwards can only have come from the reply. In
    // 01Z024321 the index is 02 and the value 4321.
    rig.panel.parameter = 0;
    QCOMPARE(rig.tick("01Z024321"), toHex(frame("01S")));
    QCOMPARE(rig.panel.parameter, 2);
    QCOMPARE(rig.panel.parameterValue, std::string("4321"));
}

void TstConsoleCore::exchangeLog_data()
{
    QTest::addColumn<QString>("reply"); // empty: nothing arrives
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("state");

    // The previous tick's reply reported Fuelling.
    QTest::newRow("nothing arrived") << ""
                                     << "Прм:"
                                     << "Режим-6 \"Fuelling\"";
    // The last byte, 31, is not the XOR of the bytes before it (30 ^ 31 ^ 4C = 4D), so the frame
    // is thrown away and the log shows the same empty line as for silence.
    QTest::newRow("failed the first stage") << "hex:02 30 31 4C 31"
                                            << "Прм:"
                                            << "Режим-6 \"Fuelling\"";
    // This frame has a right check byte, 50, so it is logged as received although it is for
    // address 2. The state line shows that it had no effect.
    QTest::newRow("failed the second stage") << "02S10"
                                             << "Прм: 02 30 32 53 31 30 50"
                                             << "Режим-6 \"Fuelling\"";
    // The state line already shows 8, the state from this very reply, so it is taken after
    // parsing.
    QTest::newRow("accepted") << "01L1a8;000100"
                              << "Прм: 02 30 31 4C 31 61 38 3B 30 30 30 31 30 30 1F"
                              << "Режим-8 \"Stop\"";
}

void TstConsoleCore::exchangeLog()
{
    QFETCH(QString, reply);
    QFETCH(QString, received);
    QFETCH(QString, state);

    Rig rig;
    rig.tick();
    QCOMPARE(rig.tick("01S61"), toHex(frame("01L")));
    const std::string sent = reply.isEmpty() ? rig.tick() : rig.tick(reply.toStdString());
    // Three ticks at four lines each. Index 8 is thus the first line of the third tick, the one
    // under test.
    QCOMPARE(rig.log.lines.size(), std::size_t(12));
    QCOMPARE(QString::fromStdString(rig.log.lines[8]), received);
    QCOMPARE(QString::fromStdString(rig.log.lines[9]), state);
    QCOMPARE(rig.log.lines[10], "Прд: " + sent);
    QCOMPARE(rig.log.lines[11], std::string("---------------------------------"));
}

// ---------------------------------------------------------------------------------------------
// Errors and reopening

void TstConsoleCore::errorStopsPolling_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("lastCmd"); // the request the reply answers
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("dose");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("failWrites");
    QTest::addColumn<int>("pumpAfter");

    // The reply is handled before the request is built, so the state it reports is kept even
    // though the tick then fails. pumpAfter is 2 here for that reason.
    QTest::newRow("V with a price that is no number") << "01S21" << 1 << int(PresetVolume) << "9"
                                                      << "abc"
                                                      << "500" << false << 2;
    // An empty number is taken as zero, but one with both a point and a comma is an error.
    QTest::newRow("M with a dose of two separators") << "01S10" << 1 << int(PresetAmount) << "1.5,0"
                                                     << "2,50"
                                                     << "500" << false << 1;
    QTest::newRow("W with a value emptied after the click") << "01S10" << 1 << int(Write) << "9"
                                                            << "2,50"
                                                            << "" << false << 1;
    QTest::newRow("W with a value that is no integer") << "01S10" << 1 << int(Write) << "9"
                                                       << "2,50"
                                                       << "5,0" << false << 1;
    // The error comes from the reply itself, not from the panel: index 7 is refused. A Z frame
    // carries no state, so PumpState stays 0.
    QTest::newRow("Z reply with index 7") << "01Z070500" << 12 << int(None) << "9"
                                          << "2,50"
                                          << "500" << false << 0;
    // Here the failure comes last, when the built request is written, yet the log has to stay
    // empty too: the tick's lines are not written ahead of the request.
    QTest::newRow("write fails") << "01S10" << 1 << int(None) << "9"
                                 << "2,50"
                                 << "500" << true << 1;
}

// An error leaves the tick where it arises: nothing sent, nothing logged, and the poll timer
// stays off, so no further tick comes.
void TstConsoleCore::errorStopsPolling()
{
    QFETCH(QString, reply);
    QFETCH(int, lastCmd);
    QFETCH(int, op);
    QFETCH(QString, dose);
    QFETCH(QString, price);
    QFETCH(QString, value);
    QFETCH(bool, failWrites);
    QFETCH(int, pumpAfter);

    Rig rig;
    rig.panel.dose = dose.toStdString();
    rig.panel.price = price.toStdString();
    rig.port.failWrites = failWrites;
    // Stands in for a request already sent. Running a real tick instead would leave a frame in the
    // port and lines in the log, and the checks for emptiness below would not hold.
    rig.core.LastCmd = lastCmd;
    rig.core.NextCmd = lastCmd;
    rig.arrive(frame(reply.toStdString()));
    // The click takes a value that fits; what the tick finds is the field's text by then (an
    // empty value is refused at the click itself).
    rig.panel.parameterValue = "500";
    operate(rig.core, rig.panel, op);
    rig.panel.parameterValue = value.toStdString();

    // The fake timer calls the tick from inside advance(), so the error passes through the clock
    // and can be caught here.
    QVERIFY_THROWS_EXCEPTION(wire::Error, rig.clock.advance(kPollPeriod));
    QVERIFY(rig.port.written.empty());
    QVERIFY(rig.log.lines.empty());
    QVERIFY(!rig.timer1.enabled());
    QCOMPARE(rig.core.PumpState, pumpAfter);

    // Writing works again from here on, so if a later tick did come in these 100 periods, its
    // request would be recorded and the last check would fail.
    rig.port.failWrites = false;
    rig.clock.advance(100 * kPollPeriod);
    QVERIFY(rig.port.written.empty());
}

// LastCmd is not cleared by opening the port: a reply accepted at the first tick after reopening
// finds NextCmd 0 different from the old LastCmd, so that tick sends nothing, and the next one S.
void TstConsoleCore::lastCmdSurvivesReopening()
{
    Rig rig;
    rig.tick();
    QCOMPARE(rig.tick("01S61"), toHex(frame("01L")));
    QCOMPARE(rig.core.LastCmd, 5);
    rig.core.portClosed();
    // Ten periods with the port closed must send nothing: the two frames are the S and the L from
    // before.
    rig.clock.advance(10 * kPollPeriod);
    QCOMPARE(rig.port.written.size(), std::size_t(2));

    // PollPeriod and the timer's callback were set when the Rig was built and still hold, so
    // opening and starting are enough.
    rig.core.portOpened();
    rig.core.startPolling();
    QCOMPARE(rig.core.LastCmd, 5);
    // NextCmd 0 against LastCmd 5 looks like an operator's choice, so the rule leaves the 0 in
    // place, and no frame is built for command 0.
    QCOMPARE(rig.tick("01L1a6;000040"), std::string());
    QCOMPARE(rig.port.written.size(), std::size_t(2));
    QCOMPARE(rig.core.PumpState, 6);
    // The full four lines show that the tick did run, and the reply's state was taken over. The
    // line for the sent frame ends at the colon, without a space.
    QCOMPARE(rig.log.lines.size(), std::size_t(12));
    QCOMPARE(rig.log.lines[10], std::string("Прд:"));
    QVERIFY(rig.timer1.enabled());
    // No reply comes in this period, and silence leads to S whatever the commands were before.
    QCOMPARE(rig.tick(), toHex(frame("01S")));
}

void TstConsoleCore::zeroPollPeriodNeverTicks()
{
    Rig rig;
    // The Rig is already polling at 300 ms, so the port is closed and opened again and polling
    // started anew with the period at 0. At 300 ms, the 60000 ms below would bring 200 ticks.
    rig.core.portClosed();
    rig.core.portOpened();
    rig.core.PollPeriod = 0;
    rig.core.startPolling();
    rig.clock.advance(60000);
    QVERIFY(rig.port.written.empty());
    QVERIFY(rig.log.lines.empty());
}

// ---------------------------------------------------------------------------------------------
// Statistics and the line's silence, on the fake clock

namespace {

struct Period
{
    // Has to lie between 0 and the poll period, since the rest of the period is found by
    // subtraction. Without a reply both this and op are left unused.
    int at; // ms after the tick that the reply arrives
    const char *reply; // nullptr: nothing arrives
    int op = None;
};
using Periods = std::vector<Period>;

} // namespace

// Needed for the same reason as for Script: the table stores whole lists of periods as cells.
Q_DECLARE_METATYPE(Periods)

void TstConsoleCore::statistics_data()
{
    QTest::addColumn<Periods>("periods"); // after the first tick, which sends S
    // The last tick sends a request that nothing can have answered yet. In each row the total sent
    // is therefore one more than replies, missing and rejected together.
    QTest::addColumn<QStringList>("summary"); // the statistics after the last period's tick
    QTest::addColumn<QString>("silence"); // the operator's mark then

    const auto lines = [](std::initializer_list<const char *> l) {
        QStringList out;
        for (const char *line : l)
            out << QString::fromUtf8(line);
        return out;
    };
    // L goes out; its reply comes 400 ms later, after the S that followed the silent period:
    // counted against L, 400 ms, and the S it followed is the one left without a reply.
    QTest::newRow("late reply to the request before")
        << Periods{{25, "01S61"}, {0, nullptr}, {100, "01L1a6;000040"}}
        << lines({"L sent=2 replies=1 missing=0 rejected=0 p50=400.00ms p99=400.00ms "
                  "max=400.00ms late=1 foreign=0",
                  "S sent=2 replies=1 missing=1 rejected=0 p50=25.00ms p99=25.00ms max=25.00ms",
                  "total sent=4 replies=2 missing=1 rejected=0 p50=25.00ms p99=400.00ms "
                  "max=400.00ms late=1 foreign=0"})
        << QString();
    // Two periods late, past an S that got nothing either and stays missing.
    QTest::newRow("late by two periods")
        << Periods{{25, "01S61"}, {0, nullptr}, {0, nullptr}, {50, "01L1a6;000040"}}
        << lines({"L sent=2 replies=1 missing=0 rejected=0 p50=650.00ms p99=650.00ms "
                  "max=650.00ms late=1 foreign=0",
                  "S sent=3 replies=1 missing=2 rejected=0 p50=25.00ms p99=25.00ms max=25.00ms",
                  "total sent=5 replies=2 missing=2 rejected=0 p50=25.00ms p99=650.00ms "
                  "max=650.00ms late=1 foreign=0"})
        << QString();
    // A dispenser answering every request 425 ms after it, at a 300 ms period. While S follows S
    // the lateness does not show; from the first L on, every reply is counted late, against the
    // request it answers. The S answer that follows L is foreign: its S had been taken as
    // answered.
    QTest::newRow("every reply a period late, in fuelling")
        << Periods{{0, nullptr},           {125, "01S61"},         {125, "01S61"},
                   {125, "01L1a6;000040"}, {125, "01R1a6;000100"}, {125, "01L1a6;000080"}}
        << lines({"L sent=3 replies=2 missing=0 rejected=0 p50=425.00ms p99=425.00ms "
                  "max=425.00ms late=2 foreign=1",
                  "R sent=2 replies=1 missing=1 rejected=0 p50=425.00ms p99=425.00ms "
                  "max=425.00ms late=1 foreign=0",
                  "S sent=2 replies=1 missing=1 rejected=0 p50=125.00ms p99=125.00ms "
                  "max=125.00ms",
                  "total sent=7 replies=4 missing=2 rejected=0 p50=425.00ms p99=425.00ms "
                  "max=425.00ms late=3 foreign=1"})
        << QString();
    // R answers no L, and no R is waiting: counted apart, and L has no reply.
    QTest::newRow("foreign reply")
        << Periods{{25, "01S61"}, {30, "01R1a6;000100"}}
        << lines({"L sent=1 replies=0 missing=1 rejected=0 p50=0.00ms "
                  "p99=0.00ms max=0.00ms late=0 foreign=1",
                  "R sent=1 replies=0 missing=0 rejected=0 p50=0.00ms "
                  "p99=0.00ms max=0.00ms",
                  "S sent=1 replies=1 missing=0 rejected=0 p50=25.00ms "
                  "p99=25.00ms max=25.00ms",
                  "total sent=3 replies=1 missing=1 rejected=0 "
                  "p50=25.00ms p99=25.00ms max=25.00ms late=0 foreign=1"})
        << QString();
    // A preset is answered with a status reply: its own reply, in time.
    QTest::newRow("status reply to a preset")
        << Periods{{25, "01S10", PresetVolume}, {40, "01S30"}}
        << lines({"S sent=2 replies=1 missing=0 rejected=0 p50=25.00ms p99=25.00ms max=25.00ms",
                  "V sent=1 replies=1 missing=0 rejected=0 p50=40.00ms p99=40.00ms max=40.00ms",
                  "total sent=3 replies=2 missing=0 rejected=0 p50=25.00ms p99=40.00ms "
                  "max=40.00ms"})
        << QString();
    // S after S: a reply a period late looks as a lost one and a slower one, and is counted so.
    QTest::newRow("status polling cannot tell late from lost")
        << Periods{{25, "01S10"}, {0, nullptr}, {125, "01S10"}}
        << lines({"S sent=4 replies=2 missing=1 rejected=0 p50=25.00ms p99=125.00ms "
                  "max=125.00ms",
                  "total sent=4 replies=2 missing=1 rejected=0 p50=25.00ms p99=125.00ms "
                  "max=125.00ms"})
        << QString();
    // Five are sent: one answered, two silent, one spoilt and the last still open. The spoilt
    // frame ends in 00 where 53 would be right. It counts as rejected rather than missing, and the
    // operator's mark keeps the two counts apart.
    QTest::newRow("silent, then spoilt")
        << Periods{{25, "01S10"}, {0, nullptr}, {0, nullptr}, {25, "hex:02 30 31 53 31 30 00"}}
        << lines({"S sent=5 replies=1 missing=2 rejected=1 p50=25.00ms p99=25.00ms max=25.00ms",
                  "total sent=5 replies=1 missing=2 rejected=1 p50=25.00ms p99=25.00ms "
                  "max=25.00ms"})
        << QStringLiteral("нет ответа: 2, отвергнуто (КС): 1");
    // The mark covers the current run of failures and not the whole session: missing is still 2 in
    // the statistics, but the last period brought a good reply, so the text is empty.
    QTest::newRow("a good reply ends the silence")
        << Periods{{0, nullptr}, {25, "01S12"}, {0, nullptr}, {25, "01S10"}}
        << lines({"S sent=5 replies=2 missing=2 rejected=0 p50=25.00ms p99=25.00ms max=25.00ms",
                  "total sent=5 replies=2 missing=2 rejected=0 p50=25.00ms p99=25.00ms "
                  "max=25.00ms"})
        << QString();
}

void TstConsoleCore::statistics()
{
    QFETCH(Periods, periods);
    QFETCH(QStringList, summary);
    QFETCH(QString, silence);

    Rig rig;
    // Set before the first tick, so that the first S is timed by the fake clock as well and the
    // latencies come out as exact numbers.
    rig.core.setClock(rig.clock);
    QCOMPARE(rig.tick(), toHex(frame("01S")));
    for (const Period &p : periods) {
        if (p.reply) {
            // The period is split in two around the reply: for 25 the clock moves 25 ms, the frame
            // arrives, and the remaining 275 ms bring the tick. The latency is thus counted from
            // the request that the previous tick sent.
            rig.clock.advance(p.at);
            rig.arrive(wireBytes(p.reply));
            operate(rig.core, rig.panel, p.op);
            rig.clock.advance(kPollPeriod - p.at);
        } else {
            rig.tick();
        }
    }
    QStringList got;
    for (const std::string &line : rig.core.stats.summaryLines("sent"))
        got << QString::fromStdString(line);
    QCOMPARE(got, summary);
    QCOMPARE(QString::fromStdString(rig.core.silenceText()), silence);
}

// Runs the tests without a GUI, which suits the fake panel. Because the Q_OBJECT class is defined
// in this source file, its moc output has to be included at the end, after the class.
QTEST_GUILESS_MAIN(TstConsoleCore)
#include "tst_consolecore.moc"
