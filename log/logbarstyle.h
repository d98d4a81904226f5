#pragma once
// Draws the log pane's (vertical) scroll bar in opaque one-colour rectangles.
//
// The raster painter hands every gradient fill, every translucent line and every image of more
// than about a hundred scan lines to the GUI thread pool and waits for it. The usual scroll bar
// is made of such fills and lines from top to bottom, so each repaint (one per block appended
// while the handle still changes) woke a handful of threads, which took about a third of the time
// of a program that is otherwise asleep; opaque rectangles are filled on this thread.
// The parts keep the style's places (so hit testing and painting agree) and its colours, only
// without the shading; the arrows are the style's own, which are small.

#include <QProxyStyle>

class LogBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override;

    // One for all panes, over the style the application runs with when that is the style whose
    // look this one keeps (Qt's own on this platform); none under another style, whose bars are
    // left as it draws them. It lives as long as the application.
    static QStyle *instance();
};
