// The platform widgets and the dialogs layer: what the displays show, the lamp's looks, the
// radio group's index rules, the log pane's lines and file, and the general error report.

#include "widgets/advled.h"
#include "widgets/appicon.h"
#include "widgets/controls.h"
#include "widgets/dialogs.h"
#include "widgets/menubar.h"
#include "link/error.h"
#include "log/logpane.h"
#include "widgets/radiogroup.h"
#include "widgets/raisedlabel.h"
#include "widgets/segmentdisplay.h"
#include "widgets/translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTextEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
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

Q_DECLARE_METATYPE(wire::TLedKind)
Q_DECLARE_METATYPE(wire::TLedState)

namespace {

// "[0][0][0][0.][0][0]": one bracket per cell, its character and a point when the point is lit.
QString render(const QVector<SegmentDisplay::Cell> &cells)
{
    QString text;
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
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                ++count;
        }
    return count;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A window that counts how often its normal close path ran.
class Window : public QWidget
{
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closes;
        QWidget::closeEvent(event);
    }
};

// Clicks the button named `button` of the first modal box that opens, after noting the box.
struct BoxClicker
{
    explicit BoxClicker(const QString &buttonName)
        : button(buttonName)
    {
    }

    QString button;
    QMessageBox *seen = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
    QStringList buttons;

    void arm()
    {
        QTimer::singleShot(10, qApp, [this] { poll(); });
    }
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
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
        buttons.sort();
        if (auto *b = box->findChild<QAbstractButton *>(button))
            b->click();
        else
            box->reject();
    }
};

} // namespace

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

    void logLines();
    void logAppendKeepsUserCursor();
    void logFollowsEnd();
    void logScrollBarLooks_data();
    void logScrollBarLooks();
    void logFileContents_data();
    void logFileContents();
    void logSave();
    void logSaveFails_data();
    void logSaveFails();
    void logSaveToPipe();
    void logSaveInReadOnlyFolder();
    void journalStopsOnceWhenTheDiskIsFull();
    void logSaveFailureKeepsFile_data();
    void logSaveFailureKeepsFile();
    void logEditingKeys_data();
    void logEditingKeys();
    void logMouseAndMenu();
    void logSaveTypedInto();
    void logMillionLines();
    void logWrapsBetweenBytes();
    void logAppendDrawsOnlyNewRows();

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
    void runHandlerContinue();
    void runHandlerEnd();
    void nestedErrorsAreQueued();
};

void TestWidgets::init()
{
    Dialogs::setHandler({});
    Dialogs::setObserver({});
}

void TestWidgets::cleanup()
{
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
    QTest::newRow("leading comma") << ",00" << 6 << "[ .][0][0][ ][ ][ ]";
    QTest::newRow("leading comma, 4") << ",00" << 4 << "[ .][0][0][ ]";
    QTest::newRow("price") << "12,34" << 4 << "[1][2.][3][4]";
    QTest::newRow("price, 6") << "12,34" << 6 << "[1][2.][3][4][ ][ ]";
    QTest::newRow("price start") << "00,00" << 4 << "[0][0.][0][0]";
    QTest::newRow("price top") << "99,99" << 4 << "[9][9.][9][9]";
    QTest::newRow("too long") << "1234567" << 6 << "[1][2][3][4][5][6]";
    QTest::newRow("point after last cell") << "1234,5" << 4 << "[1][2][3][4.]";
    QTest::newRow("point of an unshown digit") << "12345,6" << 4 << "[1][2][3][4]";
    QTest::newRow("empty") << "" << 4 << "[ ][ ][ ][ ]";
    QTest::newRow("point") << "1.5" << 4 << "[1.][5][ ][ ]";
    QTest::newRow("two in a row") << "1..5" << 4 << "[1.][ .][5][ ]";
    QTest::newRow("comma and point") << "1,.5" << 4 << "[1.][ .][5][ ]";
    QTest::newRow("separators only") << ",," << 3 << "[ .][ .][ ]";
    QTest::newRow("sign") << "-12" << 4 << "[-][1][2][ ]";
    QTest::newRow("letters") << "Err" << 4 << "[E][r][r][ ]";
    QTest::newRow("other case, unknown") << "e?xR" << 4 << "[E][ ][ ][r]";
    QTest::newRow("leading blank") << " 5" << 3 << "[ ][5][ ]";
    QTest::newRow("no cells") << "12" << 0 << "";
}

void TestWidgets::layoutCells()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QString, cells);
    QCOMPARE(render(SegmentDisplay::layoutCells(text, columns, QStringLiteral(","))), cells);
    // Where the system writes another separator (the Arabic one), it lights the point as well.
    const QString arabic = QString(QChar(0x066B));
    QString written = text;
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
    QVERIFY2(eight > 3 * one, qPrintable(QStringLiteral("%1 vs %2").arg(eight).arg(one)));
    QVERIFY(eightPoint > eight);

    // The glass colour fills the margins, and unlit segments are drawn on it in another blue.
    const QImage image = display.grab().toImage();
    QCOMPARE(image.pixelColor(3, image.height() / 2), QColor(168, 214, 247));
    int unlit = 0;
    display.setCaption(QString());
    const QImage empty = display.grab().toImage();
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x) {
            const QColor c = empty.pixelColor(x, y);
            if (c.blue() > c.red() + 40 && c != QColor(168, 214, 247) && c.red() < 150)
                ++unlit;
        }
    QVERIFY(unlit > 50);
}

