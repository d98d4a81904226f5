// The log pane: its lines, following the end, its scroll bar, its file contents, editing with
// keys and mouse, a million lines, long lines that wrap.

#include "log/logpane.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <algorithm>
#include <memory>

class TestLogPane : public QObject
{
    Q_OBJECT
private slots:
    void logLines();
    void logAppendKeepsUserCursor();
    void logFollowsEnd();
    void logScrollBarLooks_data();
    void logScrollBarLooks();
    void logFileContents_data();
    void logFileContents();
    void logEditingKeys_data();
    void logEditingKeys();
    void logMouseAndMenu();
    void logMillionLines();
    void logWrapsBetweenBytes();
    void logAppendDrawsOnlyNewRows();
    void logLineOfMoreRowsThan16Bits();
};

void TestLogPane::logLines()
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

void TestLogPane::logAppendKeepsUserCursor()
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

void TestLogPane::logFollowsEnd()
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

void TestLogPane::logScrollBarLooks_data()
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
void TestLogPane::logScrollBarLooks()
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

void TestLogPane::logFileContents_data()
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

void TestLogPane::logFileContents()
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

void TestLogPane::logEditingKeys_data()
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
void TestLogPane::logEditingKeys()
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
void TestLogPane::logMouseAndMenu()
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

// A million lines: the view at the end after appending, and at the first block when scrolled to
// the top, drawn as a pane holding only the start of that log draws it.
void TestLogPane::logMillionLines()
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
void TestLogPane::logWrapsBetweenBytes()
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
void TestLogPane::logAppendDrawsOnlyNewRows()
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

// A line that wraps to more than 65 535 rows (a long paste in a narrow pane) keeps every row: the
// scroll bar reaches them all, the line's last rows are where the view draws them, and the next
// line comes after them.
void TestLogPane::logLineOfMoreRowsThan16Bits()
{
    // Words of one character: the pane has room for one, not for two, and wraps after every
    // word.
    const int words = 70000;
    const QString giant = QStringLiteral("x ").repeated(words - 3) + QStringLiteral("A B C");

    // A pane that wraps after every word, with the bar always there so that its width does not
    // change as the text grows.
    auto narrowPane = [](LogPane &pane) {
        pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane.resize(300, 200);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        const int charWidth = QFontMetrics(pane.font()).horizontalAdvance(u'x');
        const int viewWidth = 2 * 4 + charWidth + charWidth / 2;
        pane.resize(pane.width() - pane.viewport()->width() + viewWidth, 200);
        QTRY_COMPARE(pane.viewport()->width(), viewWidth);
    };
    LogPane pane;
    narrowPane(pane);
    pane.appendText(giant + QStringLiteral("\n-")); // the next line: one character, one row
    QScrollBar *bar = pane.verticalScrollBar();
    QCOMPARE(bar->maximum() + bar->pageStep(), words + 1); // every row, and the next line's
    QCOMPARE(bar->value(), bar->maximum()); // the view followed the end

    // At the end the view shows the giant line's last rows above the next line, as a pane holding
    // them as lines of their own shows them (the last row, with the cursor, left out).
    LogPane rows;
    narrowPane(rows);
    QStringList lines(bar->pageStep() + 2, QStringLiteral("x"));
    lines << QStringLiteral("A") << QStringLiteral("B") << QStringLiteral("C")
          << QStringLiteral("-");
    rows.appendText(lines.join(u'\n'));
    QCOMPARE(rows.viewport()->size(), pane.viewport()->size());
    QCOMPARE(rows.verticalScrollBar()->value(), rows.verticalScrollBar()->maximum());
    const int row = QFontMetrics(pane.font()).height();
    const QRect above(0, 0, pane.viewport()->width(), (bar->pageStep() - 1) * row);
    QCOMPARE(pane.viewport()->grab(above).toImage(), rows.viewport()->grab(above).toImage());

    // The row above the next line is the giant line's last: a click there lands in it.
    const QPoint lastRow(4 + 1, (bar->pageStep() - 2) * row + row / 2);
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, lastRow);
    QCOMPARE(pane.cursorPosition(), (LogPane::Position{0, int(giant.size()) - 1}));
    QCOMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(TestLogPane)
#include "tst_logpane.moc"
