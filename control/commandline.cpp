#include "control/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

QByteArray g_program; // for messages before the application has its name
QtMessageHandler g_qtHandler = nullptr;
bool g_platformChosen = false;

// While the application object is being created, Qt's messages are held back: when the window
// system cannot be reached Qt ends the program with several lines of advice about plugins, and
// one line about the display says more. Otherwise they are printed as soon as it exists.
bool g_starting = false;
struct HeldMessage
{
    QtMsgType type;
    QByteArray category, file, function;
    int line;
    QString text;
};
std::vector<HeldMessage> g_held;

void printLine(const QByteArray &text)
{
    std::fputs(g_program.constData(), stderr);
    std::fputs(": ", stderr);
    std::fputs(text.constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void passOn(QtMsgType type, const HeldMessage &m)
{
    const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                     m.function.isNull() ? nullptr : m.function.constData(),
                                     m.category.isNull() ? nullptr : m.category.constData());
    g_qtHandler(type, context, m.text);
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Notices that give the user nothing to do: without XDG_RUNTIME_DIR Qt uses a private folder
    // of its own, and the programs keep nothing there; the offscreen platform (--headless)
    // cannot fit a window to its contents, which every box asks for.
    if (type == QtWarningMsg
        && (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))
            || text == QLatin1String("This plugin does not support propagateSizeHints()"))) {
        return;
    }
    if (!g_starting) {
        g_qtHandler(type, context, text);
        return;
    }
    if (type != QtFatalMsg) {
        g_held.push_back({type, QByteArray(context.category), QByteArray(context.file),
                          QByteArray(context.function), context.line, text});
        return;
    }
    // The application object could not be created: the window system is out of reach. A
    // platform the user chose keeps Qt's own words; either way the program ends as a failed
    // command does, not with an abort.
    if (g_platformChosen) {
        for (const HeldMessage &m : g_held)
            passOn(m.type, m);
        passOn(QtCriticalMsg,
               {type, QByteArray(context.category), QByteArray(context.file),
                QByteArray(context.function), context.line, text});
    } else {
        const QByteArray display = qgetenv("DISPLAY");
        printLine((display.isEmpty() ? QByteArray("cannot open the display")
                                     : "cannot open display " + display)
                  + ": use --headless, or run under xvfb-run");
    }
    std::_Exit(EXIT_FAILURE);
}

} // namespace

void prepareCommandLine(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    // A pipe whose reader has gone (the journal's, a saved log's, the answers' of the control
    // channel) must not end the program: the write fails instead, and says so.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    g_program = QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName().toLocal8Bit();
    g_qtHandler = qInstallMessageHandler(handleMessage);
    g_starting = true;

    // The platform plugin is chosen while the application object is being created, before the
    // parser can run; "-platform NAME" is Qt's own and is left to it. Help and version only
    // print, so they need no screen either and work where there is none (a remote shell).
    static const char *const windowless[] = {"--headless", "--help",    "--help-all", "-h",
                                             "-?",         "--version", "-v"};
    g_platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i) {
        for (const char *option : windowless) {
            if (std::strcmp(argv[i], option) == 0) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
                return;
            }
        }
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            g_platformChosen = true;
    }

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    // Windows and macOS always have their screen; here the window system is a server that the
    // environment names, and without one Qt aborts with advice about reinstalling.
    if (!g_platformChosen && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        printLine("no display: use --headless, or run under xvfb-run");
        std::exit(EXIT_FAILURE);
    }
#endif
}

CommandLineOptions parseCommandLine(const QCoreApplication &app, const QString &description,
                                    bool withAddresses, const QString &addressesHelp,
                                    const QList<QCommandLineOption> &more,
                                    LogTimesOption logTimesOption)
{
    // The application exists: Qt's messages from its creation are printed now, and later ones
    // as they come.
    g_starting = false;
    for (const HeldMessage &m : std::exchange(g_held, {}))
        passOn(m.type, m);

    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();

    // The options' descriptions are in Russian, as the windows are and as Qt's own lines of the
    // help are (its usage line, its help and version options); the option names stay as typed.
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral(
            "Выбрать последовательный порт NAME, добавив его в список, если его там нет."),
        QStringLiteral("NAME"));
    const QCommandLineOption control(
        QStringLiteral("control"),
        QStringLiteral("Читать управляющие команды со стандартного ввода, отвечать на стандартный "
                       "вывод."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Не показывать окно на экране (платформа offscreen)."));
    const QCommandLineOption logFile(
        QStringLiteral("log-file"),
        QStringLiteral("Дописывать каждую строку журнала обмена в файл PATH по мере появления."),
        QStringLiteral("PATH"));
    const QCommandLineOption controlSocket(
        QStringLiteral("control-socket"),
        QStringLiteral("Принимать управляющие команды через локальный сокет PATH, доступный "
                       "только этому пользователю; один клиент за раз."),
        QStringLiteral("PATH"));
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("Записывать каждый кадр линии в файл FILE в формате PCAPNG (для "
                       "анализатора протоколов); FILE может быть именованным каналом."),
        QStringLiteral("FILE"));
    const QCommandLineOption logTimes(
        QStringLiteral("log-times"),
        QStringLiteral("Ставить перед каждым обменом в журнале время его первого байта (как "
                       "\"Время обменов\" в меню \"Линия\")."));
    parser.addOption(port);
    parser.addOption(control);
    parser.addOption(controlSocket);
    parser.addOption(headless);
    parser.addOption(logFile);
    parser.addOption(capture);
    if (logTimesOption == LogTimesOption::Offered)
        parser.addOption(logTimes);
    const QCommandLineOption addresses(
        QStringLiteral("addresses"),
        addressesHelp.isEmpty()
            ? QStringLiteral("Отвечать за несколько колонок на одной линии, по адресам из LIST (от "
                             "1 до 13, например 1-4,7); на панели первая.")
            : addressesHelp,
        QStringLiteral("LIST"));
    if (withAddresses)
        parser.addOption(addresses);
    for (const QCommandLineOption &option : more)
        parser.addOption(option);

    // Prints help, version or the error and exits, as command-line programs do.
    parser.process(app);

    CommandLineOptions options;
    options.port = parser.value(port);
    options.control = parser.isSet(control);
    options.controlSocket = parser.value(controlSocket);
    options.headless = parser.isSet(headless);
    options.logFile = parser.value(logFile);
    options.capture = parser.value(capture);
    options.logTimes = logTimesOption == LogTimesOption::Offered && parser.isSet(logTimes);
    if (withAddresses && parser.isSet(addresses))
        options.addresses = parser.value(addresses);
    for (const QCommandLineOption &option : more) {
        if (parser.isSet(option))
            options.more[option.names().first()] = parser.value(option);
    }
    return options;
}
