// A forecourt on one line, driven with a fake port, clock and panels: the address list of the
// command line, each valid frame going to the dispenser at its address and to no other, frames for
// an address nobody has, the statistics of the line and of each dispenser, and the forecourt's
// rules for adding, moving and removing dispensers.

#include "dispenser/forecourt.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"

#include <QtTest>

#include <array>
#include <memory>
#include <string>
#include <vector>

using fakes::Bytes;
using fakes::frame;
using fakes::toHex;

namespace {

// Three dispensers at addresses 1, 2 and 5 on one fake line, their timers on one fake clock, the
// port opened.
struct Forecourt3
{
    static constexpr std::array<int, 3> kAddresses{1, 2, 5};

    struct Dispenser
    {
        explicit Dispenser(fakes::FakeClock &clock)
            : authorisation(clock)
            , startDelay(clock)
        {
        }
        fakes::FakeDispenserPanel panel;
        fakes::FakeTimer authorisation, startDelay;
        dispenser::DispenserCore *core = nullptr;
    };

    fakes::FakeClock clock;
    fakes::FakePort port;
    fakes::FakeLog log;
    fakes::FakeTimer endOfFrame{clock};
    dispenser::Forecourt line{port, log, endOfFrame};
    std::vector<std::unique_ptr<Dispenser>> at;

    Forecourt3()
    {
        endOfFrame.onTimer = [this] { line.Timer1Timer(); };
        for (int address : kAddresses) {
            auto d = std::make_unique<Dispenser>(clock);
            d->panel.addressValue = address;
            d->core = &line.add(d->panel, d->authorisation, d->startDelay);
            dispenser::DispenserCore *core = d->core;
            d->authorisation.onTimer = [core] { core->Timer2Timer(); };
            d->startDelay.onTimer = [core] { core->Timer3Timer(); };
            core->prepareOpening("40");
            core->portOpened();
            at.push_back(std::move(d));
        }
    }

    Dispenser &dispenserAt(int address)
    {
        for (auto &d : at) {
            if (d->panel.addressValue == address)
                return *d;
        }
        throw std::out_of_range("no dispenser");
    }

    // A request arrives in one chunk and the line stays silent until the end of the frame;
    // returns what was written back, as hex, or "" for nothing.
    std::string request(const std::string &body)
    {
        const std::size_t before = port.written.size();
        port.receive(frame(body));
        line.ComPort1RxChar(port.waiting());
        clock.advance(wire::kEndOfFrameSilenceMs);
        return port.written.size() > before ? toHex(port.written.back()) : std::string();
    }
};

// Dispensers at the given addresses on one fake line, the port closed or open; their panels are
// fakes, except for those added by a test, which start from the forecourt's starting panel.
struct Line
{
    struct Dispenser
    {
        explicit Dispenser(fakes::FakeClock &clock)
            : authorisation(clock)
            , startDelay(clock)
        {
        }
        fakes::FakeDispenserPanel panel;
        fakes::FakeTimer authorisation, startDelay;
    };

    fakes::FakeClock clock;
    fakes::FakePort port;
    fakes::FakeLog log;
    fakes::FakeTimer endOfFrame{clock};
    dispenser::Forecourt line{port, log, endOfFrame};
    std::vector<std::unique_ptr<Dispenser>> at;

    Line(const QList<int> &addresses, bool open)
    {
        endOfFrame.onTimer = [this] { line.Timer1Timer(); };
        for (int address : addresses) {
            at.push_back(std::make_unique<Dispenser>(clock));
            at.back()->panel.addressValue = address;
            line.add(at.back()->panel, at.back()->authorisation, at.back()->startDelay);
        }
        if (open) {
            for (const auto &d : line.dispensers())
                d->prepareOpening("40");
            line.portOpened();
        }
    }

    // What was written back to a request, as hex, or "" for nothing.
    std::string request(const std::string &body)
    {
        const std::size_t before = port.written.size();
        port.receive(frame(body));
        line.ComPort1RxChar(port.waiting());
        clock.advance(wire::kEndOfFrameSilenceMs);
        return port.written.size() > before ? toHex(port.written.back()) : std::string();
    }

    QList<int> addresses() const
    {
        QList<int> out;
        for (const auto &d : line.dispensers())
            out << d->panel().address();
        return out;
    }
    fakes::FakeDispenserPanel &panelAt(int address)
    {
        for (auto &d : at) {
            if (d->panel.addressValue == address)
                return d->panel;
        }
        throw std::out_of_range("no dispenser");
    }
};

QString text(dispenser::Refusal why, int address)
{
    return QString::fromStdString(dispenser::Forecourt::refusalText(why, address));
}

} // namespace

