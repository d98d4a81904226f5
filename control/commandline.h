#pragma once
// The command line both programs share. Without arguments a program starts exactly as a user
// expects from a double click: window on screen, no port chosen.
//
//   --port NAME   add NAME to the port list when it is missing, and select it
//   --control     read control commands from standard input, answer on standard output
//   --control-socket PATH   take control commands through a local socket (ControlServer)
//   --headless    no window on screen (Qt's offscreen platform); "-platform offscreen" too
//   --log-file PATH   journal every line added to the log to PATH
//   --capture FILE    a pcapng capture of the line to FILE (a file or a named pipe)
//   --log-times   a time on every exchange in the log (the switch "Время обменов"); the
//                 emulators only: the monitor times every frame it hears of its own
//   --addresses LIST  the addresses of a forecourt on one line, e.g. 1-4,7: the dispensers the
//                     dispenser answers for, or those the console polls in turn
//   --backoff MISSES,EVERY  (the console) when a silent dispenser backs off, and how rarely it is
//                     polled then
//   --port2 NAME  (the monitor) the second port, hearing the replies
//   --help, --version
// Which program takes which, and what its --help says of it, is the table in commandline.cpp.

#include <QList>
#include <QString>

#include <map>

#include <optional>

class QCoreApplication;

struct CommandLineOptions
{
    QString port;
    bool control = false;
    QString controlSocket; // the control socket's path, when given
    bool headless = false;
    QString logFile; // the journal, when given
    QString capture; // the capture, when given
    bool logTimes = false;
    std::optional<QString> addresses; // the forecourt, when given (an empty list too)
    std::map<QString, QString> more; // the program's own options that were given, by name
};

// The three programs, as the table of options tells them apart.
enum class Program { Dispenser, Console, Monitor };

// One option of a program's command line as its --help lists it: the name as typed, the name of
// its value (empty for a switch) and the line of help, in Russian like the windows. The manual
// pages list the same options with the same values.
struct ProgramOption
{
    QString name;
    QString valueName;
    QString help;
};

// The options `program` takes, in the order its --help lists them, without Qt's --help and
// --version. One table holds them all, so that what a program takes, what its --help says and
// what is checked against its manual page cannot drift apart.
QList<ProgramOption> programOptions(Program program);

// Must run before the QApplication is created: --headless selects the offscreen platform. The
// command line is read first: one that the program would refuse (an option it does not take, a
// value missing), like --help and --version, needs no window system, so the error is told and the
// program ends with status 1 even where there is none. Where a window system is needed and none
// can be reached (no display named, or the one named cannot be opened), the program says so in one
// line on standard error and exits with status 1: at once for a display that cannot be opened,
// and at requireDisplay() when none is named, so that the program's own checks of its options'
// values come first. From then on a write to a pipe without a reader fails instead of ending the
// program (SIGPIPE is ignored).
void prepareCommandLine(int argc, char **argv, Program program);

// Parses the arguments of the running application; handles --help and --version (and errors)
// by printing and exiting, as command-line programs do. Qt's messages from the creation of the
// application, held back by prepareCommandLine, are printed first. The program's own options
// (those without a field of their own in CommandLineOptions) are in `more`, by name.
CommandLineOptions parseCommandLine(const QCoreApplication &app, const QString &description,
                                    Program program);

// Before a program prints why its command line is refused (a value it cannot take): the text goes
// where the user started it from, on Windows too (consoleoutput.h).
void commandLineRefused();

// Once the options' values are checked, before the window is made: ends the program with the
// line about the missing display when none was named and the window needs one.
void requireDisplay();
