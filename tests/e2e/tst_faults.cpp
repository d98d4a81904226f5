// Both real programs on a virtual cable, the dispenser dropping and delaying replies on purpose:
// the console's statistics must show exactly what the dispenser's fault plan did.

#include "tests/common/exchangepairing.h"
#include "tests/common/programdriver.h"

#include <QtTest>

#include <memory>

namespace {

// "S sent=12 replies=11 missing=1 … max=65.31ms" -> the text after "key=".
QString field(const QString &line, const QString &key)
{
    for (const QString &part : line.split(u' ')) {
        if (part.startsWith(key + u'='))
            return part.mid(key.size() + 1);
    }
    return {};
}

qint64 count(const QString &line, const QString &key)
{
    bool ok = false;
    const qint64 n = field(line, key).toLongLong(&ok);
    return ok ? n : -1;
}

double milliseconds(const QString &line, const QString &key)
{
    return field(line, key).chopped(2).toDouble();
}

QString rowOf(const QString &stats, const QString &letter)
{
    for (const QString &line : stats.split(u'\n')) {
        if (line.startsWith(letter + u' '))
            return line;
    }
    return {};
}

// "noreply chance 33 only S (fired 12)" -> 12.
qint64 fired(const QString &list, const QString &kind)
{
    for (const QString &line : list.split(u'\n')) {
        if (line.startsWith(kind + u' ')) {
            const qsizetype at = line.lastIndexOf(QStringLiteral("(fired "));
            return line.mid(at + 7).chopped(1).toLongLong();
        }
    }
    return -1;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void consoleCountsWhatTheDispenserDid();
};

void TestFaults::consoleCountsWhatTheDispenserDid()
{
    VirtualCable cable;
    QVERIFY(cable.ready());
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd());
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    QVERIFY(dispenser.started() && console.started());
    const auto ok = QStringLiteral("ok");

    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(dispenser.command("fault seed 7"), ok);
    QCOMPARE(dispenser.command("fault noreply chance 33 only S"), ok);
    QCOMPARE(dispenser.command("fault delay 40 every only S"), ok);
    QCOMPARE(dispenser.command("visible FaultBanner"), QStringLiteral("true"));
    QCOMPARE(console.command("set Edit3 150"), ok);
    QCOMPARE(console.command("click Button1"), ok);

    // About 150 polls, each S.
    QDeadlineTimer enough(std::chrono::seconds(60));
    while (count(rowOf(console.command("stats"), "S"), "sent") < 150 && !enough.hasExpired())
        QThread::msleep(200);
    // The faults off, a few clean exchanges: every dropped reply has been counted at its tick.
    QCOMPARE(dispenser.command("fault off"), ok);
    const qint64 sentAtOff = count(rowOf(console.command("stats"), "S"), "sent");
    QDeadlineTimer clean(std::chrono::seconds(10));
    while (count(rowOf(console.command("stats"), "S"), "sent") < sentAtOff + 5
           && !clean.hasExpired())
        QThread::msleep(100);
    QCOMPARE(console.command("click Button1"), ok); // polling stops

