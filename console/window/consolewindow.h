#pragma once
// The console emulator's window: the operator panel of the console. It binds the controls to the
// poll cycle (ConsoleCore), owns the serial port and the poll timer, opens and closes the port and
// turns the operator's buttons into the next request. No protocol rule lives here.

#include "console/consolecore.h"
#include "console/consoleforecourt.h"
#include "console/consolepanel.h"
#include "console/window/consoleverbs.h"
#include "control/scriptcommands.h"
#include "shell/benchwindow.h"
#include "shell/stateevents.h"
#include "shell/statisticswindow.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class AdvLed;
class LogPane;
class RadioGroup;
class RaisedLabel;
class SegmentDisplay;
class StatisticsWindow;
class PortWatch;
class QMenuBar;
class JournalControl;
class CaptureControl;
class LogTimesControl;
class SerialPortAdapter;
class ProtocolTimer;

namespace console {

class ConsoleFaults;
class ForecourtPart;

class TForm1 : public BenchWindow,
               public ConsolePanel,
               public ScriptCommands,
               private ConsoleOperator
{
    Q_OBJECT
public:
    // port: the port named on the command line; when given, it is added to the port list if
    // missing and selected.
    explicit TForm1(const QString &port = QString(), QWidget *parent = nullptr);
    ~TForm1() override;

    // The poll cycle behind the panel, for inspection.
    const ConsoleCore &core() const { return *m_core; }
    // The dispensers polled in turn, when more than the panel's one.
    const ConsoleForecourt &forecourt() const { return *m_forecourt; }
    // Polls the dispensers at these addresses (1..13) in turn, the first on the panel; an empty
    // list leaves the panel's one dispenser.
    void setAddresses(const std::vector<int> &addresses);
    // When a silent dispenser backs off, and how rarely it is polled then (the menu follows).
    void setBackOff(int missesToBackOff, int backOffEvery);
    // True while the serial port is open.
    bool connected() const { return Connected; }

    // ConsolePanel
    int address() const override;
    int nozzle() const override;
    std::string priceText() const override;
    void setPriceText(const std::string &text) override;
    std::string doseText() const override;
    int parameterIndex() const override;
    void setParameterIndex(int index) override;
    std::string parameterValueText() const override;
    void setParameterValueText(const std::string &text) override;
    void showVolume(const std::string &text) override;
    void showAmount(const std::string &text) override;
    void setCommandButtons(const CommandButtons &buttons) override;
    void setCallingVisible(bool visible) override;
    void setLamp(wire::TLedKind kind, wire::TLedState state) override;
    void showMessage(const std::string &text) override;
    void commandLost(int address, std::int32_t command, const std::string &button) override;
    std::string decimalSeparator() const override;

    // ScriptCommands: "stats", "stats reset", "stats csv PATH", "journal …" and "times …".
    std::optional<QStringList> scriptCommand(const QString &verb, const QString &rest) override;
    QList<VerbHelp> scriptVerbs() const override;
    bool portOpen() const override { return Connected; }
    bool portOpening() const override;
    std::optional<LaterAnswer> takeLaterAnswer() override { return m_verbs->takeLaterAnswer(); }
    // The journal (--log-file, "journal PATH").
    JournalControl &journalControl() { return *m_journal; }
    // The capture of the line (--capture, "capture PATH").
    CaptureControl &captureControl() { return *m_capture; }
    // The times on the log's exchanges (--log-times, "times on").
    LogTimesControl &logTimesControl() { return *m_logTimes; }

private:
    // ConsoleOperator: the buttons' effects for the domain verbs (consoleoperator.cpp).
    void pressOpenButton() override;
    CommandButtons commandButtons() const override;
    std::int32_t reportedState() const override;
    std::string pressStart() override;
    void pressStop() override;
    void pressPauseResume() override;
    void pressTotals() override;
    void pressRead() override;
    std::string pressWrite() override;
    void setDoseText(const std::string &text) override;
    bool presetByVolume() const override;
    void setPresetByVolume(bool byVolume) override;
    QString displayCaption(int display) const override;
    int pollPeriodMs() const override;

    void createControls();
    void setTabChain();
    void connectHandlers();

    // Event handlers, named after the control and the event (the log's, the exit button's, the
    // lost line's and the closing's are the shell's: BenchWindow).
    void FormCreate();
    void Button1Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void ComPort1AfterOpen();
    void ComPort1AfterClose();
    // The core's reason for refusing an operator command, in a plain message box.
    void showRefusal(const std::string &reason);
    void showStatistics();
    StatisticsSource statisticsSource();
    // The mark in the menu bar's corner: the ticks since the last reply taken that got none or a
    // frame thrown away, after every tick; hidden while replies come and while the port is closed.
    void showSilence();
    // The dispenser's state as last reported, to the events when it has changed.
    void postState();
    // The note of a lost command goes with the operator's next command, and with an opening.
    void forgetLostCommand();

    // Key filters: each gets one typed character and may replace it; an empty key drops it.
    void Edit1KeyPress(QLineEdit *sender, QString &key) const;
    void Edit2KeyPress(QLineEdit *sender, QString &key) const;
    void Edit3KeyPress(QLineEdit *sender, QString &key) const;
    void decimalKeyFilter(QLineEdit *sender, QString &key) const;

    bool Connected = false;
    // The system's decimal separator, read once at start as the displays and the presets expect.
    std::string m_decimalSeparator;

    // Owned through the QObject tree, so that they live exactly as long as the window.
    SerialPortAdapter *ComPort1 = nullptr;
    ProtocolTimer *Timer1 = nullptr; // the poll tick

    QFrame *Shape1 = nullptr; // frame around the selectors, displays and lamp
    QFrame *Shape2 = nullptr; // frame around the preset inputs and fuelling commands
    QFrame *Shape3 = nullptr; // frame around the parameters
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label10 = nullptr;
    QComboBox *ComComboBox1 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QPushButton *Button8 = nullptr;
    QPushButton *Button9 = nullptr;
    QPushButton *Button10 = nullptr;
    RadioGroup *RadioGroup1 = nullptr;
    RadioGroup *RadioGroup2 = nullptr;
    SegmentDisplay *LEDNumber1 = nullptr;
    SegmentDisplay *LEDNumber2 = nullptr;
    AdvLed *AdvLed1 = nullptr;
    RaisedLabel *JLabel1 = nullptr;
    LogPane *Memo1 = nullptr;
    StatisticsWindow *m_statistics = nullptr; // made when first shown
    JournalControl *m_journal = nullptr;
    CaptureControl *m_capture = nullptr; // the core's port, recording while a capture runs
    LogTimesControl *m_logTimes = nullptr;
    QLabel *m_silence = nullptr; // the mark in the menu bar's corner
    QLabel *m_lostNote = nullptr; // beside it: the operator's command that was never sent

    // Declared last: they refer to the panel, the port, the log pane and the timer above, and
    // the core to the forecourt, which stands between it and the panel.
    std::unique_ptr<ConsoleForecourt> m_forecourt;
    std::unique_ptr<ConsoleCore> m_core;
    StateEvents m_stateEvents;
    std::unique_ptr<ForecourtPart> m_forecourtPart;
    std::unique_ptr<ConsoleVerbs> m_verbs; // "preset volume 10", "totals", … in the bench's words
    std::unique_ptr<ConsoleFaults> m_faults; // the requests spoilt on purpose, and raw frames
};

} // namespace console
