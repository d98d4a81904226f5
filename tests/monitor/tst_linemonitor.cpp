// The line monitor's core on hand-written byte streams and a fake clock: where silence ends a
// group, how a group is cut into frames and noise, which way each frame went, which reply answers
// which request and in what time, and the figures per address.

#include "tests/common/fakes.h"
#include "tests/common/qtbytes.h"
#include "link/exchangelog.h"
#include "link/linkstats.h"
#include "monitor/framesplitter.h"
#include "monitor/frametext.h"
#include "monitor/linemonitor.h"

#include <QtTest>

#include <memory>

using fakes::Bytes;
using fakes::frame;
using fakes::qbytes;
using monitor::Direction;
using monitor::MonitorFrame;

namespace {

QString wordOf(Direction d)
{
    switch (d) {
    case Direction::Request: return QStringLiteral("request");
    case Direction::Reply: return QStringLiteral("reply");
    case Direction::Noise: break;
    }
    return QStringLiteral("noise");
}

// A frame in a few words: "request 01 S", "reply 01 S 30.00", "reply 01 S unpaired",
// "noise check 01", with " joined" for a frame that came without silence after something else.
QString describe(const MonitorFrame &f)
{
    QString text = wordOf(f.direction);
    const QString address = f.address >= 0 ? QString::fromStdString(wire::addressText(f.address))
                                           : QStringLiteral("--");
    if (f.direction == Direction::Noise) {
        text += u' ' + QString::fromLatin1(wire::rejectionName(f.reason)) + u' ' + address;
    } else {
        text += u' ' + address + u' ' + QChar(f.letter);
        if (f.direction == Direction::Reply)
            text += u' '
                + (f.replyUs >= 0 ? QString::fromStdString(wire::millisecondsText(f.replyUs))
                                  : QStringLiteral("unpaired"));
    }
    if (f.joined)
        text += QStringLiteral(" joined");
    return text;
}

// Pieces as "Q0+5 A5+7 N12+2": Q a request, A a reply, N noise; offset and length.
QString describePieces(const std::vector<monitor::Piece> &pieces)
{
    QStringList out;
    for (const monitor::Piece &p : pieces) {
        const QChar kind = p.direction == Direction::Request ? u'Q'
            : p.direction == Direction::Reply                ? u'A'
                                                             : u'N';
        out << kind + QString::number(p.offset) + u'+' + QString::number(p.length);
    }
    return out.join(u' ');
}

constexpr std::int32_t kBeforeMidnightMs = ((23 * 60 + 59) * 60 + 59) * 1000;

// A monitor on fake ports, clock and timers, fed from a script of lines "T P =BODY" (the frame
// with this body arrives on port P at T ms) or "T P #HEX" (these bytes).
struct Rig
{
    explicit Rig(int ports)
    {
        std::vector<wire::Timer *> raw;
        for (int i = 0; i < ports; ++i) {
            timers.push_back(std::make_unique<fakes::FakeTimer>(clock));
            raw.push_back(timers.back().get());
        }
        core = std::make_unique<monitor::LineMonitor>(clock, raw, log);
        core->setDayClock(day);
        core->setDecimalSeparator(",");
        for (int i = 0; i < ports; ++i)
            timers[i]->onTimer = [this, i] { core->silenceTimer(i); };
        core->onFrame = [this](const MonitorFrame &f) { frames << describe(f); };
        core->start();
    }

    // settleMs: how long the clock goes on after the last line (by default, long enough for the
    // last group to end in silence).
    void run(const QStringList &script, qint64 settleMs = 1000)
    {
        for (const QString &line : script) {
            const QStringList words = line.split(u' ');
            const qint64 at = words.at(0).toLongLong();
            const int port = words.at(1).toInt();
            const QString what = line.section(u' ', 2);
            const Bytes bytes = what.startsWith(u'=') ? frame(what.mid(1).toStdString())
                                                      : fakes::hex(what.mid(1).toStdString());
            clock.advance(at - clock.now);
            ports[port].receive(bytes);
            core->portRxChar(port, ports[port], ports[port].waiting());
        }
        clock.advance(settleMs);
    }

