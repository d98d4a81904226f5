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
//   --help, --version

#include <QCommandLineOption>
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

// Must run before the QApplication is created: --headless selects the offscreen platform. Where
// a window system is needed and none can be reached (no display named, or the one named cannot
// be opened), the program says so in one line on standard error and exits with status 1. From
// then on a write to a pipe without a reader fails instead of ending the program (SIGPIPE is
// ignored).
void prepareCommandLine(int argc, char **argv);

// Whether a program takes --log-times. The line monitor does not: every frame in its log has its
// time already, and the option would be one that does nothing.
enum class LogTimesOption { Offered, NotOffered };

// Parses the arguments of the running application; handles --help and --version (and errors)
// by printing and exiting, as command-line programs do. Qt's messages from the creation of the
// application, held back by prepareCommandLine, are printed first.
// withAddresses: the program takes --addresses, explained by addressesHelp (the dispenser's
// explanation when empty); more: options of the program's own, each taking a value; logTimes:
// whether --log-times is one of its options (when not, it is refused as any unknown option is).
CommandLineOptions parseCommandLine(const QCoreApplication &app, const QString &description,
                                    bool withAddresses = false,
                                    const QString &addressesHelp = QString(),
                                    const QList<QCommandLineOption> &more = {},
                                    LogTimesOption logTimes = LogTimesOption::Offered);
