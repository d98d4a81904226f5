#include "widgets/segmentdisplay.h"

#include <QLocale>

#include <QHash>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace {

// Segment bits, in the usual lettering: a top, b upper right, c lower right, d bottom,
// e lower left, f upper left, g middle.
enum Segment : quint8 {
    SegA = 1 << 0,
    SegB = 1 << 1,
    SegC = 1 << 2,
    SegD = 1 << 3,
    SegE = 1 << 4,
    SegF = 1 << 5,
    SegG = 1 << 6,
};

const QHash<QChar, quint8> &glyphs()
{
    static const QHash<QChar, quint8> table = {
        {u'0', SegA | SegB | SegC | SegD | SegE | SegF},
        {u'1', SegB | SegC},
        {u'2', SegA | SegB | SegD | SegE | SegG},
        {u'3', SegA | SegB | SegC | SegD | SegG},
        {u'4', SegB | SegC | SegF | SegG},
        {u'5', SegA | SegC | SegD | SegF | SegG},
        {u'6', SegA | SegC | SegD | SegE | SegF | SegG},
        {u'7', SegA | SegB | SegC},
        {u'8', SegA | SegB | SegC | SegD | SegE | SegF | SegG},
        {u'9', SegA | SegB | SegC | SegD | SegF | SegG},
        {u' ', 0},
        {u'-', SegG},
        {u'_', SegD},
        {u'=', SegD | SegG},
        {u'A', SegA | SegB | SegC | SegE | SegF | SegG},
        {u'b', SegC | SegD | SegE | SegF | SegG},
        {u'C', SegA | SegD | SegE | SegF},
        {u'c', SegD | SegE | SegG},
        {u'd', SegB | SegC | SegD | SegE | SegG},
        {u'E', SegA | SegD | SegE | SegF | SegG},
        {u'F', SegA | SegE | SegF | SegG},
        {u'H', SegB | SegC | SegE | SegF | SegG},
        {u'h', SegC | SegE | SegF | SegG},
        {u'J', SegB | SegC | SegD | SegE},
        {u'L', SegD | SegE | SegF},
        {u'n', SegC | SegE | SegG},
        {u'O', SegA | SegB | SegC | SegD | SegE | SegF},
        {u'o', SegC | SegD | SegE | SegG},
        {u'P', SegA | SegB | SegE | SegF | SegG},
        {u'r', SegE | SegG},
        {u't', SegD | SegE | SegF | SegG},
        {u'U', SegB | SegC | SegD | SegE | SegF},
        {u'u', SegC | SegD | SegE},
        {u'Y', SegB | SegC | SegD | SegF | SegG},
    };
    return table;
}

// The character a cell shows for a text character: itself when seven segments can draw it, its
// other case when only that one can ("e" shows as "E", "R" as "r"), otherwise a blank.
QChar glyphChar(QChar ch)
{
    const auto &table = glyphs();
    if (table.contains(ch))
        return ch;
    const QChar other = ch.isUpper() ? ch.toLower() : ch.toUpper();
    if (table.contains(other))
        return other;
    return u' ';
}

// A point, a comma, or the system's decimal separator (the Arabic one, say): the captions are
// numbers written with the system's separator.
bool isSeparator(QChar ch, const QString &systemSeparator)
{
    return ch == u'.' || ch == u',' || (systemSeparator.size() == 1 && ch == systemSeparator.at(0));
}

const QColor kBackground(168, 214, 247);
const QColor kUnlit(128, 190, 236);
const QColor kLit(226, 16, 16);
const QColor kFrameDark(112, 160, 204);
const QColor kFrameLight(222, 239, 252);

// Lean of the digits: horizontal shift per pixel of height, as on the usual instruments.
constexpr qreal kSlant = 0.08;

struct Geometry
{
    qreal height; // digit height
    qreal width; // digit width
    qreal thickness; // segment thickness
    qreal gap; // gap between neighbouring segments
    qreal pitch; // distance from one cell to the next (digit plus point space)
    qreal dot; // diameter of the decimal point
    qreal margin;

    // Left edge of the first digit's box, from the left edge of the slanted row.
    qreal lead() const { return kSlant * height / 2; }
    // Centre of a cell's decimal point, from the left edge of the cell's digit box.
    qreal dotOffset() const { return width + (pitch - width) / 2; }
    // Width of a row of cells: from the foot of the first digit to the farthest of the last
    // digit's top corner and its point.
    qreal rowWidth(int columns) const
    {
        const qreal last = lead() + (columns - 1) * pitch;
        const qreal digitRight = last + width + kSlant * height / 2;
        const qreal dotRight = last + dotOffset() + dot / 2 - kSlant * (height - dot) / 2;
        return columns > 0 ? qMax(digitRight, dotRight) : 0;
    }
};

