// EmulTorvel: one fuel dispenser on a serial line, answering a console's requests.

#include "control/commandline.h"
#include "control/controlchannel.h"
#include "control/controlserver.h"
#include "widgets/dialogs.h"
#include "widgets/capturecontrol.h"
#include "widgets/journalcontrol.h"
#include "widgets/logtimescontrol.h"
#include "widgets/translations.h"
#include "dispenser/window/dispenserwindow.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

int main(int argc, char *argv[])
{
    prepareCommandLine(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("EmulTorvel"));
    QApplication::setOrganizationName(QStringLiteral("FuelBench"));
    QApplication::setApplicationVersion(QStringLiteral(FUELBENCH_VERSION));
    installQtTranslation(app);
    const CommandLineOptions options = parseCommandLine(
        app,
        QStringLiteral(
            "Эмулятор топливораздаточной колонки: отвечает пульту по последовательной линии."),
        true);
    std::vector<int> addresses;
    if (options.addresses) {
        try {
            addresses = dispenser::parseAddressList(options.addresses->toStdString());
        } catch (const std::invalid_argument &e) {
            std::fprintf(stderr, "EmulTorvel: --addresses: %s\n", e.what());
            return 1;
        }
    }

    dispenser::TForm1 Form1(options.port);
    Form1.setAddresses(addresses);
    // The control channel drives the window by its controls' names, from standard input, from a
    // client of the control socket, or both.
    if (options.control)
        new ControlChannel(&Form1);
    if (!options.controlSocket.isEmpty()) {
        const QString failure = (new ControlServer(&Form1))->listen(options.controlSocket);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "EmulTorvel: --control-socket: %s\n", qPrintable(failure));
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