    fakes::FakeClock clock;
    // 2026-12-17, 23:59:59.000 when the clock reads 0.
    fakes::FakeDayClock day{clock, 20804, kBeforeMidnightMs};
    std::vector<std::unique_ptr<fakes::FakeTimer>> timers;
    fakes::FakePort ports[2];
    fakes::FakeLog log;
    std::unique_ptr<monitor::LineMonitor> core;
    QStringList frames;
};

QStringList summary(const monitor::MonitorStatistics &stats)
{
    QStringList out;
    for (const std::string &line : stats.summaryLines())
        out << QString::fromStdString(line);
    return out;
}

} // namespace

class TstLineMonitor : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void stream_data();
    void stream();
    void wireOrder_data();
    void wireOrder();
    void figures_data();
    void figures();
    void block_data();
    void block();
    void timeOfDay();
    void longBurst();
    void groupPastTheCut_data();
    void groupPastTheCut();
};

void TstLineMonitor::split_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("hearing");
    QTest::addColumn<QString>("pieces");

    const int both = int(monitor::Hearing::Both);
    const int requests = int(monitor::Hearing::Requests);
    const int replies = int(monitor::Hearing::Replies);
    const QByteArray s = qbytes(frame("01S"));
    const QByteArray status = qbytes(frame("01S10"));
    const QByteArray preset = qbytes(frame("01V1;001000;0250"));
    const QByteArray total = qbytes(frame("07T1a9;003085;001234;0250"));
    const QByteArray zRequest = qbytes(frame("01Z02"));
    const QByteArray zReply = qbytes(frame("01Z020030"));
    QTest::newRow("status request") << s << both << "Q0+5";
    QTest::newRow("status reply") << status << both << "A0+7";
    QTest::newRow("preset request") << preset << both << "Q0+18";
    QTest::newRow("transaction reply") << total << both << "A0+27";
    QTest::newRow("Z request and Z reply, told apart by length")
        << zRequest + zReply << both << "Q0+7 A7+11";
    QTest::newRow("garbage, then a frame: found again")
        << QByteArray("\xFF\x41", 2) + s << both << "N0+2 Q2+5";
    QTest::newRow("a frame, then garbage") << s + QByteArray("\x00\x02", 2) << both << "Q0+5 N5+2";
    QTest::newRow("wrong check byte") << s.left(4) + 'x' << both << "N0+5";
    QTest::newRow("STX inside garbage, no frame behind it")
        << QByteArray("\x02\x02\x30", 3) + s << both << "N0+3 Q3+5";
    QTest::newRow("letter no frame has, check byte right")
        << qbytes(frame("01Q")) << both << "N0+5";
    QTest::newRow("a request's letter at a reply's length")
        << qbytes(frame("01V1a")) << both << "N0+7";
    QTest::newRow("address not two digits") << qbytes(frame("0AS")) << both << "N0+5";
    // Three frames run together check out as one: the first's bytes after its STX XOR to 0, the
    // second's whole to STX, the third's to its check byte. At a reply's length for the first
    // one's letter they are still three frames, since no frame holds another's STX.
    QTest::newRow("three requests run together at an L reply's length")
        << qbytes(frame("01L")) + s + s << both << "Q0+5 Q5+5 Q10+5";
    QTest::newRow("three requests run together at an R reply's length")
        << qbytes(frame("01R")) + s + qbytes(frame("01L")) << both << "Q0+5 Q5+5 Q10+5";
    QTest::newRow("on the requests' port a reply is noise") << status << requests << "N0+7";
    QTest::newRow("on the replies' port a request is noise") << s << replies << "N0+5";
    QTest::newRow("replies' port, a reply") << status << replies << "A0+7";
}

void TstLineMonitor::split()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, hearing);
    QFETCH(QString, pieces);
    const Bytes b = fakes::bytesOf(bytes);
    const auto got = monitor::splitBlock(b.data(), int(b.size()), monitor::Hearing(hearing));
    QCOMPARE(describePieces(got), pieces);
    // Pieces cover the block, in order, without gaps.
    int at = 0;
    for (const auto &p : got) {
        QCOMPARE(p.offset, at);
        at += p.length;
    }
    QCOMPARE(at, int(b.size()));
}

