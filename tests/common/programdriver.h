#pragma once
// Runs one of the real programs headless with its control channel, and a virtual null-modem
// cable (socat) to connect two of them.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

class ProgramDriver
{
public:
    // program: path of EmulTorvel or EmulBirven; port: the device to add and select.
    ProgramDriver(const QString &program, const QString &port);
    ~ProgramDriver();

    bool started() const { return m_started; }
    // Sends one command and returns its answer line (a multi-line "log FROM" answer is joined
    // with '\n', without the closing "."). Box lines that arrive meanwhile go to events().
    QString command(const QString &line,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Polls `get`-style commands until the answer equals `expected` or the time-out passes.
    bool waitFor(const QString &line, const QString &expected,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for an unsolicited line ("box: …", "error-report: …") and takes it from events().
    QString waitForEvent(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    QStringList &events() { return m_events; }
    // Lines of the log pane from index `from` on.
    QStringList logLines(int from = 0);
    // Closes the program through its control channel and waits for it to end.
    int quit();

private:
    bool readLine(QString *line, std::chrono::milliseconds timeout);
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_events;
    bool m_started = false;
};

class VirtualCable
{
public:
    VirtualCable();
    ~VirtualCable();
    bool ready() const { return m_ready; }
    QString endA() const { return m_dir.path() + QStringLiteral("/a"); }
    QString endB() const { return m_dir.path() + QStringLiteral("/b"); }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    bool m_ready = false;
};

// Build-tree paths of the two programs.
QString dispenserProgram();
QString consoleProgram();
