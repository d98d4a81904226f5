/*
 * Carries out what the parsed command line asks of a window. attachControl() gives it the control
 * channel and the control socket, and stops the start when the socket fails. openOutputs() lets
 * the program go on without a journal or capture that failed, and tells of it in a box.
 */
#include "control/startup.h"

#include "control/controlchannel.h"
#include "control/controlserver.h"
#include "shell/capturecontrol.h"
#include "widgets/dialogs.h"
#include "shell/journalcontrol.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>

bool attachControl(QWidget &window, const CommandLineOptions &options, const char *program)
{
    // The control channel drives the window by its controls' names, from standard input, from a
    // client of the control socket, or both.
    if (options.control)
        new ControlChannel(&window);
    if (!options.controlSocket.isEmpty()) {
        const QString failure = (new ControlServer(&window))->listen(options.controlSocket);
        if (!failure.isEmpty()) {
            commandLineRefused();
            std::fprintf(stderr, "%s: --control-socket: %s\n", program, qPrintable(failure));
            return false;
        }
    }
    return true;
}

void openOutputs(QWidget &window, const CommandLineOptions &options, JournalControl &journal,
                 CaptureControl &capture)
{
    // An empty text means success. The failure is copied into the callback, which runs after this
    // function has returned, and the window as context drops the call if it goes first.
    const auto report = [&window](const QString &failure) {
        if (!failure.isEmpty())
            QTimer::singleShot(0, &window,
                               [&window, failure] { Dialogs::reportFailure(&window, failure); });
    };
    if (!options.logFile.isEmpty())
        report(journal.open(options.logFile));
    if (!options.capture.isEmpty())
        report(capture.start(options.capture));
}