class TestForecourt : public QObject
{
    Q_OBJECT

private slots:
    void addressList_data();
    void addressList();
    void addressListRefusals_data();
    void addressListRefusals();
    void eachFrameGoesToItsAddress_data();
    void eachFrameGoesToItsAddress();
    void oneDispenserNeverTouchesAnother();
    void fuellingsAtOnceStayApart();
    void statisticsOfTheLineAndEachDispenser();
    void dispenserJoiningMidFrameLosesNothing();
    void removing_data();
    void removing();
    void moving_data();
    void moving();
    void adding_data();
    void adding();
    void addedDispenserStarts_data();
    void addedDispenserStarts();
};

void TestForecourt::addressList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("addresses"); // empty: refused
    QTest::newRow("range and single") << "1-4,7" << QList<int>{1, 2, 3, 4, 7};
    QTest::newRow("unsorted, repeated") << "5,1,5,2-3" << QList<int>{1, 2, 3, 5};
    QTest::newRow("whole line") << "1-13" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    QTest::newRow("two digits") << "01,13" << QList<int>{1, 13};
    QTest::newRow("one") << "6" << QList<int>{6};
    for (const char *bad :
         {"", "0", "14", "4-2", "1,,2", "a", "1-", "-3", "1-3-5", " 1", "1;2", "100", "1,"})
        QTest::newRow(qPrintable(QStringLiteral("refused '%1'").arg(bad)))
            << QString::fromLatin1(bad) << QList<int>{};
}

void TestForecourt::addressList()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, addresses);
    if (addresses.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 dispenser::parseAddressList(text.toStdString()));
        return;
    }
    const std::vector<int> parsed = dispenser::parseAddressList(text.toStdString());
    QCOMPARE(QList<int>(parsed.begin(), parsed.end()), addresses);
}

void TestForecourt::addressListRefusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << ""
                           << "not an address list: \"\"";
    QTest::newRow("a comma") << ","
                             << "not an address list: \",\"";
    QTest::newRow("outside") << "2-14"
                             << "address 14 is outside 1-13";
    // A text quoted back is cut to its first 80 characters.
    QTest::newRow("long") << "1," + QString(200, u'x')
                          << "not an address list: \"1," + QString(78, u'x') + "...\"";
    QTest::newRow("long, not split in a character")
        << QString(79, u'1') + QStringLiteral("жж")
        << "not an address list: \"" + QString(79, u'1') + QStringLiteral("ж...\"");
}

void TestForecourt::addressListRefusals()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    try {
        dispenser::parseAddressList(text.toStdString());
        QFAIL("accepted");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromStdString(e.what()), reason);
    }
}

void TestForecourt::eachFrameGoesToItsAddress_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply"); // "" for none
    // Dispenser 2 has its nozzle lifted (Calling), 5 is selected on nozzle 3 and lifted.
    QTest::newRow("01 idle") << "01S"
                             << "01S10";
    QTest::newRow("02 calling") << "02S"
                                << "02S21";
    QTest::newRow("05 calling, nozzle 3") << "05S"
                                          << "05S23";
    QTest::newRow("totals of 05 carry its nozzle") << "05C3"
                                                   << "05C3;123456789";
    QTest::newRow("03: nobody") << "03S"
                                << "";
    QTest::newRow("13: nobody") << "13S"
                                << "";
    QTest::newRow("00: nobody") << "00S"
                                << "";
}

void TestForecourt::eachFrameGoesToItsAddress()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    Forecourt3 f;
    f.dispenserAt(2).core->Button5Click();
    f.dispenserAt(5).panel.nozzleIndex = 3;
    f.dispenserAt(5).core->Button5Click();

    const std::string written = f.request(request.toStdString());
    if (reply.isEmpty()) {
        // As a frame for another dispenser: no reply, no trace in the log, nothing refreshed.
        QCOMPARE(written, std::string());
        QVERIFY(f.log.lines.empty());
        for (auto &d : f.at)
            QVERIFY(!d->panel.refreshedAnything());
        QCOMPARE(f.line.buffers.RxLen, 0);
        QCOMPARE(f.line.stats.total().rejected[std::size_t(wire::Rejection::Address)], 1u);
        return;
    }
    QCOMPARE(written, toHex(frame(reply.toStdString())));
    QCOMPARE(f.log.lines.size(), std::size_t(4));
    // Only the dispenser addressed shows the exchange on its panel.
    const int address = request.left(2).toInt();
    for (auto &d : f.at)
        QCOMPARE(d->panel.refreshedAnything(), d->panel.addressValue == address);
}

