#include "log/loglayouts.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QtMath>

LogLayouts::LogLayouts(const LogText *text)
    : m_text(text)
{
}

LogLayouts::~LogLayouts() = default;

bool LogLayouts::setMetrics(const QFont &font, int wrapWidth)
{
    const QFontMetricsF metrics(font);
    const int rowHeight = qMax(1, qCeil(metrics.height()));
    const qreal widest = qMax<qreal>(1, metrics.maxWidth());
    m_font = font;
    m_counted.reset();
    if (rowHeight == m_rowHeight && widest == m_widestChar && wrapWidth == m_wrapWidth)
        return false;
    m_rowHeight = rowHeight;
    m_widestChar = widest;
    m_wrapWidth = wrapWidth;
    m_layouts.clear();
    return true;
}

// A line's rows come from the same layout as the one drawn, so that the rows counted for the
// scroll bar are the rows on screen. Most log lines are far shorter than the pane is wide: a line
// of characters no wider than the face's widest that fits at that width takes one row without
// being laid out. Characters from other scripts, tabs and line separators are laid out, as their
// glyphs may come from another face.
int LogLayouts::rowsOf(const QString &line) const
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
    auto layout = std::make_unique<QTextLayout>(line, m_font);
    layout->setCacheEnabled(true);
    layOut(*layout);
    const int rows = layout->lineCount();
    m_counted = std::move(layout);
    return rows;
}

// Wraps the layout's text at the pane's width, between words where it can (the bytes of a frame
// line) and anywhere in a word longer than a row; every row the same height.
void LogLayouts::layOut(QTextLayout &layout) const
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

QTextLayout *LogLayouts::layoutOf(int line) const
{
    auto &slot = m_layouts[line];
    if (!slot) {
        const QString text = m_text->line(line);
        if (m_counted && m_counted->text() == text) {
            slot = std::move(m_counted);
        } else {
            slot = std::make_unique<QTextLayout>(text, m_font);
            slot->setCacheEnabled(true);
            layOut(*slot);
        }
    }
    return slot.get();
}

QTextLine LogLayouts::rowOf(const QTextLayout *layout, int column)
{
    QTextLine row = layout->lineForTextPosition(column);
    return row.isValid() ? row : layout->lineAt(layout->lineCount() - 1);
}

void LogLayouts::forgetLines() const
{
    m_layouts.clear();
}

void LogLayouts::keepOnly(int first, int last, int also) const
{
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        if ((it->first < first || it->first > last) && it->first != also)
            it = m_layouts.erase(it);
        else
            ++it;
    }
    m_counted.reset();
}