void TstLineMonitor::stream_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("frames");

    QTest::newRow("a poll and its reply") << 1 << QStringList{"0 0 =01S", "30 0 =01S10"}
                                          << QStringList{"request 01 S", "reply 01 S 30.00"};
    QTest::newRow("a frame in two pieces less than 25 ms apart is one")
        << 1 << QStringList{"0 0 #02 30 31", "24 0 #53 52", "60 0 =01S10"}
        << QStringList{"request 01 S", "reply 01 S 36.00"};
    QTest::newRow("25 ms of silence cuts a frame in two")
        << 1 << QStringList{"0 0 #02 30 31", "25 0 #53 52"}
        << QStringList{"noise length 01", "noise length --"};
    QTest::newRow("a request without its reply before the next one")
        << 1 << QStringList{"0 0 =01L", "300 0 =01L", "327 0 =01L1a6;001000"}
        << QStringList{"request 01 L", "request 01 L", "reply 01 L 27.00"};
    QTest::newRow("a preset is answered with a status reply")
        << 1 << QStringList{"0 0 =03V1;001000;0250", "40 0 =03S31"}
        << QStringList{"request 03 V", "reply 03 S 40.00"};
    QTest::newRow("a write is answered with the parameter's reply")
        << 1 << QStringList{"0 0 =01W020030", "28 0 =01Z020030"}
        << QStringList{"request 01 W", "reply 01 Z 28.00"};
    QTest::newRow("a reply that answers another letter")
        << 1 << QStringList{"0 0 =01C1", "30 0 =01S10"}
        << QStringList{"request 01 C", "reply 01 S unpaired"};
    QTest::newRow("a reply from another address")
        << 1 << QStringList{"0 0 =01S", "30 0 =02S10"}
        << QStringList{"request 01 S", "reply 02 S unpaired"};
    QTest::newRow("a reply with no request before it")
        << 1 << QStringList{"0 0 =01S10"} << QStringList{"reply 01 S unpaired"};
    QTest::newRow("a spoilt reply is noise, the next exchange is read again")
        << 1 << QStringList{"0 0 =01S", "30 0 #02 30 31 53 31 30 00", "300 0 =01S", "326 0 =01S10"}
        << QStringList{"request 01 S", "noise check 01", "request 01 S", "reply 01 S 26.00"};
    QTest::newRow("garbage joined to a request, then its reply")
        << 1 << QStringList{"0 0 #FF FF", "1 0 =01S", "31 0 =01S10"}
        << QStringList{"noise length --", "request 01 S joined", "reply 01 S 30.00"};
    QTest::newRow("two requests with no silence between them")
        << 1 << QStringList{"0 0 =01S", "5 0 =01S"}
        << QStringList{"request 01 S", "request 01 S joined"};
    QTest::newRow("two ports: requests on the first, replies on the second")
        << 2
        << QStringList{"0 0 =01T", "29 1 =01T1a9;003085;001234;0250", "300 0 =01N", "330 1 =01S10"}
        << QStringList{"request 01 T", "reply 01 T 29.00", "request 01 N", "reply 01 S 30.00"};
    QTest::newRow("two ports: a reply heard on the requests' port is noise")
        << 2 << QStringList{"0 0 =01S", "30 0 =01S10"}
        << QStringList{"request 01 S", "noise length 01"};
    // The request, begun first, comes first, though its silence ends after the reply's.
    QTest::newRow("two ports: silence is per port")
        << 2 << QStringList{"0 0 #02 30 31", "10 1 =05S10", "20 0 #53 52"}
        << QStringList{"request 01 S", "reply 05 S unpaired"};
}

void TstLineMonitor::stream()
{
    QFETCH(int, ports);
    QFETCH(QStringList, script);
    QFETCH(QStringList, frames);
    Rig rig(ports);
    rig.run(script);
    QCOMPARE(rig.frames, frames);
    // One log block of three lines per frame.
    QCOMPARE(qsizetype(rig.log.lines.size()), 3 * frames.size());
}

