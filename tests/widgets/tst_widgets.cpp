// The platform widgets and the dialogs layer: what the displays show, the lamp's looks, the
// radio group's index rules, and the general error report.

#include "widgets/advled.h"
#include "widgets/appicon.h"
#include "widgets/controls.h"
#include "widgets/dialogs.h"
#include "shell/menubar.h"
#include "shell/portselector.h"
#include "link/error.h"
#include "log/logpane.h"
#include "widgets/radiogroup.h"
#include "widgets/raisedlabel.h"
#include "widgets/segmentdisplay.h"
#include "shell/translations.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTextEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <csignal>
#include <cstdlib>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Tests the widgets and dialog functions with QtTest, mostly from tables: a slot ending in _data
// fills the rows and the slot it is named after fetches one row per run. A modal box would stop a
// test, so the dialog tests either install a handler that answers in the box's place or arm a
// timer that finds the real box from within its message loop and closes it. Painted widgets are
// grabbed into images and judged by their pixels. Handler and observer are shared static state of
// Dialogs, cleared before and after each run. The lamp's enums are declared as metatypes so that
// they can be table columns.
Q_DECLARE_METATYPE(wire::TLedKind)
Q_DECLARE_METATYPE(wire::TLedState)

namespace {

// "[0][0][0][0.][0][0]": one bracket per cell, its character and a point when the point is lit.
QString render(const QVector<SegmentDisplay::Cell> &cells)
{
    QString text;
    // A blank cell still writes its space, so a point lit on its own comes out as "[ .]" and stays
    // distinct from an empty cell, "[ ]".
    for (const SegmentDisplay::Cell &cell : cells)
        text += u'[' + QString(cell.ch) + (cell.point ? QStringLiteral(".") : QString()) + u']';
    return text;
}

// Pixels of the lit colour: clearly red, not the blue of the glass or the unlit segments.
int litPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The glass, 168/214/247, fails on all three channels, and so does a red edge pixel
            // blended halfway into it. The count is therefore a measure of lit area to compare
            // with another count, not an exact number to expect.
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                ++count;
        }
    return count;
}

// A window that counts how often its normal close path ran.
class Window : public QWidget
{
public:
    // Counts close events, not hiding: a window that is merely hidden leaves it at 0, which is how
    // the runHandler tests tell a real close from a vanished window.
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        // The base class accepts the event, so the window goes on to close as any plain widget
        // would.
        QWidget::closeEvent(event);
    }
};

// Clicks the button named `button` of the first modal box that opens, after noting the box.
struct BoxClicker
{
    // The name is the button's object name, since poll looks it up with findChild; the visible
    // text is another thing. "end", for example, presses the button that reads "Завершить".
    explicit BoxClicker(const QString &buttonName)
        : button(buttonName)
    {
    }

    QString button;
    // Tests only compare this with null. Everything they want to know of the box is copied in
    // poll, because the call that opened it has returned by the time they look.
    QMessageBox *seen = nullptr;
    // NoIcon is also what a plain message box has, so this value alone does not prove that a box
    // was seen; the title and the buttons do.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
    QStringList buttons;

    // Call it before the function that opens the box: that function does not return until the box
    // is answered, and the timer fires from the box's own message loop. The clicker has to stay
    // alive until then, since the shot holds a pointer to it.
    void arm()
    {
        QTimer::singleShot(10, qApp, [this] { poll(); });
    }
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Nothing modal is open yet, or it is no message box: look again in 10 ms.
        if (!box) {
            arm();
            return;
        }
        seen = box;
        icon = box->icon();
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton *b : box->buttons())
            buttons.append(b->text());
        // The order of a box's buttons depends on the platform's layout, so the names are sorted
        // and the expected lists are written in sorted order.
        buttons.sort();
        // A button that cannot be found must not leave the box open, or the test would hang in its
        // loop. Rejecting it lets the opening call return, and the test's own checks then tell
        // what was wrong.
        if (auto *b = box->findChild<QAbstractButton *>(button))
            b->click();
        else
            box->reject();
    }
};

} // namespace

// QtTest runs the private slots in the order they are declared here. A _data slot is no test of
// its own but is found by name, so it has to be renamed together with its test.
class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutCells_data();
    void layoutCells();
    void segmentPainting();
    void segmentSizes();

    void ledDescribe_data();
    void ledDescribe();
    void ledLooks();

    void raisedLabelAndIcons();

    void radioGroupIndex();
    void radioGroupColumns();

    void withFullStop_data();
    void withFullStop();
    void handlerAnswersBoxes();
    void realBoxes();
    void qtTextsInRussian();
    void boxesFitTheScreen_data();
    void boxesFitTheScreen();
    void windowsSideBySide_data();
    void windowsSideBySide();
    void buildDateInRussian_data();
    void buildDateInRussian();
    void editTakesOneLine_data();
    void editTakesOneLine();
    void longPortShowsStartAndEnd();
    void lastPortHint_data();
    void lastPortHint();
    void runHandlerContinue();
    void runHandlerEnd();
    void nestedErrorsAreQueued();
};

// QtTest calls this before each test function, and before each row of a table. An empty handler
// means that real boxes open, so a test that wants answers has to install its own.
void TestWidgets::init()
{
    Dialogs::setHandler({});
    Dialogs::setObserver({});
}

void TestWidgets::cleanup()
{
    // The handlers capture locals of their test by reference, so they have to go once it ends.
    // This runs as well when a failed check has returned early from the test.
    init();
}

// ---- SegmentDisplay -------------------------------------------------------------------------

