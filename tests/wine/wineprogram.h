#pragma once
// The pieces of a cross-platform run: a private Wine prefix with COM ports mapped to devices, a
// socat cable, and one program (Linux, or Windows under Wine) driven through its control channel
// on standard input and output.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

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

    // While programs run: COMn appears, led to a Unix device, and is listed among the system's
    // ports (HARDWARE\DEVICEMAP\SERIALCOMM), as Windows does when an adapter is plugged in; or
    // goes from the list and from the device names, as when it is pulled out. Wine itself reads
    // its port map only when its server starts, and never changes the list.
    bool plugPort(const QString &com, const QString &device);
    bool unplugPort(const QString &com);

private:
    bool run(const QStringList &arguments, int timeoutMs = 120000);
    // A program in the running server, not waiting for the server to end.
    bool runLive(const QStringList &arguments, QString *output = nullptr);
    QTemporaryDir m_dir;
    bool m_ready = false;
    QString m_error;
};

// A null-modem cable of two linked pseudo-terminals.
class SocatCable
{
public:
    SocatCable();
    ~SocatCable();
    bool ready() const { return m_ready; }
    QString endA() const { return m_dir.path() + QStringLiteral("/a"); }
    QString endB() const { return m_dir.path() + QStringLiteral("/b"); }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    bool m_ready = false;
};

// One program, headless, with its control channel. A Windows program runs under wine64.
class DrivenProgram
{
public:
    DrivenProgram(const QString &name, const QString &program, const QStringList &arguments,
                  const QProcessEnvironment &environment);
    ~DrivenProgram();

    QString name() const { return m_name; }
    bool started() const { return m_started; }
    // One command, its answer line (a "log FROM" answer joined with '\n', without the "."). Box
    // lines that come meanwhile go to events().
    QString command(const QString &line,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitFor(const QString &line, const QString &expected,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    QString waitForEvent(std::chrono::milliseconds timeout);
    QStringList events() const { return m_events; }
    QStringList logLines();
    // Closes the program through its control channel; its exit code, or -1 when it did not end.
    int quit();
    // What the program wrote on standard error (Wine's and Qt's complaints), for a failure report.
    QByteArray errors();

private:
    bool readLine(QString *line, std::chrono::milliseconds timeout);
    QString m_name;
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_events;
    bool m_started = false;
};

QString wineProgram();
QString wineServer();
