// EmulMonitor: the line monitor. Listens to the line between a console and its dispensers, on one
// port (both directions) or two (one each), and logs, decodes and times every frame; it never
// sends a byte.

#include "control/commandline.h"
#include "control/startup.h"
#include "monitor/window/monitorwindow.h"
#include "widgets/controls.h"
#include "shell/translations.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepareCommandLine(argc, argv, Program::Monitor);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("EmulMonitor"));
    QApplication::setOrganizationName(QStringLiteral("FuelBench"));
    QApplication::setApplicationVersion(QStringLiteral(FUELBENCH_VERSION));
    installQtTranslation(app);
    const CommandLineOptions options = parseCommandLine(
        app,
        QStringLiteral("Монитор линии: слушает обмен пульта с колонками, ничего не передавая."),
        Program::Monitor);
    const auto second = options.more.find(QStringLiteral("port2"));
    requireDisplay();

    monitor::TForm1 Form1(options.port, second != options.more.end() ? second->second : QString());
    // Below the emulators' windows, which keep to the top corners of the screen.
    placeAtBottomOfPrimaryScreen(&Form1);
    if (!attachControl(Form1, options, "EmulMonitor"))
        return 1;
    Form1.show();
    openOutputs(Form1, options, Form1.journalControl(), Form1.captureControl());
    return app.exec();
}