void TestWidgets::layoutCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("cells");

    QTest::newRow("volume start") << "0000,00" << 6 << "[0][0][0][0.][0][0]";
    QTest::newRow("top of range") << "9999,99" << 6 << "[9][9][9][9.][9][9]";
    // A separator with no digit before it takes a cell of its own, blank with its point lit. So
    // ",00" needs three cells, although "0,00" would need no more.
    QTest::newRow("leading comma") << ",00" << 6 << "[ .][0][0][ ][ ][ ]";
    QTest::newRow("leading comma, 4") << ",00" << 4 << "[ .][0][0][ ]";
    QTest::newRow("price") << "12,34" << 4 << "[1][2.][3][4]";
    QTest::newRow("price, 6") << "12,34" << 6 << "[1][2.][3][4][ ][ ]";
    QTest::newRow("price start") << "00,00" << 4 << "[0][0.][0][0]";
    QTest::newRow("price top") << "99,99" << 4 << "[9][9.][9][9]";
    QTest::newRow("too long") << "1234567" << 6 << "[1][2][3][4][5][6]";
    // Four digits fill the cells and the comma still lights the last one's point; only the 5 is
    // dropped. In the next row the comma belongs to the 5, which is not shown, so it must not
    // light the point of the 4.
    QTest::newRow("point after last cell") << "1234,5" << 4 << "[1][2][3][4.]";
    QTest::newRow("point of an unshown digit") << "12345,6" << 4 << "[1][2][3][4]";
    QTest::newRow("empty") << "" << 4 << "[ ][ ][ ][ ]";
    QTest::newRow("point") << "1.5" << 4 << "[1.][5][ ][ ]";
    // The first point joins the 1. The second finds that point lit already and takes a new blank
    // cell, so the 5 lands in the third. The next row shows that a comma followed by a point
    // counts the same way.
    QTest::newRow("two in a row") << "1..5" << 4 << "[1.][ .][5][ ]";
    QTest::newRow("comma and point") << "1,.5" << 4 << "[1.][ .][5][ ]";
    QTest::newRow("separators only") << ",," << 3 << "[ .][ .][ ]";
    QTest::newRow("sign") << "-12" << 4 << "[-][1][2][ ]";
    QTest::newRow("letters") << "Err" << 4 << "[E][r][r][ ]";
    // Letters are matched without regard to case and shown in the one shape they have: e as E, R
    // as r. The unknown ? and x leave blank cells rather than closing up, so what follows keeps
    // its place.
    QTest::newRow("other case, unknown") << "e?xR" << 4 << "[E][ ][ ][r]";
    QTest::newRow("leading blank") << " 5" << 3 << "[ ][5][ ]";
    // No columns is allowed: the layout is empty, and the test also builds a display of no cells
    // from this row.
    QTest::newRow("no cells") << "12" << 0 << "";
}

// Each row goes three ways to the same cells: the static layout with a comma, the same with
// another separator, and a display's own caption, for which no separator is passed. The display
// must also give back its caption unshortened, even when the cells cut it.
void TestWidgets::layoutCells()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QString, cells);
    QCOMPARE(render(SegmentDisplay::layoutCells(text, columns, QStringLiteral(","))), cells);
    // Where the system writes another separator (the Arabic one), it lights the point as well.
    const QString arabic = QString(QChar(0x066B));
    QString written = text;
    // Only commas are exchanged. A plain point stays in the text, so "1.5" checks that a point
    // lights the cell whichever separator is passed.
    written.replace(u',', arabic);
    QCOMPARE(render(SegmentDisplay::layoutCells(written, columns, arabic)), cells);

    SegmentDisplay display(columns, 3);
    display.setCaption(text);
    QCOMPARE(display.caption(), text);
    QCOMPARE(render(display.cells()), cells);
}

void TestWidgets::segmentPainting()
{
    SegmentDisplay display(1, 3);
    display.resize(display.sizeHint());
    // Draws the display into an image with grab, which needs no window on the screen. The caption
    // stays set afterwards, and the checks further down rely on "8," being the last one.
    auto lit = [&](const QString &caption) {
        display.setCaption(caption);
        return litPixels(display.grab().toImage());
    };
    const int blank = lit(QString());
    const int one = lit(QStringLiteral("1"));
    const int eight = lit(QStringLiteral("8"));
    const int eightPoint = lit(QStringLiteral("8,"));
    QCOMPARE(blank, 0);
    QVERIFY(one > 0);
    // On a seven-segment digit the 8 lights seven segments and the 1 two, about 3.5 times as many.
    // Asking for more than three times leaves some room for segments of unequal area.
    QVERIFY2(eight > 3 * one, qPrintable(QStringLiteral("%1 vs %2").arg(eight).arg(one)));
    QVERIFY(eightPoint > eight);

    // The glass colour fills the margins, and unlit segments are drawn on it in another blue.
    const QImage image = display.grab().toImage();
    // Three pixels from the left edge at half height is margin, so the exact glass colour is
    // expected there even beside a fully lit digit.
    QCOMPARE(image.pixelColor(3, image.height() / 2), QColor(168, 214, 247));
    int unlit = 0;
    display.setCaption(QString());
    const QImage empty = display.grab().toImage();
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x) {
            const QColor c = empty.pixelColor(x, y);
            // The glass itself would pass the first condition, as its blue is 79 above its red. It
            // is kept out by the comparison with its colour, and the limit on red keeps out light
            // tints near it as well.
            if (c.blue() > c.red() + 40 && c != QColor(168, 214, 247) && c.red() < 150)
                ++unlit;
        }
    QVERIFY(unlit > 50);
}

void TestWidgets::segmentSizes()
{
    // Only relations are checked, so the pixel sizes may change freely: the height follows from
    // the second argument alone, the width from both the number of cells and that argument.
    const QSize small6 = SegmentDisplay(6, 2).sizeHint();
    const QSize large6 = SegmentDisplay(6, 3).sizeHint();
    const QSize large4 = SegmentDisplay(4, 3).sizeHint();
    QVERIFY(large6.height() > small6.height());
    QVERIFY(large6.width() > small6.width());
    QVERIFY(large6.width() > large4.width());
    QCOMPARE(large6.height(), large4.height());
}

// ---- AdvLed ---------------------------------------------------------------------------------

void TestWidgets::ledDescribe_data()
{
    QTest::addColumn<wire::TLedKind>("kind");
    QTest::addColumn<wire::TLedState>("state");
    QTest::addColumn<QString>("description");

    QTest::newRow("green on") << wire::lkGreenLight << wire::lsOn << "green on";
    QTest::newRow("green off") << wire::lkGreenLight << wire::lsOff << "green off";
    QTest::newRow("red on") << wire::lkRedLight << wire::lsOn << "red on";
    QTest::newRow("red off") << wire::lkRedLight << wire::lsOff << "red off";
    QTest::newRow("red disabled") << wire::lkRedLight << wire::lsDisabled << "red disabled";
    QTest::newRow("yellow on") << wire::lkYellowLight << wire::lsOn << "yellow on";
    QTest::newRow("bulb off") << wire::lkBulb << wire::lsOff << "bulb off";
    QTest::newRow("custom disabled") << wire::lkCustom << wire::lsDisabled << "custom disabled";
}

void TestWidgets::ledDescribe()
{
    QFETCH(wire::TLedKind, kind);
    QFETCH(wire::TLedState, state);
    QFETCH(QString, description);

    AdvLed led;
    QCOMPARE(led.describe(), QStringLiteral("green disabled")); // the windows' start state
    // State first and kind second, the reverse of the order in ledLooks: neither setter may reset
    // what the other has set.
    led.setState(state);
    led.setKind(kind);
    QCOMPARE(led.kind(), kind);
    QCOMPARE(led.state(), state);
    QCOMPARE(led.describe(), description);
}

