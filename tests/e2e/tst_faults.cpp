// Both real programs on a virtual cable, the dispenser dropping and delaying replies on purpose:
// the console's statistics must show exactly what the dispenser's fault plan did.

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
    const QString d = rowOf(dispenser.command("stats"), "S");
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
    // Every dropped reply is missing at the console. A reply that a busy machine delays past
    // the console's tick is missing too, and then arrives joined to the next one, which is
    // rejected with it: one more missing for each rejected frame, and nothing else.
    const qint64 lateByLoad = count(c, "rejected");
    QVERIFY2(lateByLoad <= 3, qPrintable(c));
    QCOMPARE(count(c, "missing"), dropped + lateByLoad);
    // The last request went out at the last tick: no tick came to take its reply.
    QCOMPARE(count(c, "replies"), count(c, "sent") - dropped - 2 * lateByLoad - 1);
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
