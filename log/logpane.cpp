#include "log/logpane.h"

#include "log/fileoutput.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <optional>

namespace {

// Draws the pane's (vertical) scroll bar in opaque one-colour rectangles.
//
// The raster painter hands every gradient fill, every translucent line and every image of more
// than about a hundred scan lines to the GUI thread pool and waits for it. The usual scroll bar
// is made of such fills and lines from top to bottom, so each repaint (one per block appended
// while the handle still changes) woke a handful of threads, which took about a third of the time
// of a program that is otherwise asleep; opaque rectangles are filled on this thread.
// The parts keep the style's places (so hit testing and painting agree) and its colours, only
// without the shading; the arrows are the style's own, which are small.
class LogBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar || bar->orientation != Qt::Vertical) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QColor window = bar->palette.color(QPalette::Window);
        const QColor groove = window.darker(104);
        const QColor face = window.lighter(104);
        const QColor pressedFace = window.darker(108);
        const QColor line = window.darker(127);
        // The handle stands out from the groove: it is what the eye looks for in a long log.
        const QColor handleFace = window.darker(135);
        const QColor pressedHandle = window.darker(155);
        const QColor handleLine = window.darker(175);
        auto part = [&](SubControl sc) {
            return proxy()->subControlRect(control, bar, sc, widget);
        };
        auto pressed = [&](SubControl sc) {
            return (bar->activeSubControls & sc) && (bar->state & State_Sunken);
        };
        // The line along the edge towards the pane, and one across a part at its top or bottom.
        auto edge = [&](const QRect &r) {
            painter->fillRect(QRect(r.left(), r.top(), 1, r.height()), line);
        };
        auto across = [&](const QRect &r, bool atTop) {
            painter->fillRect(QRect(r.left(), atTop ? r.top() : r.bottom(), r.width(), 1), line);
        };

        painter->fillRect(bar->rect, groove);
        edge(bar->rect);

        const QRect handle = part(SC_ScrollBarSlider);
        if (bar->minimum != bar->maximum && handle.isValid()) {
            // The handle's outline lies just outside its place, over the groove.
            painter->fillRect(handle.adjusted(0, -1, 0, 1), handleLine);
            painter->fillRect(handle.adjusted(1, 0, 0, 0),
                              pressed(SC_ScrollBarSlider) ? pressedHandle : handleFace);
        }

        // The arrow buttons at the ends.
        struct Button
        {
            SubControl sc;
            PrimitiveElement arrow;
            bool atTop;
        };
        const Button buttons[] = {
            {SC_ScrollBarSubLine, PE_IndicatorArrowUp, true},
            {SC_ScrollBarAddLine, PE_IndicatorArrowDown, false},
        };
        for (const Button &button : buttons) {
            const QRect r = part(button.sc);
            if (!r.isValid())
                continue;
            painter->fillRect(r, pressed(button.sc) ? pressedFace : face);
            edge(r);
            across(r, !button.atTop); // the seam towards the groove
            QStyleOption arrow = *bar;
            // Where the style puts its arrow: the upper one a pixel higher.
            arrow.rect = r.translated(0, button.atTop ? -1 : 0);
            proxy()->drawPrimitive(button.arrow, &arrow, painter, widget);
        }
    }

    // One for all panes, over the style the application runs with when that is the style whose
    // look this one keeps (Qt's own on this platform); none under another style, whose bars are
    // left as it draws them. It lives as long as the application.
    static QStyle *instance()
    {
        const QString base = QApplication::style()->name();
        if (base.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
            return nullptr;
        static QPointer<LogBarStyle> style;
        if (!style) {
            style = new LogBarStyle(base);
            style->setParent(QApplication::instance());
        }
        return style;
    }
};

// The pane's vertical scroll bar, drawn again only when it would look different.
//
// Every appended block changes the bar's range, and the bar's value when the view follows the
// end, and a plain QScrollBar repaints itself in full for each such change. Once the log holds a
// few hundred lines the handle is at its smallest and moves by a pixel only every so many blocks,
// so nearly all those repaints would draw the same picture again. A change that leaves the
// picture as it was last drawn (handle, arrows, state) is therefore not repainted. Updates for any
// other reason (hover, press, resize, style) are Qt's own and pass unchanged.
class LogScrollBar : public QScrollBar
{
public:
    explicit LogScrollBar(QWidget *parent)
        : QScrollBar(Qt::Vertical, parent)
    {
        if (QStyle *flat = LogBarStyle::instance())
            setStyle(flat);
    }

protected:
    void sliderChange(SliderChange) override
    {
        // Decided once the change is complete: a new range comes before the value that follows
        // it to the end, and the bar in between (handle one step short of the end) would look
        // different from both.
        if (m_checkQueued)
            return;
        m_checkQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_checkQueued = false;
                if (look() != m_drawn)
                    update();
            },
            Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent *event) override
    {
        m_drawn = look();
        QScrollBar::paintEvent(event);
    }

