/*
 * Resolves each side's program path by name, reports the first prerequisite that is missing, and
 * prints log tails after a failure.
 */
#include "tests/wine/crossrun.h"

#include "tests/wine/wineprefix.h"

#include <QDebug>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

QString linuxProgram(const QString &name)
{
    // Any name other than EmulTorvel gets the console's path, even an unknown one.
    return name == QStringLiteral("EmulTorvel") ? dispenserProgram() : consoleProgram();
}

QString windowsProgram(const QString &name)
{
    return QStringLiteral(WINDOWS_DIST_DIR "/") + name + QStringLiteral(".exe");
}

QString missingForCrossRuns()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        return QStringLiteral("socat is needed for the cables");
    if (!QFileInfo(wineProgram()).isExecutable())
        return QStringLiteral("wine64 is needed (Debian package wine64)");
    for (const QString &name : {QStringLiteral("EmulTorvel"), QStringLiteral("EmulBirven")}) {
        if (!QFileInfo(linuxProgram(name)).isExecutable())
            return linuxProgram(name) + QStringLiteral(" is not built");
        // Existence is enough here, since Wine loads the .exe itself and needs no execute bit on
        // it.
        if (!QFileInfo::exists(windowsProgram(name)))
            return windowsProgram(name) + QStringLiteral(" is not in the unpacked zip");
    }
    return {};
}

void warnLogTails(std::initializer_list<ProgramDriver *> programs)
{
    for (ProgramDriver *program : programs) {
        // A row that fails before starting its console passes null for it.
        if (!program)
            continue;
        const QStringList lines = program->logLines();
        // With 30 lines the tail starts at index 6; with 10, qMax keeps the start at 0 instead of
        // -14.
        qWarning().noquote() << program->name() << "log tail:\n"
                             << lines.mid(qMax(0, lines.size() - 24)).join(u'\n');
    }
}