void TestWidgets::ledLooks()
{
    AdvLed led;
    led.resize(40, 40);
    // Samples one pixel a little below and to the right of the middle of the 40 x 40 lamp. The
    // lamp is reused, so each call also checks that a change of kind or state reaches the drawing.
    auto centre = [&](wire::TLedKind kind, wire::TLedState state) {
        led.setKind(kind);
        led.setState(state);
        return led.grab().toImage().pixelColor(22, 22);
    };
    const QColor greenOn = centre(wire::lkGreenLight, wire::lsOn);
    const QColor greenOff = centre(wire::lkGreenLight, wire::lsOff);
    const QColor redOn = centre(wire::lkRedLight, wire::lsOn);
    const QColor disabled = centre(wire::lkRedLight, wire::lsDisabled);

    QVERIFY(greenOn.green() > greenOn.red() + 60);
    QVERIFY(redOn.red() > redOn.green() + 60);
    QVERIFY(greenOn.value() > greenOff.value() + 60);
    // Whole division puts hues into bands of 20 degrees: 120 and 139 both give 6. The off colour
    // may thus differ a little in hue but not become another colour.
    QCOMPARE(greenOff.hue() / 20, greenOn.hue() / 20); // off is a dark tint of the same colour
    QVERIFY2(disabled.saturation() < 20, qPrintable(disabled.name())); // grey
}

void TestWidgets::raisedLabelAndIcons()
{
    RaisedLabel label(QStringLiteral("Torvel"));
    QCOMPARE(label.text(), QStringLiteral("Torvel"));
    QVERIFY(label.font().bold() && label.font().italic());
    // Kept from the single word, so that the longer text can be seen to widen the hint: it has to
    // be worked out again after setText.
    const QSize hint = label.sizeHint();
    label.setText(QStringLiteral("Torvel Torvel"));
    QVERIFY(label.sizeHint().width() > hint.width());

    // Text colour, highlight and shadow all appear in the drawing.
    label.setText(QStringLiteral("Birven"));
    // Three colours far apart, so that no drawn part can pass for another. The counts below take
    // exact matches only; pixels blended at the edges of the letters are left out, hence the low
    // limits.
    label.setColors(QColor(0, 0, 200), QColor(255, 255, 0), QColor(0, 160, 0));
    label.resize(label.sizeHint());
    const QImage image = label.grab().toImage();
    int text = 0, highlight = 0, shadow = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A comparison adds 1 when it holds and 0 otherwise.
            text += c == QColor(0, 0, 200);
            highlight += c == QColor(255, 255, 0);
            shadow += c == QColor(0, 160, 0);
        }
    QVERIFY(text > 50 && highlight > 10 && shadow > 10);

    for (const QIcon &icon : {dispenserIcon(), consoleIcon()}) {
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
        QVERIFY(!icon.pixmap(32, 32).toImage().isNull());
    }
    // Compares the drawn pixels, not the icon objects, so two icons with the same picture would
    // fail.
    QVERIFY(dispenserIcon().pixmap(32).toImage() != consoleIcon().pixmap(32).toImage());
}

// ---- RadioGroup -----------------------------------------------------------------------------

void TestWidgets::radioGroupIndex()
{
    const QStringList items{"Max_Fill_Time", "Max_Auth_Timer", "Line_Fault_Timeout",
                            "Min_Fueling_Vol"};
    RadioGroup group(QStringLiteral("Параметры:"), items, 2);
    QCOMPARE(group.title(), QStringLiteral("Параметры:"));
    QCOMPARE(group.items(), items);
    // Nothing is chosen at first, and -1 says so. It is an answer only: the loop of bad values
    // below shows that setting -1 is an error.
    QCOMPARE(group.itemIndex(), -1);

    const QList<QRadioButton *> buttons = group.findChildren<QRadioButton *>();
    QCOMPARE(buttons.size(), items.size());
    // The order goes back and forth and across both columns. After each step exactly one button
    // may be checked, so the one before must have been released, and its text must be that of the
    // item asked for.
    for (int i : {2, 0, 3, 1}) {
        group.setItemIndex(i);
        QCOMPARE(group.itemIndex(), i);
        int checked = 0;
        for (QRadioButton *b : buttons)
            if (b->isChecked()) {
                ++checked;
                QCOMPARE(b->text(), items.at(i));
            }
        QCOMPARE(checked, 1);
    }

    // The user's click moves the index too.
    buttons.at(0)->click();
    // The item is looked up by its text because findChildren promises nothing about the items'
    // order; the first button found need not be item 0.
    const int clicked = items.indexOf(buttons.at(0)->text());
    QCOMPARE(group.itemIndex(), clicked);

    // 4 is the first index past the four items. A refused index must leave the choice as it was,
    // so the earlier click is still there after each error, and the message names the value that
    // was refused.
    for (int bad : {-1, 4, 99, -100}) {
        try {
            group.setItemIndex(bad);
            QFAIL(qPrintable(QStringLiteral("no error for %1").arg(bad)));
        } catch (const wire::Error &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("List index out of bounds (%1)").arg(bad));
        }
        QCOMPARE(group.itemIndex(), clicked);
    }
}

void TestWidgets::radioGroupColumns()
{
    // Four items in two columns run down the first column, then the second.
    RadioGroup group(QStringLiteral("g"), {"a", "b", "c", "d"}, 2);
    auto *grid = qobject_cast<QGridLayout *>(group.layout());
    QVERIFY(grid);
    // Gives an empty text for an empty place or for a widget that is no radio button, so a wrong
    // layout fails the comparison instead of following a null pointer.
    auto textAt = [&](int row, int column) {
        QLayoutItem *item = grid->itemAtPosition(row, column);
        auto *button = item ? qobject_cast<QRadioButton *>(item->widget()) : nullptr;
        return button ? button->text() : QString();
    };
    QCOMPARE(textAt(0, 0), QStringLiteral("a"));
    QCOMPARE(textAt(1, 0), QStringLiteral("b"));
    // Four items in two columns make two rows, so item i sits in row i % 2 and column i / 2: c,
    // item 2, comes to row 0 of column 1.
    QCOMPARE(textAt(0, 1), QStringLiteral("c"));
    QCOMPARE(textAt(1, 1), QStringLiteral("d"));

    // Without a number of columns the group has one, with a row for each item.
    RadioGroup single(QStringLiteral("Отпуск по"), {"литрам", "сумам"});
    auto *column = qobject_cast<QGridLayout *>(single.layout());
    QCOMPARE(column->columnCount(), 1);
    QCOMPARE(column->rowCount(), 2);
}

