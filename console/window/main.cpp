// EmulBirven: the console emulator. One window that polls one dispenser over a serial line, or
// several in turn (--addresses).

#include "control/commandline.h"
#include "control/controlchannel.h"
#include "control/controlserver.h"
#include "widgets/dialogs.h"
#include "widgets/capturecontrol.h"
#include "widgets/journalcontrol.h"
#include "widgets/logtimescontrol.h"
#include "widgets/translations.h"
#include "console/window/consolewindow.h"
#include "link/addresslist.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <stdexcept>
#include <vector>

int main(int argc, char *argv[])
{
    prepareCommandLine(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("EmulBirven"));
    QApplication::setOrganizationName(QStringLiteral("FuelBench"));
    QApplication::setApplicationVersion(QStringLiteral(FUELBENCH_VERSION));
    installQtTranslation(app);
    const QCommandLineOption backOffOption(
        QStringLiteral("backoff"),
        QStringLiteral("Колонку, не ответившую MISSES раз подряд, опрашивать раз в EVERY кругов, "
                       "пока не ответит (по умолчанию 3,8)."),
        QStringLiteral("MISSES,EVERY"));
    const CommandLineOptions options = parseCommandLine(
        app,
        QStringLiteral(
            "Эмулятор пульта: опрашивает топливораздаточную колонку по последовательной линии."),
        true,
        QStringLiteral("Опрашивать по очереди несколько колонок на одной линии, по адресам из LIST "
                       "(от 1 до 13, например 1-4,7); на панели первая."),
        {backOffOption});
    std::vector<int> addresses;
    if (options.addresses) {
        try {
            addresses = wire::parseAddressList(options.addresses->toStdString());
        } catch (const std::invalid_argument &e) {
            std::fprintf(stderr, "EmulBirven: --addresses: %s\n", e.what());
            return 1;
        }
    }

    std::pair<int, int> backOff{3, 8};
    if (const auto it = options.more.find(QStringLiteral("backoff")); it != options.more.end()) {
        const QStringList numbers = it->second.split(u',');
        bool ok1 = false, ok2 = false;
        if (numbers.size() == 2)
            backOff = {numbers[0].toInt(&ok1), numbers[1].toInt(&ok2)};
        if (!ok1 || !ok2 || backOff.first < 1 || backOff.second < 1) {
            std::fprintf(stderr, "EmulBirven: --backoff: not two numbers from 1 on: \"%s\"\n",
                         qPrintable(it->second));
            return 1;
        }
    }

    console::TForm1 Form1(options.port);
    Form1.setAddresses(addresses);
    Form1.setBackOff(backOff.first, backOff.second);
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
