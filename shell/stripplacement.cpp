#include "shell/stripplacement.h"

#include "widgets/addressstrip.h"

#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include <algorithm>

void placeStrip(AddressStrip &strip, QMenuBar &menuBar, QSize clientSize, bool shown,
                ScreenSide side)
{
    QWidget &window = *strip.parentWidget();
    if (shown == strip.isVisibleTo(&window))
        return;
    const int stripWidth = strip.stripWidth();
    const int dx = shown ? stripWidth : -stripWidth;
    for (QWidget *child : window.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child != &menuBar && child != &strip && !child->isWindow())
            child->move(child->x() + dx, child->y());
    }
    const int top = menuBar.height();
    const int width = clientSize.width() + (shown ? stripWidth : 0);
    menuBar.setGeometry(0, 0, width, top);
    strip.setGeometry(4, top + 8, stripWidth - 6, clientSize.height() - 14);
    strip.setVisible(shown);
    window.setFixedSize(width, clientSize.height() + top);
    if (const QScreen *screen = window.screen()) {
        const QRect room = screen->availableGeometry();
        // Growing to the left is moving left by as much; to the right, staying put.
        const int wanted = side == ScreenSide::Left ? window.x() - dx : window.x();
        const int x = std::clamp(wanted, room.left(), qMax(room.left(), room.right() - width));
        int y = window.y();
        // The console's window keeps to the right edge, the dispenser's to the left: with both
        // strips shown the two are wider together than a 1920 pixel screen, and the one at the
        // right would cover the other's port and exit buttons. It goes down to the bottom right
        // corner instead (the line monitor's window is at the bottom left), and back up when its
        // strip goes.
        static const char *const kBelow = "belowTheOther";
        if (side == ScreenSide::Right) {
            const int frame = window.frameGeometry().height() - window.height();
            if (shown && x < room.left() + kDispenserWidest) {
                y = qMax(room.top(), room.bottom() + 1 - (window.height() + frame));
                window.setProperty(kBelow, true);
            } else if (!shown && window.property(kBelow).toBool()) {
                y = room.top();
                window.setProperty(kBelow, false);
            }
        }
        window.move(x, y);
    }
}
