// The dispenser's fault plan: what each fault does to a reply, when it fires (next N, every,
// by chance, only some letters), that a seed repeats a run, and which settings it refuses.

#include "dispenser/faultplan.h"
#include "tests/common/fakes.h"
#include "link/framebuffers.h"

#include <QtTest>

using dispenser::Fault;
using dispenser::FaultKind;
using dispenser::FaultPlan;
using fakes::Bytes;

namespace {

// For these bytes the check byte is the XOR of everything after STX: 30^31^53^31^30 = 53. The
// expected bytes in the tests below rest on this frame being seven bytes long with that ending.
const Bytes kReply = fakes::frame("01S10"); // 02 30 31 53 31 30 53

// The meaning of count follows the mode: how many replies for Next, a percentage for Chance, and 0
// is passed for Every. Empty letters leave the fault open to replies to any request.
Fault fault(FaultKind kind, int value = 0, Fault::Mode mode = Fault::Mode::Next, int count = 1,
            const std::string &letters = {})
{
    Fault f;
    f.kind = kind;
    f.value = value;
    f.mode = mode;
    f.count = count;
    f.letters = letters;
    return f;
}

// The bytes are those of the S reply whatever the letter, so the letter decides only which faults
// apply. The plan is taken by reference because sending uses up Next counts and raises the fired
// totals.
dispenser::Transmission send(FaultPlan &plan, char letter = 'S')
{
    return plan.apply(std::uint8_t(letter), kReply.data(), int(kReply.size()));
}

} // namespace

class TstFaultPlan : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs each slot with the one of the same name ending in _data and runs it once per
    // row. Each run builds its own plan, so no counts or random state pass from one row to the
    // next.
    void eachKind_data();
    void eachKind();
    void noFaultChangesNothing();
    void cutOfNothing_data();
    void cutOfNothing();
    void modesAndLetters();
    void chanceIsSeeded();
    void chanceFiresExactly_data();
    void chanceFiresExactly();
    void refusals_data();
    void refusals();
    void commands_data();
    void commands();
};

void TstFaultPlan::eachKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("bytes"); // "*" for a byte that is anything but STX
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("splitAt");
    QTest::addColumn<int>("gap");
    QTest::addColumn<QString>("fired");

    const QString reply = "02 30 31 53 31 30 53";
    QTest::newRow("noreply") << int(FaultKind::NoReply) << 0 << "" << 0 << 0 << 0 << "noreply";
    // The fault's value comes back as delayMs and the bytes stay whole; the plan only says how
    // long to wait.
    QTest::newRow("delay") << int(FaultKind::Delay) << 40 << reply << 40 << 0 << 0 << "delay 40 ms";
    QTest::newRow("badcheck") << int(FaultKind::BadCheck) << 0 << "02 30 31 53 31 30 09" << 0 << 0
                              << 0 << "badcheck";
    // Dispenser 2's address with a check byte that fits it.
    QTest::newRow("address") << int(FaultKind::Address) << 0 << "02 30 32 53 31 30 50" << 0 << 0
                             << 0 << "address";
    // The value is the number of bytes kept, not the number removed: cut 3 leaves 02 30 31 of the
    // seven.
    QTest::newRow("cut") << int(FaultKind::Cut) << 3 << "02 30 31" << 0 << 0 << 0 << "cut 3 bytes";
    // The value is the gap in milliseconds. The place of the split, after 3 of the 7 bytes, is the
    // plan's own choice and no part of the setting.
    QTest::newRow("split") << int(FaultKind::Split) << 30 << reply << 0 << 3 << 30 << "split 30 ms";
    // Garbage goes in front and the whole reply follows it, so 4 bytes of it make a transmission
    // of 11.
    QTest::newRow("garbage") << int(FaultKind::Garbage) << 4 << "* * * * " + reply << 0 << 0 << 0
                             << "garbage 4 bytes";
}

