/*
 * Paints one picture, a dark screen with a green pulse trace, afresh at several pixel sizes and
 * gathers the results in one QIcon.
 */
#include "widgets/monitoricon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <utility>

QIcon monitorIcon()
{
    // Drawn on a 64 x 64 grid at each size desktops ask for, so small sizes stay sharp.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined; clearing it keeps the area around the rounded
        // screen see-through.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Later coordinates and pen widths are in grid units: at size 16 the factor is 0.25, so
        // the 2-unit outline is half a pixel wide.
        p.scale(size / 64.0, size / 64.0);
        p.setPen(QPen(QColor(30, 30, 60), 2));
        p.setBrush(QColor(20, 40, 30));
        p.drawRoundedRect(QRectF(4, 10, 56, 44), 5, 5);
        QPainterPath trace;
        trace.moveTo(8, 40);
        // Low is y = 40 and high y = 22, giving pulses 10 and 6 units wide.
        for (const auto &[x, y] : {std::pair{16, 40},
                                   {16, 22},
                                   {26, 22},
                                   {26, 40},
                                   {34, 40},
                                   {34, 22},
                                   {40, 22},
                                   {40, 40},
                                   {56, 40}})
            trace.lineTo(x, y);
        p.setPen(QPen(QColor(90, 230, 120), 3));
        // drawPath would also fill an open path, so the screen's brush is dropped.
        p.setBrush(Qt::NoBrush);
        p.drawPath(trace);
        // The painter lets go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
