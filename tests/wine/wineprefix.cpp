#include "tests/wine/wineprefix.h"

#include <QDebug>
#include <QFile>

QString wineProgram()
{
    return QStringLiteral("/usr/lib/wine/wine64");
}

QString wineServer()
{
    return QStringLiteral("/usr/lib/wine/wineserver");
}

DriverWaits wineWaits()
{
    using namespace std::chrono_literals;
    DriverWaits waits;
    waits.answer = 20s;
    waits.condition = 30s;
    waits.pressAttempt = 5s;
    waits.quit = 20s;
    return waits;
}

WinePrefix::WinePrefix()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the prefix");
        return;
    }
    if (!run({QStringLiteral("wineboot"), QStringLiteral("-i")})) {
        m_error = QStringLiteral("wineboot -i failed");
        return;
    }
    // The comma as decimal separator, as in the Linux programs' locale here, through the user's
    // regional settings as on Windows.
    if (!run({QStringLiteral("reg"), QStringLiteral("add"),
              QStringLiteral("HKCU\\Control Panel\\International"), QStringLiteral("/v"),
              QStringLiteral("sDecimal"), QStringLiteral("/d"), QStringLiteral(","),
              QStringLiteral("/f")})) {
        m_error = QStringLiteral("setting the decimal separator failed");
        return;
    }
    m_ready = true;
}

WinePrefix::~WinePrefix()
{
    QProcess kill;
    kill.setProcessEnvironment(environment());
    kill.start(wineServer(), {QStringLiteral("-k")});
    kill.waitForFinished(10000);
}

QProcessEnvironment WinePrefix::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), m_dir.path());
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono, no Gecko; and no menu entries in the Linux desktop for shortcuts made in here.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"),
               QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    // Only what the zip holds: no DLL from elsewhere on the search path.
    env.remove(QStringLiteral("WINEPATH"));
    return env;
}

bool WinePrefix::run(const QStringList &arguments, QString *output,
                     const QProcessEnvironment &overrides, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment env = environment();
    env.insert(overrides);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(wineProgram(), arguments);
    const bool finished = p.waitForFinished(timeoutMs);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (!output)
            qWarning().noquote() << "wine" << arguments.join(u' ') << "failed:" << p.readAll();
        return false;
    }
    // The registry is written to disk when the server ends; wait for that.
    QProcess wait;
    wait.setProcessEnvironment(environment());
    wait.start(wineServer(), {QStringLiteral("-w")});
    return wait.waitForFinished(timeoutMs);
}

bool WinePrefix::mapPort(const QString &com, const QString &device)
{
    // Wine reads its port map when its server starts: stop the running one, so that the next
    // program starts a server that sees the new mapping.
    if (!run({QStringLiteral("reg"), QStringLiteral("add"),
              QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"), com,
              QStringLiteral("/d"), device, QStringLiteral("/f")}))
        return false;
    QProcess kill;
    kill.setProcessEnvironment(environment());
    kill.start(wineServer(), {QStringLiteral("-k")});
    return kill.waitForFinished(10000);
}

bool WinePrefix::runLive(const QStringList &arguments, QString *output)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(wineProgram(), arguments);
    const bool ok =
        p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QString text = QString::fromLocal8Bit(p.readAll());
    if (!ok)
        qWarning().noquote() << "wine" << arguments.join(u' ') << "failed:" << text;
    if (output)
        *output = text;
    return ok;
}

namespace {
const QString kSerialComm = QStringLiteral("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM");

// Wine finds \\.\COMn by the link dosdevices/comn.
QString dosDevice(const QString &prefix, const QString &com)
{
    return prefix + QStringLiteral("/dosdevices/") + com.toLower();
}
} // namespace

bool WinePrefix::plugPort(const QString &com, const QString &device)
{
    QFile::remove(dosDevice(m_dir.path(), com));
    if (!QFile::link(device, dosDevice(m_dir.path(), com)))
        return false;
    return runLive({QStringLiteral("reg"), QStringLiteral("add"), kSerialComm, QStringLiteral("/v"),
                    QStringLiteral("\\Device\\FuelBench") + com, QStringLiteral("/d"), com,
                    QStringLiteral("/f")});
}

bool WinePrefix::unplugPort(const QString &com)
{
    // The value that lists it: Wine's own ("\Device\Serial8") or one plugPort() added.
    QString listing;
    if (!runLive({QStringLiteral("reg"), QStringLiteral("query"), kSerialComm}, &listing))
        return false;
    bool found = false;
    const QStringList lines = listing.split(u'\n');
    for (const QString &line : lines) {
        const QStringList fields = line.trimmed().split(QStringLiteral("    "), Qt::SkipEmptyParts);
        if (fields.size() != 3 || fields[2].trimmed() != com)
            continue;
        if (!runLive({QStringLiteral("reg"), QStringLiteral("delete"), kSerialComm,
                      QStringLiteral("/v"), fields[0].trimmed(), QStringLiteral("/f")}))
            return false;
        found = true;
    }
    return found && QFile::remove(dosDevice(m_dir.path(), com));
}
