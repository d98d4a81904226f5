// The dispenser window with a forecourt (offscreen, over a pseudo-terminal): the strip beside the
// panel and the panel following the dispenser chosen in it, two dispensers fuelling at once on one
// line, the address selector refusing a taken address, and the forecourt's control commands.

#include "dispenser/window/dispenserwindow.h"

#include "widgets/dialogs.h"
#include "tests/common/qtbytes.h"
#include "tests/common/forecourtwindow.h"
#include "tests/common/ptypair.h"
#include "widgets/segmentdisplay.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;
using dispenser::TForm1;

using namespace forecourtwindow;

namespace {

// Wraps a body such as "01S" for the line. The result is two bytes longer than the body, which is
// where the reply lengths in the tests come from: 7 for "01S21", 15 for "01L1a6;000000".
QByteArray frame(const char *body)
{
    return fakes::qbytes(fakes::frame(body));
}

// Callers use the pointer without a null check, so the name has to be that of a line edit in the
// form.
QLineEdit *edit(QWidget &form, const char *name)
{
    return find<QLineEdit>(form, QString::fromLatin1(name));
}

// A display text written with a comma, in the system's decimal separator.
QString local(const char *text)
{
    // Expected texts can then be written once: ",20" stays as it is where the system uses a comma
    // and becomes ".20" where it uses a point.
    return QString::fromUtf8(text).replace(u',', QLocale::system().decimalPoint());
}

QString volumeShown(QWidget &form)
{
    // Reads the display as text, so it gives what the panel shows, which can lag behind the
    // dispenser's own Volume.
    return find<SegmentDisplay>(form, QStringLiteral("LEDNumber1"))->caption();
}

} // namespace

// Each test builds its own window, so no forecourt outlives a test. The only state held in the
// class is m_boxes, and that is renewed for every data row.
class TestForecourtWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stripBesideThePanel();
    void panelFollowsTheChosenDispenser();
    void twoFuellingsAtOnce();
    void removingTheOneOnShow_data();
    void removingTheOneOnShow();
    void takenAddressIsRefused();
    void removingABusyOneAsksFirst_data();
    void removingABusyOneAsksFirst();
    void commands_data();
    void commands();

private:
    // Optional so that its lifetime can be one test rather than the whole class: init() builds it
    // and cleanup() destroys it.
    std::optional<forecourtwindow::AnsweredBoxes> m_boxes;
};

void TestForecourtWindow::init()
{
    // Qt Test calls this before every data row, so the requests counted in a test are that row's
    // own and an answer set by an earlier row is gone.
    m_boxes.emplace();
}

void TestForecourtWindow::cleanup()
{
    // Runs after a failed check too. The test's window is a local and is already destroyed by
    // then, so the boxes outlast it.
    m_boxes.reset();
}

void TestForecourtWindow::stripBesideThePanel()
{
    TForm1 form;
    // The namespace has to be spelt out: inside this method the bare name would find the method
    // itself, not the shared check.
    forecourtwindow::stripBesideThePanel(form, QStringLiteral("ForecourtStrip"), {2, 3, 7});
}

void TestForecourtWindow::panelFollowsTheChosenDispenser()
{
    TForm1 form;
    form.setAddresses({1, 2});
    // The three values typed for dispenser 1 all differ from the design values (9000, 40, index
    // 1), so a panel that failed to switch would show up below.
    edit(form, "LabeledEdit2")->setText(QStringLiteral("1500"));
    edit(form, "Edit1")->setText(QStringLiteral("25"));
    find<QComboBox>(form, QStringLiteral("ComboBox2"))->setCurrentIndex(4);

    button(form, "Dispenser02")->click();
    QCOMPARE(form.core().panel().address(), 2);
    QVERIFY(button(form, "Dispenser02")->isChecked());
    QVERIFY(!button(form, "Dispenser01")->isChecked());
    // Dispenser 2 shows the design values, not what was typed for 1.
    QCOMPARE(edit(form, "LabeledEdit2")->text(), QStringLiteral("9000"));
    QCOMPARE(edit(form, "Edit1")->text(), QStringLiteral("40"));
    QCOMPARE(find<QComboBox>(form, QStringLiteral("ComboBox2"))->currentIndex(), 1);
    // Typed while 2 is on show and read back after 1 has returned, which proves that switching
    // away keeps the entry with dispenser 2.
    edit(form, "LabeledEdit2")->setText(QStringLiteral("2500"));

    button(form, "Dispenser01")->click();
    QCOMPARE(edit(form, "LabeledEdit2")->text(), QStringLiteral("1500"));
    QCOMPARE(edit(form, "Edit1")->text(), QStringLiteral("25"));
    QCOMPARE(find<QComboBox>(form, QStringLiteral("ComboBox2"))->currentIndex(), 4);
    // The hidden one's panel is where its processor reads: 2's authorisation time is 2500.
    QCOMPARE(form.forecourt().find(2)->panel().parameterText(dispenser::MaxAuthTimer),
             std::string("2500"));
    QVERIFY(m_boxes->requests.isEmpty());
}