// ---- Dialogs --------------------------------------------------------------------------------

void TestWidgets::withFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("port error") << "Unable to open com port (error code: 2)"
                                << "Unable to open com port (error code: 2).";
    QTest::newRow("has one") << "'abc' is not a valid integer value."
                             << "'abc' is not a valid integer value.";
    QTest::newRow("Cyrillic") << "Ошибка"
                              << "Ошибка.";
    QTest::newRow("ellipsis") << "Wait..."
                              << "Wait...";
    QTest::newRow("other mark") << "List index out of bounds (7)!"
                                << "List index out of bounds (7)!.";
    QTest::newRow("point inside") << "1.5 is no integer"
                                  << "1.5 is no integer.";
    // Only the very last character counts. Here it is a blank, so a stop is added after it, while
    // "Wait..." already ends in one and stays as it is. An empty message becomes a single stop.
    QTest::newRow("trailing blank") << "text. "
                                    << "text. .";
    QTest::newRow("empty") << ""
                           << ".";
}

void TestWidgets::withFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(Dialogs::withFullStop(message), shown);
}

void TestWidgets::handlerAnswersBoxes()
{
    // Message and error report take no caption from their caller; the application's name is what
    // the expected lines show for them.
    QCoreApplication::setApplicationName(QStringLiteral("EmulTorvel"));
    QStringList seen;
    // Observer and handler write to one list, so the list also proves the order: for each call the
    // observer hears of the request before the handler is asked.
    Dialogs::setObserver([&](const DialogRequest &r) {
        // The two texts go in by one arg call, which fills both places at once. With a call for
        // each, a "%3" inside the first text would be taken for the caption's place.
        seen << QStringLiteral("observer %1 %2 %3").arg(r.kind).arg(r.text, r.caption);
    });
    Dialogs::setHandler([&](const DialogRequest &r) -> std::optional<QString> {
        seen << QStringLiteral("handler %1 %2").arg(r.kind).arg(r.folder);
        // The tests steer this handler through the folder they pass: "named" gives a name with an
        // extension, "cancel" an empty one, any other a name without an extension.
        if (r.kind == DialogRequest::SaveFile && r.folder == QStringLiteral("named"))
            return QStringLiteral("/tmp/x.txt");
        // An empty string is an answer, the cancelled dialog. It is not the same as std::nullopt,
        // which declines to answer and lets the real box open.
        if (r.kind == DialogRequest::SaveFile)
            return r.folder == QStringLiteral("cancel") ? QString() : QStringLiteral("/tmp/x");
        // The report's text picks the answer: "End me." ends, "boom." goes on.
        if (r.kind == DialogRequest::ErrorReport)
            return r.text.startsWith(u'E') ? QStringLiteral("end") : QStringLiteral("continue");
        return QStringLiteral("ok");
    });

    Dialogs::warning(nullptr, QStringLiteral("Не заданы параметры колонки."),
                     QStringLiteral("EmulTorvel"));
    Dialogs::message(nullptr, QStringLiteral("Не указан период опроса колонки."));
    QCOMPARE(Dialogs::errorReport(nullptr, QStringLiteral("boom")), Dialogs::ErrorChoice::Continue);
    QCOMPARE(Dialogs::errorReport(nullptr, QStringLiteral("End me")), Dialogs::ErrorChoice::End);
    QCOMPARE(Dialogs::saveFileName(nullptr, QStringLiteral("Сохранить как..."),
                                   QStringLiteral("Текстовый файл (*.txt)"),
                                   QStringLiteral("C:\\")),
             QStringLiteral("/tmp/x"));
    QCOMPARE(Dialogs::saveFileName(nullptr, QStringLiteral("t"), QStringLiteral("f"),
                                   QStringLiteral("cancel")),
             QString());
    // Our own exports add their extension to a name chosen without one; nothing to a cancel, and
    // nothing to a name that has one.
    QCOMPARE(Dialogs::saveFileName(nullptr, QStringLiteral("t"), QStringLiteral("f"),
                                   QStringLiteral("csv"), QStringLiteral("csv")),
             QStringLiteral("/tmp/x.csv"));
    QCOMPARE(Dialogs::saveFileName(nullptr, QStringLiteral("t"), QStringLiteral("f"),
                                   QStringLiteral("cancel"), QStringLiteral("csv")),
             QString());
    QCOMPARE(Dialogs::saveFileName(nullptr, QStringLiteral("t"), QStringLiteral("f"),
                                   QStringLiteral("named"), QStringLiteral("csv")),
             QStringLiteral("/tmp/x.txt"));

    // The digits are the values of the request kinds: 0 warning, 1 message, 2 error report, 3 save
    // dialog, so reordering that enum breaks these lines. For a save dialog, text and caption
    // carry its title and its filter. The error texts arrive with their full stop already added,
    // and boxes have no folder, so their handler lines end in a blank.
    const QStringList expected{
        "observer 0 Не заданы параметры колонки. EmulTorvel",
        "handler 0 ",
        "observer 1 Не указан период опроса колонки. EmulTorvel",
        "handler 1 ",
        "observer 2 boom. EmulTorvel",
        "handler 2 ",
        "observer 2 End me. EmulTorvel",
        "handler 2 ",
        "observer 3 Сохранить как... Текстовый файл (*.txt)",
        "handler 3 C:\\",
        "observer 3 t f",
        "handler 3 cancel",
        "observer 3 t f",
        "handler 3 csv",
        "observer 3 t f",
        "handler 3 cancel",
        "observer 3 t f",
        "handler 3 named",
    };
    QCOMPARE(seen, expected);
}

void TestWidgets::boxesFitTheScreen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");

    QStringList log;
    for (int i = 0; i < 4300; ++i)
        log << QStringLiteral("Прм: 02 30 31 53 52 %1").arg(i);
    QTest::newRow("short") << QStringLiteral("Не указан записываемый параметр.") << false;
    // Eight lines are still shown whole and the nine of the last row are cut, so these two rows
    // hold the limit on lines. The row of 100 000 characters has a single line and is cut for its
    // length alone.
    QTest::newRow("eight lines") << QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8") << false;
    QTest::newRow("a pasted log of 4300 lines") << log.join(u'\n') << true;
    QTest::newRow("one line of 100 000 characters") << QString(100000, u'7') << true;
    QTest::newRow("nine lines") << QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9") << true;
}