void TstFaultPlan::eachKind()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(QString, bytes);
    QFETCH(int, delay);
    QFETCH(int, splitAt);
    QFETCH(int, gap);
    QFETCH(QString, fired);

    FaultPlan plan;
    // With the helper's defaults the fault is a Next of one reply: it must fire on the first send
    // and be gone by the second.
    plan.add(fault(FaultKind(kind), value));
    const dispenser::Transmission t = send(plan);
    // Skipping empty parts makes the empty string of the noreply row an empty list; otherwise it
    // would split into one empty item and the sizes would differ.
    const QStringList want = bytes.split(' ', Qt::SkipEmptyParts);
    // A failed QCOMPARE leaves the function, so the loop below can't index past the end of a
    // transmission that is too short.
    QCOMPARE(int(t.bytes.size()), int(want.size()));
    for (int i = 0; i < want.size(); ++i) {
        // Garbage values are left open except for STX, the byte that a frame starts with.
        if (want[i] == "*")
            QVERIFY(t.bytes[std::size_t(i)] != wire::kStx);
        else
            QCOMPARE(int(t.bytes[std::size_t(i)]), want[i].toInt(nullptr, 16));
    }
    QCOMPARE(t.delayMs, delay);
    QCOMPARE(t.splitAt, splitAt);
    QCOMPARE(t.gapMs, gap);
    QCOMPARE(t.fired.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(t.fired.front()), fired);
    // A wrong address must still travel with a fitting check byte, 50 for address 02, or it would
    // be no different from a bad check. The kind is tested because badcheck also changes the bytes
    // without changing their number.
    if (t.bytes.size() == kReply.size() && t.bytes != kReply && kind == int(FaultKind::Address))
        QCOMPARE(wire::FrameBuffers::checkByte(t.bytes.data(), int(t.bytes.size())),
                 t.bytes.back());
    // A Next fault of one reply is used up: the next reply goes out as built.
    const dispenser::Transmission after = send(plan);
    QCOMPARE(after.bytes, kReply);
    QVERIFY(after.fired.empty());
    // A used-up fault leaves the plan altogether; it does not stay behind with a count of zero.
    QVERIFY(plan.empty());
}

void TstFaultPlan::noFaultChangesNothing()
{
    // An empty plan still returns a full transmission, with the reply as built and zero timings,
    // so a caller needs no separate path for it.
    FaultPlan plan;
    QVERIFY(plan.empty());
    const dispenser::Transmission t = send(plan);
    QCOMPARE(t.bytes, kReply);
    QCOMPARE(t.delayMs, 0);
    QCOMPARE(t.splitAt, 0);
    QVERIFY(t.fired.empty());
}

void TstFaultPlan::cutOfNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("left"); // the plan after the long reply
    // The two short replies must not use up the count of one; the long reply does, and then
    // nothing is left to describe.
    QTest::newRow("next 1") << int(Fault::Mode::Next) << 1 << "";
    QTest::newRow("every") << int(Fault::Mode::Every) << 0 << "cut 20 every (fired 1)";
    // A chance of 100 is due on every reply, so only the length of the reply can keep this cut
    // from firing.
    QTest::newRow("chance 100") << int(Fault::Mode::Chance) << 100 << "cut 20 chance 100 (fired 1)";
}

// A cut to 20 bytes leaves a reply of 7 whole: it has not fired, and says so; the next reply long
// enough is cut.
void TstFaultPlan::cutOfNothing()
{
    QFETCH(int, mode);
    QFETCH(int, count);
    QFETCH(QString, left);
    FaultPlan plan;
    plan.add(fault(FaultKind::Cut, 20, Fault::Mode(mode), count));
    // Two short replies, because a Next 1 that wrongly counted the first would be gone before the
    // second and would report nothing.
    for (int i = 0; i < 2; ++i) {
        const dispenser::Transmission t = send(plan);
        QCOMPARE(t.bytes, kReply);
        QCOMPARE(t.fired, std::vector<std::string>{"cut 20 bytes: nothing to cut"});
    }
    QCOMPARE(plan.active().size(), std::size_t(1));
    // The message in t.fired and the fault's own counter are separate: an attempt with nothing to
    // cut is reported but not counted.
    QCOMPARE(plan.active().front().fired, std::uint64_t(0));

    const Bytes transaction = fakes::frame("01T1a6;000250;000100;0250"); // 27 bytes
    // The plan is called directly here because send() only ever passes the seven-byte reply, which
    // is too short for this cut.
    const dispenser::Transmission t = plan.apply('T', transaction.data(), int(transaction.size()));
    QCOMPARE(t.bytes, Bytes(transaction.begin(), transaction.begin() + 20));
    QCOMPARE(t.fired, std::vector<std::string>{"cut 20 bytes"});
    QStringList described;
    for (const Fault &f : plan.active())
        described << QString::fromStdString(f.describe());
    QCOMPARE(described.join('|'), left);
}

