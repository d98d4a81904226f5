// Link statistics: why a frame is rejected, the reply-time histogram's percentiles against known
// samples, and the summary and CSV texts.

#include "tests/common/qtbytes.h"
#include "link/framebuffers.h"
#include "link/linkstats.h"

#include <QtTest>

#include <optional>

// Checks the link layer's bookkeeping on made-up input: the reasons for rejecting a frame, the
// reply-time histogram, the reports per letter, and the command that prints, saves or clears them.
// The data slots fill tables of inputs with expected results, and the slot of the matching name
// handles one row per run. Each test builds the histogram or statistics it needs, so none relies
// on another having run first. The expected report texts are literals, so a changed column, label
// or rounding has to be changed here too.
Q_DECLARE_METATYPE(std::optional<wire::Rejection>)

using wire::Rejection;

// A _data slot is tied to its test by name alone: rename one without the other and QFETCH finds no
// column to read.
class TstLinkStats : public QObject
{
    Q_OBJECT

private slots:
    void rejection_data();
    void rejection();
    void percentiles_data();
    void percentiles();
    void summaryAndCsv();
    void csvRows_data();
    void csvRows();
    void commands();
};

void TstLinkStats::rejection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<Rejection>>("why");

    using fakes::qbytes;
    const QByteArray s = qbytes(fakes::frame("01S"));
    const QByteArray reply = qbytes(fakes::frame("01S10"));
    QTest::newRow("a frame") << s << std::optional<Rejection>();
    QTest::newRow("four bytes") << s.left(4) << std::make_optional(Rejection::Length);
    // Only the first byte is spoiled; the rest, check byte included, comes from the good frame, so
    // the start byte must be the reason given.
    QTest::newRow("no STX") << QByteArray("x01S") + s.right(1)
                            << std::make_optional(Rejection::StartByte);
    QTest::newRow("wrong check byte")
        << s.left(4) + char(0x53) << std::make_optional(Rejection::CheckByte);
    QTest::newRow("two requests without silence")
        << s + s << std::make_optional(Rejection::JoinedFrames);
    QTest::newRow("a reply and the head of another")
        << reply + reply.left(5) << std::make_optional(Rejection::JoinedFrames);
    // The literal is split after \x02 because a hex escape swallows the hex digits that follow it,
    // here the 0 and 1. Its five bytes are 02 30 31 02 53. An inner STX alone does not mean joined
    // frames: the bytes before it must form a whole frame, and here they do not.
    QTest::newRow("STX inside, no frame before it") << QByteArray("\x02"
                                                                  "01\x02"
                                                                  "S",
                                                                  5)
            + s << std::make_optional(Rejection::CheckByte);
}

void TstLinkStats::rejection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<Rejection>, why);
    const auto got = wire::firstStageRejection(
        reinterpret_cast<const std::uint8_t *>(bytes.constData()), int(bytes.size()));
    // Comparing presence first ends the test on a mismatch, so *got below is read only when it
    // holds a value.
    QCOMPARE(got.has_value(), why.has_value());
    if (why)
        QCOMPARE(int(*got), int(*why));
}

void TstLinkStats::percentiles_data()
{
    QTest::addColumn<QList<qint64>>("samples"); // µs
    QTest::addColumn<qint64>("p50");
    QTest::addColumn<qint64>("p99");

    QList<qint64> ramp; // 1 ms, 2 ms, ... 1000 ms
    for (int i = 1; i <= 1000; ++i)
        ramp << qint64(i) * 1000;
    // Parentheses matter: they give 980 copies of 25400, while braces would give a list of two
    // numbers.
    QList<qint64> replies(980, 25400); // mostly 25.4 ms, a few late ones
    replies << QList<qint64>(20, 60000);
    QTest::newRow("none") << QList<qint64>{} << qint64(0) << qint64(0);
    QTest::newRow("one") << QList<qint64>{25413} << qint64(25413) << qint64(25413);
    // Sample number i is i ms, so the 500th of 1000 is 500000 µs and the 990th is 990000 µs.
    QTest::newRow("a ramp of 1000") << ramp << qint64(500000) << qint64(990000);
    // The 990th of 1000 samples lies past the 980 quick ones, so p99 must show the late replies
    // while p50 does not.
    QTest::newRow("a tail of 2 %") << replies << qint64(25400) << qint64(60000);
}