private:
    // Everything the style draws from: the bar's own rectangle, where the handle is, whether the
    // arrows are at their ends (the style greys them out there), and the state flags.
    struct Look
    {
        QRect bar;
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        int state = 0;
        int activeSubControls = 0;
        bool operator==(const Look &) const = default;
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {option.rect,
                style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                option.sliderPosition <= option.minimum,
                option.sliderPosition >= option.maximum,
                option.minimum == option.maximum,
                int(option.state),
                int(option.activeSubControls)};
    }

    std::optional<Look> m_drawn; // nothing drawn yet: the first change repaints
    bool m_checkQueued = false;
};

// The margin around the text, as a plain text editor leaves it.
constexpr int kMargin = 4;

// U+2028, typed with Shift+Enter: a line break inside a line. Saved and copied as a line end.
constexpr QChar kLineSeparator = QChar::LineSeparator;

// Text coming in (appended, typed, pasted) with the line ends of any system: CR LF, CR, LF and
// the paragraph separator all end a line.
QStringList splitLines(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text.split(u'\n');
}

// The keys the pane acts on, which the window's shortcuts must not take from it.
const QKeySequence::StandardKey kEditingKeys[] = {
    QKeySequence::SelectAll,
    QKeySequence::Copy,
    QKeySequence::Cut,
    QKeySequence::Paste,
    QKeySequence::Undo,
    QKeySequence::Redo,
    QKeySequence::Delete,
    QKeySequence::DeleteStartOfWord,
    QKeySequence::DeleteEndOfWord,
    QKeySequence::InsertParagraphSeparator,
    QKeySequence::InsertLineSeparator,
    QKeySequence::MoveToNextChar,
    QKeySequence::MoveToPreviousChar,
    QKeySequence::MoveToNextWord,
    QKeySequence::MoveToPreviousWord,
    QKeySequence::MoveToNextLine,
    QKeySequence::MoveToPreviousLine,
    QKeySequence::MoveToNextPage,
    QKeySequence::MoveToPreviousPage,
    QKeySequence::MoveToStartOfLine,
    QKeySequence::MoveToEndOfLine,
    QKeySequence::MoveToStartOfDocument,
    QKeySequence::MoveToEndOfDocument,
    QKeySequence::SelectNextChar,
    QKeySequence::SelectPreviousChar,
    QKeySequence::SelectNextWord,
    QKeySequence::SelectPreviousWord,
    QKeySequence::SelectNextLine,
    QKeySequence::SelectPreviousLine,
    QKeySequence::SelectNextPage,
    QKeySequence::SelectPreviousPage,
    QKeySequence::SelectStartOfLine,
    QKeySequence::SelectEndOfLine,
    QKeySequence::SelectStartOfDocument,
    QKeySequence::SelectEndOfDocument,
};

} // namespace

LogPane::LogPane(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_text([this](const QString &line) { return rowsOf(line); })
{
    setVerticalScrollBar(new LogScrollBar(this));

    // Hex bytes line up in a fixed-pitch face. Long frame lines wrap between bytes rather than
    // hiding behind a horizontal scroll bar; the vertical one appears once the log outgrows the
    // pane.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    updateMetrics();
}

LogPane::~LogPane() = default;

// ---- Geometry ---------------------------------------------------------------------------------

// A line's rows come from the same layout as the one drawn, so that the rows counted for the
// scroll bar are the rows on screen. Most log lines are far shorter than the pane is wide: a line
// of characters no wider than the face's widest that fits at that width takes one row without
// being laid out. Characters from other scripts, tabs and line separators are laid out, as their
// glyphs may come from another face.
int LogPane::rowsOf(const QString &line) const
{
    if (line.isEmpty())
        return 1;
    if (line.size() * m_widestChar <= m_wrapWidth) {
        bool plain = true;
        for (const QChar ch : line)
            if (ch.unicode() < 0x20 || ch.unicode() >= 0x530) {
                plain = false;
                break;
            }
        if (plain)
            return 1;
    }
    QTextLayout layout(line, font());
    layOut(layout);
    return layout.lineCount();
}

// Wraps the layout's text at the pane's width, between words where it can (the bytes of a frame
// line) and anywhere in a word longer than a row; every row the same height.
void LogPane::layOut(QTextLayout &layout) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(m_wrapWidth);
        line.setPosition(QPointF(0, row * m_rowHeight));
    }
    layout.endLayout();
}