void TstLineMonitor::wireOrder_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("silences");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("frames");

    // Two ports: the requests' port and the replies' port each end their groups on their own
    // silence timer, and a busy machine may run them late and in either order. "T P" in
    // `silences`: port P's timer has its turn at T ms; `first` is what the first turn shows.
    const QStringList exchange{"0 0 =01S", "10 1 =01S10"};
    const QStringList both{"request 01 S", "reply 01 S 10.00"};
    QTest::newRow("the reply's silence is seen first, both late")
        << exchange << QStringList{"1000 1", "1000 0"} << both << both;
    QTest::newRow("a request still going on when the reply's silence is seen: the reply waits")
        << QStringList{"0 0 #02 30 31", "5 1 =05S10", "20 0 #53 52"} << QStringList{"35 1", "50 0"}
        << QStringList{} << QStringList{"request 01 S", "reply 05 S unpaired"};
    QTest::newRow("the request's silence is seen first, the reply still going on")
        << exchange << QStringList{"30 0", "40 1"} << QStringList{"request 01 S"} << both;
    QTest::newRow("the other port's group began later: nothing earlier can come from it")
        << QStringList{"0 1 =01S10", "10 0 =01S"} << QStringList{"30 1", "40 0"}
        << QStringList{"reply 01 S unpaired"} << QStringList{"reply 01 S unpaired", "request 01 S"};
    QTest::newRow("the other port silent: a frame is shown at once")
        << QStringList{"0 1 =01S10"} << QStringList{"30 1"} << QStringList{"reply 01 S unpaired"}
        << QStringList{"reply 01 S unpaired"};
}

// Frames of the two ports are logged, paired and counted in the order their first bytes came on
// the line, whichever port's silence timer has its turn first.
void TstLineMonitor::wireOrder()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, silences);
    QFETCH(QStringList, first);
    QFETCH(QStringList, frames);
    Rig rig(2);
    // The timers' turns are the test's to give.
    for (auto &t : rig.timers)
        t->onTimer = {};
    rig.run(script, 0);
    for (qsizetype i = 0; i < silences.size(); ++i) {
        rig.clock.advance(silences.at(i).section(u' ', 0, 0).toLongLong() - rig.clock.now);
        rig.core->silenceTimer(silences.at(i).section(u' ', 1, 1).toInt());
        if (i == 0)
            QCOMPARE(rig.frames, first);
    }
    QCOMPARE(rig.frames, frames);
    QCOMPARE(qsizetype(rig.log.lines.size()), 3 * frames.size());
}

void TstLineMonitor::figures_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("polls, a missing reply, two addresses")
        << QStringList{"0 0 =01S",   "20 0 =01S10",  "100 0 =02S", "130 0 =02S10", "300 0 =01S",
                       "400 0 =02S", "440 0 =02S10", "600 0 =01S", "640 0 =01S10"}
        << QStringList{"01 requests=3 replies=2 missing=1 rejected=0 p50=20.00ms p99=40.00ms "
                       "max=40.00ms poll=300.00ms",
                       "02 requests=2 replies=2 missing=0 rejected=0 p50=30.00ms p99=40.00ms "
                       "max=40.00ms poll=300.00ms",
                       "total requests=5 replies=4 missing=1 rejected=0 p50=30.00ms p99=40.00ms "
                       "max=40.00ms"};
    QTest::newRow("noise by reason, a foreign reply")
        << QStringList{"0 0 =01S", "30 0 #02 30 31 53 31 30 00", "100 0 #FF", "200 0 =02S10"}
        << QStringList{"-- requests=0 replies=0 missing=0 rejected=1 p50=0.00ms p99=0.00ms "
                       "max=0.00ms length=1",
                       "01 requests=1 replies=0 missing=0 rejected=1 p50=0.00ms p99=0.00ms "
                       "max=0.00ms check=1",
                       "02 requests=0 replies=0 missing=0 rejected=0 p50=0.00ms p99=0.00ms "
                       "max=0.00ms foreign=1",
                       "total requests=1 replies=0 missing=0 rejected=2 p50=0.00ms p99=0.00ms "
                       "max=0.00ms foreign=1"};
}

void TstLineMonitor::figures()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, lines);
    Rig rig(1);
    rig.run(script);
    QCOMPARE(summary(rig.core->stats), lines);
    rig.core->stats.reset();
    QCOMPARE(summary(rig.core->stats),
             QStringList{"total requests=0 replies=0 missing=0 rejected=0 p50=0.00ms p99=0.00ms "
                         "max=0.00ms"});
}