void TstFaultPlan::modesAndLetters()
{
    FaultPlan plan;
    // The two faults name different letters, so each reply below meets at most one of them.
    plan.add(fault(FaultKind::NoReply, 0, Fault::Mode::Next, 2, "T"));
    plan.add(fault(FaultKind::Delay, 40, Fault::Mode::Every, 0, "S"));
    QVERIFY(send(plan, 'S').bytes == kReply); // not a T: no reply dropped
    QCOMPARE(send(plan, 'S').delayMs, 40);
    QVERIFY(send(plan, 'T').bytes.empty());
    // L is in neither list: nothing fires, and the T fault still has one reply to go.
    QCOMPARE(send(plan, 'L').delayMs, 0);
    QVERIFY(send(plan, 'T').bytes.empty());
    QCOMPARE(send(plan, 'T').bytes, kReply); // the two are used up
    const std::vector<Fault> left = plan.active();
    QCOMPARE(left.size(), std::size_t(1));
    // The count of 2 comes from the two S replies at the start; the T and L replies in between did
    // not touch it.
    QCOMPARE(QString::fromStdString(left[0].describe()),
             QStringLiteral("delay 40 every only S (fired 2)"));
    // A fault of a kind already planned replaces it.
    plan.add(fault(FaultKind::Delay, 10, Fault::Mode::Every));
    // The kind alone decides the replacement. The delay is 10, not 40 or a sum of 50, and it now
    // reaches a T because the new fault names no letters.
    QCOMPARE(send(plan, 'T').delayMs, 10);
    // An Every fault does not run out by itself, so this one goes only when it is cleared or
    // replaced.
    plan.clear();
    QVERIFY(plan.empty());
}

// A third of the replies, by chance: about a third, and the same third again with the same seed.
void TstFaultPlan::chanceIsSeeded()
{
    // The result is gathered here and checked after the runs, since QVERIFY returns without a
    // value and so can't stand in a lambda that returns a vector.
    bool inRange = true;
    const auto run = [&inRange](std::uint64_t seed) {
        FaultPlan plan;
        plan.seed(seed);
        plan.add(fault(FaultKind::NoReply, 0, Fault::Mode::Chance, 33));
        // Jitter draws a delay from 0 to 20 ms for each reply, so the comparison of runs covers
        // the delays as well as the drops.
        plan.add(fault(FaultKind::Jitter, 20, Fault::Mode::Every));
        std::vector<int> pattern;
        for (int i = 0; i < 3000; ++i) {
            const dispenser::Transmission t = send(plan);
            inRange = inRange && t.delayMs >= 0 && t.delayMs <= 20;
            // A dropped reply is recorded as -1, which no delay in the checked range can be
            // mistaken for.
            pattern.push_back(t.bytes.empty() ? -1 : t.delayMs);
        }
        return pattern;
    };
    const std::vector<int> a = run(7), b = run(7), c = run(8);
    QVERIFY(inRange);
    QCOMPARE(a, b);
    QVERIFY(a != c);
    // 33 % of 3000 is 990, and the bounds leave about 100 on each side. With a fixed seed the
    // number is the same on every run, so the check can't fail now and then.
    const auto dropped = std::count(a.begin(), a.end(), -1);
    QVERIFY2(dropped > 900 && dropped < 1100, qPrintable(QString::number(dropped)));
}

