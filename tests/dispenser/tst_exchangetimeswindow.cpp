// The switch for the times on the exchanges, in the dispenser's window: "Время обменов" in the
// "Линия" menu and the control command "times" turn it, and what it turns reaches the pane, a saved
// log and the journal alike; a pseudo-terminal plays the console. The time is the local one: the
// test runs in a zone five hours east of UTC.

#include "dispenser/window/dispenserwindow.h"
#include "log/logpane.h"
#include "tests/common/ptypair.h"
#include "tests/common/qtbytes.h"
#include "widgets/dialogs.h"
#include "shell/journalcontrol.h"
#include "shell/logtimescontrol.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>
#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace std::chrono_literals;
using dispenser::TForm1;

namespace {

QByteArray frame(const char *body)
{
    return fakes::qbytes(fakes::frame(body));
}

const QString kBlock = QStringLiteral("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 "
                                      "30 53\n---------------------------------");

} // namespace

class TstExchangeTimesWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { Dialogs::setHandler({}); }
    void switchReachesPaneAndJournal();
};

void TstExchangeTimesWindow::initTestCase()
{
    // Local time five hours ahead of UTC, so that a time of day taken in UTC shows.
    qputenv("TZ", "FBT-5");
    tzset();
    Dialogs::setHandler(
        [](const DialogRequest &) -> std::optional<QString> { return QStringLiteral("ok"); });
}

void TstExchangeTimesWindow::switchReachesPaneAndJournal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journalPath = dir.filePath(QStringLiteral("dispenser.log"));
    PtyPair pty;
    TForm1 form(pty.slavePath());
    QCOMPARE(form.journalControl().open(journalPath), QString());
    form.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    QVERIFY(form.connected());
    LogPane *pane = form.findChild<LogPane *>(QStringLiteral("Memo1"));

    // The switch is in the "Линия" menu, unchecked at start.
    auto *bar = form.findChild<QMenuBar *>(QStringLiteral("MenuBar"));
    QAction *line = bar->actions().at(1);
    QCOMPARE(line->text(), QStringLiteral("&Линия"));
    QAction *times = form.findChild<QAction *>(QStringLiteral("LogTimes"));
    QVERIFY(times);
    QVERIFY(line->menu()->actions().contains(times));
    QCOMPARE(times->text(), QStringLiteral("Время обменов"));
    QVERIFY(times->isCheckable());
    QVERIFY(!times->isChecked());
    QCOMPARE(form.scriptCommand(QStringLiteral("times"), QString()).value(), QStringList{"off"});

    // A failure inside ends only the exchange: the test looks after each.
    const auto exchange = [&](int linesAfter) {
        pty.write(frame("01S"));
        QCOMPARE(pty.read(7, 2000ms), frame("01S10"));
        QTRY_COMPARE(pane->lineCount(), linesAfter);
    };

    // Off: the block alone.
    exchange(4);
    if (QTest::currentTestFailed())
        return;
    // On from the menu: the time line before the block, the local time of the request.
    times->trigger();
    QVERIFY(times->isChecked());
    QCOMPARE(form.scriptCommand(QStringLiteral("times"), QString()).value(), QStringList{"on"});
    const QTime before = QTime::currentTime();
    exchange(9);
    if (QTest::currentTestFailed())
        return;
    const QTime after = QTime::currentTime();
    // Off again from the control channel: the block alone.
    QCOMPARE(form.scriptCommand(QStringLiteral("times"), QStringLiteral("off")).value(),
             QStringList{"ok"});
    QVERIFY(!times->isChecked());
    exchange(13);
    if (QTest::currentTestFailed())
        return;

    const QStringList lines = pane->lines();
    QCOMPARE(lines.mid(0, 4).join(u'\n'), kBlock);
    const QRegularExpressionMatch time =
        QRegularExpression(QStringLiteral("^Время: (\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)$"))
            .match(lines[4]);
    QVERIFY2(time.hasMatch(), qPrintable(lines[4]));
    QCOMPARE(lines.mid(5, 4).join(u'\n'), kBlock);
    QCOMPARE(lines.mid(9, 4).join(u'\n'), kBlock);
    // Between the times read around the exchange, unless midnight came between them.
    const QTime shown = QTime::fromString(time.captured(1), QStringLiteral("HH:mm:ss.zzz"));
    if (before <= after) {
        QVERIFY2(before <= shown && shown <= after,
                 qPrintable(before.toString() + " " + time.captured(1) + " " + after.toString()));
    }

    // The journal: its opening line with the date, then the pane's lines, the time line too.
    QFile journal(journalPath);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QByteArray journalBytes = journal.readAll();
    QStringList journaled = QString::fromUtf8(journalBytes).split(QStringLiteral("\r\n"));
    QCOMPARE(journaled.takeLast(), QString()); // the last line's CR LF
    QVERIFY2(QRegularExpression(QStringLiteral("^=== .*: журнал открыт \\d{4}-\\d\\d-\\d\\dT"))
                 .match(journaled.value(0))
                 .hasMatch(),
             qPrintable(journaled.value(0)));
    QCOMPARE(journaled.mid(1), lines);
    // A saved log holds the same bytes as the journal after its opening line.
    QCOMPARE(pane->fileContents(), journalBytes.mid(journalBytes.indexOf("\r\n") + 2));

    // A word that is neither is refused and changes nothing.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             form.scriptCommand(QStringLiteral("times"), QStringLiteral("yes")));
    QVERIFY(!times->isChecked());
}

QTEST_MAIN(TstExchangeTimesWindow)
#include "tst_exchangetimeswindow.moc"