void TstLineMonitor::block_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("direction");
    QTest::addColumn<qint64>("replyUs");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("head");

    const int request = int(Direction::Request);
    const int reply = int(Direction::Reply);
    const int noise = int(Direction::Noise);
    // Quantities (dose, price, volume, amount, totals) in hundredths are shown as the emulators
    // show them, with the separator given; numbers that are no quantity stay as they are.
    QTest::newRow("status request") << qbytes(frame("01S")) << request << qint64(-1) << ","
                                    << "12:04:05.123 запрос 01 S";
    QTest::newRow("preset") << qbytes(frame("12M3;012345;0999")) << request << qint64(-1) << ","
                            << "12:04:05.123 запрос 12 M: пост=3, доза=123,45, цена=9,99";
    QTest::newRow("preset, a point as separator")
        << qbytes(frame("02V1;000100;0250")) << request << qint64(-1) << "."
        << "12:04:05.123 запрос 02 V: пост=1, доза=1.00, цена=2.50";
    QTest::newRow("write") << qbytes(frame("01W031234")) << request << qint64(-1) << ","
                           << "12:04:05.123 запрос 01 W: параметр=3, значение=1234";
    QTest::newRow("status reply")
        << qbytes(frame("01S62")) << reply << qint64(25413) << ","
        << "12:04:05.123 ответ 01 S: Режим-6 \"Fuelling\", пост=2; через 25.41 ms";
    QTest::newRow("transaction reply")
        << qbytes(frame("01T1a9;000400;000280;0250")) << reply << qint64(30000) << ","
        << "12:04:05.123 ответ 01 T: Режим-9 \"End\", пост=1, сумма=4,00, объём=2,80, "
           "цена=2,50; через 30.00 ms";
    QTest::newRow("volume reply, unpaired")
        << qbytes(frame("04L2a4;000077")) << reply << qint64(-1) << ","
        << "12:04:05.123 ответ 04 L: Режим-4 \"Started\", пост=2, объём=,77; без запроса";
    QTest::newRow("amount reply") << qbytes(frame("04R2a5;001000")) << reply << qint64(26000) << ","
                                  << "12:04:05.123 ответ 04 R: Режим-5 \"Suspend started\", "
                                     "пост=2, сумма=10,00; через 26.00 ms";
    QTest::newRow("totals reply") << qbytes(frame("01C1;123456789")) << reply << qint64(27000)
                                  << ","
                                  << "12:04:05.123 ответ 01 C: пост=1, счётчик=1234567,89; "
                                     "через 27.00 ms";
    QTest::newRow("parameter reply")
        << qbytes(frame("01Z020030")) << reply << qint64(27000) << ","
        << "12:04:05.123 ответ 01 Z: параметр=2, значение=30; через 27.00 ms";
    QTest::newRow("noise") << QByteArray("\x02"
                                         "01S\x00",
                                         5)
                           << noise << qint64(-1) << ","
                           << "12:04:05.123 шум (check) 01";
}

void TstLineMonitor::block()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, direction);
    QFETCH(qint64, replyUs);
    QFETCH(QString, separator);
    QFETCH(QString, head);
    MonitorFrame f;
    f.bytes = fakes::bytesOf(bytes);
    f.direction = Direction(direction);
    f.firstUs = 2'000'000;
    f.timeOfDayMs = ((12 * 60 + 4) * 60 + 5) * 1000 + 123;
    f.replyUs = replyUs;
    f.letter = f.bytes[3];
    f.address = (f.bytes[1] - '0') * 10 + (f.bytes[2] - '0');
    f.reason = wire::Rejection::CheckByte;
    const QStringList lines =
        QString::fromStdString(monitor::frameBlock(f, separator.toStdString())).split(u'\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), head);
    const char *label = monitor::bytesLabel(f.direction);
    QCOMPARE(lines.at(1),
             QString::fromStdString(wire::hexLine(label, f.bytes.data(), int(f.bytes.size()))));
    QCOMPARE(lines.at(2), QString::fromLatin1(wire::kBlockSeparator));
}

// Every frame is stamped with the local time of day of its first byte, to the millisecond, as the
// emulators' time lines are; when the day changes between two frames, a line with the new date
// goes before the first frame of the new day, once.
void TstLineMonitor::timeOfDay()
{
    Rig rig(1);
    rig.run({"0 0 =01S", "30 0 =01S10", "1000 0 =01S", "1027 0 =01S10", "1500 0 =01S"});
    QStringList heads;
    for (const std::string &line : rig.log.lines) {
        const QString text = QString::fromStdString(line);
        if (!text.startsWith(QStringLiteral("Запрос:"))
            && !text.startsWith(QStringLiteral("Ответ:"))
            && text != QLatin1String(wire::kBlockSeparator))
            heads << text.section(u' ', 0, 2);
    }
    QCOMPARE(
        heads,
        (QStringList{"23:59:59.000 запрос 01", "23:59:59.030 ответ 01", "Дата: 2026-12-18",
                     "00:00:00.000 запрос 01", "00:00:00.027 ответ 01", "00:00:00.500 запрос 01"}));
}