Geometry geometryFor(int size)
{
    Geometry g;
    g.height = 8 + 12 * qMax(1, size);
    g.width = std::round(g.height * 0.52);
    g.thickness = g.height * 0.13;
    g.gap = qMax<qreal>(0.8, g.thickness * 0.16);
    g.pitch = g.width + std::round(g.height * 0.26);
    g.dot = g.thickness * 1.15;
    g.margin = std::round(g.height * 0.2);
    return g;
}

} // namespace

SegmentDisplay::SegmentDisplay(int columns, int size, QWidget *parent)
    : QWidget(parent)
    , m_columns(qMax(0, columns))
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SegmentDisplay::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
}

QVector<SegmentDisplay::Cell> SegmentDisplay::layoutCells(const QString &text, int columns,
                                                          const QString &systemSeparator)
{
    QVector<Cell> cells;
    if (columns <= 0)
        return cells;
    cells.reserve(columns);
    for (const QChar ch : text) {
        if (isSeparator(ch, systemSeparator)) {
            // A separator belongs to the cell before it. One with no such cell (leading, or
            // following another separator) gets a blank cell of its own, so it is still seen.
            if (!cells.isEmpty() && !cells.last().point)
                cells.last().point = true;
            else if (cells.size() < columns)
                cells.append(Cell{u' ', true});
            else
                break;
        } else if (cells.size() < columns) {
            cells.append(Cell{glyphChar(ch), false});
        } else {
            // The text runs past the last cell: the rest, points included, is not shown.
            break;
        }
    }
    while (cells.size() < columns)
        cells.append(Cell{u' ', false});
    return cells;
}

QSize SegmentDisplay::sizeHint() const
{
    const Geometry g = geometryFor(m_size);
    return QSize(int(std::ceil(2 * g.margin + g.rowWidth(m_columns))),
                 int(std::ceil(2 * g.margin + g.height)));
}

void SegmentDisplay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);

    // A thin sunken frame, so the glass sits in the panel like an instrument window.
    painter.setPen(kFrameDark);
    painter.drawLine(0, 0, width() - 1, 0);
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(kFrameLight);
    painter.drawLine(1, height() - 1, width() - 1, height() - 1);
    painter.drawLine(width() - 1, 1, width() - 1, height() - 1);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const Geometry g = geometryFor(m_size);
    // The row is centred in the widget, whatever size the layout gave it.
    const qreal left = (width() - g.rowWidth(m_columns)) / 2 + g.lead();
    const qreal top = (height() - g.height) / 2;
    const qreal midY = top + g.height / 2;
    const qreal ht = g.thickness / 2;

    // Digits lean right: points above the middle move right, those below move left.
    auto slant = [&](qreal x, qreal y) { return QPointF(x + kSlant * (midY - y), y); };

    auto horizontal = [&](qreal x1, qreal x2, qreal y) {
        x1 += g.gap;
        x2 -= g.gap;
        return QPolygonF({slant(x1, y), slant(x1 + ht, y - ht), slant(x2 - ht, y - ht),
                          slant(x2, y), slant(x2 - ht, y + ht), slant(x1 + ht, y + ht)});
    };
    auto vertical = [&](qreal x, qreal y1, qreal y2) {
        y1 += g.gap;
        y2 -= g.gap;
        return QPolygonF({slant(x, y1), slant(x + ht, y1 + ht), slant(x + ht, y2 - ht),
                          slant(x, y2), slant(x - ht, y2 - ht), slant(x - ht, y1 + ht)});
    };

    const QVector<Cell> shown = cells();
    for (int i = 0; i < shown.size(); ++i) {
        const qreal x = left + i * g.pitch;
        const qreal xl = x + ht;
        const qreal xr = x + g.width - ht;
        const qreal yt = top + ht;
        const qreal yb = top + g.height - ht;
        const QPolygonF segments[7] = {
            horizontal(xl, xr, yt), // a
            vertical(xr, yt, midY), // b
            vertical(xr, midY, yb), // c
            horizontal(xl, xr, yb), // d
            vertical(xl, midY, yb), // e
            vertical(xl, yt, midY), // f
            horizontal(xl, xr, midY), // g
        };
        const quint8 lit = glyphs().value(shown[i].ch, 0);
        for (int s = 0; s < 7; ++s) {
            painter.setBrush((lit & (1 << s)) ? kLit : kUnlit);
            painter.drawPolygon(segments[s]);
        }
        // The decimal point sits in the space between this digit and the next, on the base line.
        const QPointF centre = slant(x + g.dotOffset(), top + g.height - g.dot / 2);
        painter.setBrush(shown[i].point ? kLit : kUnlit);
        painter.drawEllipse(centre, g.dot / 2, g.dot / 2);
    }
}