void TestForecourtWindow::twoFuellingsAtOnce()
{
    PtyPair pty;
    // Declared after the pty, so the window is destroyed first and the pseudo-terminal exists for
    // as long as the window may have it open.
    TForm1 form(pty.slavePath());
    form.setAddresses({1, 2});
    // Settings belong to the dispenser on show, so each has to be chosen before its field is
    // filled. The loop ends on 2, and the next edit relies on that: dispenser 1 keeps the design
    // value of 40 cL a request.
    for (const char *row : {"Dispenser01", "Dispenser02"}) {
        button(form, row)->click();
        edit(form, "LabeledEdit1")->setText(QStringLiteral("100")); // Max_Fill_Time, ms
    }
    edit(form, "Edit1")->setText(QStringLiteral("10")); // dispenser 2 pours 10 cL a request
    button(form, "Button1")->click();
    QVERIFY(form.connected());

    // One request, then up to two seconds for a reply of the given length. The line is shared, so
    // a request goes out only after the reply to the one before has been read.
    const auto exchange = [&pty](const char *request, int replyLength) {
        pty.write(frame(request));
        return pty.read(replyLength, 2000ms);
    };
    // Both nozzles lifted, from the panel of each.
    button(form, "Dispenser01")->click();
    button(form, "Button5")->click();
    button(form, "Dispenser02")->click();
    button(form, "Button5")->click();
    QCOMPARE(exchange("01S", 7), frame("01S21"));
    QCOMPARE(exchange("02S", 7), frame("02S21"));
    // Presets of 100 cL at 250 and 50 cL at 400. The limits are chosen so that, after the same
    // number of requests, 1 has reached its preset and 2 has not.
    QCOMPARE(exchange("01V1;000100;0250", 7), frame("01S41"));
    QCOMPARE(exchange("02V1;000050;0400", 7), frame("02S41"));
    // The preset is answered with state 4, before fuelling starts. The wait keeps the event loop
    // running until both are in state 6; a read sent sooner would not get the "1a6" replies
    // expected below.
    QTRY_COMPARE_WITH_TIMEOUT(form.forecourt().find(1)->State, 6, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(form.forecourt().find(2)->State, 6, 3000);

    // Requests alternate so that mixed-up counters would show: 1 goes 0, 40, 80 while 2 goes 0,
    // 10, 20. The last one, R, answers with money: 20 cL at 400 is 80.
    const char *const turns[][2] = {
        {"01L", "01L1a6;000000"}, {"02L", "02L1a6;000000"}, {"01L", "01L1a6;000040"},
        {"02L", "02L1a6;000010"}, {"01L", "01L1a6;000080"}, {"02R", "02R1a6;000080"},
    };
    for (const auto &turn : turns)
        QCOMPARE(exchange(turn[0], 15), frame(turn[1]));
    // Dispenser 2 is on show with its own figures; 1's are behind its row.
    QCOMPARE(volumeShown(form), local(",20"));
    // A reply carries the volume from before that request's pour, so Volume is one step ahead of
    // the display: 1 reported 80 and then poured only the 20 left of its 100, and 2 reported 20
    // and now holds 30.
    QCOMPARE(form.forecourt().find(1)->Volume, 100);
    QCOMPARE(form.forecourt().find(2)->Volume, 30);
    // Dispenser 1 has stopped at its preset of 100, while 2, at 30 of 50, is still fuelling.
    QCOMPARE(run(form, QStringLiteral("dispensers")), (QStringList{"01 Stop", "02 Fuelling", "."}));
    button(form, "Dispenser01")->click();
    QCOMPARE(volumeShown(form), local(",80"));
    QVERIFY(m_boxes->requests.isEmpty());
}

void TestForecourtWindow::removingTheOneOnShow_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("shownAfter");
    // The forecourt is 1, 3 and 7.
    QTest::newRow("the first: the next") << 1 << 1 << 3;
    QTest::newRow("a middle one: the next") << 3 << 3 << 7;
    QTest::newRow("the last: the one before") << 7 << 7 << 3;
    // The one row where the shown dispenser is not the removed one, so its typed value must
    // survive.
    QTest::newRow("another one: the shown one stays") << 3 << 7 << 3;
}

