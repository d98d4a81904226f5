/*
 * Turns cursor moves and edits into arithmetic on line and column pairs. Character, word and row
 * moves ask the line's layout, while vertical moves go through row numbers counted over the whole
 * text, which LogText maps back to a line. The one state changed here is m_preferredX, shared by a
 * run of vertical moves. An edit goes through replace(), which changes the text but leaves the
 * layouts alone: the caller has to drop them before the next move, as LogPane::replaceSelection
 * does.
 */
#include "log/logeditor.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

LogEditor::LogEditor(LogText &text, const LogLayouts &layouts)
    : m_text(text)
    , m_layouts(layouts)
{
}

LogPosition LogEditor::endPosition() const
{
    const int last = m_text.lineCount() - 1;
    return {last, m_text.lineLength(last)};
}

LogPosition LogEditor::moved(LogPosition from, Move move, int pageRows)
{
    const bool vertical =
        move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    // Any sideways move ends the run: the next Up or Down takes its x from the new column.
    if (!vertical)
        m_preferredX = -1;
    const QString text = m_text.line(from.line);
    const QTextLayout *layout = m_layouts.layoutOf(from.line);
    const int lastLine = m_text.lineCount() - 1;
    switch (move) {
    case Move::NextChar:
        if (from.column < text.size())
            return {from.line, layout->nextCursorPosition(from.column)};
        return from.line < lastLine ? LogPosition{from.line + 1, 0} : from;
    case Move::PreviousChar:
        if (from.column > 0)
            return {from.line, layout->previousCursorPosition(from.column)};
        return from.line > 0 ? LogPosition{from.line - 1, m_text.lineLength(from.line - 1)} : from;
    case Move::NextWord:
        if (from.column < text.size())
            return {from.line, layout->nextCursorPosition(from.column, QTextLayout::SkipWords)};
        return from.line < lastLine ? LogPosition{from.line + 1, 0} : from;
    case Move::PreviousWord:
        if (from.column > 0)
            return {from.line, layout->previousCursorPosition(from.column, QTextLayout::SkipWords)};
        return from.line > 0 ? LogPosition{from.line - 1, m_text.lineLength(from.line - 1)} : from;
    case Move::StartOfRow: return {from.line, LogLayouts::rowOf(layout, from.column).textStart()};
    case Move::EndOfRow: {
        // A wrapped row ends before the space it was wrapped at: after it is the next row.
        const QTextLine row = LogLayouts::rowOf(layout, from.column);
        // For a row "ab " with another row below, this gives 3, the next row's first column, and
        // the step back makes it 2. The last row keeps its trailing space.
        int end = row.textStart() + row.textLength();
        if (row.lineNumber() < layout->lineCount() - 1 && end > row.textStart()
            && text.at(end - 1).isSpace())
            --end;
        return {from.line, end};
    }
    case Move::Start: return LogPosition();
    case Move::End: return endPosition();
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown: {
        const QTextLine row = LogLayouts::rowOf(layout, from.column);
        // Set once per run, so passing through a 5-character row from column 40 does not lose the
        // 40.
        if (m_preferredX < 0)
            m_preferredX = row.cursorToX(from.column);
        const int step = move == Move::Up ? -1
            : move == Move::Down          ? 1
            : move == Move::PageUp        ? -pageRows
                                          : pageRows;
        // From the third row of a line that starts at row 10, PageUp by 20 gives 10 + 2 - 20 = -8,
        // which ends at the start of the text.
        const int target = m_text.firstRowOf(from.line) + row.lineNumber() + step;
        const int last = m_text.totalRows() - 1;
        // Up on the first row and Down on the last stay; a page key goes as far as it can.
        if (target < 0 || target > last) {
            if (move == Move::Up || move == Move::Down)
                return from;
            return target < 0 ? LogPosition() : endPosition();
        }
        const int line = m_text.lineAtRow(target);
        const QTextLayout *to = m_layouts.layoutOf(line);
        // Keeps the index inside the layout, should it have fewer rows than the text counted for
        // the line.
        const int inLine = qMin(target - m_text.firstRowOf(line), to->lineCount() - 1);
        return {line, to->lineAt(inLine).xToCursor(m_preferredX)};
    }
    }
    return from;
}

QStringList LogEditor::splitLines(QString text)
{
    // CR LF has to go first: with lone CRs replaced before it, "a\r\nb" would split into three
    // lines. Empty parts are kept, so even an empty text gives one part, which replace() relies
    // on.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text.split(u'\n');
}

LogPosition LogEditor::clamped(LogPosition position) const
{
    LogPosition p;
    // The line is bounded first, since the column's limit is the length of that line.
    p.line = qBound(0, position.line, m_text.lineCount() - 1);
    p.column = qBound(0, position.column, m_text.lineLength(p.line));
    return p;
}

QString LogEditor::textBetween(LogPosition from, LogPosition to) const
{
    // The ends may come in either order: a selection made backwards has its cursor before its
    // anchor.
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
    // U+2028, typed with Shift+Enter: a line break inside a line, copied as a line end.
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

std::pair<int, int> LogEditor::wordAt(LogPosition at) const
{
    const QString text = m_text.line(at.line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.column);
    int start = at.column;
    int end = at.column;
    // In "0A 1B", column 4 is inside a word and gives {3, 5}, and so does column 3, where the word
    // starts. At a boundary that starts no word, both ends stay at the given column.
    if (!words.isAtBoundary() || (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        end = words.toNextBoundary();
        words.setPosition(at.column);
        start = words.isAtBoundary() ? at.column : words.toPreviousBoundary();
    }
    if (end < 0)
        end = text.size();
    if (start < 0)
        start = 0;
    return {start, end};
}

LogPosition LogEditor::replace(LogPosition from, LogPosition to, const QString &text)
{
    // Both remainders are read before the lines they come from are replaced.
    const QString head = m_text.line(from.line).left(from.column);
    const QString tail = m_text.line(to.line).mid(to.column);
    QStringList parts = splitLines(text);
    // Taken before head and tail are joined on. "XY" over columns 2 to 4 of "abcdef" ends at
    // column 2 + 2 = 4; "X\nYZ" ends at column 2 of the next line, where head plays no part.
    const int column = (parts.size() == 1 ? head.size() : 0) + parts.last().size();
    parts.first().prepend(head);
    parts.last().append(tail);
    m_text.replace(from.line, to.line - from.line + 1, parts);
    return {from.line + int(parts.size()) - 1, column};
}
