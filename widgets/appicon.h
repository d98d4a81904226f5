#pragma once
// The two programs' window icons, drawn rather than shipped as image files.

#include <QIcon>

// A fuel pump: the dispenser emulator.
QIcon dispenserIcon();
// A console screen with a prompt: the console emulator.
QIcon consoleIcon();
