#pragma once
// A forecourt's strip at the left of a window, shown or hidden: the panel keeps its controls where
// they are, beside the strip, so everything else moves right by the strip's width and the window
// grows by as much, as it grew by the menu bar's height.

#include "widgets/controls.h"

#include <QSize>

class AddressStrip;
class QMenuBar;

// The strip's window is its parent; clientSize is the window's area below the menu bar without
// the strip. side is the screen's edge the window keeps to (placeOnScreen): it grows toward that
// edge where the screen has room, away from the other program's window. Nothing moves when the
// strip is already as asked.
void placeStrip(AddressStrip &strip, QMenuBar &menuBar, QSize clientSize, bool shown,
                ScreenSide side);
