/*
 * Paints a lamp from two stored values, its kind and its state. The setters store a changed value
 * and ask for a repaint, while an equal value returns early, so callers may set both on every
 * refresh. paintEvent then draws from the back forwards: bezel, glass and, when lit, a highlight.
 */
#include "widgets/advled.h"

#include <QPainter>
#include <QRadialGradient>

namespace {

QColor kindColor(wire::TLedKind kind)
{
    switch (kind) {
    case wire::lkRedLight: return QColor(232, 28, 28);
    case wire::lkGreenLight: return QColor(36, 208, 48);
    case wire::lkYellowLight: return QColor(250, 212, 16);
    case wire::lkBulb: return QColor(255, 244, 196); // a warm white filament lamp
    case wire::lkCustom: break;
    }
    // lkCustom and any value outside the enumeration end here, as blue. With no default label, a
    // compiler can warn when a new kind is not handled.
    return QColor(40, 120, 236);
}

QString kindWord(wire::TLedKind kind)
{
    switch (kind) {
    case wire::lkRedLight: return QStringLiteral("red");
    case wire::lkGreenLight: return QStringLiteral("green");
    case wire::lkYellowLight: return QStringLiteral("yellow");
    case wire::lkBulb: return QStringLiteral("bulb");
    case wire::lkCustom: break;
    }
    return QStringLiteral("custom");
}

QString stateWord(wire::TLedState state)
{
    switch (state) {
    case wire::lsDisabled: break;
    case wire::lsOff: return QStringLiteral("off");
    case wire::lsOn: return QStringLiteral("on");
    }
    return QStringLiteral("disabled");
}

} // namespace

AdvLed::AdvLed(QWidget *parent)
    : QWidget(parent)
{
    // A layout neither stretches nor squeezes the lamp from its size hint; an owner that wants
    // another size fixes it, as AddressStrip does.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AdvLed::setKind(wire::TLedKind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

void AdvLed::setState(wire::TLedState state)
{
    if (state == m_state)
        return;
    m_state = state;
    update();
}

QString AdvLed::describe() const
{
    // The kind is named even when disabled, though the painted lamp is then grey whatever its
    // kind.
    return kindWord(m_kind) + u' ' + stateWord(m_state);
}

QSize AdvLed::sizeHint() const
{
    return QSize(22, 22);
}

void AdvLed::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The circle is one pixel smaller than the shorter side, to keep its smoothed edge inside the
    // widget: at 22 x 22 it is 21 across and starts at 0.5.
    const qreal side = qMin(width(), height()) - 1.0;
    const QRectF outer((width() - side) / 2, (height() - side) / 2, side, side);
    const QPointF centre = outer.center();
    const qreal radius = side / 2;

    // The metal bezel: lit from the upper left like the rest of the panel's 3D edges.
    QLinearGradient bezel(outer.topLeft(), outer.bottomRight());
    bezel.setColorAt(0, QColor(250, 250, 250));
    bezel.setColorAt(1, QColor(96, 96, 96));
    painter.setBrush(bezel);
    painter.drawEllipse(outer);

    const qreal lampRadius = radius * 0.8;
    const QRectF lamp(centre.x() - lampRadius, centre.y() - lampRadius, 2 * lampRadius,
                      2 * lampRadius);
    const QPointF focus(centre.x() - lampRadius * 0.35, centre.y() - lampRadius * 0.35);

    const QColor colour = kindColor(m_kind);
    QRadialGradient glass(centre, lampRadius, focus);
    switch (m_state) {
    case wire::lsDisabled:
        glass.setColorAt(0, QColor(214, 214, 214));
        glass.setColorAt(1, QColor(150, 150, 150));
        break;
    case wire::lsOff:
        // The factors are percentages: darker(200) halves the brightness, and darker(380) leaves
        // about a quarter at the rim.
        glass.setColorAt(0, colour.darker(200));
        glass.setColorAt(1, colour.darker(380));
        break;
    case wire::lsOn:
        glass.setColorAt(0, colour.lighter(160));
        glass.setColorAt(0.55, colour);
        glass.setColorAt(1, colour.darker(135));
        break;
    }
    painter.setBrush(glass);
    painter.drawEllipse(lamp);

    if (m_state == wire::lsOn) {
        // The reflection of a light source on the dome.
        const qreal r = lampRadius * 0.42;
        QRadialGradient shine(focus, r);
        shine.setColorAt(0, QColor(255, 255, 255, 210));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setBrush(shine);
        // The focus lies about 0.49 of the lamp radius from the centre, so with its own 0.42 the
        // highlight reaches 0.91 and stays within the glass.
        painter.drawEllipse(focus, r, r);
    }
}