void TestForecourtWindow::removingTheOneOnShow()
{
    QFETCH(int, shown);
    QFETCH(int, removed);
    QFETCH(int, shownAfter);
    TForm1 form;
    form.setAddresses({1, 3, 7});
    QVERIFY(form.showDispenser(shown));
    // A value that tells whose panel is on show: with 3 shown and 7 removed it must still read
    // 1003, but with 1 removed the panel of 3 must read the design value 9000, not 1001.
    edit(form, "LabeledEdit2")->setText(QString::number(1000 + shown));
    QCOMPARE(form.removeDispenser(removed), QString());

    QCOMPARE(form.core().panel().address(), shownAfter);
    QCOMPARE(find<QComboBox>(form, QStringLiteral("ComboBox1"))->currentText(),
             QString::number(shownAfter));
    // Row names carry a two-digit address, so 3 gives "Dispenser03".
    const QString row = QStringLiteral("Dispenser%1").arg(shownAfter, 2, 10, QLatin1Char('0'));
    QVERIFY(button(form, row.toLatin1().constData())->isChecked());
    // The lookup gives null once the row is gone, and that is what is checked here.
    QVERIFY(!button(form,
                    QStringLiteral("Dispenser%1")
                        .arg(removed, 2, 10, QLatin1Char('0'))
                        .toLatin1()
                        .constData()));
    // The panel on show is the one of the dispenser on show, not what was typed for another.
    QCOMPARE(edit(form, "LabeledEdit2")->text(),
             shownAfter == shown ? QString::number(1000 + shown) : QStringLiteral("9000"));
    QVERIFY(m_boxes->requests.isEmpty());
}

void TestForecourtWindow::takenAddressIsRefused()
{
    TForm1 form;
    form.setAddresses({1, 2});
    auto *address = find<QComboBox>(form, QStringLiteral("ComboBox1"));
    // Indexes start at 0 and addresses at 1, so index 1 asks for address 2. The refusal puts the
    // selector back to index 0 and shows one box naming the taken address.
    address->setCurrentIndex(1); // 2: dispenser 2's
    QCOMPARE(address->currentIndex(), 0);
    QCOMPARE(m_boxes->requests.size(), 1);
    QVERIFY(m_boxes->requests.first().text.contains(QStringLiteral("02")));
    // A free address is the shown dispenser's new one, and its row follows.
    address->setCurrentIndex(5);
    QCOMPARE(form.core().panel().address(), 6);
    QVERIFY(button(form, "Dispenser06")->isChecked());
    QVERIFY(!button(form, "Dispenser01"));
    QCOMPARE(run(form, QStringLiteral("dispensers")), (QStringList{"02 None", "06 None", "."}));
}

void TestForecourtWindow::removingABusyOneAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("no: it stays") << QStringLiteral("no")
                                  << QStringList{"01 Idle", "02 Calling", "."};
    QTest::newRow("yes: it goes") << QStringLiteral("yes") << QStringList{"01 Idle", "."};
}

void TestForecourtWindow::removingABusyOneAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, left);
    // Set before anything can ask, since the box is answered as soon as it opens.
    m_boxes->questionAnswer = answer;
    PtyPair pty;
    TForm1 form(pty.slavePath());
    form.setAddresses({1, 2});
    button(form, "Button1")->click();
    QVERIFY(form.connected());
    button(form, "Dispenser02")->click();
    button(form, "Button5")->click(); // the nozzle lifted: dispenser 2 calls
    // The reply with state 2 confirms that the lifted nozzle has been taken in before the port is
    // closed.
    pty.write(frame("02S"));
    QCOMPARE(pty.read(7, 2000ms), frame("02S21"));
    // Removal is refused while the port is open, so it is closed first. Closing leaves the state
    // at Calling, which is what brings up the question.
    button(form, "Button1")->click(); // closed, and 2 is still calling
    QVERIFY(!form.connected());

    button(form, "RemoveDispenser")->click();
    QCOMPARE(m_boxes->requests.size(), 1);
    QCOMPARE(m_boxes->requests[0].kind, DialogRequest::Question);
    QCOMPARE(m_boxes->requests[0].text,
             QStringLiteral("Колонка 02 не в покое (Calling). Удалить её?"));
    // The list has one line for each dispenser and a closing ".", so three entries mean that 2 was
    // kept, and only then is there something for the script to be refused.
    QCOMPARE(run(form, QStringLiteral("dispensers")), left);
    // A script is not asked: it is told why.
    if (left.size() == 3)
        QVERIFY(run(form, QStringLiteral("remove"), QStringLiteral("2"))
                    .first()
                    .startsWith(QStringLiteral("error: dispenser 02 is Calling, not Idle")));
}

