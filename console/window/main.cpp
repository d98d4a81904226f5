// EmulBirven: the console emulator. One window that polls one dispenser over a serial line, or
// several in turn (--addresses).

#include "control/commandline.h"
#include "control/startup.h"
#include "shell/logtimescontrol.h"
#include "shell/translations.h"
#include "console/window/consolewindow.h"
#include "link/addresslist.h"

#include <QApplication>

#include <cstdio>
#include <stdexcept>
#include <vector>

// Option values are checked before the window is built, so a bad one ends the program with status
// 1 and a line on stderr, with no window shown.
int main(int argc, char *argv[])
{
    // Has to come before QApplication, which picks its platform plugin and may print messages
    // while it is being created.
    prepareCommandLine(argc, argv, Program::Console);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("EmulBirven"));
    QApplication::setOrganizationName(QStringLiteral("FuelBench"));
    QApplication::setApplicationVersion(QStringLiteral(FUELBENCH_VERSION));
    installQtTranslation(app);
    const CommandLineOptions options = parseCommandLine(
        app,
        QStringLiteral(
            "Эмулятор пульта: опрашивает топливораздаточную колонку по последовательной линии."),
        Program::Console);
    // Stays empty without --addresses and is handed to the window like that.
    std::vector<int> addresses;
    if (options.addresses) {
        try {
            addresses = wire::parseAddressList(options.addresses->toStdString());
        } catch (const std::invalid_argument &e) {
            commandLineRefused();
            std::fprintf(stderr, "EmulBirven: --addresses: %s\n", e.what());
            return 1;
        }
    }

    // Used when --backoff is not given; the option's help names the same 3,8.
    std::pair<int, int> backOff{3, 8};
    if (const auto it = options.more.find(QStringLiteral("backoff")); it != options.more.end()) {
        // "5,16" gives 5 and 16. A text with one part or three leaves both flags false and is
        // refused below.
        const QStringList numbers = it->second.split(u',');
        bool ok1 = false, ok2 = false;
        if (numbers.size() == 2)
            backOff = {numbers[0].toInt(&ok1), numbers[1].toInt(&ok2)};
        if (!ok1 || !ok2 || backOff.first < 1 || backOff.second < 1
            || backOff.first > console::ConsoleForecourt::kMostMissesToBackOff
            || backOff.second > console::ConsoleForecourt::kMostBackOffEvery) {
            commandLineRefused();
            std::fprintf(stderr, "EmulBirven: --backoff: not two numbers from 1 to %d: \"%s\"\n",
                         console::ConsoleForecourt::kMostBackOffEvery, qPrintable(it->second));
            return 1;
        }
    }

    // Placed after the value checks, so a wrong option is reported even where there is no display,
    // and before the window is created.
    requireDisplay();

    console::TForm1 Form1(options.port);
    Form1.setAddresses(addresses);
    Form1.setBackOff(backOff.first, backOff.second);
    // On failure the program ends before the window is shown or the outputs are opened.
    if (!attachControl(Form1, options, "EmulBirven"))
        return 1;
    Form1.logTimesControl().setOn(options.logTimes);
    Form1.show();
    openOutputs(Form1, options, Form1.journalControl(), Form1.captureControl());
    return app.exec();
}