void TestWidgets::segmentSizes()
{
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
    QCOMPARE(greenOff.hue() / 20, greenOn.hue() / 20); // off is a dark tint of the same colour
    QVERIFY2(disabled.saturation() < 20, qPrintable(disabled.name())); // grey
}

void TestWidgets::raisedLabelAndIcons()
{
    RaisedLabel label(QStringLiteral("Torvel"));
    QCOMPARE(label.text(), QStringLiteral("Torvel"));
    QVERIFY(label.font().bold() && label.font().italic());
    const QSize hint = label.sizeHint();
    label.setText(QStringLiteral("Torvel Torvel"));
    QVERIFY(label.sizeHint().width() > hint.width());

    // Text colour, highlight and shadow all appear in the drawing.
    label.setText(QStringLiteral("Birven"));
    label.setColors(QColor(0, 0, 200), QColor(255, 255, 0), QColor(0, 160, 0));
    label.resize(label.sizeHint());
    const QImage image = label.grab().toImage();
    int text = 0, highlight = 0, shadow = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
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
    QCOMPARE(group.itemIndex(), -1);

    const QList<QRadioButton *> buttons = group.findChildren<QRadioButton *>();
    QCOMPARE(buttons.size(), items.size());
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
    const int clicked = items.indexOf(buttons.at(0)->text());
    QCOMPARE(group.itemIndex(), clicked);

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
    auto textAt = [&](int row, int column) {
        QLayoutItem *item = grid->itemAtPosition(row, column);
        auto *button = item ? qobject_cast<QRadioButton *>(item->widget()) : nullptr;
        return button ? button->text() : QString();
    };
    QCOMPARE(textAt(0, 0), QStringLiteral("a"));
    QCOMPARE(textAt(1, 0), QStringLiteral("b"));
    QCOMPARE(textAt(0, 1), QStringLiteral("c"));
    QCOMPARE(textAt(1, 1), QStringLiteral("d"));

    RadioGroup single(QStringLiteral("Отпуск по"), {"литрам", "сумам"});
    auto *column = qobject_cast<QGridLayout *>(single.layout());
    QCOMPARE(column->columnCount(), 1);
    QCOMPARE(column->rowCount(), 2);
}

// ---- LogPane --------------------------------------------------------------------------------

void TestWidgets::logLines()
{
    LogPane pane;
    QCOMPARE(pane.lineCount(), 0);
    QCOMPARE(pane.lines(), QStringList());
    QCOMPARE(pane.fileContents(), QByteArray());

    pane.appendLines("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"");
    pane.appendText(QStringLiteral("Прд:\n---"));
    const QStringList all{"Прм: 02 30 31 53 52", "Режим-1 \"Idle\"", "Прд:", "---"};
    QCOMPARE(pane.lineCount(), 4);
    QCOMPARE(pane.lines(), all);
    QCOMPARE(pane.lines(2), all.mid(2));
    QCOMPARE(pane.lines(-3), all);
    QCOMPARE(pane.lines(4), QStringList());

    pane.clear();
    QCOMPARE(pane.lineCount(), 0);
    pane.appendLines("next");
    QCOMPARE(pane.lines(), QStringList{"next"}); // the next block starts at the top
}

void TestWidgets::logAppendKeepsUserCursor()
{
    LogPane pane;
    pane.appendLines("first line\nsecond line");
    // The user has selected "first" at the top.
    pane.setSelection({0, 0}, {0, 5});

    pane.appendLines("third line");
    QCOMPARE(pane.lines(), (QStringList{"first line", "second line", "third line"}));
    QCOMPARE(pane.selectedText(), QStringLiteral("first"));
    QCOMPARE(pane.anchorPosition(), (LogPane::Position{0, 0}));

    // Typing over the selection still edits where the user is, not at the end.
    QTest::keyClicks(&pane, QStringLiteral("1st"));
    QCOMPARE(pane.lines().first(), QStringLiteral("1st line"));
    QCOMPARE(pane.lines().last(), QStringLiteral("third line"));
}

void TestWidgets::logFollowsEnd()
{
    LogPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QScrollBar *bar = pane.verticalScrollBar();

    for (int i = 0; i < 100; ++i)
        pane.appendLines("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---");
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled back by the user: the view stays where it is.
    bar->setValue(10);
    const int max = bar->maximum();
    pane.appendLines("a\nb\nc\nd");
    QVERIFY(bar->maximum() > max);
    QCOMPARE(bar->value(), 10);

    // Back at the end: it follows again, even with the user's cursor at the top.
    pane.setCursorPosition({0, 0});
    bar->setValue(bar->maximum());
    pane.appendLines("e\nf\ng\nh");
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(pane.cursorPosition(), (LogPane::Position{0, 0}));
}

void TestWidgets::logScrollBarLooks_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("value"); // -1: at the end
    QTest::addColumn<bool>("enabled");

    QTest::newRow("short log, at the end") << 12 << -1 << true;
    QTest::newRow("long log, at the end") << 400 << -1 << true;
    QTest::newRow("long log, at the top") << 400 << 0 << true;
    QTest::newRow("long log, in the middle") << 400 << 700 << true;
    QTest::newRow("disabled pane") << 40 << 20 << false;
}

// A plain bar that tells where its style puts the handle.
class PlainBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;
    QRect handle() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                       this);
    }
};