QTextLayout *LogPane::layoutOf(int line) const
{
    auto &slot = m_layouts[line];
    if (!slot) {
        slot = std::make_unique<QTextLayout>(m_text.line(line), font());
        slot->setCacheEnabled(true);
        layOut(*slot);
    }
    return slot.get();
}

QTextLine LogPane::rowOf(const QTextLayout *layout, int column)
{
    QTextLine row = layout->lineForTextPosition(column);
    return row.isValid() ? row : layout->lineAt(layout->lineCount() - 1);
}

// The font or the width changed: every line's rows are counted again, and the view keeps the line
// it showed at its top (or the end, when it was there).
void LogPane::updateMetrics()
{
    const QFontMetricsF metrics(font());
    const int rowHeight = qMax(1, qCeil(metrics.height()));
    const qreal widest = qMax<qreal>(1, metrics.maxWidth());
    const int wrapWidth = qMax(1, viewport()->width() - 2 * kMargin);
    if (rowHeight == m_rowHeight && widest == m_widestChar && wrapWidth == m_wrapWidth) {
        adjustScrollBar();
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const int topLine = firstVisibleLine();
    m_rowHeight = rowHeight;
    m_widestChar = widest;
    m_wrapWidth = wrapWidth;
    m_layouts.clear();
    m_text.recountRows();
    adjustScrollBar();
    bar->setValue(atEnd ? bar->maximum() : m_text.firstRowOf(topLine));
    viewport()->update();
}

void LogPane::adjustScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = visibleRows();
    bar->setSingleStep(1);
    bar->setPageStep(page);
    bar->setRange(0, qMax(0, m_text.totalRows() - page));
}

int LogPane::topRow() const
{
    return verticalScrollBar()->value();
}

int LogPane::visibleRows() const
{
    return qMax(1, (viewport()->height() - kMargin) / m_rowHeight);
}

// The text starts below the margin; scrolled, the first row shown is at the top edge.
int LogPane::rowY(int row) const
{
    const int top = topRow();
    return (top == 0 ? kMargin : 0) + (row - top) * m_rowHeight;
}

int LogPane::rowAt(int y) const
{
    const int top = topRow();
    const int offset = y - (top == 0 ? kMargin : 0);
    return top + (offset < 0 ? -1 - (-offset - 1) / m_rowHeight : offset / m_rowHeight);
}

QRect LogPane::cursorRect(Position position) const
{
    const QTextLayout *layout = layoutOf(position.line);
    const QTextLine row = rowOf(layout, position.column);
    const int y = rowY(m_text.firstRowOf(position.line) + row.lineNumber());
    const int x = kMargin + qFloor(row.cursorToX(position.column));
    return QRect(x - 1, y, 3, m_rowHeight);
}

LogPane::Position LogPane::hitTest(QPoint point) const
{
    const int row = qBound(0, rowAt(point.y()), m_text.totalRows() - 1);
    const int line = m_text.lineAtRow(row);
    const QTextLayout *layout = layoutOf(line);
    const int inLine = qMin(row - m_text.firstRowOf(line), layout->lineCount() - 1);
    return {line, layout->lineAt(inLine).xToCursor(point.x() - kMargin)};
}

LogPane::Position LogPane::clamped(Position position) const
{
    Position p;
    p.line = qBound(0, position.line, m_text.lineCount() - 1);
    p.column = qBound(0, position.column, m_text.lineLength(p.line));
    return p;
}

void LogPane::ensureVisible(Position position)
{
    const QTextLine row = rowOf(layoutOf(position.line), position.column);
    const int target = m_text.firstRowOf(position.line) + row.lineNumber();
    QScrollBar *bar = verticalScrollBar();
    if (target < bar->value())
        bar->setValue(target);
    else if (target >= bar->value() + visibleRows())
        bar->setValue(target - visibleRows() + 1);
}

int LogPane::firstVisibleLine() const
{
    return m_text.lineAtRow(topRow());
}

