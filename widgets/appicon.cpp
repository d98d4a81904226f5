#include "widgets/appicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

// Each glyph is drawn on a 64 x 64 grid and rendered at the sizes window managers ask for, so
// small sizes are drawn, not scaled down from a large bitmap.
QIcon renderIcon(const std::function<void(QPainter &)> &draw)
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 64.0, size / 64.0);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void drawPump(QPainter &p)
{
    const QColor body(214, 40, 40);
    const QColor outline(110, 16, 16);

    // Hose: from the side of the pump, down, and up to the nozzle hooked on the column.
    QPainterPath hose;
    hose.moveTo(40, 22);
    hose.lineTo(48, 22);
    hose.cubicTo(56, 22, 56, 30, 56, 34);
    hose.lineTo(56, 46);
    hose.cubicTo(56, 52, 50, 52, 50, 46);
    p.setPen(QPen(QColor(40, 40, 40), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(hose);
    // Nozzle.
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(70, 70, 70));
    p.drawRoundedRect(QRectF(52.5, 12, 7, 14), 2, 2);

    // Column.
    p.setPen(QPen(outline, 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(10, 6, 32, 48), 4, 4);
    // Display window, the colour of the segment displays' glass, with a red reading.
    p.setPen(QPen(outline, 1.5));
    p.setBrush(QColor(168, 214, 247));
    p.drawRoundedRect(QRectF(15, 11, 22, 14), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(226, 16, 16));
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(18 + i * 6, 16, 4, 4));
    // Panel stripe.
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawRect(QRectF(15, 31, 22, 3));
    // Base.
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(70, 70, 70));
    p.drawRoundedRect(QRectF(6, 54, 40, 6), 2, 2);
}

void drawConsole(QPainter &p)
{
    // Screen frame with a title bar.
    p.setPen(QPen(QColor(30, 50, 80), 2));
    p.setBrush(QColor(46, 84, 140));
    p.drawRoundedRect(QRectF(4, 8, 56, 46), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(16, 22, 30));
    p.drawRect(QRectF(8, 16, 48, 34));
    p.setBrush(QColor(236, 236, 236));
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(11 + i * 5, 12), 1.6, 1.6);

    // Prompt and cursor.
    p.setPen(QPen(QColor(80, 230, 100), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(15, 24), QPointF(24, 31), QPointF(15, 38)}));
    p.drawLine(QPointF(29, 40), QPointF(44, 40));

    // Stand.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(28, 54, 8, 4));
    p.drawRoundedRect(QRectF(18, 57, 28, 4), 2, 2);
}

} // namespace

QIcon dispenserIcon()
{
    return renderIcon(drawPump);
}

QIcon consoleIcon()
{
    return renderIcon(drawConsole);
}