// The pane's bar is drawn flat (see the pane), with its parts where the style puts them: compared
// with a plain vertical bar of the same size and state, only the shading may differ. An arrow or
// a line out of place differs by far more. The handle is drawn darker than the style's, so that
// it stands out from the groove: there, the two differ on purpose.
void TestWidgets::logScrollBarLooks()
{
    QFETCH(int, blocks);
    QFETCH(int, value);
    QFETCH(bool, enabled);

    LogPane pane;
    pane.resize(300, 240);
    pane.setEnabled(enabled);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    for (int i = 0; i < blocks; ++i)
        pane.appendLines("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---");
    QScrollBar *bar = pane.verticalScrollBar();
    QTRY_VERIFY(bar->isVisible()); // shown once the layout has caught up
    bar->setValue(value < 0 ? bar->maximum() : value);

    // Drawn first: a pending layout may still move the handle, and the plain bar copies the
    // state it was drawn in.
    const QImage drawn = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    PlainBar plain(Qt::Vertical);
    plain.setRange(bar->minimum(), bar->maximum());
    plain.setPageStep(bar->pageStep());
    plain.setSingleStep(bar->singleStep());
    plain.setValue(bar->value());
    plain.setEnabled(enabled);
    plain.resize(bar->size());

    const QImage usual = plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(drawn.size(), usual.size());
    QVERIFY(drawn.height() > 2 * drawn.width()); // a standing bar
    const QRect handle = plain.handle();
    QVERIFY(handle.height() > 4);
    const QRect handleWithOutline = handle.adjusted(0, -1, 0, 1);
    int worst = 0;
    QPoint where;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            if (handleWithOutline.contains(x, y))
                continue;
            const QRgb a = drawn.pixel(x, y), b = usual.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            if (d > worst) {
                worst = d;
                where = QPoint(x, y);
            }
        }
    QVERIFY2(worst <= 16,
             qPrintable(QStringLiteral("the pixel at %1,%2 differs by %3")
                            .arg(where.x())
                            .arg(where.y())
                            .arg(worst)));

    // The handle's face against the groove beside it (above the handle, or below it at the top).
    const QPoint inHandle(handle.center().x(), handle.center().y());
    const int grooveY = handle.top() > drawn.height() / 2 ? handle.top() - 4 : handle.bottom() + 4;
    const QRgb face = drawn.pixel(inHandle), groove = drawn.pixel(handle.center().x(), grooveY);
    QVERIFY2(
        qGray(groove) - qGray(face) >= 40,
        qPrintable(QStringLiteral("handle %1 on groove %2").arg(qGray(face)).arg(qGray(groove))));
}

void TestWidgets::logFileContents_data()
{
    QTest::addColumn<QStringList>("blocks"); // appended by the program; "#typed:" by the user
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QStringList{} << QByteArray();
    QTest::newRow("one block") << QStringList{"Прм: 02 30\nРежим-1 \"Idle\"\nПрд:\n---"}
                               << QByteArray(
                                      "\xd0\x9f\xd1\x80\xd0\xbc: 02 30\r\n"
                                      "\xd0\xa0\xd0\xb5\xd0\xb6\xd0\xb8\xd0\xbc-1 \"Idle\"\r\n"
                                      "\xd0\x9f\xd1\x80\xd0\xb4:\r\n---\r\n");
    QTest::newRow("two blocks") << QStringList{"a\nb", "c"} << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("empty line kept") << QStringList{"a\n\nb"} << QByteArray("a\r\n\r\nb\r\n");
    QTest::newRow("typed between blocks")
        << QStringList{"a", "#typed:\nnote", "b"} << QByteArray("a\r\nnote\r\nb\r\n");
    QTest::newRow("typed only") << QStringList{"#typed:x"} << QByteArray("x\r\n");
}

void TestWidgets::logFileContents()
{
    QFETCH(QStringList, blocks);
    QFETCH(QByteArray, bytes);

    LogPane pane;
    for (const QString &block : blocks) {
        if (block.startsWith(QStringLiteral("#typed:"))) {
            pane.setCursorPosition(pane.endPosition());
            for (const QChar ch : block.mid(7)) {
                if (ch == u'\n')
                    QTest::keyClick(&pane, Qt::Key_Return);
                else
                    QTest::keyClicks(&pane, QString(ch));
            }
        } else {
            pane.appendText(block);
        }
    }
    QCOMPARE(pane.fileContents(), bytes);
    QVERIFY(!pane.fileContents().startsWith("\xef\xbb\xbf"));
}

