// EmulBirven: the console emulator. One window that polls one dispenser over a serial line.

#include "control/commandline.h"
#include "control/controlchannel.h"
#include "control/controlserver.h"
#include "widgets/dialogs.h"
#include "widgets/capturecontrol.h"
#include "widgets/journalcontrol.h"
#include "widgets/logtimescontrol.h"
#include "widgets/translations.h"
#include "console/window/consolewindow.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    prepareCommandLine(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("EmulBirven"));
    QApplication::setOrganizationName(QStringLiteral("FuelBench"));
    QApplication::setApplicationVersion(QStringLiteral(FUELBENCH_VERSION));
    installQtTranslation(app);
    const CommandLineOptions options = parseCommandLine(
        app,
        QStringLiteral(
            "Эмулятор пульта: опрашивает топливораздаточную колонку по последовательной линии."));

    console::TForm1 Form1(options.port);
    // The control channel drives the window by its controls' names, from standard input, from a
    // client of the control socket, or both.
    if (options.control)
        new ControlChannel(&Form1);
    if (!options.controlSocket.isEmpty()) {
        const QString failure = (new ControlServer(&Form1))->listen(options.controlSocket);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "EmulBirven: --control-socket: %s\n", qPrintable(failure));
            return 1;
        }
    }
    Form1.logTimesControl().setOn(options.logTimes);
    Form1.show();
    if (!options.logFile.isEmpty()) {
        const QString failure = Form1.journalControl().open(options.logFile);
        // Reported from inside the message loop, as every later failure is: "end", or the end
        // of a script's input, then ends the program, which a loop not yet started could not.
        if (!failure.isEmpty())
            QTimer::singleShot(0, &Form1,
                               [&Form1, failure] { Dialogs::reportFailure(&Form1, failure); });
    }
    if (!options.capture.isEmpty()) {
        const QString failure = Form1.captureControl().start(options.capture);
        if (!failure.isEmpty())
            QTimer::singleShot(0, &Form1,
                               [&Form1, failure] { Dialogs::reportFailure(&Form1, failure); });
    }
    return app.exec();
}
