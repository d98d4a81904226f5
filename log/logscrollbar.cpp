#include "log/logscrollbar.h"

#include "log/logbarstyle.h"

#include <QStyleOptionSlider>

LogScrollBar::LogScrollBar(QWidget *parent)
    : QScrollBar(Qt::Vertical, parent)
{
    if (QStyle *flat = LogBarStyle::instance())
        setStyle(flat);
}

void LogScrollBar::sliderChange(SliderChange)
{
    // Decided once the change is complete: a new range comes before the value that follows it to
    // the end, and the bar in between (handle one step short of the end) would look different
    // from both.
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_checkQueued = false;
            if (look() != m_drawn)
                update();
        },
        Qt::QueuedConnection);
}

void LogScrollBar::paintEvent(QPaintEvent *event)
{
    m_drawn = look();
    QScrollBar::paintEvent(event);
}

LogScrollBar::Look LogScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        option.rect,
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        option.sliderPosition <= option.minimum,
        option.sliderPosition >= option.maximum,
        option.minimum == option.maximum,
        int(option.state),
        int(option.activeSubControls)};
}
