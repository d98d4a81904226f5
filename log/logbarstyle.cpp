#include "log/logbarstyle.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionSlider>

void LogBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                     QPainter *painter, const QWidget *widget) const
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
    auto part = [&](SubControl sc) { return proxy()->subControlRect(control, bar, sc, widget); };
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

QStyle *LogBarStyle::instance()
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
