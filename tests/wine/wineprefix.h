#pragma once
// What a cross-platform run needs of Wine: a private prefix with COM ports mapped to devices. The
// programs on both sides are driven by the shared ProgramDriver, the cables are its VirtualCable.

#include "tests/common/programdriver.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

// A Wine prefix of the test's own, made fresh, removed with the object.
class WinePrefix
{
public:
    WinePrefix();
    ~WinePrefix();
    bool ready() const { return m_ready; }
    QString error() const { return m_error; }
    // Maps COMn to a Unix device (a pseudo-terminal), for programs started afterwards.
    bool mapPort(const QString &com, const QString &device);
    // The environment for a program in this prefix.
    QProcessEnvironment environment() const;
    // The prefix's folder; drive C: is drive_c in it.
    QString path() const { return m_dir.path(); }
    // Runs a Windows program to its end, then waits for Wine's server to end: everything the
    // program started has ended then, and the registry is on disk. True when it ended with 0;
    // what it wrote goes to *output. `overrides` are set in the program's environment.
    bool run(const QStringList &arguments, QString *output = nullptr,
             const QProcessEnvironment &overrides = {}, int timeoutMs = 120000);

    // While programs run: COMn appears, led to a Unix device, and is listed among the system's
    // ports (HARDWARE\DEVICEMAP\SERIALCOMM), as Windows does when an adapter is plugged in; or
    // goes from the list and from the device names, as when it is pulled out. Wine itself reads
    // its port map only when its server starts, and never changes the list.
    bool plugPort(const QString &com, const QString &device);
    bool unplugPort(const QString &com);

private:
    // A program in the running server, not waiting for the server to end.
    bool runLive(const QStringList &arguments, QString *output = nullptr);
    QTemporaryDir m_dir;
    bool m_ready = false;
    QString m_error;
};

// Wine's loader and server, from the Debian package wine64.
QString wineProgram();
QString wineServer();

// The driver's waits for a program under Wine, which takes seconds to start and answers more
// slowly; the Linux programs running beside it are given the same.
DriverWaits wineWaits();
