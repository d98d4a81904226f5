// fuelbench-check: qualifies a dispenser (or a console) against the protocol, case by case, and
// reports what it saw. Thin: the cases and their verdicts are the case library's.

#include "check/casecapture.h"
#include "check/operators.h"
#include "check/qtline.h"
#include "check/report.h"
#include "check/runner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <memory>

namespace {

// Exit status for a command line that cannot be used. The other two are 0, when the listing was
// printed or every case passed, and 1, when a case failed or the report could not be written
// whole.
constexpr int kUsage = 2;

int usage(const QString &message)
{
    std::fprintf(stderr, "fuelbench-check: %s\n", qPrintable(message));
    return kUsage;
}

// Succeeds only when the whole text was accepted and flushed. QFile buffers, so a full disk may
// show up only in flush() and not in write(). Truncate keeps the tail of a longer earlier report
// from surviving behind the new one.
bool writeFile(const QString &path, const std::string &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the line or the control socket is used, because their waiting relies on
    // Qt's event handling.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fuelbench-check"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Qualifies a dispenser (the runner plays its console) or a console (the runner plays a "
        "dispenser) against the protocol, case by case."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("role"), QStringLiteral("dispenser or console"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("the line to the unit: a device, a path, "
                                                 "tcp://HOST:PORT or rfc2217://HOST:PORT"),
                                  QStringLiteral("P"));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("the dispenser's address, 1 to 13 (1)"),
                                     QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption nozzle(QStringLiteral("nozzle"),
                                    QStringLiteral("the dispenser's nozzle digit, 0 to 6 (1)"),
                                    QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption person(
        QStringLiteral("operator"),
        QStringLiteral("hand the steps a person does (the nozzle) to a program's control socket"),
        QStringLiteral("SOCKET"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("write report.txt, junit.xml and a pcapng per "
                                                   "case into DIR"),
                                    QStringLiteral("DIR"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("run only these cases or groups: 1.2,3"),
                                  QStringLiteral("LIST"));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("list the cases"));
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("run the cases N times (1)"),
                                    QStringLiteral("N"), QStringLiteral("1"));
    parser.addOptions({port, address, nozzle, person, report, only, list, repeat});
    // Does not return for --help or an unknown option: Qt prints its text and ends the process.
    // The code below therefore sees only options declared above.
    parser.process(app);

    const QStringList roles = parser.positionalArguments();
    // Exactly one positional argument is taken, spelled in lower case. The size test comes first
    // so that roles[0] is never read from an empty list.
    if (roles.size() != 1
        || (roles[0] != QLatin1String("dispenser") && roles[0] != QLatin1String("console")))
        return usage(QStringLiteral("give the role: dispenser or console (--help)"));
    const check::Role role =
        roles[0] == QLatin1String("dispenser") ? check::Role::Dispenser : check::Role::Console;

    bool ok = false;
    check::Settings settings;
    // The default "1" goes through the same conversion and range check as a typed value.
    settings.address = parser.value(address).toInt(&ok);
    if (!ok || settings.address < wire::kFirstAddress || settings.address > wire::kLastAddress)
        return usage(QStringLiteral("--address: 1 to 13"));
    // toInt() returns 0 for text that is no number, and 0 is a valid nozzle digit here. Only ok
    // tells "--nozzle abc" from "--nozzle 0".
    settings.nozzle = parser.value(nozzle).toInt(&ok);
    if (!ok || settings.nozzle < 0 || settings.nozzle > 6)
        return usage(QStringLiteral("--nozzle: 0 to 6"));
    const int repetitions = parser.value(repeat).toInt(&ok);
    if (!ok || repetitions < 1)
        return usage(QStringLiteral("--repeat: a number from 1"));

    const std::vector<check::Case> &all = check::casesFor(role);
    // Listing comes before the port is asked for, so it works with no unit attached. The role and
    // the numeric options have already been checked, so a bad one still ends with the usage
    // status.
    if (parser.isSet(list)) {
        for (const check::Case &c : all)
            if (check::selected(c.id, parser.value(only).toStdString()))
                std::printf("%s %s\n", c.id.c_str(), c.title.c_str());
        return 0;
    }
    if (!parser.isSet(port))
        return usage(QStringLiteral("--port is needed"));

    check::QtLine line;
    QString why;
    // A port that does not open is reported but does not end the run. QtLine then refuses every
    // write and lets each wait run out as on a silent line, so the cases still get verdicts and
    // the report is still written.
    if (!line.open(parser.value(port), &why))
        std::fprintf(stderr, "fuelbench-check: %s: %s\n", qPrintable(parser.value(port)),
                     qPrintable(why));
    // Declared before the runner, as the line is, so both outlive it: locals are destroyed in
    // reverse order, and the runner is handed the two objects themselves.
    std::unique_ptr<check::Operator> stepper;
    if (parser.isSet(person))
        stepper = std::make_unique<check::SocketOperator>(parser.value(person));
    else
        stepper = std::make_unique<check::TerminalOperator>();

    check::Runner runner(line, *stepper, settings, role);
    // An empty selection is treated as a usage error. Otherwise a mistyped --only would run
    // nothing, leave no failed verdict and end with status 0.
    const auto cases = runner.selection(parser.value(only).toStdString());
    if (cases.empty())
        return usage(QStringLiteral("--only: no case is numbered so"));

    check::RunInfo info;
    info.role = roles[0].toStdString();
    info.port = parser.value(port).toStdString();
    info.address = settings.address;
    info.nozzle = settings.nozzle;
    // Wall-clock time, used only as a label in the reports. The duration comes from the monotonic
    // clock below, which a clock adjustment during the run cannot disturb.
    info.started = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
    // The announced number counts repetitions: 12 selected cases with --repeat 3 give 36.
    std::printf("fuelbench-check %s on %s, address %d: %d cases\n", info.role.c_str(),
                info.port.c_str(), info.address, int(cases.size()) * repetitions);
    // Needed when the output goes to a pipe or file, where stdout is buffered and the heading
    // would otherwise stay unseen during the first case.
    std::fflush(stdout);

    // Taken after the port was opened and the cases selected, so connecting does not count towards
    // the elapsed time or the cases a minute.
    const std::int64_t start = line.now();
    const std::vector<check::Verdict> verdicts =
        runner.run(cases, repetitions, [](int index, int total, const check::Verdict &v) {
            // The callback prints a progress line for the verdict it is given and flushes it, so
            // somebody watching a long run can follow it.
            std::printf("%s\n", check::progressLine(index, total, v).c_str());
            std::fflush(stdout);
        });
    // Has to be filled in before summary(), textReport() and junitXml() are called, since all
    // three read it.
    info.elapsed = line.now() - start;
    std::printf("%s", check::summary(info, verdicts).c_str());

    int status = 0;
    // One failed verdict sets the status to 1, and later passes keep it there.
    for (const check::Verdict &v : verdicts)
        status = v.passed ? status : 1;
    if (parser.isSet(report)) {
        const QDir dir(parser.value(report));
        // mkpath() creates missing parent directories too and succeeds when the directory already
        // exists, so a report directory can be used again.
        if (!QDir().mkpath(dir.path())) {
            std::fprintf(stderr, "fuelbench-check: --report: %s cannot be made\n",
                         qPrintable(dir.path()));
            return 1;
        }
        // The && means junit.xml is tried only once report.txt has been written. The captures
        // below are tried either way.
        bool written =
            writeFile(dir.filePath(QStringLiteral("report.txt")), check::textReport(info, verdicts))
            && writeFile(dir.filePath(QStringLiteral("junit.xml")),
                         check::junitXml(info, verdicts));
        for (const check::Verdict &v : verdicts) {
            QString error;
            // captureName() also numbers repetitions after the first, so the captures of a
            // repeated case do not overwrite each other, and the names match those quoted in both
            // reports. A capture that fails is noted and the loop goes on to the next.
            if (!check::writeCaseCapture(dir.filePath(QString::fromStdString(captureName(v))),
                                         parser.value(port), role, v, &error)) {
                std::fprintf(stderr, "fuelbench-check: %s\n", qPrintable(error));
                written = false;
            }
        }
        // An incomplete report gives status 1 even when every case passed, so a script does not
        // take missing files for a good result.
        if (!written) {
            std::fprintf(stderr, "fuelbench-check: the report in %s is incomplete\n",
                         qPrintable(dir.path()));
            return 1;
        }
    }
    return status;
}
