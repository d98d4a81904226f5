#pragma once
// The log pane's vertical scroll bar, drawn again only when it would look different.
//
// Every appended block changes the bar's range, and the bar's value when the view follows the
// end, and a plain QScrollBar repaints itself in full for each such change. Once the log holds a
// few hundred lines the handle is at its smallest and moves by a pixel only every so many blocks,
// so nearly all those repaints would draw the same picture again. A change that leaves the
// picture as it was last drawn (handle, arrows, state) is therefore not repainted. Updates for any
// other reason (hover, press, resize, style) are Qt's own and pass unchanged. Under Qt's own style
// the bar is drawn flat (see LogBarStyle).

#include <QRect>
#include <QScrollBar>

#include <optional>

class LogScrollBar : public QScrollBar
{
public:
    explicit LogScrollBar(QWidget *parent);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Everything the style draws from: the bar's own rectangle, where the handle is, whether the
    // arrows are at their ends (the style greys them out there), and the state flags.
    struct Look
    {
        QRect bar;
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        int state = 0;
        int activeSubControls = 0;
        bool operator==(const Look &) const = default;
    };

    Look look() const;

    std::optional<Look> m_drawn; // nothing drawn yet: the first change repaints
    bool m_checkQueued = false;
};