// ---- Appending --------------------------------------------------------------------------------

void LogPane::appendLines(const std::string &lines)
{
    appendText(QString::fromStdString(lines));
    if (m_journal.isOpen()) {
        const QString failure = m_journal.append(lines);
        if (!failure.isEmpty() && onJournalFailure)
            onJournalFailure(failure);
    }
}

void LogPane::appendText(const QString &lines)
{
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    // A cursor at the end goes on being at the end, as in any editor whose text grows there.
    const Position end = endPosition();
    const bool cursorAtEnd = m_cursor == end;
    const bool anchorAtEnd = m_anchor == end;

    // Every call starts a new line, as a log block always does; an empty pane takes the first
    // one in its only (empty) line.
    int firstNewRow;
    if (m_text.isEmpty()) {
        m_layouts.clear();
        m_text.replace(0, 1, splitLines(lines));
        firstNewRow = 0;
    } else {
        firstNewRow = m_text.totalRows();
        m_text.append(splitLines(lines));
    }
    if (cursorAtEnd)
        m_cursor = endPosition();
    if (anchorAtEnd)
        m_anchor = endPosition();
    // A cursor shown at the old end is wiped from the last row of the old text.
    if (cursorAtEnd && m_cursorShown)
        firstNewRow = qMax(0, firstNewRow - 1);

    adjustScrollBar();
    if (atEnd) {
        // Following the end scrolls the pixels already drawn, once before the next paint
        // however many blocks come before it (see scrollContentsBy); the new rows are drawn
        // then.
        if (!m_scrollPending)
            m_firstNewRow = firstNewRow;
        m_followingEnd = true;
        bar->setValue(bar->maximum());
        m_followingEnd = false;
    }
    if (m_scrollPending) {
        m_firstNewRow = qMin(m_firstNewRow, firstNewRow);
    } else {
        // Only the strip from the first new row down is drawn: with the view further up, the
        // new lines lie below it and nothing is.
        const int top = qMax(0, rowY(firstNewRow));
        if (top < viewport()->height())
            viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
    }
}

