#pragma once
// The exchange log pane: a plain-text pane that the program only appends to, and that the user
// may also type into, clear and save.
//
// The bench runs for days, and the log grows by millions of lines. A text document with its
// per-line layouts costs some 600 bytes a line; this pane keeps the text in a compact store
// (UTF-8 and a few bytes per line, see LogText) and lays out only the lines on screen. It is
// edited like a plain text editor: cursor and selection with keys and mouse, typing, Enter and
// Shift+Enter, Backspace/Delete, cut, copy, paste and select all, the usual context menu.

#include "link/interfaces.h"
#include "record/journal.h"
#include "log/logeditor.h"
#include "log/logkeys.h"
#include "log/loglayouts.h"
#include "log/logposition.h"
#include "log/logtext.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QStringList>

#include <functional>

class QMenu;

class LogPane : public QAbstractScrollArea, public wire::LogSink
{
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText)
public:
    // A place in the text: a line and a character (UTF-16 unit) within it.
    using Position = LogPosition;

    explicit LogPane(QWidget *parent = nullptr);
    ~LogPane() override;

    // Appends lines at the end ('\n' separates them), whatever the cursor and selection are, and
    // keeps the view at the end when it was there. Stays cheap however much the pane holds.
    void appendLines(const std::string &lines) override;
    void appendText(const QString &lines);

    int lineCount() const; // 0 for an empty pane
    QStringList lines(int from = 0) const; // the lines from index `from` on
    QString toPlainText() const; // the whole text, '\n' between lines

    // The file contents: every line followed by CR LF, UTF-8 without byte-order mark; empty for
    // an empty pane.
    QByteArray fileContents() const;
    // Writes fileContents() to the path atomically (an existing file is replaced only when the
    // whole text has been written; a pipe or a device is written as itself, see FileOutput). On
    // failure returns false and sets *error to a message that names the file and the reason.
    bool saveTo(const QString &path, QString *error) const;
    // The journal of what the program appends (not what the user types). A failure to write it
    // stops the journal and is handed to onJournalFailure once; the pane goes on.
    Journal &journal() { return m_journal; }
    std::function<void(const QString &reason)> onJournalFailure;

    // The user's cursor and selection (from the anchor to the cursor).
    Position cursorPosition() const { return m_cursor; }
    Position anchorPosition() const { return m_anchor; }
    Position endPosition() const;
    void setCursorPosition(Position position) { setSelection(position, position); }
    void setSelection(Position anchor, Position cursor); // both kept inside the text
    QString selectedText() const; // as copied: '\n' between lines
    void removeSelectedText(); // as Delete does

    int firstVisibleLine() const; // the line at the top of the view

    // The standard context menu of the pane; the caller owns it.
    QMenu *createStandardContextMenu();

public slots:
    void clear(); // empties the pane; the next block starts at the top
    void selectAll();
    void copy();
    void cut();
    void paste();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool focusNextPrevChild(bool next) override;

private:
    void act(const LogKeys::Binding &binding);
    void updateMetrics();
    void adjustScrollBar();
    int topRow() const;
    int visibleRows() const;
    int rowY(int row) const; // in the viewport
    int rowAt(int y) const;
    QRect cursorRect(Position position) const;
    Position hitTest(QPoint point) const;
    void moveCursor(Position to, bool keepAnchor);
    void ensureVisible(Position position);
    void replaceSelection(const QString &text);
    bool hasSelection() const { return m_cursor != m_anchor; }
    void selectionChanged();
    void restartBlink();
    void autoScroll();
    int contentOffset(int top) const; // where the text starts with that row at the top
    void flushScroll();

    LogLayouts m_layouts; // before the text, which counts its rows with it
    LogText m_text;
    LogEditor m_editor;
    Journal m_journal;

    Position m_cursor;
    Position m_anchor;
    bool m_cursorShown = false;
    bool m_selecting = false; // a mouse drag is selecting
    QPoint m_mouse; // where the drag is, in the viewport
    QBasicTimer m_blink;
    QBasicTimer m_dragScroll;

    bool m_followingEnd = false; // scrolling to the end after an append
    bool m_scrollPending = false; // the view's pixels are not moved yet...
    int m_drawnOffset = 0; // ...from where they were drawn
    bool m_paintedWhilePending = false;
    int m_firstNewRow = -1; // the first row appended since, to be drawn
};
