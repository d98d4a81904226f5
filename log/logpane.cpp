#include "log/logpane.h"

#include "record/fileoutput.h"
#include "log/logscrollbar.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

namespace {

// The margin around the text, as a plain text editor leaves it.
constexpr int kMargin = 4;

} // namespace

LogPane::LogPane(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_layouts(&m_text)
    , m_text([this](const QString &line) { return m_layouts.rowsOf(line); })
    , m_editor(m_text, m_layouts)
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

// The font or the width changed: every line's rows are counted again, and the view keeps the line
// it showed at its top (or the end, when it was there).
void LogPane::updateMetrics()
{
    const int wrapWidth = qMax(1, viewport()->width() - 2 * kMargin);
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const int topLine = firstVisibleLine();
    if (!m_layouts.setMetrics(font(), wrapWidth)) {
        adjustScrollBar();
        return;
    }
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
    return qMax(1, (viewport()->height() - kMargin) / m_layouts.rowHeight());
}

// The text starts below the margin; scrolled, the first row shown is at the top edge.
int LogPane::rowY(int row) const
{
    const int top = topRow();
    return (top == 0 ? kMargin : 0) + (row - top) * m_layouts.rowHeight();
}

int LogPane::rowAt(int y) const
{
    const int top = topRow();
    const int offset = y - (top == 0 ? kMargin : 0);
    return top
        + (offset < 0 ? -1 - (-offset - 1) / m_layouts.rowHeight()
                      : offset / m_layouts.rowHeight());
}

QRect LogPane::cursorRect(Position position) const
{
    const QTextLayout *layout = m_layouts.layoutOf(position.line);
    const QTextLine row = LogLayouts::rowOf(layout, position.column);
    const int y = rowY(m_text.firstRowOf(position.line) + row.lineNumber());
    const int x = kMargin + qFloor(row.cursorToX(position.column));
    return QRect(x - 1, y, 3, m_layouts.rowHeight());
}

LogPane::Position LogPane::hitTest(QPoint point) const
{
    const int row = qBound(0, rowAt(point.y()), m_text.totalRows() - 1);
    const int line = m_text.lineAtRow(row);
    const QTextLayout *layout = m_layouts.layoutOf(line);
    const int inLine = qMin(row - m_text.firstRowOf(line), layout->lineCount() - 1);
    return {line, layout->lineAt(inLine).xToCursor(point.x() - kMargin)};
}

void LogPane::ensureVisible(Position position)
{
    const QTextLine row = LogLayouts::rowOf(m_layouts.layoutOf(position.line), position.column);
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
        m_layouts.forgetLines();
        m_text.replace(0, 1, LogEditor::splitLines(lines));
        firstNewRow = 0;
    } else {
        firstNewRow = m_text.totalRows();
        m_text.append(LogEditor::splitLines(lines));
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
    m_layouts.forgetLines();
    m_cursor = m_anchor = Position();
    m_editor.forgetColumn();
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
    return m_editor.textBetween(Position(), endPosition());
}

QByteArray LogPane::fileContents() const
{
    return m_text.fileContents();
}

LogPane::Position LogPane::endPosition() const
{
    return m_editor.endPosition();
}

QString LogPane::selectedText() const
{
    return m_editor.textBetween(m_anchor, m_cursor);
}

// ---- Cursor and selection ---------------------------------------------------------------------

void LogPane::setSelection(Position anchor, Position cursor)
{
    m_anchor = m_editor.clamped(anchor);
    m_cursor = m_editor.clamped(cursor);
    m_editor.forgetColumn();
    restartBlink();
    viewport()->update();
}

void LogPane::moveCursor(Position to, bool keepAnchor)
{
    m_cursor = m_editor.clamped(to);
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
    m_editor.forgetColumn();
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

// ---- Editing ----------------------------------------------------------------------------------

// What the user types, pastes or deletes replaces the selection (or goes in at the cursor).
void LogPane::replaceSelection(const QString &text)
{
    const Position from = std::min(m_cursor, m_anchor);
    const Position to = std::max(m_cursor, m_anchor);
    if (from == to && text.isEmpty())
        return;
    m_cursor = m_anchor = m_editor.replace(from, to, text);
    m_editor.forgetColumn();
    m_layouts.forgetLines();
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
    // Keys that edit or move in the pane are the pane's while it has the focus.
    if (event->type() == QEvent::ShortcutOverride
        && LogKeys::isPaneKey(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void LogPane::keyPressEvent(QKeyEvent *event)
{
    if (const LogKeys::Binding *binding = LogKeys::find(event)) {
        act(*binding);
    } else if (LogKeys::types(event)) {
        replaceSelection(event->text());
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

void LogPane::act(const LogKeys::Binding &binding)
{
    using Action = LogKeys::Action;
    using Move = LogEditor::Move;
    switch (binding.action) {
    case Action::Move:
    case Action::Select:
        // Left and Right without Shift leave a selection at its start or end.
        if (binding.action == Action::Move && hasSelection()
            && (binding.move == Move::PreviousChar || binding.move == Move::NextChar)) {
            moveCursor(binding.move == Move::PreviousChar ? std::min(m_cursor, m_anchor)
                                                          : std::max(m_cursor, m_anchor),
                       false);
            m_editor.forgetColumn();
        } else {
            const int before = topRow();
            moveCursor(m_editor.moved(m_cursor, binding.move, visibleRows()),
                       binding.action == Action::Select);
            // A page key pages the view too, when the cursor alone did not move it so far.
            if ((binding.move == Move::PageUp || binding.move == Move::PageDown)
                && topRow() == before)
                verticalScrollBar()->setValue(
                    before + (binding.move == Move::PageUp ? -visibleRows() : visibleRows()));
        }
        break;
    case Action::Delete:
        if (!hasSelection())
            m_anchor = m_editor.moved(m_cursor, binding.move, visibleRows());
        removeSelectedText();
        break;
    case Action::DeleteBack:
        if (!hasSelection())
            m_anchor = m_cursor.column > 0
                ? Position{m_cursor.line, m_cursor.column - 1}
                : m_editor.moved(m_cursor, Move::PreviousChar, visibleRows());
        // Within a line, one code unit back; a surrogate pair goes whole.
        if (m_anchor.line == m_cursor.line && m_anchor.column == m_cursor.column - 1
            && m_anchor.column > 0) {
            const QString text = m_text.line(m_cursor.line);
            if (text.at(m_anchor.column).isLowSurrogate()
                && text.at(m_anchor.column - 1).isHighSurrogate())
                --m_anchor.column;
        }
        removeSelectedText();
        break;
    case Action::Type: replaceSelection(QString(binding.typed)); break;
    case Action::SelectAll: selectAll(); break;
    case Action::Copy: copy(); break;
    case Action::Cut: cut(); break;
    case Action::Paste: paste(); break;
    case Action::Nothing: break;
    }
}

void LogPane::mousePressEvent(QMouseEvent *event)
{
    const Position at = hitTest(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        m_editor.forgetColumn();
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
    const auto [start, end] = m_editor.wordAt(at);
    m_anchor = {at.line, start};
    moveCursor({at.line, end}, true);
}

void LogPane::autoScroll()
{
    QScrollBar *bar = verticalScrollBar();
    if (m_mouse.y() < 0)
        bar->setValue(bar->value() - 1 - (-m_mouse.y()) / m_layouts.rowHeight());
    else if (m_mouse.y() >= viewport()->height())
        bar->setValue(bar->value() + 1
                      + (m_mouse.y() - viewport()->height()) / m_layouts.rowHeight());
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
    return (top == 0 ? kMargin : 0) - top * m_layouts.rowHeight();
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
            const QTextLayout *layout = m_layouts.layoutOf(line);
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
                                        lineEndWidth, m_layouts.rowHeight()),
                                 selected.background());
            }
            if (line == m_cursor.line && m_cursorShown)
                layout->drawCursor(&painter, origin, m_cursor.column);
        }
    }

    // Only the lines on screen (and the cursor's) keep their layouts.
    const int top = firstVisibleLine();
    const int bottom = m_text.lineAtRow(topRow() + visibleRows());
    m_layouts.keepOnly(top, bottom, m_cursor.line);
}

bool LogPane::saveTo(const QString &path, QString *error) const
{
    const QString failure = FileOutput::save(path, fileContents());
    if (error)
        *error = failure;
    return failure.isEmpty();
}
