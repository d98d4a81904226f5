#pragma once
// The log pane's editing of its text, away from the widget: where the keys take the cursor (by
// character, word, row, page, to the ends of a row and of the text, as in any plain text editor),
// the word at a place, the text between two places, and a span of text replaced. Up and Down keep
// aiming at the column the cursor was in before them (its x on screen), through shorter rows on
// the way.

#include "log/loglayouts.h"
#include "log/logposition.h"
#include "log/logtext.h"

#include <QStringList>

#include <utility>

class LogEditor
{
public:
    enum class Move {
        NextChar,
        PreviousChar,
        NextWord,
        PreviousWord,
        Up,
        Down,
        PageUp,
        PageDown,
        StartOfRow,
        EndOfRow,
        Start,
        End,
    };

    LogEditor(LogText &text, const LogLayouts &layouts);

    // Text coming in (appended, typed, pasted) with the line ends of any system: CR LF, CR, LF
    // and the paragraph separator all end a line.
    static QStringList splitLines(QString text);

    // Where `move` takes a cursor at `from`; a page is `pageRows` rows.
    LogPosition moved(LogPosition from, Move move, int pageRows);
    // The cursor was put somewhere else than by Up and Down: they aim from there.
    void forgetColumn() { m_preferredX = -1; }

    LogPosition endPosition() const;
    LogPosition clamped(LogPosition position) const; // inside the text
    // The text from one place to the other, as copied: '\n' between lines and for a line break
    // inside a line.
    QString textBetween(LogPosition from, LogPosition to) const;
    // The columns where the word at the place starts and ends (a byte of a frame line, say).
    std::pair<int, int> wordAt(LogPosition at) const;
    // Puts `text` in place of what is from `from` to `to` (from <= to); returns the place after
    // it.
    LogPosition replace(LogPosition from, LogPosition to, const QString &text);

private:
    LogText &m_text;
    const LogLayouts &m_layouts;
    qreal m_preferredX = -1; // where Up and Down keep the cursor; -1: where it is
};