// Every box stays within the screen; a long message shows its beginning and keeps the whole text
// in the details.
void TestWidgets::boxesFitTheScreen()
{
    QFETCH(QString, text);
    QFETCH(bool, cut);

    // These numbers are local to the loop, 0 message, 1 warning, 2 error report, and do not match
    // the values of DialogRequest's kinds.
    for (int kind = 0; kind < 3; ++kind) {
        QSize size;
        QString shown, details;
        // Started before the call that opens the box and fired from that box's loop. It repeats
        // because the first tick may come before the box is up, and it stops itself before
        // rejecting, so one box is answered once.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            // With the frame, since title bar and border have to fit on the screen too.
            size = box->frameGeometry().size();
            shown = box->text();
            details = box->detailedText();
            box->reject();
        });
        poll.start();
        if (kind == 0)
            Dialogs::message(nullptr, text);
        else if (kind == 1)
            Dialogs::warning(nullptr, text, QStringLiteral("EmulTorvel"));
        else
            Dialogs::errorReport(nullptr, text);

        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        // A box that was never caught leaves the size at its default of -1 x -1, which would pass
        // both comparisons; isValid makes that a failure.
        QVERIFY2(size.isValid() && size.width() <= screen.width()
                     && size.height() <= screen.height(),
                 qPrintable(QStringLiteral("box %1x%2, screen %3x%4")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(screen.width())
                                .arg(screen.height())));
        // Only the error report adds a full stop, and the details must hold the text with it.
        const QString full = kind == 2 ? Dialogs::withFullStop(text) : text;
        if (cut) {
            QCOMPARE(details, full);
            QVERIFY(shown.size() < 1200);
            // The last two characters are left out of the comparison, as they may mark that the
            // text goes on. The rest must be the message's own beginning, unchanged.
            QVERIFY(full.startsWith(shown.left(shown.size() - 2)));
        } else {
            QCOMPARE(shown, full);
            QVERIFY(details.isEmpty());
        }
    }
}

void TestWidgets::windowsSideBySide_data()
{
    QTest::addColumn<QRect>("available"); // the screen's free area, in device pixels
    QTest::addColumn<double>("scale"); // QT_SCALE_FACTOR
    QTest::addColumn<int>("dispenserWidth"); // 811, or wider by a forecourt's strip
    QTest::addColumn<bool>("mainsApart"); // the two main windows side by side
    QTest::addColumn<bool>("toolsClear"); // each tool window clear of every window it knows of
    QTest::addColumn<bool>("benchApart"); // no two of the five windows meet

    const int single = 811;
    const int forecourt = 811 + 156;
    // Two statistics windows and the fault window are wider together than full HD, and there is
    // no room above or between the main windows.
    QTest::newRow("full HD") << QRect(0, 0, 1920, 1040) << 1.0 << single << true << true << false;
    QTest::newRow("full HD, forecourt")
        << QRect(0, 0, 1920, 1040) << 1.0 << forecourt << true << true << false;
    // 1920 / 1.5 leaves 1280 pixels, while the main windows need 813 + 809 = 1622 side by side, so
    // they have to overlap. At full scale even the forecourt's 969 + 809 = 1778 fits.
    QTest::newRow("full HD at 1.5")
        << QRect(0, 0, 1920, 1040) << 1.5 << single << false << false << false;
    QTest::newRow("full HD at 1.5, forecourt")
        << QRect(0, 0, 1920, 1040) << 1.5 << forecourt << false << false << false;
    QTest::newRow("1366 x 768") << QRect(0, 0, 1366, 728) << 1.0 << single << false << false
                                << false;
    QTest::newRow("1440p") << QRect(0, 0, 2560, 1400) << 1.0 << forecourt << true << true << true;
    // 1706 x 933: no room for the fault window but over the console's window or its own panel.
    QTest::newRow("1440p at 1.5") << QRect(0, 0, 2560, 1400) << 1.5 << single << true << false
                                  << false;
    QTest::newRow("4K at 1.5") << QRect(0, 0, 3840, 2120) << 1.5 << forecourt << true << true
                               << true;
    // The free area begins at x = 1920, so positions must be counted from the screen's own corner,
    // not from zero. Its 1680 pixels hold the 1622 of the two main windows.
    QTest::newRow("second screen to the right")
        << QRect(1920, 0, 1680, 1010) << 1.0 << single << true << true << false;
}