// A burst longer than the emulators' receive buffer is read whole: three transaction replies run
// together (81 bytes) come out as three frames.
void TstLineMonitor::longBurst()
{
    Rig rig(1);
    const std::string t = "01T1a9;003085;001234;0250";
    Bytes three;
    for (int i = 0; i < 3; ++i) {
        const Bytes f = frame(t);
        three.insert(three.end(), f.begin(), f.end());
    }
    rig.ports[0].receive(three);
    rig.core->portRxChar(0, rig.ports[0], rig.ports[0].waiting());
    rig.clock.advance(100);
    QCOMPARE(rig.frames,
             (QStringList{"reply 01 T unpaired", "reply 01 T unpaired joined",
                          "reply 01 T unpaired joined"}));
    QCOMPARE(rig.ports[0].waiting(), 0);
    QVERIFY(rig.ports[0].written.empty());
}

void TstLineMonitor::groupPastTheCut_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<QByteArray>("lead");

    // 160 transaction replies are 4320 bytes: past the length at which a group is cut, and the
    // cut falls inside a frame.
    QTest::newRow("160 replies written at once") << 160 << 0 << QByteArray();
    QTest::newRow("the same after a byte of noise") << 160 << 0 << QByteArray("\x00", 1);
    // A reply every 2 ms for a second: no silence anywhere, over 13 000 bytes.
    QTest::newRow("a continuous burst, a reply every 2 ms") << 500 << 2 << QByteArray();
    // Just below the silence: the group never ends on its own.
    QTest::newRow("a reply every 24 ms") << 200 << 24 << QByteArray();
}

// A group longer than the length at which it is cut loses nothing: every frame comes out whole,
// in order, and nothing is taken for noise; where it went on past the cut, the frames after it are
// still joined to what went before.
void TstLineMonitor::groupPastTheCut()
{
    QFETCH(int, frames);
    QFETCH(int, everyMs);
    QFETCH(QByteArray, lead);
    Rig rig(1);
    Bytes delivered;
    Bytes shown;
    QStringList kinds;
    rig.core->onFrame = [&](const MonitorFrame &f) {
        shown.insert(shown.end(), f.bytes.begin(), f.bytes.end());
        kinds << describe(f);
    };
    const auto deliver = [&](const Bytes &bytes) {
        delivered.insert(delivered.end(), bytes.begin(), bytes.end());
        rig.ports[0].receive(bytes);
        rig.core->portRxChar(0, rig.ports[0], rig.ports[0].waiting());
    };
    const Bytes reply = frame("01T1a9;003085;001234;0250");
    Bytes first = fakes::bytesOf(lead);
    for (int i = 0; i < frames; ++i) {
        if (everyMs == 0 || i == 0) {
            first.insert(first.end(), reply.begin(), reply.end());
            continue;
        }
        if (i == 1)
            deliver(first);
        rig.clock.advance(everyMs);
        deliver(reply);
    }
    if (everyMs == 0 || frames == 1)
        deliver(first);
    rig.clock.advance(1000);

    QCOMPARE(qsizetype(shown.size()), qsizetype(delivered.size()));
    QVERIFY(shown == delivered);
    QStringList expected;
    if (!lead.isEmpty())
        expected << QStringLiteral("noise length --");
    for (int i = 0; i < frames; ++i)
        expected << (i == 0 && lead.isEmpty() ? QStringLiteral("reply 01 T unpaired")
                                              : QStringLiteral("reply 01 T unpaired joined"));
    QCOMPARE(kinds, expected);
    QCOMPARE(rig.core->stats.link().total().foreign, std::uint64_t(frames));
    QCOMPARE(rig.core->stats.link().total().rejectedTotal(), std::uint64_t(lead.isEmpty() ? 0 : 1));
}

QTEST_GUILESS_MAIN(TstLineMonitor)
#include "tst_linemonitor.moc"
