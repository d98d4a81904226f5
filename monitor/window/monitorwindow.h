#pragma once
// The line monitor's window: one or two ports to listen on, the log of every frame heard, the
// statistics. It binds the controls to the monitor's core (LineMonitor), owns the ports and their
// silence timers, and opens and closes the ports; it never writes to them. No protocol rule lives
// here.

#include "control/scriptcommands.h"
#include "monitor/linemonitor.h"
#include "shell/benchwindow.h"
#include "shell/statisticswindow.h"

#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QMenuBar;
class QPushButton;

class CaptureControl;
class JournalControl;
class LogPane;
class PortWatch;
class ProtocolTimer;
class SerialPortAdapter;
class StatisticsWindow;

namespace monitor {

class TForm1 : public BenchWindow, public ScriptCommands
{
    Q_OBJECT
public:
    // port, port2: the ports named on the command line (--port, --port2). With the second port
    // empty, the first hears both directions; with both, the first hears the console's requests
    // and the second the dispenser's replies.
    explicit TForm1(const QString &port = QString(), const QString &port2 = QString(),
                    QWidget *parent = nullptr);
    ~TForm1() override;

    const LineMonitor &core() const { return *m_core; }
    bool connected() const { return Connected; }

    // ScriptCommands: "stats" (a line per address and the total, then "."), "stats reset",
    // "stats csv PATH", "journal …" and "capture …".
    std::optional<QStringList> scriptCommand(const QString &verb, const QString &rest) override;
    QList<VerbHelp> scriptVerbs() const override;
    bool portOpen() const override { return Connected; }
    bool portOpening() const override;
    JournalControl &journalControl() { return *m_journal; }
    // The capture of what is heard (--capture, "capture PATH"): a packet per frame.
    CaptureControl &captureControl() { return *m_capture; }

private:
    void createControls();
    void connectHandlers();

    void FormCreate();
    void FormClose() override; // the second port too
    void Button1Click(); // start or stop listening
    void portsOpened();
    void portClosed();
    void lineLost(int port, const QString &message);
    void showStatistics();
    StatisticsSource statisticsSource();
    void showMode();
    void makeCore(std::vector<wire::Timer *> timers);
    QString listenedPorts() const;

    bool Connected = false;
    SerialPortAdapter *ComPort1 = nullptr;
    SerialPortAdapter *ComPort2 = nullptr;
    ProtocolTimer *Timer1 = nullptr; // silence on the first port
    ProtocolTimer *Timer2 = nullptr; // silence on the second

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr; // how the ports hear the line
    QComboBox *ComComboBox1 = nullptr;
    QComboBox *ComComboBox2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    LogPane *Memo1 = nullptr;
    StatisticsWindow *m_statistics = nullptr;
    JournalControl *m_journal = nullptr;
    CaptureControl *m_capture = nullptr;
    PortWatch *m_portWatch2 = nullptr; // the second port's
    bool m_closing = false; // one port's close closes the other: not twice

    // Declared last: it refers to the timers and the log pane above.
    std::unique_ptr<LineMonitor> m_core;
};

} // namespace monitor