void TestWidgets::logSave()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("журнал.txt"));

    LogPane pane;
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error)); // an empty pane gives an empty file
    QVERIFY(QFile::exists(path));
    QCOMPARE(readFile(path), QByteArray());

    pane.appendLines("Прм: 02 30 31 53 52\n---");
    QVERIFY(pane.saveTo(path, &error));
    QCOMPARE(readFile(path), pane.fileContents());
    QCOMPARE(readFile(path), QByteArray("\xd0\x9f\xd1\x80\xd0\xbc: 02 30 31 53 52\r\n---\r\n"));

    // Saving again to the same name keeps only the second contents.
    pane.clear();
    pane.appendLines("x");
    QVERIFY(pane.saveTo(path, &error));
    QCOMPARE(readFile(path), QByteArray("x\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"журнал.txt"});
}

void TestWidgets::logSaveFails_data()
{
    QTest::addColumn<QString>("path");

    static QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plainFile = dir.filePath(QStringLiteral("plain.txt"));
    QVERIFY(writeFile(plainFile, "keep me\r\n"));

    QTest::newRow("missing folder") << dir.filePath(QStringLiteral("missing/log.txt"));
    QTest::newRow("parent is a file") << plainFile + QStringLiteral("/log.txt");
    QTest::newRow("folder") << dir.path();
#ifdef Q_OS_WIN
    qInfo("Windows: no full device and no POSIX folder permissions; those two cases are left out");
#else
    QTest::newRow("full device") << QStringLiteral("/dev/full");
    // Nobody reads it: the save fails at once instead of waiting for a reader.
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QTest::newRow("pipe without a reader") << pipe;
    if (geteuid() != 0) {
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        QTest::newRow("read-only folder") << locked + QStringLiteral("/log.txt");
    }
#endif
}

void TestWidgets::logSaveFails()
{
    QFETCH(QString, path);
    const QString parent = QFileInfo(path).path();
    const QString plainFile = QFileInfo(parent).isFile() ? parent : QString();
    const QByteArray plainBefore = plainFile.isEmpty() ? QByteArray() : readFile(plainFile);

    LogPane pane;
    pane.appendLines("Прм: 02 30 31 53 52\n---");
    QString error;
    QVERIFY(!pane.saveTo(path, &error));
    const QString prefix =
        QStringLiteral("Не удалось сохранить файл \"%1\": ").arg(QDir::toNativeSeparators(path));
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    QVERIFY2(error.size() > prefix.size() + 3, qPrintable(error)); // a reason follows
    QVERIFY(!QFileInfo::exists(path) || !QFileInfo(path).isFile());
    if (!plainFile.isEmpty())
        QCOMPARE(readFile(plainFile), plainBefore);
    QVERIFY(pane.saveTo(path, nullptr) == false); // no message wanted: still just fails
    QCOMPARE(pane.lineCount(), 2); // the pane keeps its contents
}

// A pipe with a reader gets the whole text.
void TestWidgets::logSaveToPipe()
{
#ifdef Q_OS_WIN
    QSKIP("named pipes of this kind are POSIX ones");
#else
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    LogPane pane;
    pane.appendLines("Прм: 02 30 31 53 52\n---");
    QString error;
    QVERIFY2(pane.saveTo(pipe, &error), qPrintable(error));
    QByteArray got(256, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    QCOMPARE(got.left(int(n)), pane.fileContents());
#endif
}

// A file the user may write, in a folder the user may not: written in place.
void TestWidgets::logSaveInReadOnlyFolder()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX folder permissions");
#else
    if (geteuid() == 0)
        QSKIP("root may write any folder: the refusal cannot be shown");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QVERIFY(writeFile(path, "old\r\n"));
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    LogPane pane;
    pane.appendLines("Прм: 02 30 31 53 52\n---");
    QString error;
    const bool saved = pane.saveTo(path, &error);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(readFile(path), pane.fileContents());
#endif
}

// A journal that stops being written (here: the file size limit, as a full disk would) is
// reported once and closed; the pane keeps every line, and the file every block written before.
void TestWidgets::journalStopsOnceWhenTheDiskIsFull()
{
#ifdef Q_OS_WIN
    QSKIP(
        "a disk that fills up is simulated with a file size limit, which only POSIX systems have");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.txt"));
    LogPane pane;
    QStringList reports;
    pane.onJournalFailure = [&reports](const QString &reason) { reports << reason; };
    QCOMPARE(pane.journal().open(path, QStringLiteral("EmulTorvel")), QString());
    const std::string block =
        "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---";

    // What the user types into the pane is no part of the wire's record.
    pane.appendLines(block);
    QTest::keyClicks(&pane, QStringLiteral("typed by hand"));
    QVERIFY(pane.toPlainText().contains(QStringLiteral("typed by hand")));
    QVERIFY(!readFile(path).contains("typed by hand"));
    QCOMPARE(readFile(path).count("---\r\n"), 1);

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = rlim_t(2048);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 100; ++i)
        pane.appendLines(block);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].startsWith(
                 QStringLiteral("Журнал \"%1\" остановлен: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(reports[0]));
    QVERIFY(!pane.journal().isOpen());
    QCOMPARE(pane.lineCount(), 404);
    const QByteArray written = readFile(path);
    QVERIFY(written.size() <= 2048 && written.size() > 1000);
    // Up to the last whole block, the file holds the blocks as appended.
    const QByteArray whole = written.left(written.lastIndexOf("---\r\n") + 5);
    const QByteArray blocks = whole.mid(whole.indexOf("\r\n") + 2);
    QByteArray one = QByteArray::fromStdString(block).replace("\n", "\r\n") + "\r\n";
    QVERIFY(blocks.size() > 0 && blocks.size() % one.size() == 0);
    QCOMPARE(blocks, one.repeated(blocks.size() / one.size()));
#endif
}

void TestWidgets::logSaveFailureKeepsFile_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("limit");
    // Large text fails while being written; small text stays in the file's write buffer and
    // fails only when that is flushed.
    QTest::newRow("large") << 2000 << 4096;
    QTest::newRow("small") << 20 << 512;
}

