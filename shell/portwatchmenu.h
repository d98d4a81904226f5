#pragma once
// A window's port watch: over its port selector, with the switch for reopening (a check box in
// the menu bar's "Линия" menu, on by default) and lines in its log when a port has been opened
// again, or when another adapter took its name. The watch reports; this is where the window shows.

#include "serial/portwatch.h"

#include <functional>

class LogPane;
class QComboBox;
class QMenuBar;

// reopen: opens the port named in the selector as the open button does; returns whether the
// port is open afterwards.
PortWatch *addPortWatch(QComboBox *selector, QMenuBar *bar, LogPane *log,
                        std::function<bool()> reopen, QObject *parent);
// The same watch without the switch: for a window's further port, which the switch that
// addPortWatch put in the menu bar governs too (see followSwitch).
PortWatch *followPorts(QComboBox *selector, LogPane *log, std::function<bool()> reopen,
                       QObject *parent);
// Reopening by the menu bar's switch (the one addPortWatch made) for another watch as well.
void followSwitch(QMenuBar *bar, PortWatch *watch);