// Where the windows of the bench open: the two programs' main windows, the dispenser's fault and
// statistics windows, the console's statistics window. Each program knows its own windows and
// takes the other's main window to be of the usual size at its edge of the screen.
void TestWidgets::windowsSideBySide()
{
    QFETCH(QRect, available);
    QFETCH(double, scale);
    QFETCH(int, dispenserWidth);
    QFETCH(bool, mainsApart);
    QFETCH(bool, toolsClear);
    QFETCH(bool, benchApart);
    // Window-system pixels to Qt's: a scale factor shrinks the screen the windows are laid on.
    const QRect screen(QPoint(qRound(available.x() / scale), qRound(available.y() / scale)),
                       QSize(int(available.width() / scale), int(available.height() / scale)));
    const QSize frame(2, 30); // the window manager's border and title bar
    const QSize menuBar(0, 25);
    // With a width of 811 this comes to 813 x 520, and the console's window to 809 x 541.
    const QSize dispenserSize = QSize(dispenserWidth, 465) + menuBar + frame;
    const QSize consoleSize = QSize(807, 486) + menuBar + frame;
    // Takes the greater of each measure: the single dispenser's width of 811 and the console's
    // height of 486 + 25 = 511. It covers either of these windows, but not a dispenser widened by
    // the forecourt's strip.
    const QSize usual = QSize(811, 511) + frame; // what each takes the other to be
    const QSize faultSize = QSize(460, 420) + frame;
    const QSize statsSize = QSize(820, 420) + frame;

    const QRect dispenser = placeOnScreen(screen, dispenserSize, ScreenSide::Left);
    const QRect console = placeOnScreen(screen, consoleSize, ScreenSide::Right);
    QCOMPARE(dispenser.size(), dispenserSize);
    QCOMPARE(console.size(), consoleSize);
    // Never at the same place: each at its own edge, so each shows the part nearest its edge
    // however narrow the screen.
    QCOMPARE(dispenser.topLeft(), screen.topLeft());
    QCOMPARE(console.topRight(), screen.topRight());
    QCOMPARE(!dispenser.intersects(console), mainsApart);
    // Checks the table against plain arithmetic, so a row whose expectation does not suit its
    // screen fails here.
    QCOMPARE(mainsApart, screen.width() >= dispenserSize.width() + consoleSize.width());

    const QRect consoleSeen = placeOnScreen(screen, usual, ScreenSide::Right);
    const QRect dispenserSeen = placeOnScreen(screen, usual, ScreenSide::Left);
    // The order matters: the fault window is placed first and then handed to the statistics window
    // as one to avoid. The console's statistics window is given neither of them, so it may land on
    // one; that is how a row can have toolsClear true and benchApart false.
    const QRect fault = placeBeside(screen, dispenser, faultSize, {consoleSeen});
    const QRect stats = placeBeside(screen, dispenser, statsSize, {consoleSeen, fault});
    const QRect consoleStats = placeBeside(screen, console, statsSize, {dispenserSeen});
    struct Placed
    {
        const char *name;
        QRect rect, owner;
        QList<QRect> known;
    };
    const Placed tools[] = {{"fault", fault, dispenser, {consoleSeen}},
                            {"statistics", stats, dispenser, {consoleSeen, fault}},
                            {"console's statistics", consoleStats, console, {dispenserSeen}}};
    bool clear = true;
    for (const Placed &t : tools) {
        QVERIFY2(screen.contains(t.rect), t.name);
        bool apart = !t.rect.intersects(t.owner);
        for (const QRect &k : t.known)
            apart = apart && !t.rect.intersects(k);
        clear = clear && apart;
        // Where it must cover its owner, no more than the screen forces: the owner's width or
        // height that leaves too little room beside it.
        const QRect covered = t.rect.intersected(t.owner);
        // For the statistics window, 822 x 450, beside the single dispenser, 813 x 520, on 1366 x
        // 728: forcedX is 822 + 813 - 1366 = 269 and forcedY is 450 + 520 - 728 = 242. The allowed
        // cover is the smaller of 277 * 450 = 124650 and 250 * 822 = 205500, where the added 8 is
        // slack in pixels.
        const int forcedX = qMax(0, t.rect.width() + t.owner.width() - screen.width());
        const int forcedY = qMax(0, t.rect.height() + t.owner.height() - screen.height());
        QVERIFY2(covered.isEmpty()
                     || qint64(covered.width()) * covered.height()
                         <= qMin(qint64(forcedX + 8) * t.rect.height(),
                                 qint64(forcedY + 8) * t.rect.width()),
                 t.name);
    }
    QCOMPARE(clear, toolsClear);

    // All ten pairs, with the windows' real places instead of the usual size each program assumes
    // for the other.
    const QRect bench[] = {dispenser, console, fault, stats, consoleStats};
    bool allApart = true;
    for (int a = 0; a < 5; ++a) {
        for (int b = a + 1; b < 5; ++b)
            allApart = allApart && !bench[a].intersects(bench[b]);
    }
    QCOMPARE(allApart, benchApart);
}

// The about box's build date in the windows' language.
void TestWidgets::buildDateInRussian_data()
{
    QTest::addColumn<QString>("compiler");
    QTest::addColumn<QString>("shown");
    QTest::newRow("December") << "Dec 17 2026"
                              << "17 декабря 2026";
    // The compiler's __DATE__ pads a day below 10 with a blank, so there are two blanks after the
    // month; the shown date has neither padding nor zero.
    QTest::newRow("a day of one digit") << "Jan  5 2027"
                                        << "5 января 2027";
    QTest::newRow("May") << "May 31 2026"
                         << "31 мая 2026";
    // GCC's __DATE__ reads like this when the date cannot be told. A text that does not parse is
    // handed back unchanged.
    QTest::newRow("not a date: as it is") << "??? ?? ????"
                                          << "??? ?? ????";
}

void TestWidgets::buildDateInRussian()
{
    QFETCH(QString, compiler);
    QFETCH(QString, shown);
    // The temporary byte array lives until the end of this expression, so the pointer is good for
    // the call but must not be kept beyond it.
    QCOMPARE(russianDate(compiler.toLatin1().constData()), shown);
}

void TestWidgets::editTakesOneLine_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");

    QTest::newRow("one line") << "" << 0 << "12,5"
                              << "12,5";
    QTest::newRow("several lines") << "" << 0 << "Прм: 02\nРежим-1\r\nПрд: 03"
                                   << "Прм: 02";
    // Inserted at the cursor the text is "12x", a break, then "y34". Everything from the first
    // break on goes, so the old "34" behind the cursor is lost together with the pasted "y".
    QTest::newRow("into the middle") << "1234" << 2 << "x\ny"
                                     << "12x";
    // The break comes first, so nothing is left, not even the 99 that stood in the field.
    QTest::newRow("a leading break") << "99" << 0 << "\r\n5"
                                     << "";
}

void TestWidgets::longPortShowsStartAndEnd()
{
    QWidget window;
    auto *selector = new QComboBox(&window);
    allowTypedPort(selector);
    window.show();
    // The test asks for real widths and for isVisible, and a child is visible only when its window
    // is shown.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString path =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK1234-if00-port0");
    // Room for about half the name in the field, whatever the platform's font and style.
    const int frame = selector->width() - selector->lineEdit()->width();
    // The difference between box and field is added to half the text's width, so it is the field
    // that gets about half and not the whole box with its arrow.
    selector->resize(frame + selector->fontMetrics().horizontalAdvance(path) / 2,
                     selector->height());
    selector->setEditText(path);

    // The short form is a label inside the line edit, found by its object name. It only lies over
    // the field; the field's text is never shortened.
    auto *shown = selector->lineEdit()->findChild<QLabel *>(QStringLiteral("shortText"));
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QVERIFY(shown->text().startsWith(QStringLiteral("/dev")));
    QVERIFY(shown->text().endsWith(QStringLiteral("port0")));
    QVERIFY(shown->text().contains(QChar(0x2026)));
    QCOMPARE(selector->currentText(), path); // the text itself is whole

    // Typing into it shows the whole text; a short one needs no short form.
    QFocusEvent in(QEvent::FocusIn);
    // The focus events are sent directly, so the test does not depend on the desktop making this
    // window the active one.
    QApplication::sendEvent(selector->lineEdit(), &in);
    QVERIFY(!shown->isVisible());
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(selector->lineEdit(), &out);
    QVERIFY(shown->isVisible());
    selector->setEditText(QStringLiteral("COM3"));
    QVERIFY(!shown->isVisible());
}

void TestWidgets::lastPortHint_data()
{
    QTest::addColumn<QString>("last"); // the port opened last
    QTest::addColumn<bool>("listed"); // whether the list has it
    QTest::addColumn<bool>("narrow"); // a field with room for half the hint

    QTest::newRow("a COM port in a field it fits") << "COM3" << true << false;
    QTest::newRow("a COM port in a narrow field") << "COM3" << true << true;
    QTest::newRow("a long path in a narrow field")
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK1234-if00-port0" << true << true;
    QTest::newRow("a port no longer listed") << "COM7" << false << true;
}