void TestWidgets::logSaveFailureKeepsFile()
{
    // A write that fails halfway (here: the process's file size limit, as a full disk would)
    // leaves the file that was there before byte for byte, and no temporary file beside it.
    QFETCH(int, blocks);
    QFETCH(int, limit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QByteArray before("Прм: 02 30 31 53 52\r\nold contents\r\n");
    QVERIFY(writeFile(path, before));

    LogPane pane;
    for (int i = 0; i < blocks; ++i)
        pane.appendLines("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---");
    QVERIFY(pane.fileContents().size() > 2 * limit);

#ifdef Q_OS_WIN
    QSKIP(
        "a disk that fills up is simulated with a file size limit, which only POSIX systems have");
#else
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = rlim_t(limit);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool saved1 = pane.saveTo(path, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved1);
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    QCOMPARE(readFile(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"log.txt"});

    // With room again, the same pane saves whole.
    QVERIFY(pane.saveTo(path, &error));
    QCOMPARE(readFile(path), pane.fileContents());
#endif
}

// A text with the user's cursor marked '|' and, when something is selected, the anchor '^'.
struct Marked
{
    QString text;
    LogPane::Position cursor;
    LogPane::Position anchor;
};

Marked unmark(const QString &marked)
{
    Marked m;
    LogPane::Position at;
    bool anchored = false;
    for (const QChar ch : marked) {
        if (ch == u'|') {
            m.cursor = at;
        } else if (ch == u'^') {
            m.anchor = at;
            anchored = true;
        } else {
            m.text += ch;
            if (ch == u'\n')
                at = {at.line + 1, 0};
            else
                ++at.column;
        }
    }
    if (!anchored)
        m.anchor = m.cursor;
    return m;
}

void TestWidgets::logEditingKeys_data()
{
    QTest::addColumn<QString>("before"); // appended by the program, then cursor and anchor set
    QTest::addColumn<QStringList>("keys"); // key sequences; "\"text" types the text
    QTest::addColumn<QString>("after");

    const QString ls(QChar::LineSeparator);
    QTest::newRow("type") << "ab|cd" << QStringList{"\"XY"} << "abXY|cd";
    QTest::newRow("Enter splits the line") << "ab|cd" << QStringList{"Return"} << "ab\n|cd";
    QTest::newRow("Shift+Enter breaks inside the line")
        << "ab|cd" << QStringList{"Shift+Return"} << "ab" + ls + "|cd";
    QTest::newRow("Backspace joins lines") << "ab\n|cd" << QStringList{"Backspace"} << "ab|cd";
    QTest::newRow("Delete joins lines") << "ab|\ncd" << QStringList{"Del"} << "ab|cd";
    QTest::newRow("Backspace at the start") << "|ab" << QStringList{"Backspace"} << "|ab";
    QTest::newRow("Delete at the end") << "ab|" << QStringList{"Del"} << "ab|";
    QTest::newRow("Backspace takes a pair whole")
        << QStringLiteral("a\U0001F600|b") << QStringList{"Backspace"} << "a|b";
    QTest::newRow("Shift+Right selects, typing replaces")
        << "|abcd" << QStringList{"Shift+Right", "Shift+Right", "\"X"} << "X|cd";
    QTest::newRow("Shift+Down selects to the next line")
        << "a|b\ncd\nef" << QStringList{"Shift+Down", "Del"} << "a|d\nef";
    QTest::newRow("Ctrl+A, typing replaces all")
        << "ab\ncd|" << QStringList{"Ctrl+A", "\"x"} << "x|";
    QTest::newRow("Ctrl+Home and Ctrl+End")
        << "ab\nc|d" << QStringList{"Ctrl+Home", "\"1", "Ctrl+End", "\"2"} << "1ab\ncd2|";
    QTest::newRow("Home and End") << "ab|cd" << QStringList{"Home", "\"<", "End", "\">"}
                                  << "<abcd>|";
    QTest::newRow("Up and Down keep the column")
        << "abcd\nx\nab|cd" << QStringList{"Up", "Up", "\"X", "Down", "\"Y"} << "abXcd\nxY|\nabcd";
    QTest::newRow("Up on the first line stays there")
        << "a|b" << QStringList{"Up", "\"X"} << "aX|b";
    QTest::newRow("Ctrl+Left and Ctrl+Right by words")
        << "one two|" << QStringList{"Ctrl+Left", "\"X", "Ctrl+Left", "Ctrl+Left", "\"Y"}
        << "Y|one Xtwo";
    QTest::newRow("Ctrl+Backspace deletes a word")
        << "one two|" << QStringList{"Ctrl+Backspace"} << "one |";
    QTest::newRow("Left leaves a selection at its start")
        << "^abc|" << QStringList{"Left", "\"X"} << "X|abc";
    QTest::newRow("Right leaves a selection at its end")
        << "|ab^c" << QStringList{"Right", "\"X"} << "abX|c";
    QTest::newRow("cut and paste") << "^ab|cd" << QStringList{"Ctrl+X", "End", "Ctrl+V"} << "cdab|";
    QTest::newRow("copy and paste lines")
        << "a^b\nc|d" << QStringList{"Ctrl+C", "End", "Ctrl+V"} << "ab\ncdb\nc|";
    QTest::newRow("Tab types a tab") << "a|b" << QStringList{"Tab"} << "a\t|b";
    QTest::newRow("typed into an empty pane")
        << "|" << QStringList{"\"x", "Return", "\"y"} << "x\ny|";
}

// The editing keys of a plain text editor, each on a short text.
void TestWidgets::logEditingKeys()
{
    QFETCH(QString, before);
    QFETCH(QStringList, keys);
    QFETCH(QString, after);

    LogPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const Marked start = unmark(before);
    pane.appendText(start.text);
    pane.setSelection(start.anchor, start.cursor);
    for (const QString &key : keys) {
        if (key.startsWith(u'"')) {
            QTest::keyClicks(&pane, key.mid(1));
            continue;
        }
        const QKeySequence sequence = QKeySequence::fromString(key, QKeySequence::PortableText);
        QCOMPARE(sequence.count(), 1);
        const QKeyCombination combination = sequence[0];
        QTest::keyClick(&pane, combination.key(), combination.keyboardModifiers());
    }
    const Marked end = unmark(after);
    QCOMPARE(pane.lines(), end.text.isEmpty() ? QStringList() : end.text.split(u'\n'));
    QCOMPARE(pane.cursorPosition(), end.cursor);
    QCOMPARE(pane.anchorPosition(), end.anchor);
}

// The mouse selects (drag, double click, Shift+click) and the context menu copies, pastes and
// selects all.
void TestWidgets::logMouseAndMenu()
{
    LogPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendLines("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---");
    QWidget *view = pane.viewport();
    const int row = QFontMetrics(pane.font()).height();
    auto rowCentre = [&](int r) { return 4 + r * row + row / 2; };

    // From the very left of the first row to past the end of the second.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, rowCentre(0)));
    QTest::mouseMove(view, QPoint(view->width() - 2, rowCentre(1)));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() - 2, rowCentre(1)));
    QCOMPARE(pane.selectedText(), QStringLiteral("Прм: 02 30 31 53 52\nРежим-1 \"Idle\""));
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), pane.selectedText());

    // Shift+click extends it to where the third row was clicked (its very start).
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(1, rowCentre(2)));
    QCOMPARE(pane.anchorPosition(), (LogPane::Position{0, 0}));
    QCOMPARE(pane.cursorPosition(), (LogPane::Position{2, 0}));

    // A double click selects the word: here the byte under the pointer.
    const int column = QFontMetrics(pane.font()).horizontalAdvance(QStringLiteral("Прд: 02 3"));
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(4 + column, rowCentre(2)));
    QCOMPARE(pane.selectedText(), QStringLiteral("30"));

    auto act = [&](const char *name, bool enabled) {
        std::unique_ptr<QMenu> menu(pane.createStandardContextMenu());
        auto *action = menu->findChild<QAction *>(QLatin1String(name));
        QVERIFY2(action, name);
        QCOMPARE(action->isEnabled(), enabled);
        if (enabled)
            action->trigger();
    };
    act("edit-copy", true);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("30"));
    act("edit-undo", false); // no undo in a log
    pane.setCursorPosition(pane.endPosition());
    act("edit-copy", false);
    act("edit-paste", true);
    QCOMPARE(pane.lines().last(), QStringLiteral("---30"));
    act("select-all", true);
    QCOMPARE(pane.selectedText(), pane.toPlainText());
    act("edit-cut", true);
    QCOMPARE(pane.lineCount(), 0);
    QCOMPARE(pane.fileContents(), QByteArray());
    act("select-all", false);
}

