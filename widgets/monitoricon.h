#pragma once
// The line monitor's window icon, drawn like the emulators' icons (appicon.h).

#include <QIcon>

// A trace of the line's bits on a screen: the line monitor.
QIcon monitorIcon();