    const QString c = rowOf(console.command("stats"), "S");
    // The last request may still be on its way to the dispenser: it has taken them all once it
    // counts as many as were sent (or, past the deadline, two came to it joined and were rejected).
    QDeadlineTimer settled(std::chrono::seconds(5));
    while (count(rowOf(dispenser.command("stats"), "S"), "received") < count(c, "sent")
           && !settled.hasExpired())
        QThread::msleep(50);
    const QString d = rowOf(dispenser.command("stats"), "S");
    const QString dispenserTotal = rowOf(dispenser.command("stats"), "total");
    QVERIFY2(!c.isEmpty() && !d.isEmpty(), qPrintable(c + " / " + d));
    // "fault off" takes the faults out of the list: the counts are in the log's fault lines.
    const QStringList log = dispenser.logLines();
    qint64 dropped = 0, delayed = 0;
    for (const QString &line : log) {
        if (line.startsWith(QStringLiteral("Сбой:"))) {
            dropped += line.contains(QStringLiteral("noreply"));
            delayed += line.contains(QStringLiteral("delay 40 ms"));
        }
    }
    QVERIFY2(dropped > 20 && delayed > 90,
             qPrintable(QStringLiteral("%1 dropped, %2 delayed").arg(dropped).arg(delayed)));
    QCOMPARE(count(d, "missing"), dropped);
    // Every dropped reply is missing at the console, and nothing else is but what a loaded machine
    // may cause, which both logs show: a reply delayed past the console's tick (nothing that tick,
    // and two replies joined at the next, a frame rejected), two requests joined on their way to
    // the dispenser (taken by neither side), and the replies that came after the console stopped.
    const QList<ExchangeBlock> consoleBlocks = exchangeBlocks(console.logLines());
    QStringList exchanges;
    for (const QString &line : log)
        if (!line.startsWith(QStringLiteral("Сбой:")))
            exchanges.append(line);
    bool wellFormed = false;
    const QList<ExchangeBlock> dispenserBlocks = exchangeBlocks(exchanges, &wellFormed);
    QVERIFY(wellFormed);
    qint64 sentReplies = 0;
    for (const ExchangeBlock &b : dispenserBlocks)
        sentReplies += !b.sent.isEmpty();
    QCOMPARE(qint64(dispenserBlocks.size()) - sentReplies, dropped);
    // At each tick the console logs the reply it took, or nothing: none came, or what came was
    // rejected. Its statistics say exactly that.
    qint64 taken = 0, nothing = 0;
    for (qsizetype k = 1; k < consoleBlocks.size(); ++k)
        (consoleBlocks[k].received.isEmpty() ? nothing : taken) += 1;
    QCOMPARE(count(c, "sent"), qint64(consoleBlocks.size()));
    QCOMPARE(count(c, "replies"), taken);
    QCOMPARE(count(c, "missing") + count(c, "rejected"), nothing);
    // Every reply that went out was taken, or rejected joined to another (two in a frame; more
    // only on a machine stalled for several periods), or came after the console's last tick.
    const qint64 rejected = count(c, "rejected");
    const qint64 unaccounted = sentReplies - taken - 2 * rejected;
    QVERIFY2(unaccounted >= 0 && unaccounted <= 3,
             qPrintable(QStringLiteral("%1 replies sent, %2 taken, %3 frames rejected")
                            .arg(sentReplies)
                            .arg(taken)
                            .arg(rejected)));
    // Every request the dispenser did not take came to it joined to another, and was rejected.
    const qint64 notTaken = count(c, "sent") - dispenserBlocks.size();
    QVERIFY2(notTaken >= 0, qPrintable(c + " / " + d));
    if (notTaken > 0)
        QVERIFY2(count(dispenserTotal, "rejected") > 0, qPrintable(dispenserTotal));
    // So the console counts missing exactly the replies the fault plan dropped, and beyond them
    // only what the load explains.
    QCOMPARE(count(c, "missing"), dropped + notTaken + rejected + unaccounted - 1);
    // A delayed reply cannot come before the 25 ms of silence and the 40 ms of delay.
    QVERIFY2(milliseconds(d, "max") >= 65.0, qPrintable(d));
    QVERIFY2(milliseconds(c, "max") >= 65.0, qPrintable(c));

    const QString csvPath = QDir::temp().filePath(
        QStringLiteral("fuelbench-stats-%1.csv").arg(QCoreApplication::applicationPid()));
    QCOMPARE(console.command("stats csv " + csvPath), ok);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    csv.remove();
    QVERIFY(rows.first().startsWith("letter,sent,replies,missing,rejected,"));
    QVERIFY(rows.at(1).startsWith("S,"));
    QCOMPARE(fired(dispenser.command("fault list"), "noreply"), -1); // off
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
