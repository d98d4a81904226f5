#include "control/commandline.h"

#include "control/consoleoutput.h"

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
    reachStarter();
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

// Which programs take an option.
enum Takers : unsigned {
    kDispenser = 1u << unsigned(Program::Dispenser),
    kConsole = 1u << unsigned(Program::Console),
    kMonitor = 1u << unsigned(Program::Monitor),
    kEmulators = kDispenser | kConsole,
    kAll = kEmulators | kMonitor,
};

// Which systems' help a row is for: where the platforms name things differently (a serial port,
// the control socket), each has its own row.
enum Systems : unsigned {
    kUnix = 1u << 0,
    kWindows = 1u << 1,
    kEverywhere = kUnix | kWindows,
};

#ifdef Q_OS_WIN
constexpr unsigned kThisSystem = kWindows;
#else
constexpr unsigned kThisSystem = kUnix;
#endif

struct OptionRow
{
    unsigned takers;
    unsigned systems;
    const char *name;
    const char *valueName; // empty for a switch
    const char *help; // UTF-8
};

// Every option of the three programs, in the order --help lists them. The descriptions are in
// Russian, as the windows are and as Qt's own lines of the help are (its usage line, its help and
// version options); the option names stay as typed. An option whose help differs between the
// programs has a row for each.
constexpr OptionRow kOptions[] = {
    {kAll, kUnix, "port", "NAME",
     "Выбрать последовательный порт NAME, добавив его в список, если его там нет."},
    {kAll, kWindows, "port", "NAME",
     "Выбрать последовательный порт NAME (COM3, \\\\.\\COM12), добавив его в список, если его "
     "там нет."},
    {kAll, kEverywhere, "control", "",
     "Читать управляющие команды со стандартного ввода, отвечать на стандартный вывод."},
    {kAll, kUnix, "control-socket", "PATH",
     "Принимать управляющие команды через локальный сокет PATH, доступный только этому "
     "пользователю; один клиент за раз."},
    {kAll, kWindows, "control-socket", "NAME",
     "Принимать управляющие команды через именованный канал \\\\.\\pipe\\NAME, доступный "
     "только этому пользователю; один клиент за раз."},
    {kAll, kEverywhere, "headless", "", "Не показывать окно на экране (платформа offscreen)."},
    {kAll, kEverywhere, "log-file", "PATH",
     "Дописывать каждую строку журнала обмена в файл PATH по мере появления."},
    {kAll, kEverywhere, "capture", "FILE",
     "Записывать каждый кадр линии в файл FILE в формате PCAPNG (для анализатора протоколов); "
     "FILE может быть именованным каналом."},
    // The monitor times every frame of its own: the switch would do nothing there.
    {kEmulators, kEverywhere, "log-times", "",
     "Ставить перед каждым обменом в журнале время его первого байта (как \"Время обменов\" в "
     "меню \"Линия\")."},
    {kDispenser, kEverywhere, "addresses", "LIST",
     "Отвечать за несколько колонок на одной линии, по адресам из LIST (от 1 до 13, например "
     "1-4,7); на панели первая."},
    {kConsole, kEverywhere, "addresses", "LIST",
     "Опрашивать по очереди несколько колонок на одной линии, по адресам из LIST (от 1 до 13, "
     "например 1-4,7); на панели первая."},
    {kConsole, kEverywhere, "backoff", "MISSES,EVERY",
     "Колонку, не ответившую MISSES раз подряд, опрашивать раз в EVERY кругов, пока не ответит "
     "(каждое от 1 до 1000, по умолчанию 3,8)."},
    {kMonitor, kEverywhere, "port2", "NAME",
     "Второй порт NAME: первый слышит запросы пульта, второй — ответы колонки."},
};

// The parser of `program`'s command line: Qt's help and version options and the table's.
QList<QCommandLineOption> addOptions(QCommandLineParser &parser, Program program)
{
    parser.addHelpOption();
    parser.addVersionOption();
    QList<QCommandLineOption> added;
    for (const ProgramOption &option : programOptions(program)) {
        added << QCommandLineOption(option.name, option.help, option.valueName);
        parser.addOption(added.constLast());
    }
    return added;
}

// Qt's own options, which the application object takes out of the arguments before the program's
// parser sees them: those with a value, then the switches. Both spellings, "-x" and "--x", work.
constexpr const char *kQtValueOptions[] = {"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "qwindowicon",
                                           "qwindowtitle",
                                           "session",
                                           "display",
                                           "geometry",
                                           "name",
                                           "title",
                                           "style",
                                           "stylesheet",
                                           "qmljsdebugger",
                                           "visual",
                                           "im",
                                           "inputstyle",
                                           "fontengine"};
constexpr const char *kQtSwitches[] = {"reverse", "nograb",      "dograb",
                                       "sync",    "widgetcount", "testability"};