void TstFaultPlan::chanceFiresExactly_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<qulonglong>("seed");
    // These are the results of particular seeds, not the ideal shares: 33 % of 1000 would be 330,
    // and seed 7 gives 340. A change to the generator, or to the number of draws per reply, moves
    // them and means that old seeds no longer repeat their runs.
    QTest::addColumn<int>("fired"); // of 1000 replies
    // Each reply draws 0..99 once and the fault fires below P: "chance P" is P of 100 draws.
    QTest::newRow("1 %") << 1 << 7ull << 12;
    QTest::newRow("33 %") << 33 << 7ull << 340;
    QTest::newRow("50 %") << 50 << 12345ull << 517;
    QTest::newRow("99 %") << 99 << 12345ull << 991;
}

// The exact number of replies a chance fault drops for a seed: a run repeats to the reply.
void TstFaultPlan::chanceFiresExactly()
{
    QFETCH(int, percent);
    QFETCH(qulonglong, seed);
    QFETCH(int, fired);
    FaultPlan plan;
    plan.seed(seed);
    plan.add(fault(FaultKind::NoReply, 0, Fault::Mode::Chance, percent));
    int dropped = 0;
    for (int i = 0; i < 1000; ++i)
        dropped += send(plan).bytes.empty() ? 1 : 0;
    QCOMPARE(dropped, fired);
    // The plan's own counter must agree with the replies seen to be empty. A Chance fault stays in
    // the plan after firing, so front() has something to return.
    QCOMPARE(plan.active().front().fired, std::uint64_t(fired));
}

void TstFaultPlan::refusals_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("letters");

    QTest::newRow("delay 0") << int(FaultKind::Delay) << 0 << 0 << 1 << "";
    // One past the limit: 60000 ms is the longest delay taken, as the command's error text below
    // also says.
    QTest::newRow("delay over a minute") << int(FaultKind::Delay) << 60001 << 0 << 1 << "";
    QTest::newRow("cut to nothing") << int(FaultKind::Cut) << 0 << 0 << 1 << "";
    // The T reply in cutOfNothing is 27 bytes long, so a cut to 27 could not shorten it; 26 is the
    // largest value taken.
    QTest::newRow("cut to a whole T reply") << int(FaultKind::Cut) << 27 << 0 << 1 << "";
    QTest::newRow("next 0") << int(FaultKind::NoReply) << 0 << int(Fault::Mode::Next) << 0 << "";
    QTest::newRow("chance 0") << int(FaultKind::NoReply) << 0 << int(Fault::Mode::Chance) << 0
                              << "";
    QTest::newRow("chance 101") << int(FaultKind::NoReply) << 0 << int(Fault::Mode::Chance) << 101
                                << "";
    QTest::newRow("lower-case letter") << int(FaultKind::NoReply) << 0 << 0 << 1 << "t";
}

void TstFaultPlan::refusals()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(int, mode);
    QFETCH(int, count);
    QFETCH(QString, letters);
    FaultPlan plan;
    // The refusal must come before the fault is stored: after the exception the plan is still
    // empty.
    QVERIFY_THROWS_EXCEPTION(
        std::invalid_argument,
        plan.add(fault(FaultKind(kind), value, Fault::Mode(mode), count, letters.toStdString())));
    QVERIFY(plan.empty());
}