void LogPane::clear()
{
    m_text.clear();
    m_layouts.clear();
    m_cursor = m_anchor = Position();
    m_preferredX = -1;
    adjustScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

// ---- Reading ----------------------------------------------------------------------------------

int LogPane::lineCount() const
{
    return m_text.isEmpty() ? 0 : m_text.lineCount();
}

QStringList LogPane::lines(int from) const
{
    QStringList result;
    const int count = lineCount();
    from = qMax(0, from);
    if (from >= count)
        return result;
    result.reserve(count - from);
    for (int i = from; i < count; ++i)
        result.append(m_text.line(i));
    return result;
}

QString LogPane::toPlainText() const
{
    return textBetween(Position(), endPosition());
}

QByteArray LogPane::fileContents() const
{
    return m_text.fileContents();
}

LogPane::Position LogPane::endPosition() const
{
    const int last = m_text.lineCount() - 1;
    return {last, m_text.lineLength(last)};
}

QString LogPane::textBetween(Position from, Position to) const
{
    if (to < from)
        std::swap(from, to);
    QString text;
    if (from.line == to.line) {
        text = m_text.line(from.line).mid(from.column, to.column - from.column);
    } else {
        text = m_text.line(from.line).mid(from.column);
        for (int line = from.line + 1; line < to.line; ++line) {
            text += u'\n';
            text += m_text.line(line);
        }
        text += u'\n';
        text += m_text.line(to.line).left(to.column);
    }
    text.replace(kLineSeparator, u'\n');
    return text;
}

QString LogPane::selectedText() const
{
    return textBetween(m_anchor, m_cursor);
}

// ---- Cursor and selection ---------------------------------------------------------------------

void LogPane::setSelection(Position anchor, Position cursor)
{
    m_anchor = clamped(anchor);
    m_cursor = clamped(cursor);
    m_preferredX = -1;
    restartBlink();
    viewport()->update();
}

void LogPane::moveCursor(Position to, bool keepAnchor)
{
    m_cursor = clamped(to);
    if (!keepAnchor)
        m_anchor = m_cursor;
    ensureVisible(m_cursor);
    restartBlink();
    viewport()->update();
    if (keepAnchor)
        selectionChanged();
}

void LogPane::selectAll()
{
    m_anchor = Position();
    m_cursor = endPosition();
    m_preferredX = -1;
    viewport()->update();
    selectionChanged();
}

// Where the X11 selection clipboard is, a selection is offered there as in any editor.
void LogPane::selectionChanged()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

LogPane::Position LogPane::moved(Position from, Move move)
{
    const bool vertical =
        move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    if (!vertical)
        m_preferredX = -1;
    const QString text = m_text.line(from.line);
    const QTextLayout *layout = layoutOf(from.line);
    const int lastLine = m_text.lineCount() - 1;
    switch (move) {
    case Move::NextChar:
        if (from.column < text.size())
            return {from.line, layout->nextCursorPosition(from.column)};
        return from.line < lastLine ? Position{from.line + 1, 0} : from;
    case Move::PreviousChar:
        if (from.column > 0)
            return {from.line, layout->previousCursorPosition(from.column)};
        return from.line > 0 ? Position{from.line - 1, m_text.lineLength(from.line - 1)} : from;
    case Move::NextWord:
        if (from.column < text.size())
            return {from.line, layout->nextCursorPosition(from.column, QTextLayout::SkipWords)};
        return from.line < lastLine ? Position{from.line + 1, 0} : from;
    case Move::PreviousWord:
        if (from.column > 0)
            return {from.line, layout->previousCursorPosition(from.column, QTextLayout::SkipWords)};
        return from.line > 0 ? Position{from.line - 1, m_text.lineLength(from.line - 1)} : from;
    case Move::StartOfRow: return {from.line, rowOf(layout, from.column).textStart()};
    case Move::EndOfRow: {
        // A wrapped row ends before the space it was wrapped at: after it is the next row.
        const QTextLine row = rowOf(layout, from.column);
        int end = row.textStart() + row.textLength();
        if (row.lineNumber() < layout->lineCount() - 1 && end > row.textStart()
            && text.at(end - 1).isSpace())
            --end;
        return {from.line, end};
    }
    case Move::Start: return Position();
    case Move::End: return endPosition();
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown: {
        const QTextLine row = rowOf(layout, from.column);
        if (m_preferredX < 0)
            m_preferredX = row.cursorToX(from.column);
        const int step = move == Move::Up ? -1
            : move == Move::Down          ? 1
            : move == Move::PageUp        ? -visibleRows()
                                          : visibleRows();
        const int target = m_text.firstRowOf(from.line) + row.lineNumber() + step;
        const int last = m_text.totalRows() - 1;
        // Up on the first row and Down on the last stay; a page key goes as far as it can.
        if (target < 0 || target > last) {
            if (move == Move::Up || move == Move::Down)
                return from;
            return target < 0 ? Position() : endPosition();
        }
        const int line = m_text.lineAtRow(target);
        const QTextLayout *to = layoutOf(line);
        const int inLine = qMin(target - m_text.firstRowOf(line), to->lineCount() - 1);
        return {line, to->lineAt(inLine).xToCursor(m_preferredX)};
    }
    }
    return from;
}

// ---- Editing ----------------------------------------------------------------------------------

// What the user types, pastes or deletes replaces the selection (or goes in at the cursor).
void LogPane::replaceSelection(const QString &text)
{
    const Position from = std::min(m_cursor, m_anchor);
    const Position to = std::max(m_cursor, m_anchor);
    if (from == to && text.isEmpty())
        return;
    const QString head = m_text.line(from.line).left(from.column);
    const QString tail = m_text.line(to.line).mid(to.column);
    QStringList parts = splitLines(text);
    const int column = (parts.size() == 1 ? head.size() : 0) + parts.last().size();
    parts.first().prepend(head);
    parts.last().append(tail);
    m_text.replace(from.line, to.line - from.line + 1, parts);
    m_cursor = m_anchor = Position{from.line + int(parts.size()) - 1, column};
    m_preferredX = -1;
    m_layouts.clear();
    adjustScrollBar();
    ensureVisible(m_cursor);
    restartBlink();
    viewport()->update();
}

void LogPane::removeSelectedText()
{
    replaceSelection(QString());
}

void LogPane::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogPane::cut()
{
    if (!hasSelection())
        return;
    copy();
    removeSelectedText();
}

void LogPane::paste()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasText())
        replaceSelection(data->text());
}

// ---- Events -----------------------------------------------------------------------------------