// Whether the program's parser would refuse the command line: an option it does not take, or one
// without its value. Qt's own options are left out first, as the application object does.
bool refused(int argc, char **argv, Program program)
{
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        const char *bare = argv[i];
        if (bare[0] == '-')
            bare += bare[1] == '-' ? 2 : 1;
        bool qtOwn = false;
        if (argv[i][0] == '-') {
            for (const char *option : kQtValueOptions) {
                if (std::strcmp(bare, option) == 0) {
                    qtOwn = true;
                    ++i; // its value
                }
            }
            for (const char *option : kQtSwitches)
                qtOwn = qtOwn || std::strcmp(bare, option) == 0;
        }
        if (!qtOwn && i < argc)
            arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    addOptions(parser, program);
    return !parser.parse(arguments);
}

// The text that ends the program (help, version, a refused command line), then the end.
[[noreturn]] void finish(FILE *stream, const QString &text, int status)
{
    std::fputs(qPrintable(text), stream);
    std::fflush(stream);
    std::exit(status);
}

// No display was named: the program goes on without a window system until its options are
// checked, and then ends at requireDisplay().
bool g_noDisplay = false;

} // namespace

QList<ProgramOption> programOptions(Program program)
{
    QList<ProgramOption> options;
    for (const OptionRow &row : kOptions) {
        if ((row.takers & (1u << unsigned(program))) && (row.systems & kThisSystem))
            options.append({QString::fromLatin1(row.name), QString::fromLatin1(row.valueName),
                            QString::fromUtf8(row.help)});
    }
    return options;
}

void prepareCommandLine(int argc, char **argv, Program program)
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
    // print, and a command line the parser refuses only says why, so they need no screen either
    // and work where there is none (a remote shell).
    static const char *const windowless[] = {"--headless", "--help",    "--help-all", "-h",
                                             "-?",         "--version", "-v"};
    g_platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i) {
        for (const char *option : windowless) {
            if (std::strcmp(argv[i], option) == 0) {
                // Help and version are printed for whoever started the program.
                if (std::strcmp(option, "--headless") != 0)
                    reachStarter();
                qputenv("QT_QPA_PLATFORM", "offscreen");
                return;
            }
        }
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            g_platformChosen = true;
    }
    if (refused(argc, argv, program)) {
        reachStarter();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    // Windows and macOS always have their screen; here the window system is a server that the
    // environment names, and without one Qt aborts with advice about reinstalling. The program
    // starts without one, checks its options' values, and says so then.
    if (!g_platformChosen && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        g_noDisplay = true;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
}

void commandLineRefused()
{
    reachStarter();
}

void requireDisplay()
{
    if (g_noDisplay) {
        printLine("no display: use --headless, or run under xvfb-run");
        std::exit(EXIT_FAILURE);
    }
}

CommandLineOptions parseCommandLine(const QCoreApplication &app, const QString &description,
                                    Program program)
{
    // The application exists: Qt's messages from its creation are printed now, and later ones
    // as they come.
    g_starting = false;
    for (const HeldMessage &m : std::exchange(g_held, {}))
        passOn(m.type, m);

    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QList<QCommandLineOption> added = addOptions(parser, program);

    // Prints help, version or the error and exits, as command-line programs do: where the program
    // was started from. Qt's own printing would open a message box on Windows whenever the
    // start-up information names no handles, a pipe's too; it is left only the help with Qt's
    // options, and a start without any console or handle, where the box is all there is.
    const bool parsed = parser.parse(app.arguments());
    const bool version = parsed && parser.isSet(QStringLiteral("version"));
    const bool helpAll = parsed && parser.isSet(QStringLiteral("help-all"));
    if (!parsed || version || helpAll || parser.isSet(QStringLiteral("help"))) {
        if (!reachStarter() || (helpAll && !version))
            parser.process(app); // ends the program
        if (!parsed)
            finish(stderr,
                   QCoreApplication::applicationName() + QStringLiteral(": ") + parser.errorText()
                       + u'\n',
                   EXIT_FAILURE);
        if (version)
            finish(stdout,
                   QCoreApplication::applicationName() + u' '
                       + QCoreApplication::applicationVersion() + u'\n',
                   EXIT_SUCCESS);
        finish(stdout, parser.helpText(), EXIT_SUCCESS);
    }

    CommandLineOptions options;
    for (const QCommandLineOption &option : added) {
        const QString name = option.names().constFirst();
        if (!parser.isSet(option))
            continue;
        const QString value = parser.value(option);
        if (name == QLatin1String("port"))
            options.port = value;
        else if (name == QLatin1String("control"))
            options.control = true;
        else if (name == QLatin1String("control-socket"))
            options.controlSocket = value;
        else if (name == QLatin1String("headless"))
            options.headless = true;
        else if (name == QLatin1String("log-file"))
            options.logFile = value;
        else if (name == QLatin1String("capture"))
            options.capture = value;
        else if (name == QLatin1String("log-times"))
            options.logTimes = true;
        else if (name == QLatin1String("addresses"))
            options.addresses = value;
        else
            options.more[name] = value;
    }
    return options;
}