// Types text that has no key of its own on a test keyboard (QTest::keyClicks: ASCII only).
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// A logged run, typed into at the top and at the bottom, saves byte for byte what it shows.
void TestWidgets::logSaveTypedInto()
{
    const std::string block =
        "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---";
    const QByteArray blockBytes = "\xd0\x9f\xd1\x80\xd0\xbc: 02 30 31 53 52\r\n"
                                  "\xd0\xa0\xd0\xb5\xd0\xb6\xd0\xb8\xd0\xbc-1 \"Idle\"\r\n"
                                  "\xd0\x9f\xd1\x80\xd0\xb4: 02 30 31 53 31 30 53\r\n"
                                  "---\r\n";
    LogPane pane;
    pane.resize(389, 370);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    for (int i = 0; i < 300; ++i)
        pane.appendLines(block);

    QTest::keyClick(&pane, Qt::Key_Home, Qt::ControlModifier);
    typeText(&pane, QStringLiteral("Смена 1"));
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&pane, Qt::Key_Return);
    typeText(&pane, QStringLiteral("конец"));
    QTest::keyClick(&pane, Qt::Key_Return, Qt::ShiftModifier);
    typeText(&pane, QStringLiteral("смены"));
    pane.appendLines(block); // the program goes on logging after the typed lines

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QString error;
    QVERIFY2(pane.saveTo(path, &error), qPrintable(error));
    const QByteArray expected = "\xd0\xa1\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb0 1\r\n"
        + blockBytes.repeated(300)
        + "\xd0\xba\xd0\xbe\xd0\xbd\xd0\xb5\xd1\x86\r\n"
          "\xd1\x81\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x8b\r\n"
        + blockBytes;
    QCOMPARE(readFile(path), expected);
    QCOMPARE(pane.lineCount(), 1 + 1200 + 1 + 4); // the line break inside a line is no line
}