// The hint names the last port whole, or by its start and its end where the field is narrow, and
// its tooltip names it whole; "Включить" on the empty field takes that port and shows it chosen.
void TestWidgets::lastPortHint()
{
    QFETCH(QString, last);
    QFETCH(bool, listed);
    QFETCH(bool, narrow);
    // Settings need an organization's name on Windows (the registry key they live under).
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("FuelBench tests"));
    QSettings settings;
    // These are stored settings that outlast the run, so the old value is kept and put back. The
    // guard does it on each way out, the early return for an unlisted port and a failed check
    // included. It uses settings and kept by reference and therefore has to be declared after
    // both.
    const QVariant kept = settings.value(QStringLiteral("port/last"));
    settings.setValue(QStringLiteral("port/last"), last);
    const auto restore = qScopeGuard([&] { settings.setValue(QStringLiteral("port/last"), kept); });

    QWidget window;
    auto *selector = new QComboBox(&window);
    allowTypedPort(selector);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString hint = QStringLiteral("последний: ") + last;
    const int frame = selector->width() - selector->lineEdit()->width();
    const int whole = selector->fontMetrics().horizontalAdvance(hint);
    // The hint's own width decides the size: 40 pixels to spare where it should fit, half of it
    // where it should not, whatever the font.
    selector->resize(frame + (narrow ? whole / 2 : whole + 40), selector->height());
    // COM1 is in the list in each row, so the list is never empty and an unlisted last port cannot
    // be passed over in favour of the first one there.
    QList<PortInfo> ports{{QStringLiteral("COM1"), {}, {}, {}, {}}};
    if (listed)
        ports.append({last, {}, {}, {}, {}});
    setPortList(selector, ports);

    QVERIFY(selector->currentText().isEmpty());
    auto *shown = selector->lineEdit()->findChild<QLabel *>(QStringLiteral("shortText"));
    QVERIFY(shown);
    // A port that is gone gives no hint, and portToOpen returns an empty name without filling the
    // field.
    if (!listed) {
        QVERIFY(selector->lineEdit()->placeholderText().isEmpty());
        QVERIFY(!shown->isVisible());
        QCOMPARE(portToOpen(selector), QString());
        QVERIFY(selector->currentText().isEmpty());
        return;
    }
    QCOMPARE(selector->lineEdit()->placeholderText(), hint);
    QCOMPARE(selector->toolTip(), hint);
    QCOMPARE(shown->isVisible(), narrow);
    if (narrow) {
        // Only two characters are asked for at each end, as the font decides how many more survive
        // the shortening.
        QVERIFY2(shown->text().startsWith(hint.left(2)), qPrintable(shown->text()));
        QVERIFY2(shown->text().endsWith(last.right(2)), qPrintable(shown->text()));
        QVERIFY(shown->text().contains(QChar(0x2026)));
        // The same label that shortens a real port name stands in for the hint here, so it has to
        // take the placeholder's colour or the hint would look like a chosen port.
        QCOMPARE(shown->foregroundRole(), QPalette::PlaceholderText);
    }

    // The call does more than answer: it also writes the port into the field, as the next line
    // checks.
    QCOMPARE(portToOpen(selector), last);
    QCOMPARE(selector->currentText(), last);
    // The label may still be up, as a long path has to be shortened in the narrow field too, but
    // then it shows the port and no longer the hint.
    QVERIFY(!shown->isVisible() || shown->text() != hint);
}

void TestWidgets::editTakesOneLine()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);

    QWidget parent;
    QLineEdit *edit = makeEdit(&parent, QStringLiteral("Edit2"), before, QRect(0, 0, 90, 24));
    edit->setCursorPosition(cursor);
    // Inserts at the cursor, so the outcome depends on where the cursor stands.
    edit->insert(pasted); // what a paste does
    QCOMPARE(edit->text(), after);
    edit->setText(before + pasted); // what the control channel's "set" does
    // Section 0 is the part before the first CR or LF. The pasted text follows the old one here
    // instead of going in at the cursor, so "1234" with "x", a break and "y" gives "1234x", not
    // the "12x" of the insert above.
    QCOMPARE(edit->text(), (before + pasted).section(QRegularExpression("[\r\n]"), 0, 0));
}

// The save dialog and the fields' context menus speak the windows' language.
void TestWidgets::qtTextsInRussian()
{
    // Has to succeed first: without the translation the lookups below return their English source
    // texts.
    QVERIFY(installQtTranslation(*qApp));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Save"), QStringLiteral("&Сохранить"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    const QString copy = QCoreApplication::translate("QLineEdit", "&Copy");
    // Asks only for the word, so the place of the shortcut's mark in the translated text does not
    // matter.
    QVERIFY2(copy.contains(QStringLiteral("Копировать")), qPrintable(copy));
}

void TestWidgets::realBoxes()
{
    // Without a handler's answer the real box opens; the observer has been told first.
    QCoreApplication::setApplicationName(QStringLiteral("EmulBirven"));
    QList<DialogRequest::Kind> observed;
    // Starts as true so that the check at the end fails if the observer never runs. Each request
    // overwrites it, so the final value is that of the last one.
    bool boxOpenWhenObserved = true;
    Dialogs::setObserver([&](const DialogRequest &r) {
        observed << r.kind;
        boxOpenWhenObserved = QApplication::activeModalWidget() != nullptr;
    });
    // Declines each request, which sends it on to the real box.
    Dialogs::setHandler([](const DialogRequest &) { return std::nullopt; });

    BoxClicker warning{QStringLiteral("ok")};
    warning.arm();
    Dialogs::warning(nullptr, QStringLiteral("Не заданы параметры колонки."),
                     QStringLiteral("EmulTorvel"));
    QVERIFY(warning.seen);
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QCOMPARE(warning.title, QStringLiteral("EmulTorvel"));
    QCOMPARE(warning.text, QStringLiteral("Не заданы параметры колонки."));
    QCOMPARE(warning.buttons, QStringList{"OK"});

    BoxClicker message{QStringLiteral("ok")};
    message.arm();
    Dialogs::message(nullptr, QStringLiteral("Не указан записываемый параметр."));
    QCOMPARE(message.icon, QMessageBox::NoIcon);
    // Taken from the application's name, which differs here from the caption passed to the warning
    // above, so the two sources cannot be mixed up.
    QCOMPARE(message.title, QStringLiteral("EmulBirven"));
    QCOMPARE(message.buttons, QStringList{"OK"});

    BoxClicker report{QStringLiteral("end")};
    report.arm();
    const QString portError = QStringLiteral("Unable to open com port (error code: 2)");
    QCOMPARE(Dialogs::errorReport(nullptr, portError), Dialogs::ErrorChoice::End);
    QCOMPARE(report.icon, QMessageBox::Critical);
    QCOMPARE(report.text, QStringLiteral("Unable to open com port (error code: 2)."));
    QCOMPARE(report.buttons, (QStringList{"Завершить", "Продолжить"}));

    BoxClicker goOn{QStringLiteral("continue")};
    goOn.arm();
    QCOMPARE(Dialogs::errorReport(nullptr, QStringLiteral("x")), Dialogs::ErrorChoice::Continue);
    QVERIFY(goOn.seen);

    QCOMPARE(observed,
             (QList<DialogRequest::Kind>{DialogRequest::Warning, DialogRequest::Message,
                                         DialogRequest::ErrorReport, DialogRequest::ErrorReport}));
    QVERIFY(!boxOpenWhenObserved);
}

