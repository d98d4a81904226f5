#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

void prepareCommandLine(int argc, char **argv)
{
    // The platform plugin is chosen while the application object is being created, before the
    // parser can run; "-platform NAME" is Qt's own and is left to it. Help and version only
    // print, so they need no screen either and work where there is none (a remote shell).
    static const char *const windowless[] = {"--headless", "--help",    "--help-all", "-h",
                                             "-?",         "--version", "-v"};
    for (int i = 1; i < argc; ++i) {
        for (const char *option : windowless) {
            if (std::strcmp(argv[i], option) == 0) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
                return;
            }
        }
    }
}

CommandLineOptions parseCommandLine(const QCoreApplication &app, const QString &description)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();

    const QCommandLineOption port(QStringLiteral("port"),
                                  QCoreApplication::translate("CommandLine",
                                                              "Select serial port NAME, adding it "
                                                              "to the port list when missing."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption control(QStringLiteral("control"),
                                     QCoreApplication::translate("CommandLine",
                                                                 "Read control commands from "
                                                                 "standard input, answer on "
                                                                 "standard output."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QCoreApplication::translate("CommandLine",
                                                                  "Show no window on screen "
                                                                  "(offscreen platform)."));
    const QCommandLineOption logFile(QStringLiteral("log-file"),
                                     QCoreApplication::translate("CommandLine",
                                                                 "Append every line added to the "
                                                                 "log to PATH as it is added (a "
                                                                 "journal)."),
                                     QStringLiteral("PATH"));
    parser.addOption(port);
    parser.addOption(control);
    parser.addOption(headless);
    parser.addOption(logFile);

    // Prints help, version or the error and exits, as command-line programs do.
    parser.process(app);

    CommandLineOptions options;
    options.port = parser.value(port);
    options.control = parser.isSet(control);
    options.headless = parser.isSet(headless);
    options.logFile = parser.value(logFile);
    return options;
}