// The histogram answers within one bucket (1 %) of the exact order statistic; its minimum and
// maximum are exact.
void TstLinkStats::percentiles()
{
    QFETCH(QList<qint64>, samples);
    QFETCH(qint64, p50);
    QFETCH(qint64, p99);
    wire::LatencyHistogram h;
    for (const qint64 v : samples)
        h.add(v);
    QCOMPARE(qint64(h.count()), qint64(samples.size()));
    // The allowance is 1 % rounded down, plus 1 µs: 255 µs for 25413. The extra 1 keeps it above
    // zero for small values.
    const auto near = [](qint64 got, qint64 want) { return qAbs(got - want) <= want / 100 + 1; };
    QVERIFY2(near(h.percentile(0.5), p50), qPrintable(QString::number(h.percentile(0.5))));
    QVERIFY2(near(h.percentile(0.99), p99), qPrintable(QString::number(h.percentile(0.99))));
    // With no samples min_element returns end(), which must not be dereferenced.
    if (!samples.isEmpty()) {
        QCOMPARE(qint64(h.min()), *std::min_element(samples.begin(), samples.end()));
        QCOMPARE(qint64(h.max()), *std::max_element(samples.begin(), samples.end()));
        QCOMPARE(qint64(h.percentile(1.0)), qint64(h.max()));
    }
}