void TestForecourt::oneDispenserNeverTouchesAnother()
{
    Forecourt3 f;
    Forecourt3::Dispenser &two = f.dispenserAt(2);
    two.panel.parameters[dispenser::MaxAuthTimer] = "700";

    // A preset for 2 authorises 2 alone, with its own authorisation time.
    QCOMPARE(f.request("02V1;000100;0250"), toHex(frame("02S30")));
    QCOMPARE(two.core->State, 3);
    QVERIFY(two.authorisation.enabled());
    QCOMPARE(two.authorisation.interval(), 700);
    QCOMPARE(two.core->LimitVolume, 100);
    for (int other : {1, 5}) {
        Forecourt3::Dispenser &d = f.dispenserAt(other);
        QCOMPARE(d.core->State, 1);
        QCOMPARE(d.core->LimitVolume, 0);
        QCOMPARE(d.core->Price, 0);
        QVERIFY(!d.authorisation.enabled());
        QVERIFY(!d.startDelay.enabled());
    }
    // A parameter written to 1 stays 1's.
    QCOMPARE(f.request("01W010500"), toHex(frame("01Z010500")));
    QCOMPARE(f.dispenserAt(1).panel.parameters[1], std::string("500"));
    QCOMPARE(two.panel.parameters[1], std::string("700"));
    QCOMPARE(f.dispenserAt(5).panel.parameters[1], std::string("9000"));
    // 2's authorisation runs out on its own time, and only 2 goes back to Idle.
    f.clock.advance(700);
    QCOMPARE(two.core->State, 1);
    QCOMPARE(f.request("05S"), toHex(frame("05S10")));
}

void TestForecourt::fuellingsAtOnceStayApart()
{
    Forecourt3 f;
    Forecourt3::Dispenser &one = f.dispenserAt(1);
    Forecourt3::Dispenser &five = f.dispenserAt(5);
    five.core->prepareOpening("10"); // its own increment
    for (auto *d : {&one, &five}) {
        d->panel.parameters[dispenser::MaxFillTime] = "100";
        d->core->Button5Click(); // Calling
    }
    QCOMPARE(f.request("01V1;000100;0250"), toHex(frame("01S41")));
    QCOMPARE(f.request("05V1;000050;0400"), toHex(frame("05S41")));
    f.clock.advance(100);
    QCOMPARE(one.core->State, 6);
    QCOMPARE(five.core->State, 6);

    // Polled in turn, each pours its own increment up to its own limit.
    const char *const turns[][2] = {
        {"01L", "01L1a6;000000"}, {"05L", "05L1a6;000000"}, {"01L", "01L1a6;000040"},
        {"05L", "05L1a6;000010"}, {"01R", "01R1a6;000200"}, {"05R", "05R1a6;000080"},
        {"01L", "01L1a8;000100"}, {"05L", "05L1a6;000030"},
    };
    for (const auto &turn : turns)
        QCOMPARE(f.request(turn[0]), toHex(frame(turn[1])));
    QCOMPARE(one.core->Volume, 100);
    QCOMPARE(one.core->Money, 250);
    QCOMPARE(five.core->Volume, 40);
    QCOMPARE(five.core->Money, 160);
    QCOMPARE(f.dispenserAt(2).core->Volume, 0);
    QCOMPARE(five.panel.totals.back().volume, std::string(",30"));
    QCOMPARE(one.panel.totals.back().volume, std::string("1,00"));
}

void TestForecourt::statisticsOfTheLineAndEachDispenser()
{
    Forecourt3 f;
    for (const char *body : {"01S", "02S", "02S", "05W990001", "03S"})
        f.request(body);
    // A frame too short to be one: rejected by the line, before any address is read.
    f.port.receive({0x02, '0', '1'});
    f.line.ComPort1RxChar(3);
    f.clock.advance(wire::kEndOfFrameSilenceMs);

    const wire::LinkStatistics all = f.line.statistics();
    const wire::LetterStatistics total = all.total();
    QCOMPARE(total.requests, 4u);
    QCOMPARE(total.replies, 4u);
    QCOMPARE(total.rejected[std::size_t(wire::Rejection::Address)], 1u);
    QCOMPARE(total.rejected[std::size_t(wire::Rejection::Length)], 1u);
    QCOMPARE(all.parts.size(), std::size_t(3));
    const std::array<std::pair<const char *, std::uint64_t>, 3> perAddress{
        {{"01", 1}, {"02", 2}, {"05", 1}}};
    for (std::size_t i = 0; i < perAddress.size(); ++i) {
        QCOMPARE(all.parts[i].first, std::string(perAddress[i].first));
        QCOMPARE(all.parts[i].second.requests, perAddress[i].second);
    }
    const std::vector<std::string> lines = all.summaryLines("received");
    QVERIFY(lines.back().rfind("05 received=1 replies=1 missing=0", 0) == 0);

    f.line.resetStatistics();
    QCOMPARE(f.line.statistics().total().requests, 0u);
    QCOMPARE(f.line.statistics().total().rejectedTotal(), 0u);
}