bool LogPane::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys that edit or move in the pane are the pane's while it has the focus.
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        const bool typing = !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
            && !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == u'\t');
        const bool editing = std::any_of(std::begin(kEditingKeys), std::end(kEditingKeys),
                                         [key](auto k) { return key->matches(k); });
        if (typing || editing || key->key() == Qt::Key_Backspace) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogPane::keyPressEvent(QKeyEvent *event)
{
    struct Navigation
    {
        QKeySequence::StandardKey key;
        Move move;
        bool select;
    };
    static const Navigation navigation[] = {
        {QKeySequence::MoveToNextChar, Move::NextChar, false},
        {QKeySequence::MoveToPreviousChar, Move::PreviousChar, false},
        {QKeySequence::MoveToNextWord, Move::NextWord, false},
        {QKeySequence::MoveToPreviousWord, Move::PreviousWord, false},
        {QKeySequence::MoveToNextLine, Move::Down, false},
        {QKeySequence::MoveToPreviousLine, Move::Up, false},
        {QKeySequence::MoveToNextPage, Move::PageDown, false},
        {QKeySequence::MoveToPreviousPage, Move::PageUp, false},
        {QKeySequence::MoveToStartOfLine, Move::StartOfRow, false},
        {QKeySequence::MoveToEndOfLine, Move::EndOfRow, false},
        {QKeySequence::MoveToStartOfDocument, Move::Start, false},
        {QKeySequence::MoveToEndOfDocument, Move::End, false},
        {QKeySequence::SelectNextChar, Move::NextChar, true},
        {QKeySequence::SelectPreviousChar, Move::PreviousChar, true},
        {QKeySequence::SelectNextWord, Move::NextWord, true},
        {QKeySequence::SelectPreviousWord, Move::PreviousWord, true},
        {QKeySequence::SelectNextLine, Move::Down, true},
        {QKeySequence::SelectPreviousLine, Move::Up, true},
        {QKeySequence::SelectNextPage, Move::PageDown, true},
        {QKeySequence::SelectPreviousPage, Move::PageUp, true},
        {QKeySequence::SelectStartOfLine, Move::StartOfRow, true},
        {QKeySequence::SelectEndOfLine, Move::EndOfRow, true},
        {QKeySequence::SelectStartOfDocument, Move::Start, true},
        {QKeySequence::SelectEndOfDocument, Move::End, true},
    };

    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        // No undo: a step would take appended blocks back out of the log, and the history
        // would grow with it.
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        if (!hasSelection())
            m_anchor = m_cursor.column > 0 ? Position{m_cursor.line, m_cursor.column - 1}
                                           : moved(m_cursor, Move::PreviousChar);
        // Within a line, one code unit back; a surrogate pair goes whole.
        if (m_anchor.line == m_cursor.line && m_anchor.column == m_cursor.column - 1
            && m_anchor.column > 0) {
            const QString text = m_text.line(m_cursor.line);
            if (text.at(m_anchor.column).isLowSurrogate()
                && text.at(m_anchor.column - 1).isHighSurrogate())
                --m_anchor.column;
        }
        removeSelectedText();
    } else if (event->matches(QKeySequence::Delete)) {
        if (!hasSelection())
            m_anchor = moved(m_cursor, Move::NextChar);
        removeSelectedText();
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        if (!hasSelection())
            m_anchor = moved(m_cursor, Move::PreviousWord);
        removeSelectedText();
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        if (!hasSelection())
            m_anchor = moved(m_cursor, Move::NextWord);
        removeSelectedText();
    } else if (event->matches(QKeySequence::InsertParagraphSeparator)) {
        replaceSelection(QStringLiteral("\n"));
    } else if (event->matches(QKeySequence::InsertLineSeparator)) {
        replaceSelection(QString(kLineSeparator));
    } else {
        for (const Navigation &n : navigation) {
            if (!event->matches(n.key))
                continue;
            // Left and Right without Shift leave a selection at its start or end.
            if (!n.select && hasSelection()
                && (n.move == Move::PreviousChar || n.move == Move::NextChar)) {
                moveCursor(n.move == Move::PreviousChar ? std::min(m_cursor, m_anchor)
                                                        : std::max(m_cursor, m_anchor),
                           false);
                m_preferredX = -1;
            } else {
                const int before = topRow();
                moveCursor(moved(m_cursor, n.move), n.select);
                // A page key pages the view too, when the cursor alone did not move it so far.
                if ((n.move == Move::PageUp || n.move == Move::PageDown) && topRow() == before)
                    verticalScrollBar()->setValue(
                        before + (n.move == Move::PageUp ? -visibleRows() : visibleRows()));
            }
            return;
        }
        const QString text = event->text();
        if (text.isEmpty() || !(text.at(0).isPrint() || text.at(0) == u'\t')) {
            event->ignore();
            return;
        }
        replaceSelection(text);
    }
    event->accept();
}

