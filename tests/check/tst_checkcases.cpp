// The case library without a line: the spoilt requests are dropped by the link layer's own
// validation for the reason each is spoilt for, a list of cases picks what it names, and no case
// passes against a line where no dispenser answers, nor against one that only echoes the runner.

#include "check/cases.h"
#include "check/report.h"
#include "check/runner.h"
#include "check/spoiltframes.h"
#include "link/framebuffers.h"

#include <QtTest>

#include <deque>
#include <functional>
#include <optional>

namespace {

using check::Bytes;

// A line on a clock of its own: a wait for bytes that do not come moves the clock to its end, at
// once. Whatever is written is handed to `answer`, whose bytes arrive 30 ms later.
class FakeLine : public check::Line
{
public:
    std::function<Bytes(const Bytes &)> answer;

    std::int64_t now() override { return m_now; }
    std::int64_t wallNow() override { return m_now + 1'700'000'000'000'000; }
    bool write(const Bytes &bytes) override
    {
        ++m_now;
        const Bytes reply = answer ? answer(bytes) : Bytes{};
        if (!reply.empty())
            m_pending.push_back({m_now + 30'000, reply});
        return true;
    }
    std::int64_t waitForBytes(std::int64_t until, Bytes &into) override
    {
        if (!m_pending.empty() && m_pending.front().first <= until) {
            m_now = std::max(m_now, m_pending.front().first);
            into.insert(into.end(), m_pending.front().second.begin(),
                        m_pending.front().second.end());
            m_pending.pop_front();
            return m_now;
        }
        m_now = std::max(m_now, until);
        return -1;
    }

private:
    std::int64_t m_now = 0;
    std::deque<std::pair<std::int64_t, Bytes>> m_pending;
};

class DoneOperator : public check::Operator
{
public:
    std::string perform(check::Step, int) override { return {}; }
};

Bytes request(check::Session &s, char letter)
{
    switch (letter) {
    case 'V': return s.preset('V', 1, 1000, 250);
    case 'W': return s.writeParameter(1, 500);
    case 'C': return s.totals(1);
    default: return s.plain(std::uint8_t(letter));
    }
}

// What a dispenser at `address` makes of the bytes, as its receive path collects them: the
// rejection of the first stage, or the address of a frame that passes it.
struct Verdict
{
    std::optional<wire::Rejection> rejection;
    int address = 0;
};

Verdict receive(const Bytes &bytes)
{
    wire::FrameBuffers frame;
    frame.collect(bytes.data(), int(bytes.size()));
    Verdict v;
    v.rejection = wire::firstStageRejection(frame.RxBuf.data(), frame.RxLen);
    v.address = frame.get(wire::Envelope::Address);
    return v;
}

} // namespace

Q_DECLARE_METATYPE(check::Spoil)
Q_DECLARE_METATYPE(std::optional<wire::Rejection>)

class TestCheckCases : public QObject
{
    Q_OBJECT
private slots:
    void spoilt_data();
    void spoilt();
    void joinedRequests();
    void selection_data();
    void selection();
    void nothingPassesWithoutADispenser_data();
    void nothingPassesWithoutADispenser();
};

void TestCheckCases::spoilt_data()
{
    QTest::addColumn<char>("letter");
    QTest::addColumn<int>("address");
    QTest::addColumn<check::Spoil>("how");
    QTest::addColumn<std::optional<wire::Rejection>>("rejection");
    QTest::addColumn<int>("seenAddress"); // of a frame that passes the first stage

    using check::Spoil;
    using R = wire::Rejection;
    for (char letter : {'S', 'V', 'W', 'C'}) {
        const QByteArray l(1, letter);
        QTest::addRow("%s wrong check byte", l.constData())
            << letter << 1 << Spoil::BadCheck << std::optional(R::CheckByte) << 0;
        QTest::addRow("%s no STX", l.constData())
            << letter << 1 << Spoil::BadStart << std::optional(R::StartByte) << 0;
        QTest::addRow("%s four bytes", l.constData())
            << letter << 1 << Spoil::Short << std::optional(R::Length) << 0;
        QTest::addRow("%s thirty bytes", l.constData())
            << letter << 1 << Spoil::Overlong << std::optional(R::CheckByte) << 0;
        QTest::addRow("%s for the next address", l.constData())
            << letter << 1 << Spoil::ForeignAddress << std::optional<R>() << 2;
    }
    // The address after the last is the first.
    QTest::addRow("S for the address after 13")
        << 'S' << 13 << Spoil::ForeignAddress << std::optional<R>() << 1;
}

void TestCheckCases::spoilt()
{
    QFETCH(char, letter);
    QFETCH(int, address);
    QFETCH(check::Spoil, how);
    QFETCH(std::optional<wire::Rejection>, rejection);
    QFETCH(int, seenAddress);

    FakeLine line;
    DoneOperator person;
    check::Settings settings;
    settings.address = address;
    check::Session s(line, person, settings);
    const Bytes whole = request(s, letter);
    QVERIFY(!receive(whole).rejection);
    QCOMPARE(receive(whole).address, address);

    const Bytes bytes = check::spoiltRequest(whole, how, address);
    const Verdict v = receive(bytes);
    QCOMPARE(v.rejection, rejection);
    if (!rejection)
        QCOMPARE(v.address, seenAddress);
    if (how == check::Spoil::Overlong)
        QVERIFY(bytes.size() > std::size_t(wire::kMaxFrameLength));
}

void TestCheckCases::joinedRequests()
{
    FakeLine line;
    DoneOperator person;
    check::Session s(line, person, check::Settings{});
    const Bytes both = check::joined(s.plain('S'), s.plain('G'));
    QCOMPARE(both.size(), std::size_t(10));
    QCOMPARE(receive(both).rejection, std::optional(wire::Rejection::JoinedFrames));
}

void TestCheckCases::selection_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("picked");

    QTest::newRow("everything") << ""
                                << "7.4" << true;
    QTest::newRow("the case") << "1.2"
                              << "1.2" << true;
    QTest::newRow("not a longer number") << "1.2"
                                         << "1.20" << false;
    QTest::newRow("not a shorter one") << "1.20"
                                       << "1.2" << false;
    QTest::newRow("its group") << "3"
                               << "3.4" << true;
    QTest::newRow("not a group that starts alike") << "1"
                                                   << "10.1" << false;
    QTest::newRow("second of two") << "1.2,3"
                                   << "3.1" << true;
    QTest::newRow("neither of two") << "1.2,3"
                                    << "2.1" << false;
    QTest::newRow("an empty item") << "1.2,,3"
                                   << "3.1" << true;
}

void TestCheckCases::selection()
{
    QFETCH(QString, list);
    QFETCH(QString, id);
    QFETCH(bool, picked);
    QCOMPARE(check::selected(id.toStdString(), list.toStdString()), picked);
}

void TestCheckCases::nothingPassesWithoutADispenser_data()
{
    QTest::addColumn<std::function<Bytes(const Bytes &)>>("answer");
    QTest::addColumn<QString>("why"); // in every failure

    QTest::newRow("nothing connected") << std::function<Bytes(const Bytes &)>() << "no reply";
    // A loop-back plug, or a two-wire converter that hears its own sending.
    QTest::newRow("echo") << std::function<Bytes(const Bytes &)>([](const Bytes &b) { return b; })
                          << "the reply has 5 bytes";
}

void TestCheckCases::nothingPassesWithoutADispenser()
{
    QFETCH(std::function<Bytes(const Bytes &)>, answer);
    QFETCH(QString, why);

    for (check::Role role : {check::Role::Dispenser, check::Role::Console}) {
        FakeLine line;
        line.answer = answer;
        DoneOperator person;
        check::Runner runner(line, person, check::Settings{}, role);
        const auto cases = runner.selection({});
        QVERIFY(!cases.empty());
        const auto verdicts = runner.run(cases, 1, {});
        QCOMPARE(verdicts.size(), cases.size());
        for (const check::Verdict &v : verdicts) {
            QVERIFY2(!v.passed, v.id.c_str());
            QVERIFY2(!v.message.empty(), v.id.c_str());
            if (role == check::Role::Dispenser)
                QVERIFY2(QString::fromStdString(v.message).contains(why), v.message.c_str());
        }
        // The JUnit XML counts them all as failures.
        check::RunInfo info;
        info.role = role == check::Role::Dispenser ? "dispenser" : "console";
        const QString xml = QString::fromStdString(check::junitXml(info, verdicts));
        QCOMPARE(xml.count(QLatin1String("<failure ")), int(verdicts.size()));
        QCOMPARE(xml.count(QLatin1String("<testcase ")), int(verdicts.size()));
    }
}

QTEST_GUILESS_MAIN(TestCheckCases)
#include "tst_checkcases.moc"