void TstLinkStats::summaryAndCsv()
{
    wire::LinkStatistics stats;
    for (int i = 0; i < 3; ++i) {
        auto &t = stats.forLetter('T');
        ++t.requests;
        ++t.replies;
        // The three times are 25, 26 and 27 ms, so the median is 26.00 and p99 and the maximum are
        // 27.00.
        t.latency.add(25000 + 1000 * i);
    }
    // A fourth request that gets no reply: it raises sent and missing but adds no time to the
    // histogram.
    ++stats.forLetter('T').requests;
    ++stats.forLetter('T').missing;
    ++stats.forLetter('S').requests;
    ++stats.forLetter('S').rejected[int(Rejection::CheckByte)];
    // 0x01 is not a printable letter, so its row is shown as "?", after the real letters. It has a
    // rejection without any request, hence sent=0.
    ++stats.forLetter(0x01).rejected[int(Rejection::StartByte)];

    const std::vector<std::string> lines = stats.summaryLines("sent");
    const std::vector<std::string> want = {
        "S sent=1 replies=0 missing=0 rejected=1 p50=0.00ms p99=0.00ms max=0.00ms",
        "T sent=4 replies=3 missing=1 rejected=0 p50=26.00ms p99=27.00ms max=27.00ms",
        "? sent=0 replies=0 missing=0 rejected=1 p50=0.00ms p99=0.00ms max=0.00ms",
        "total sent=5 replies=3 missing=1 rejected=2 p50=26.00ms p99=27.00ms max=27.00ms",
    };
    QCOMPARE(lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        QCOMPARE(QString::fromStdString(lines[i]), QString::fromStdString(want[i]));

    const QStringList csv = QString::fromStdString(stats.csv("received")).split("\r\n");
    QCOMPARE(csv.size(),
             6); // header, three letters, total, and the empty rest after the last CR LF
    QCOMPARE(csv[0],
             QStringLiteral("letter,received,replies,missing,rejected,rejected_length,"
                            "rejected_start,rejected_check,rejected_joined,"
                            "rejected_address,timed,min_ms,p50_ms,p99_ms,max_ms,late,foreign"));
    QCOMPARE(csv[2], QStringLiteral("T,4,3,1,0,0,0,0,0,0,3,25.00,26.00,27.00,27.00,0,0"));
    // The two rejections, one from S and one from "?", appear as 2 and again under rejected_check
    // and rejected_start.
    QCOMPARE(csv[4], QStringLiteral("total,5,3,1,2,0,1,1,0,0,3,25.00,26.00,27.00,27.00,0,0"));
    QVERIFY(csv[5].isEmpty());

    // After a reset the letters are gone as well as their counts: only the total line is left.
    stats.reset();
    QCOMPARE(stats.summaryLines("sent").size(), std::size_t(1));
    QCOMPARE(stats.total().requests, std::uint64_t(0));
}

// A row without a timed reply has empty time cells, not a time of 0 ms; late and foreign replies
// have their columns, and a line of their own in the summary.
void TstLinkStats::csvRows_data()
{
    QTest::addColumn<int>("replies"); // on time, 25 ms each
    QTest::addColumn<int>("late"); // 400 ms each, among the replies
    QTest::addColumn<int>("foreign");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("summaryTail");

    QTest::newRow("sent, nothing back") << 0 << 0 << 0 << "S,2,0,2,0,0,0,0,0,0,0,,,,,0,0"
                                        << "p50=0.00ms p99=0.00ms max=0.00ms";
    // Foreign replies count neither as replies nor as missing here. The summary ends with late=
    // and foreign= once either is above zero; the row before shows them left out.
    QTest::newRow("only foreign replies") << 0 << 0 << 2 << "S,2,0,0,0,0,0,0,0,0,0,,,,,0,2"
                                          << "p50=0.00ms p99=0.00ms max=0.00ms late=0 foreign=2";
    // A late reply is still a timed reply: of the two samples the first gives p50 and the second
    // gives p99.
    QTest::newRow("one in time, one late")
        << 1 << 1 << 0 << "S,2,2,0,0,0,0,0,0,0,2,25.00,25.00,400.00,400.00,1,0"
        << "p50=25.00ms p99=400.00ms max=400.00ms late=1 foreign=0";
}

void TstLinkStats::csvRows()
{
    QFETCH(int, replies);
    QFETCH(int, late);
    QFETCH(int, foreign);
    QFETCH(QString, row);
    QFETCH(QString, summaryTail);

    wire::LinkStatistics stats;
    auto &s = stats.forLetter('S');
    s.requests = 2;
    // The three counts in a row must not add up to more than 2, or the negative result would wrap
    // to a huge unsigned number.
    s.missing = std::uint64_t(2 - replies - late - foreign);
    s.foreign = std::uint64_t(foreign);
    for (int i = 0; i < replies; ++i) {
        ++s.replies;
        s.latency.add(25000);
    }
    for (int i = 0; i < late; ++i) {
        ++s.replies;
        ++s.late;
        s.latency.add(400000);
    }
    const QStringList csv = QString::fromStdString(stats.csv("sent")).split("\r\n");
    QCOMPARE(csv[1], row);
    // With a single letter in use, the total row must equal that letter's row apart from its name.
    QCOMPARE(csv[2], QString(row).replace(0, 1, QStringLiteral("total")));
    const QString summary = QString::fromStdString(stats.summaryLines("sent").front());
    QVERIFY2(summary.endsWith(summaryTail), qPrintable(summary));
}

void TstLinkStats::commands()
{
    wire::LinkStatistics stats;
    ++stats.forLetter('S').requests;
    std::string writtenPath, writtenText, failure;
    // Stands in for writing a file: it records what it was given and returns the error text, empty
    // for success. It captures by reference, so setting failure later changes the next call.
    const auto write = [&](const std::string &path, const std::string &text) {
        writtenPath = path;
        writtenText = text;
        return failure;
    };
    // Turns a thrown std::invalid_argument into a single "error: " line, so refusals can be
    // compared like ordinary answers.
    const auto run = [&](const std::string &rest) {
        try {
            return wire::runStatsCommand(stats, rest, "sent", write);
        } catch (const std::invalid_argument &e) {
            return std::vector<std::string>{std::string("error: ") + e.what()};
        }
    };
    std::vector<std::string> lines = run("");
    QCOMPARE(lines.size(), std::size_t(3));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    QVERIFY(lines[0].rfind("S sent=1 ", 0) == 0);
    QCOMPARE(lines.back(), std::string("."));

    QCOMPARE(run("csv /tmp/a b.csv"), std::vector<std::string>{"ok"});
    QCOMPARE(writtenPath, std::string("/tmp/a b.csv"));
    QCOMPARE(writtenText, stats.csv("sent"));
    // The path is the rest of the line as it stands: every space kept, a trailing one too.
    for (const std::string path : {"/tmp/a  b.csv", "/tmp/a.csv ", " lead.csv"}) {
        // Exactly one space separates the command from the path: for " lead.csv" the second space
        // belongs to the name.
        QCOMPARE(run("csv " + path), std::vector<std::string>{"ok"});
        QCOMPARE(writtenPath, path);
    }
    failure = "cannot write";
    QCOMPARE(run("csv x"), std::vector<std::string>{"error: cannot write"});
    QVERIFY(run("csv")[0].rfind("error: stats csv needs", 0) == 0);
    // A separator with nothing after it counts as a missing path, just like "csv" alone.
    QVERIFY(run("csv ")[0].rfind("error: stats csv needs", 0) == 0);
    QVERIFY(run("bogus")[0].rfind("error: stats takes", 0) == 0);
    QVERIFY(run("reset now")[0].rfind("error: ", 0) == 0);
    QCOMPARE(stats.total().requests, std::uint64_t(1)); // an error changes nothing
    QCOMPARE(run("reset"), std::vector<std::string>{"ok"});
    QCOMPARE(stats.total().requests, std::uint64_t(0));
}

// Nothing here needs a window, so the main function creates a QCoreApplication and the test runs
// without a display.
QTEST_GUILESS_MAIN(TstLinkStats)
#include "tst_linkstats.moc"