void TestWidgets::runHandlerContinue()
{
    Window window;
    window.show();
    QList<DialogRequest> requests;
    Dialogs::setHandler([&](const DialogRequest &r) -> std::optional<QString> {
        requests << r;
        return QStringLiteral("continue");
    });

    int ranAfterThrow = 0;
    int ranBefore = 0;
    Dialogs::runHandler(&window, [&] {
        ++ranBefore;
        // The exception leaves the lambda here and runHandler catches it, so the next line is
        // there to show that it does not run. The error joins its text and the code 2 into "Unable
        // to open com port (error code: 2)", and the report adds the stop.
        throw wire::PortError("Unable to open com port", 2);
        ++ranAfterThrow;
    });
    QCOMPARE(ranBefore, 1);
    QCOMPARE(ranAfterThrow, 0);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].kind, DialogRequest::ErrorReport);
    QCOMPARE(requests[0].text, QStringLiteral("Unable to open com port (error code: 2)."));

    // A handler that throws something other than our errors is reported too.
    Dialogs::runHandler(&window, [] { throw std::out_of_range("vector::at"); });
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].text, QStringLiteral("vector::at."));

    // A handler that succeeds reports nothing.
    Dialogs::runHandler(&window, [&] { ++ranBefore; });
    QCOMPARE(ranBefore, 2);
    QCOMPARE(requests.size(), 2);

    // Lets anything queued take effect first: a close or quit posted by the reports would
    // otherwise go unnoticed by the two checks below.
    QCoreApplication::processEvents();
    QVERIFY(window.isVisible());
    QCOMPARE(window.closes, 0);
}

void TestWidgets::runHandlerEnd()
{
    // Run as the program runs it: the handler is called from the application's message loop.
    // "end" closes the window through its close path and then ends that loop with code 0 (the
    // fallback timer would end it with 7).
    Window window;
    window.show();
    Dialogs::setHandler([](const DialogRequest &) { return QStringLiteral("end"); });
    bool closedBeforeLoopEnded = false;
    // Fires once exec below is running, so the end asked for inside runHandler has a loop to stop.
    QTimer::singleShot(0, &window, [&] {
        Dialogs::runHandler(&window, [] { throw wire::Error("fatal"); });
        // Read as soon as runHandler returns and while the loop still runs: the window has to be
        // closed within that call, not later.
        closedBeforeLoopEnded = window.closes == 1;
    });
    QTimer fallback;
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    // Keeps the test from hanging if the loop is never ended; ten seconds is far more than the
    // normal way takes.
    fallback.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(closedBeforeLoopEnded);
    QCOMPARE(window.closes, 1);
    QVERIFY(!window.isVisible());
}

void TestWidgets::nestedErrorsAreQueued()
{
    // While a report is open its message loop runs other handlers; their failures wait and are
    // reported after it, each once (and not at all when it is the one on show), never inside it.
    Window window;
    window.show();
    QStringList texts;
    int depth = 0, maxDepth = 0;
    QString firstAnswer = QStringLiteral("continue");
    Dialogs::setHandler([&](const DialogRequest &r) -> std::optional<QString> {
        texts << r.text;
        // Counts the handler calls under way. A report opened inside another would bring the depth
        // to 2, and maxDepth remembers that after the calls have returned.
        maxDepth = qMax(maxDepth, ++depth);
        // True only for the first report since texts was last cleared. Without this condition each
        // queued report would raise the same failures again.
        if (texts.size() == 1) {
            // Timer ticks arriving while the first box is open, failing the same way twice.
            Dialogs::runHandler(&window, [] { throw wire::Error("tick failed"); });
            Dialogs::runHandler(&window, [] { throw wire::Error("tick failed"); });
            Dialogs::runHandler(&window, [] { throw wire::Error("write failed"); });
            // The failure on show, again (a line lost again behind its report): not twice.
            Dialogs::runHandler(&window, [] { throw wire::Error("first"); });
        }
        --depth;
        // The queued reports come after this call has returned, so the size is still 1 for the
        // first one, which gets firstAnswer; the later ones are told to continue.
        return texts.size() == 1 ? firstAnswer : QStringLiteral("continue");
    });

    Dialogs::runHandler(&window, [] { throw wire::Error("first"); });
    // Five failures make three reports: the one on show, "tick failed" once for its two throws,
    // and "write failed". The repeated "first" is dropped because it is the one already open.
    QCOMPARE(texts, (QStringList{"first.", "tick failed.", "write failed."}));
    QCOMPARE(maxDepth, 1);
    QVERIFY(window.isVisible());

    // "end" on the open box: the waiting reports are dropped with the program.
    texts.clear();
    firstAnswer = QStringLiteral("end");
    Dialogs::runHandler(&window, [] { throw wire::Error("first"); });
    // The cleared list makes the handler raise its nested failures once more, yet none of them is
    // reported after the answer "end".
    QCOMPARE(texts, QStringList{"first."});
    QCOMPARE(window.closes, 1);

    // Afterwards reports open normally again.
    texts.clear();
    firstAnswer = QStringLiteral("continue");
    // A handler that raises nothing itself. The new error must get through, so neither the mark of
    // an open report nor the dropped queue may outlast the "end".
    Dialogs::setHandler([&](const DialogRequest &r) -> std::optional<QString> {
        texts << r.text;
        return QStringLiteral("continue");
    });
    Dialogs::runHandler(&window, [] { throw wire::Error("later"); });
    QCOMPARE(texts, QStringList{"later."});
    QCoreApplication::processEvents(); // the queued quit of the "end" above
}

// Makes the QApplication and runs the slots. The test class is declared in a .cpp with Q_OBJECT,
// so its generated moc code has to be included after it.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
