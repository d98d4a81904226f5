#include "widgets/raisedlabel.h"

#include <QPainter>

namespace {

// How far the highlight and the shadow stand out from the text: about a pixel per 14 points.
int reliefFor(const QFont &font)
{
    const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    return qMax(1, qRound(points / 14));
}

} // namespace

RaisedLabel::RaisedLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    // A decorative face for the logo: a bold italic serif; fontconfig picks the nearest one
    // installed when this family is missing.
    QFont logo(QStringLiteral("Times New Roman"));
    logo.setStyleHint(QFont::Serif);
    logo.setPointSize(28);
    logo.setBold(true);
    logo.setItalic(true);
    setFont(logo);
    // A logo is never squeezed: the layout may give it room, not take it away.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void RaisedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void RaisedLabel::setColors(const QColor &text, const QColor &highlight, const QColor &shadow)
{
    m_textColor = text;
    m_highlight = highlight;
    m_shadow = shadow;
    update();
}

QSize RaisedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int relief = reliefFor(font());
    // Italic glyphs lean out of their advance width; leave room for the overhang.
    const int overhang = metrics.height() / 5;
    return QSize(metrics.horizontalAdvance(m_text) + overhang + 3 * relief,
                 metrics.height() + 3 * relief);
}

QSize RaisedLabel::minimumSizeHint() const
{
    return sizeHint();
}

void RaisedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const int relief = reliefFor(font());
    const QRect area = rect();
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;

    painter.setPen(m_highlight);
    painter.drawText(area.translated(-relief, -relief), flags, m_text);
    painter.setPen(m_shadow);
    painter.drawText(area.translated(relief, relief), flags, m_text);
    painter.setPen(m_textColor);
    painter.drawText(area, flags, m_text);
}
