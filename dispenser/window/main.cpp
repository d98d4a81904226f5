// EmulTorvel: one fuel dispenser on a serial line, answering a console's requests.

#include "control/commandline.h"
#include "control/startup.h"
#include "shell/logtimescontrol.h"
#include "shell/translations.h"
#include "dispenser/window/dispenserwindow.h"

#include <QApplication>

#include <cstdio>
#include <stdexcept>

// Settles the command line before any window exists, then builds the form, attaches the control
// channel and shows the form; a refused address list or a failed attachControl() ends the program
// with 1.
int main(int argc, char *argv[])
{
    prepareCommandLine(argc, argv, Program::Dispenser);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("EmulTorvel"));
    QApplication::setOrganizationName(QStringLiteral("FuelBench"));
    QApplication::setApplicationVersion(QStringLiteral(FUELBENCH_VERSION));
    installQtTranslation(app);
    const CommandLineOptions options = parseCommandLine(
        app,
        QStringLiteral(
            "Эмулятор топливораздаточной колонки: отвечает пульту по последовательной линии."),
        Program::Dispenser);
    // Stays empty without --addresses, and an empty list leaves a ForecourtPanel's dispensers as
    // they are.
    std::vector<int> addresses;
    if (options.addresses) {
        try {
            addresses = dispenser::parseAddressList(options.addresses->toStdString());
        } catch (const std::invalid_argument &e) {
            commandLineRefused();
            std::fprintf(stderr, "EmulTorvel: --addresses: %s\n", e.what());
            return 1;
        }
    }

    requireDisplay();

    // Made after the QApplication, which widgets need, and so destroyed before it.
    dispenser::TForm1 Form1(options.port);
    Form1.setAddresses(addresses);
    // Attached before show(), so a failure here ends the program before the form is shown.
    if (!attachControl(Form1, options, "EmulTorvel"))
        return 1;
    Form1.logTimesControl().setOn(options.logTimes);
    Form1.show();
    openOutputs(Form1, options, Form1.journalControl(), Form1.captureControl());
    return app.exec();
}