void TestForecourtWindow::commands_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("answer");
    // Streams the values in the order the columns were added. The long-text rows further down are
    // built from QString pieces and so bypass it.
    const auto row = [](const char *name, bool open, const char *command,
                        const QStringList &answer) {
        QTest::newRow(name) << open << QString::fromUtf8(command) << answer;
    };
    // The forecourt is 1 and 3, 1 on show.
    row("list", false, "dispensers", {"01 None", "03 None", "."});
    row("list, open", true, "dispensers", {"01 Idle", "03 Idle", "."});
    row("shown", false, "select", {"01"});
    row("select", false, "select 3", {"ok"});
    row("select nobody", false, "select 2", {"error: no dispenser at address 2"});
    row("select no number", false, "select x", {"error: not an address (1-13): \"x\""});
    // With 1 and 3 in use the lowest free address is 2, and the answer is the address given.
    row("add next free", false, "add", {"02"});
    // Adding is allowed with the port open, unlike removing.
    row("add at", true, "add 13", {"13"});
    row("add taken", false, "add 3", {"error: address 3 is taken"});
    row("add outside", false, "add 14", {"error: not an address (1-13): \"14\""});
    row("remove", false, "remove 3", {"ok"});
    row("remove while open", true, "remove 3", {"error: the port is open"});
    row("remove nobody", false, "remove 5", {"error: no dispenser at address 5"});
    row("fault at nobody", false, "fault noreply next address 9",
        {"error: no dispenser at address 9"});
    row("fault address, every", false, "fault address every", {"ok"});
    row("fault address, at 3", false, "fault address every address 3", {"ok"});
    // A text quoted back in an error is cut to its first 80 characters.
    const QString x(200, u'x'), x80 = QString(80, u'x') + QStringLiteral("...");
    // 200 characters that still parse as 2, so the error is about a missing dispenser rather than
    // a bad address, and it quotes the text as typed, cut to 80 zeros, not the number.
    const QString two = QString(198, u'0') + QStringLiteral("02");
    const QString five = QString(198, u'0') + QStringLiteral("05");
    const QString zeros80 = QString(80, u'0') + QStringLiteral("...");
    QTest::newRow("select, long text")
        << false << QStringLiteral("select ") + x
        << QStringList{"error: not an address (1-13): \"" + x80 + '"'};
    QTest::newRow("select, long number")
        << false << QStringLiteral("select ") + two
        << QStringList{"error: no dispenser at address " + zeros80};
    QTest::newRow("add, long text") << false << QStringLiteral("add ") + x
                                    << QStringList{"error: not an address (1-13): \"" + x80 + '"'};
    // The zeros go in after "add ", giving 198 of them and then 3: the leading zeros do not hide
    // that address 3 is taken.
    QTest::newRow("add, long number taken")
        << false << QStringLiteral("add 3").insert(4, QString(198, u'0'))
        << QStringList{"error: address " + zeros80 + " is taken"};
    QTest::newRow("remove, long number")
        << false << QStringLiteral("remove ") + five
        << QStringList{"error: no dispenser at address " + zeros80};
    // Unlike select and add, fault answers text that is no number with "no dispenser", not with
    // "not an address".
    QTest::newRow("fault, long address") << false << QStringLiteral("fault noreply address ") + x
                                         << QStringList{"error: no dispenser at address " + x80};
}

void TestForecourtWindow::commands()
{
    QFETCH(bool, open);
    QFETCH(QString, command);
    QFETCH(QStringList, answer);
    PtyPair pty;
    TForm1 form(pty.slavePath());
    form.setAddresses({1, 3});
    if (open) {
        button(form, "Button1")->click();
        QVERIFY(form.connected());
    }
    // Only the first space splits: "fault noreply next address 9" becomes "fault" and "noreply
    // next address 9". Without a space the index is -1, for which left() returns the whole
    // command, and the argument is empty.
    const qsizetype space = command.indexOf(u' ');
    QCOMPARE(run(form, command.left(space), space < 0 ? QString() : command.mid(space + 1)),
             answer);
}

QTEST_MAIN(TestForecourtWindow)
#include "tst_forecourtwindow.moc"