void TestForecourt::dispenserJoiningMidFrameLosesNothing()
{
    Forecourt3 f;
    const Bytes request = frame("01S");
    f.port.receive(Bytes(request.begin(), request.begin() + 3));
    f.line.ComPort1RxChar(f.port.waiting());
    // A dispenser added to the open line, reset as after an opening, between two bytes of a frame
    // for another: the frame being collected is the line's, and stays.
    fakes::FakeDispenserPanel panel;
    panel.addressValue = 7;
    fakes::FakeTimer authorisation(f.clock), startDelay(f.clock);
    dispenser::DispenserCore &seven = f.line.add(panel, authorisation, startDelay);
    seven.prepareOpening("40");
    seven.portOpened();
    f.port.receive(Bytes(request.begin() + 3, request.end()));
    f.line.ComPort1RxChar(f.port.waiting());
    f.clock.advance(wire::kEndOfFrameSilenceMs);
    QCOMPARE(f.port.written.size(), std::size_t(1));
    QCOMPARE(toHex(f.port.written.back()), toHex(frame("01S10")));
    QCOMPARE(f.request("07S"), toHex(frame("07S10")));
}

void TestForecourt::removing_data()
{
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("address"); // removed while on show
    QTest::addColumn<int>("state"); // its state when asked to go
    QTest::addColumn<QString>("refusal"); // "" when it goes
    QTest::addColumn<int>("shownAfter"); // the one on show in its place, 0 for none
    const QList<int> three{1, 2, 5};
    const int idle = wire::StateIdle;
    QTest::newRow("the first: the next") << three << false << 1 << idle << "" << 2;
    QTest::newRow("a middle one: the next") << three << false << 2 << idle << "" << 5;
    QTest::newRow("the last: the one before") << three << false << 5 << idle << "" << 2;
    QTest::newRow("two, the last: the first") << QList<int>{4, 9} << false << 9 << idle << "" << 4;
    QTest::newRow("never opened") << three << false << 2 << int(wire::StateNone) << "" << 5;
    QTest::newRow("port open") << three << true << 2 << idle
                               << "Колонку можно удалить только при отключённом порте." << 5;
    QTest::newRow("the last one stays")
        << QList<int>{3} << false << 3 << idle << "Последняя колонка остаётся." << 0;
    QTest::newRow("nobody there") << three << false << 7 << idle << "Колонки с адресом 7 нет." << 0;
    const QString busy = QStringLiteral(
        "Колонка 02 не в покое: удалить можно только колонку в режиме Idle.\nВключите и "
        "отключите порт, чтобы вернуть все колонки в покой.");
    QTest::newRow("called") << three << false << 2 << int(wire::StateCalling) << busy << 5;
    QTest::newRow("fuelling") << three << false << 2 << int(wire::StateFuelling) << busy << 5;
    QTest::newRow("ended") << three << false << 2 << int(wire::StateEnd) << busy << 5;
}

void TestForecourt::removing()
{
    QFETCH(QList<int>, addresses);
    QFETCH(bool, open);
    QFETCH(int, address);
    QFETCH(int, state);
    QFETCH(QString, refusal);
    QFETCH(int, shownAfter);
    Line f(addresses, open);
    const dispenser::DispenserCore *next = f.line.shownAfterRemoving(address);
    QCOMPARE(next ? next->panel().address() : 0, shownAfter);
    if (dispenser::DispenserCore *removed = f.line.find(address))
        removed->State = state;
    const dispenser::Refusal why = f.line.refuseRemoving(address);
    QCOMPARE(text(why, address), refusal);
    if (why != dispenser::Refusal::None)
        return;
    f.line.remove(*f.line.find(address));
    addresses.removeOne(address);
    QCOMPARE(f.addresses(), addresses);
}

