#pragma once
// The command line both programs share. Without arguments a program starts exactly as a user
// expects from a double click: window on screen, no port chosen.
//
//   --port NAME   add NAME to the port list when it is missing, and select it
//   --control     read control commands from standard input, answer on standard output
//   --headless    no window on screen (Qt's offscreen platform); "-platform offscreen" too
//   --log-file PATH   journal every line added to the log to PATH
//   --help, --version

#include <QString>

class QCoreApplication;

struct CommandLineOptions
{
    QString port;
    bool control = false;
    bool headless = false;
    QString logFile; // the journal, when given
};

// Must run before the QApplication is created: --headless selects the offscreen platform.
void prepareCommandLine(int argc, char **argv);

// Parses the arguments of the running application; handles --help and --version (and errors)
// by printing and exiting, as command-line programs do.
CommandLineOptions parseCommandLine(const QCoreApplication &app, const QString &description);
