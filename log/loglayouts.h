#pragma once
// How the log pane's lines fall into screen rows: each line wrapped at the pane's width, in the
// pane's face, every row the same height. Counts the rows of a line for the text (LogText) and
// keeps the layouts of the lines the view draws.
//
// A line is laid out once per change. After an edit the text asks for the changed line's rows,
// and right after, the view wants that line's layout (the cursor is on it): the layout made to
// count its rows is kept and handed to the view, instead of laying the line out a second time. It
// matters for a long line: a pasted megabyte on one line takes a quarter of a second to lay out.

#include "log/logtext.h"

#include <QFont>

#include <memory>
#include <unordered_map>

class QTextLayout;
class QTextLine;

class LogLayouts
{
public:
    explicit LogLayouts(const LogText *text); // held, not read until lines are laid out
    ~LogLayouts();

    // The face and the width to wrap at. True when a line may now take another number of rows:
    // the text must count them again. Every layout is dropped then.
    bool setMetrics(const QFont &font, int wrapWidth);
    int rowHeight() const { return m_rowHeight; }

    // How many rows the line takes (the text's row counter).
    int rowsOf(const QString &line) const;
    // The line's layout, made when the view first asks for it.
    QTextLayout *layoutOf(int line) const;
    // The row of the layout that holds the column (the last one past its end).
    static QTextLine rowOf(const QTextLayout *layout, int column);

    // The lines changed (their indexes with them): every layout goes, but the one just counted.
    void forgetLines() const;
    // Only the lines from `first` to `last`, and `also`, keep their layouts.
    void keepOnly(int first, int last, int also) const;

private:
    void layOut(QTextLayout &layout) const;

    const LogText *m_text;
    QFont m_font;
    int m_wrapWidth = 0;
    int m_rowHeight = 1;
    qreal m_widestChar = 1;
    // Layouts of the lines on screen (and the cursor's), by line; dropped as they leave it.
    mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> m_layouts;
    // The last line laid out to count its rows, until the view takes it or another is counted.
    mutable std::unique_ptr<QTextLayout> m_counted;
};