void TestForecourt::moving_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QList<int>>("after"); // the addresses in order once moved (or not)
    // The forecourt is 1, 2 and 5.
    QTest::newRow("to a taken one")
        << 2 << 5 << "Адрес 05 уже занят другой колонкой." << QList<int>{1, 2, 5};
    QTest::newRow("to a free one between") << 5 << 3 << "" << QList<int>{1, 2, 3};
    QTest::newRow("to a free one past the others") << 1 << 9 << "" << QList<int>{2, 5, 9};
    QTest::newRow("to its own") << 2 << 2 << "" << QList<int>{1, 2, 5};
}

void TestForecourt::moving()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, refusal);
    QFETCH(QList<int>, after);
    Line f({1, 2, 5}, false);
    const dispenser::DispenserCore &mover = *f.line.find(from);
    fakes::FakeDispenserPanel &panel = f.panelAt(from);
    // As the address selector does: the panel says the new address, then the forecourt is asked,
    // and a refusal puts the old one back.
    panel.addressValue = to;
    const dispenser::Refusal why = f.line.refuseMoving(mover, to);
    QCOMPARE(text(why, to), refusal);
    if (why == dispenser::Refusal::None)
        f.line.addressChanged();
    else
        panel.addressValue = from;
    QCOMPARE(f.addresses(), after);
}

void TestForecourt::adding_data()
{
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("asked"); // 0: at the lowest free address
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("address"); // where it goes, when it may
    QList<int> all;
    for (int a = 1; a <= 13; ++a)
        all << a;
    QTest::newRow("the lowest free") << QList<int>{1, 2, 5} << false << 0 << "" << 3;
    QTest::newRow("the lowest free, port open") << QList<int>{2, 5} << true << 0 << "" << 1;
    QTest::newRow("at a free one") << QList<int>{1, 2, 5} << true << 13 << "" << 13;
    QTest::newRow("at a taken one")
        << QList<int>{1, 2, 5} << false << 2 << "Адрес 02 уже занят другой колонкой." << 0;
    QTest::newRow("outside the range") << QList<int>{1} << false << 14 << "Адрес 14 вне 1–13." << 0;
    QTest::newRow("all taken") << all << false << 0 << "Все адреса 1–13 заняты." << 0;
}

void TestForecourt::adding()
{
    QFETCH(QList<int>, addresses);
    QFETCH(bool, open);
    QFETCH(int, asked);
    QFETCH(QString, refusal);
    QFETCH(int, address);
    Line f(addresses, open);
    QCOMPARE(text(f.line.refuseAdding(asked), asked), refusal);
    if (refusal.isEmpty())
        QCOMPARE(asked ? asked : f.line.freeAddress(), address);
}

void TestForecourt::addedDispenserStarts_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("port closed") << false;
    QTest::newRow("port open") << true;
}

// A dispenser added starts from the design's panel at its own address; on an open line as the
// others did at the opening: Idle, nozzle hung, totals at zero, the green lamp lit, its increment
// read.
void TestForecourt::addedDispenserStarts()
{
    QFETCH(bool, open);
    Line f({1, 2}, open);
    dispenser::PanelState design;
    design.parameters = {"100", "200", "300", "400"};
    design.increment = "25";
    design.volume = "12,34";
    design.amount = "56,78";
    design.price = "02,50";
    design.lampKind = wire::lkRedLight;
    design.lampState = wire::lsOff;
    f.line.setDesign(design);

    const dispenser::PanelState start = f.line.startingPanel(7);
    dispenser::StoredPanel panel(start, ",");
    fakes::FakeTimer authorisation(f.clock), startDelay(f.clock);
    const dispenser::DispenserCore &seven =
        f.line.add(panel, authorisation, startDelay, start.increment);
    QCOMPARE(start.address, 7);
    QCOMPARE(start.parameters, design.parameters);
    QCOMPARE(start.increment, std::string("25"));
    QCOMPARE(start.price, std::string("02,50"));
    QCOMPARE(start.volume, std::string(open ? "0000,00" : "12,34"));
    QCOMPARE(start.amount, std::string(open ? "0000,00" : "56,78"));
    QCOMPARE(start.lampKind, open ? wire::lkGreenLight : wire::lkRedLight);
    QCOMPARE(start.lampState, open ? wire::lsOn : wire::lsOff);
    QCOMPARE(seven.State, open ? 1 : 0);
    QCOMPARE(seven.Increment, open ? 25 : 0);
    QCOMPARE(f.addresses(), (QList<int>{1, 2, 7}));
    if (open)
        QCOMPARE(f.request("07S"), toHex(frame("07S10")));
}

QTEST_GUILESS_MAIN(TestForecourt)
#include "tst_forecourt.moc"