void TstFaultPlan::commands_data()
{
    QTest::addColumn<QString>("line"); // the words after "fault"
    // Only the beginning is compared, so a row may leave out the rest of a long error text.
    QTest::addColumn<QString>("answer"); // the first answer line, or the start of an error
    // The list ends with a line holding a single dot, so an empty plan gives just that dot.
    QTest::addColumn<QString>("list"); // "fault list" afterwards, lines joined with '|'

    QTest::newRow("delay, next 1 by default") << "delay 40"
                                              << "ok"
                                              << "delay 40 next 1 (fired 0)|.";
    QTest::newRow("a third of the T replies") << "noreply chance 33 only T"
                                              << "ok"
                                              << "noreply chance 33 only T (fired 0)|.";
    QTest::newRow("jitter on every reply") << "jitter 20 every"
                                           << "ok"
                                           << "jitter 20 every (fired 0)|.";
    QTest::newRow("split the next five S and T") << "split 300 next 5 only ST"
                                                 << "ok"
                                                 << "split 300 next 5 only ST (fired 0)|.";
    // Switching off a plan that is already empty is no error.
    QTest::newRow("off") << "off"
                         << "ok"
                         << ".";
    QTest::newRow("seed") << "seed 12345"
                          << "ok"
                          << ".";
    QTest::newRow("nothing") << ""
                             << "error: fault needs"
                             << ".";
    QTest::newRow("unknown kind") << "bogus 3"
                                  << "error: unknown fault 'bogus'"
                                  << ".";
    // An unknown word is quoted back only up to 80 characters, then three dots, which keeps the
    // answer short whatever was typed.
    QTest::newRow("a long unknown kind is cut")
        << QString(200, 'x') << "error: unknown fault '" + QString(80, 'x') + "...'"
        << ".";
    QTest::newRow("no value") << "delay"
                              << "error: delay needs a value"
                              << ".";
    // The whole word has to be a number; 4x is not read as 4.
    QTest::newRow("value no number") << "delay 4x"
                                     << "error: delay takes a number"
                                     << ".";
    QTest::newRow("value out of range") << "delay 0"
                                        << "error: delay takes 1 to 60000"
                                        << ".";
    QTest::newRow("cut a whole reply") << "cut 27"
                                       << "error: cut takes 1 to 26"
                                       << ".";
    QTest::newRow("chance 0") << "noreply chance 0"
                              << "error: chance takes a number"
                              << ".";
    QTest::newRow("next without count") << "noreply next"
                                        << "error: next needs a count"
                                        << ".";
    QTest::newRow("only without letters") << "noreply only"
                                          << "error: only needs"
                                          << ".";
    QTest::newRow("lower-case letters") << "noreply only t"
                                        << "error: only takes"
                                        << ".";
    // S is a request letter and Q is not, so the message names only the Q; in the next row all
    // five letters are wrong and all five are named.
    QTest::newRow("a letter no request has")
        << "noreply every only SQ"
        << "error: only takes request letters (S, V, M, G, L, R, T, C, N, B, W, Z), not 'Q'"
        << ".";
    QTest::newRow("letters of the alphabet, not of requests")
        << "delay 40 only AEIOU"
        << "error: only takes request letters (S, V, M, G, L, R, T, C, N, B, W, Z), not 'AEIOU'"
        << ".";
    QTest::newRow("words left over") << "noreply every now"
                                     << "error: unexpected 'now'"
                                     << ".";
    QTest::newRow("seed without number") << "seed"
                                         << "error: fault seed takes one number"
                                         << ".";
    QTest::newRow("negative seed") << "seed -1"
                                   << "error: seed takes a number"
                                   << ".";
    // The word list is a command only when it stands alone; with more words after it, it is looked
    // up as a kind of fault.
    QTest::newRow("list with words") << "list all"
                                     << "error: unknown fault 'list'"
                                     << ".";
}

void TstFaultPlan::commands()
{
    QFETCH(QString, line);
    QFETCH(QString, answer);
    QFETCH(QString, list);
    FaultPlan plan;
    // Errors become a line starting with "error: ", so that accepted and refused commands can
    // share one answer column.
    const auto run = [&plan](const QString &words) {
        std::vector<std::string> split;
        for (const QString &w : words.split(' ', Qt::SkipEmptyParts))
            split.push_back(w.toStdString());
        try {
            QStringList out;
            for (const std::string &l : dispenser::runFaultCommand(plan, split))
                out << QString::fromStdString(l);
            return out;
        } catch (const std::invalid_argument &e) {
            return QStringList{QStringLiteral("error: ") + QString::fromUtf8(e.what())};
        }
    };
    const QStringList got = run(line);
    QVERIFY2(got.first().startsWith(answer), qPrintable(got.first()));
    // Listing afterwards shows what the command left behind: a refused one, such as "noreply every
    // now", must not have planned the part that was understood.
    QCOMPARE(run(QStringLiteral("list")).join('|'), list);
}

QTEST_GUILESS_MAIN(TstFaultPlan)
#include "tst_faultplan.moc"