// A million lines: the view at the end after appending, and at the first block when scrolled to
// the top, drawn as a pane holding only the start of that log draws it.
void TestWidgets::logMillionLines()
{
    const std::string block =
        "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---";
    LogPane pane;
    pane.resize(389, 370);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.appendLines("first block\n" + block.substr(block.find('\n') + 1));
    for (int i = 1; i < 250000; ++i)
        pane.appendLines(block);
    pane.appendLines("last block\n" + block.substr(block.find('\n') + 1));
    QCOMPARE(pane.lineCount(), 1000004);
    QScrollBar *bar = pane.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(pane.firstVisibleLine() > 1000004 - 40);

    LogPane start;
    start.resize(389, 370);
    start.show();
    QVERIFY(QTest::qWaitForWindowExposed(&start));
    start.appendLines("first block\n" + block.substr(block.find('\n') + 1));
    for (int i = 1; i < 100; ++i)
        start.appendLines(block);
    QTRY_VERIFY(start.verticalScrollBar()->isVisible());
    start.verticalScrollBar()->setValue(0);
    QCOMPARE(start.firstVisibleLine(), 0);

    QTest::keyClick(&pane, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(pane.firstVisibleLine(), 0);
    QCOMPARE(pane.viewport()->size(), start.viewport()->size());
    const QImage shown = pane.viewport()->grab().toImage();
    QCOMPARE(shown, start.viewport()->grab().toImage());
    // Not an empty picture either: the first row has text on it.
    const int rowBottom = 4 + QFontMetrics(pane.font()).height();
    int ink = 0;
    for (int y = 0; y < rowBottom; ++y)
        for (int x = 0; x < shown.width(); ++x)
            ink += shown.pixel(x, y) != shown.pixel(0, 0);
    QVERIFY(ink > 50);

    // Back at the end: the last block is in view again.
    QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(pane.lines(pane.lineCount() - 4).first(), QStringLiteral("last block"));
    QVERIFY(pane.firstVisibleLine() > pane.lineCount() - 40);
}

// A frame line longer than the pane wraps at its width between two bytes: End on its first row
// stops before the space after the last byte that fits, and Down stays in the same line.
void TestWidgets::logWrapsBetweenBytes()
{
    LogPane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QString frame = QStringLiteral("Прд:");
    for (int i = 0; i < 64; ++i)
        frame += QStringLiteral(" %1").arg(i, 2, 16, QLatin1Char('0'));
    pane.appendText(frame + QStringLiteral("\nnext"));

    pane.setCursorPosition({0, 0});
    QTest::keyClick(&pane, Qt::Key_End);
    const int end = pane.cursorPosition().column;
    QCOMPARE(pane.cursorPosition().line, 0);
    QVERIFY2(end > 4 && end < frame.size(), qPrintable(QString::number(end)));
    QCOMPARE(frame.at(end), u' ');
    QVERIFY((end - 4) % 3 == 0); // after a whole byte
    const QFontMetricsF metrics(pane.font());
    const qreal width = pane.viewport()->width() - 2 * 4;
    QVERIFY(metrics.horizontalAdvance(frame.left(end)) <= width);
    QVERIFY(metrics.horizontalAdvance(frame.left(end + 3)) > width); // the next byte did not fit

    QTest::keyClick(&pane, Qt::Key_Down);
    QCOMPARE(pane.cursorPosition().line, 0);
    QVERIFY(pane.cursorPosition().column > end);
}

// A block appended to a full pane that follows the end draws the rows that came into view, not
// the whole pane again.
void TestWidgets::logAppendDrawsOnlyNewRows()
{
    LogPane pane;
    pane.resize(389, 370);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const std::string block =
        "Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n---";
    // Numbered, so that rows left unmoved would not look the same as moved ones.
    for (int i = 0; i < 100; ++i)
        pane.appendLines(block + "\n#" + std::to_string(i));
    QTRY_VERIFY(pane.verticalScrollBar()->isVisible());
    QCoreApplication::processEvents();

    struct PaintWatch : QObject
    {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } watch;
    pane.viewport()->installEventFilter(&watch);
    pane.appendLines(block + "\n#100");
    QTRY_VERIFY(!watch.painted.isEmpty());
    QTest::qWait(50); // and anything drawn after it
    const QRect drawn = watch.painted.boundingRect();
    const int row = QFontMetrics(pane.font()).height();
    QVERIFY2(!drawn.isEmpty() && drawn.height() <= 8 * row,
             qPrintable(QStringLiteral("drew %1 px of %2").arg(drawn.height()).arg(row)));
    QCOMPARE(drawn.bottom(), pane.viewport()->height() - 1);

    // What is on screen (the pixels moved up, and the strip drawn) is what the pane drawn from
    // scratch shows.
    const QImage shown =
        pane.screen()->grabWindow(pane.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, pane.grab().toImage().convertToFormat(QImage::Format_RGB32));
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
    QCoreApplication::setApplicationName(QStringLiteral("EmulTorvel"));
    QStringList seen;
    Dialogs::setObserver([&](const DialogRequest &r) {
        seen << QStringLiteral("observer %1 %2 %3").arg(r.kind).arg(r.text, r.caption);
    });
    Dialogs::setHandler([&](const DialogRequest &r) -> std::optional<QString> {
        seen << QStringLiteral("handler %1 %2").arg(r.kind).arg(r.folder);
        if (r.kind == DialogRequest::SaveFile)
            return r.folder == QStringLiteral("cancel") ? QString() : QStringLiteral("/tmp/x");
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

    for (int kind = 0; kind < 3; ++kind) {
        QSize size;
        QString shown, details;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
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
        QVERIFY2(size.isValid() && size.width() <= screen.width()
                     && size.height() <= screen.height(),
                 qPrintable(QStringLiteral("box %1x%2, screen %3x%4")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(screen.width())
                                .arg(screen.height())));
        const QString full = kind == 2 ? Dialogs::withFullStop(text) : text;
        if (cut) {
            QCOMPARE(details, full);
            QVERIFY(shown.size() < 1200);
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
    const QSize dispenserSize = QSize(dispenserWidth, 465) + menuBar + frame;
    const QSize consoleSize = QSize(807, 486) + menuBar + frame;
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
    QCOMPARE(mainsApart, screen.width() >= dispenserSize.width() + consoleSize.width());

    const QRect consoleSeen = placeOnScreen(screen, usual, ScreenSide::Right);
    const QRect dispenserSeen = placeOnScreen(screen, usual, ScreenSide::Left);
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
        const int forcedX = qMax(0, t.rect.width() + t.owner.width() - screen.width());
        const int forcedY = qMax(0, t.rect.height() + t.owner.height() - screen.height());
        QVERIFY2(covered.isEmpty()
                     || qint64(covered.width()) * covered.height()
                         <= qMin(qint64(forcedX + 8) * t.rect.height(),
                                 qint64(forcedY + 8) * t.rect.width()),
                 t.name);
    }
    QCOMPARE(clear, toolsClear);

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
    QTest::newRow("a day of one digit") << "Jan  5 2027"
                                        << "5 января 2027";
    QTest::newRow("May") << "May 31 2026"
                         << "31 мая 2026";
    QTest::newRow("not a date: as it is") << "??? ?? ????"
                                          << "??? ?? ????";
}

void TestWidgets::buildDateInRussian()
{
    QFETCH(QString, compiler);
    QFETCH(QString, shown);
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
    QTest::newRow("into the middle") << "1234" << 2 << "x\ny"
                                     << "12x";
    QTest::newRow("a leading break") << "99" << 0 << "\r\n5"
                                     << "";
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
    edit->insert(pasted); // what a paste does
    QCOMPARE(edit->text(), after);
    edit->setText(before + pasted); // what the control channel's "set" does
    QCOMPARE(edit->text(), (before + pasted).section(QRegularExpression("[\r\n]"), 0, 0));
}

// The save dialog and the fields' context menus speak the windows' language.
void TestWidgets::qtTextsInRussian()
{
    QVERIFY(installQtTranslation(*qApp));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "&Save"), QStringLiteral("&Сохранить"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    const QString copy = QCoreApplication::translate("QLineEdit", "&Copy");
    QVERIFY2(copy.contains(QStringLiteral("Копировать")), qPrintable(copy));
}

void TestWidgets::realBoxes()
{
    // Without a handler's answer the real box opens; the observer has been told first.
    QCoreApplication::setApplicationName(QStringLiteral("EmulBirven"));
    QList<DialogRequest::Kind> observed;
    bool boxOpenWhenObserved = true;
    Dialogs::setObserver([&](const DialogRequest &r) {
        observed << r.kind;
        boxOpenWhenObserved = QApplication::activeModalWidget() != nullptr;
    });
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
    QTimer::singleShot(0, &window, [&] {
        Dialogs::runHandler(&window, [] { throw wire::Error("fatal"); });
        closedBeforeLoopEnded = window.closes == 1;
    });
    QTimer fallback;
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    fallback.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(closedBeforeLoopEnded);
    QCOMPARE(window.closes, 1);
    QVERIFY(!window.isVisible());
}

void TestWidgets::nestedErrorsAreQueued()
{
    // While a report is open its message loop runs other handlers; their failures wait and are
    // reported after it, each once, and never inside it.
    Window window;
    window.show();
    QStringList texts;
    int depth = 0, maxDepth = 0;
    QString firstAnswer = QStringLiteral("continue");
    Dialogs::setHandler([&](const DialogRequest &r) -> std::optional<QString> {
        texts << r.text;
        maxDepth = qMax(maxDepth, ++depth);
        if (texts.size() == 1) {
            // Timer ticks arriving while the first box is open, failing the same way twice.
            Dialogs::runHandler(&window, [] { throw wire::Error("tick failed"); });
            Dialogs::runHandler(&window, [] { throw wire::Error("tick failed"); });
            Dialogs::runHandler(&window, [] { throw wire::Error("write failed"); });
        }
        --depth;
        return texts.size() == 1 ? firstAnswer : QStringLiteral("continue");
    });

    Dialogs::runHandler(&window, [] { throw wire::Error("first"); });
    QCOMPARE(texts, (QStringList{"first.", "tick failed.", "write failed."}));
    QCOMPARE(maxDepth, 1);
    QVERIFY(window.isVisible());

    // "end" on the open box: the waiting reports are dropped with the program.
    texts.clear();
    firstAnswer = QStringLiteral("end");
    Dialogs::runHandler(&window, [] { throw wire::Error("first"); });
    QCOMPARE(texts, QStringList{"first."});
    QCOMPARE(window.closes, 1);

    // Afterwards reports open normally again.
    texts.clear();
    firstAnswer = QStringLiteral("continue");
    Dialogs::setHandler([&](const DialogRequest &r) -> std::optional<QString> {
        texts << r.text;
        return QStringLiteral("continue");
    });
    Dialogs::runHandler(&window, [] { throw wire::Error("later"); });
    QCOMPARE(texts, QStringList{"later."});
    QCoreApplication::processEvents(); // the queued quit of the "end" above
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
