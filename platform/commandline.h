#pragma once
// The command line both programs share. Without arguments a program starts exactly as a user
// expects from a double click: window on screen, no port chosen.
//
//   --port NAME   add NAME to the port list when it is missing, and select it
//   --control     read control commands from standard input, answer on standard output
//   --headless    no window on screen (Qt's offscreen platform); "-platform offscreen" too
//   --help, --version

#include <QString>

class QCoreApplication;

struct CommandLineOptions
{
    QString port;
    bool control = false;
    bool headless = false;
};

// Must run before the QApplication is created: --headless selects the offscreen platform.
void prepareCommandLine(int argc, char **argv);

// Parses the arguments of the running application; handles --help and --version (and errors)
// by printing and exiting, as command-line programs do.
CommandLineOptions parseCommandLine(const QCoreApplication &app, const QString &description);