void LogPane::mousePressEvent(QMouseEvent *event)
{
    const Position at = hitTest(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        m_preferredX = -1;
        m_selecting = true;
        m_mouse = event->position().toPoint();
        moveCursor(at, event->modifiers() & Qt::ShiftModifier);
    } else if (event->button() == Qt::MiddleButton) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            moveCursor(at, false);
            replaceSelection(clipboard->text(QClipboard::Selection));
        }
    }
}

void LogPane::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_mouse = event->position().toPoint();
    // Dragged past the top or bottom edge: the view scrolls on, and the selection with it.
    if (m_mouse.y() < 0 || m_mouse.y() >= viewport()->height())
        m_dragScroll.start(50, this);
    else
        m_dragScroll.stop();
    autoScroll();
}

void LogPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        m_dragScroll.stop();
        selectionChanged();
    }
}

void LogPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    // The word under the pointer (a byte of a frame line, say).
    const Position at = hitTest(event->position().toPoint());
    const QString text = m_text.line(at.line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.column);
    int start = at.column;
    int end = at.column;
    if (!words.isAtBoundary() || (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        end = words.toNextBoundary();
        words.setPosition(at.column);
        start = words.isAtBoundary() ? at.column : words.toPreviousBoundary();
    }
    if (end < 0)
        end = text.size();
    if (start < 0)
        start = 0;
    m_anchor = {at.line, start};
    moveCursor({at.line, end}, true);
}

void LogPane::autoScroll()
{
    QScrollBar *bar = verticalScrollBar();
    if (m_mouse.y() < 0)
        bar->setValue(bar->value() - 1 - (-m_mouse.y()) / m_rowHeight);
    else if (m_mouse.y() >= viewport()->height())
        bar->setValue(bar->value() + 1 + (m_mouse.y() - viewport()->height()) / m_rowHeight);
    QPoint inside = m_mouse;
    inside.setY(qBound(0, inside.y(), viewport()->height() - 1));
    m_cursor = hitTest(inside);
    restartBlink();
    viewport()->update();
}

QMenu *LogPane::createStandardContextMenu()
{
    // The menu of Qt's own text editors, in their words, so that Qt's translations name them.
    auto *menu = new QMenu(this);
    auto add = [&](const char *text, QKeySequence::StandardKey key, const char *name, bool enabled,
                   auto slot) {
        QString label = QCoreApplication::translate("QWidgetTextControl", text);
        const QKeySequence shortcut(key);
        if (!shortcut.isEmpty()
            && !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
            label += u'\t' + shortcut.toString(QKeySequence::NativeText);
        QAction *action = menu->addAction(label, this, slot);
        action->setEnabled(enabled);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    const bool canPaste = clip && clip->hasText();
    add("&Undo", QKeySequence::Undo, "edit-undo", false, [] {});
    add("&Redo", QKeySequence::Redo, "edit-redo", false, [] {});
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, "edit-cut", hasSelection(), [this] { cut(); });
    add("&Copy", QKeySequence::Copy, "edit-copy", hasSelection(), [this] { copy(); });
    add("&Paste", QKeySequence::Paste, "edit-paste", canPaste, [this] { paste(); });
    add("Delete", QKeySequence::UnknownKey, "edit-delete", hasSelection(),
        [this] { removeSelectedText(); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, "select-all", !m_text.isEmpty(),
        [this] { selectAll(); });
    return menu;
}

void LogPane::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void LogPane::focusInEvent(QFocusEvent *event)
{
    restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void LogPane::focusOutEvent(QFocusEvent *event)
{
    m_blink.stop();
    m_cursorShown = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

// The cursor shows at once after a move or an edit, then blinks.
void LogPane::restartBlink()
{
    m_cursorShown = hasFocus();
    const int flash = QApplication::cursorFlashTime();
    if (m_cursorShown && flash >= 2)
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
}

void LogPane::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_blink.timerId()) {
        m_cursorShown = !m_cursorShown;
        viewport()->update(cursorRect(m_cursor));
    } else if (event->timerId() == m_dragScroll.timerId()) {
        autoScroll();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void LogPane::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() || event->replacementLength() > 0)
        replaceSelection(event->commitString());
    event->accept();
}

QVariant LogPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImHints: return int(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle: return cursorRect(m_cursor).translated(viewport()->pos());
    case Qt::ImCursorPosition: return m_cursor.column;
    case Qt::ImAnchorPosition:
        return m_anchor.line == m_cursor.line ? m_anchor.column : m_cursor.column;
    case Qt::ImSurroundingText: return m_text.line(m_cursor.line);
    case Qt::ImCurrentSelection: return selectedText();
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// Tab types a tab, as in any plain text editor: the focus leaves by mouse.
bool LogPane::focusNextPrevChild(bool)
{
    return false;
}

void LogPane::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateMetrics();
}

void LogPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMetrics();
}

// The rows scroll by whole rows; the first one, below the margin, by the margin more.
//
// Moving the pixels is a copy of the whole view. The view that follows the end of the log moves
// once for all the blocks appended before the next paint: the move is posted, and runs before
// the paint (which Qt posts at a lower priority). Any other scroll moves them at once.
void LogPane::scrollContentsBy(int, int dy)
{
    const int before = topRow() + dy;
    if (!m_scrollPending)
        m_drawnOffset = contentOffset(before);
    if (m_followingEnd) {
        if (!m_scrollPending) {
            m_scrollPending = true;
            m_paintedWhilePending = false;
            QMetaObject::invokeMethod(this, &LogPane::flushScroll, Qt::QueuedConnection);
        }
        return;
    }
    m_scrollPending = true;
    flushScroll();
}

int LogPane::contentOffset(int top) const
{
    return (top == 0 ? kMargin : 0) - top * m_rowHeight;
}

void LogPane::flushScroll()
{
    if (!m_scrollPending)
        return;
    m_scrollPending = false;
    if (m_paintedWhilePending) {
        // A paint in between (the window exposed) drew the view where it is now.
        viewport()->update();
        return;
    }
    viewport()->scroll(0, contentOffset(topRow()) - m_drawnOffset);
    if (m_firstNewRow >= 0) {
        const int top = qMax(0, rowY(m_firstNewRow));
        if (top < viewport()->height())
            viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
        m_firstNewRow = -1;
    }
}

void LogPane::paintEvent(QPaintEvent *event)
{
    if (m_scrollPending)
        m_paintedWhilePending = true;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int firstRow = qMax(0, rowAt(area.top()));
    const int lastRow = qMin(m_text.totalRows() - 1, rowAt(area.bottom()));

    const Position from = std::min(m_cursor, m_anchor);
    const Position to = std::max(m_cursor, m_anchor);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    const qreal lineEndWidth = QFontMetricsF(font()).horizontalAdvance(u' ');
    painter.setPen(palette().color(QPalette::Text));

    if (firstRow <= lastRow) {
        int line = m_text.lineAtRow(firstRow);
        int row = m_text.firstRowOf(line);
        for (; line < m_text.lineCount() && row <= lastRow; row += m_text.rows(line), ++line) {
            const QTextLayout *layout = layoutOf(line);
            const QPointF origin(kMargin, rowY(row));
            QList<QTextLayout::FormatRange> selections;
            if (from != to && line >= from.line && line <= to.line) {
                const int start = line == from.line ? from.column : 0;
                const int end = line == to.line ? to.column : layout->text().size();
                if (end > start)
                    selections.append({start, end - start, selected});
            }
            layout->draw(&painter, origin, selections, area);
            // A selection that goes on past the line's end shows its line break as a space.
            if (from != to && line >= from.line && line < to.line) {
                const QTextLine last = layout->lineAt(layout->lineCount() - 1);
                painter.fillRect(QRectF(origin.x() + last.naturalTextWidth(), origin.y() + last.y(),
                                        lineEndWidth, m_rowHeight),
                                 selected.background());
            }
            if (line == m_cursor.line && m_cursorShown)
                layout->drawCursor(&painter, origin, m_cursor.column);
        }
    }

    // Only the lines on screen (and the cursor's) keep their layouts.
    const int top = firstVisibleLine();
    const int bottom = m_text.lineAtRow(topRow() + visibleRows());
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        if ((it->first < top || it->first > bottom) && it->first != m_cursor.line)
            it = m_layouts.erase(it);
        else
            ++it;
    }
}

bool LogPane::saveTo(const QString &path, QString *error) const
{
    const QString failure = FileOutput::save(path, fileContents());
    if (error)
        *error = failure;
    return failure.isEmpty();
}
