#pragma once
// The dispenser emulator's window: the front panel of one dispenser. It binds the controls to the
// request processor (DispenserCore), owns the serial port and the three timers, and opens and
// closes the port. No protocol rule lives here.

#include "dispensercore.h"
#include "dispenserpanel.h"
#include "scriptcommands.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QGroupBox;
class QPushButton;

class AdvLed;
class LogPane;
class RaisedLabel;
class SegmentDisplay;
class StatisticsWindow;
class PortWatch;
class QMenuBar;
class JournalControl;
class SerialPortAdapter;
class ProtocolTimer;

namespace dispenser {

class FaultWindow;

class TForm1 : public QWidget, public DispenserPanel, public ScriptCommands
{
    Q_OBJECT
public:
    // port: the port named on the command line; when given, it is added to the port list if
    // missing and selected.
    explicit TForm1(const QString &port = QString(), QWidget *parent = nullptr);
    ~TForm1() override;

    // The dispenser behind the panel, for inspection.
    const DispenserCore &core() const { return *m_core; }
    // True while the serial port is open.
    bool connected() const { return Connected; }

    // DispenserPanel
    int address() const override;
    int nozzle() const override;
    std::string parameterText(int index) const override;
    void setParameterText(int index, const std::string &text) override;
    void showTotals(const std::string &volume, const std::string &amount,
                    const std::string &price) override;
    void setStateLabels(bool authorisedVisible, bool stopVisible) override;
    void setLamp(wire::TLedKind kind, wire::TLedState state) override;
    void setNozzleButtonCaption(const std::string &caption) override;
    std::string decimalSeparator() const override;

    // ScriptCommands: "fault …", "stats …" and "journal …".
    std::optional<QStringList> scriptCommand(const QString &verb, const QString &rest) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void connectHandlers();

    // Event handlers, named after the control and the event.
    void FormCreate();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void ComPort1AfterOpen();
    void ComPort1AfterClose();
    // The port list follows the system; a lost port is opened again when it returns.
    void watchPorts(QMenuBar *bar);
    void ComPort1LineLost(const QString &message);
    // The digit filter of Edit1 and LabeledEdit1: gets one typed character and drops it (makes it
    // empty) unless it is a digit or backspace.
    void LabeledEdit1KeyPress(QString &key) const;

    void showStatistics();
    void showFaults();
    // The banner over the menu bar while a fault is set, and the fault window's list.
    void showFaultsActive();

public:
    // The journal (--log-file, "journal PATH").
    JournalControl &journalControl() { return *m_journal; }

private:
    QLineEdit *parameterField(int index) const;

    bool Connected = false;
    // The system's decimal separator, read once at start as the displays expect.
    std::string m_decimalSeparator;

    // Owned through the QObject tree, so that they live exactly as long as the window.
    SerialPortAdapter *ComPort1 = nullptr;
    ProtocolTimer *m_endOfFrameTimer = nullptr; // Timer1: 25 ms of silence end a request
    ProtocolTimer *m_authorisationTimer = nullptr; // Timer2: Max_Auth_Timer
    ProtocolTimer *m_startDelayTimer = nullptr; // Timer3: Max_Fill_Time
    ProtocolTimer *m_replyTimer = nullptr; // late and split replies of the fault plan
    StatisticsWindow *m_statistics = nullptr; // the tool windows, made when first shown
    FaultWindow *m_faults = nullptr;
    QLabel *m_faultBanner = nullptr;
    JournalControl *m_journal = nullptr;
    PortWatch *m_portWatch = nullptr; // the port list, and a lost port's return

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
    QLineEdit *LabeledEdit1 = nullptr;
    QLineEdit *LabeledEdit2 = nullptr;
    QLineEdit *LabeledEdit3 = nullptr;
    QLineEdit *LabeledEdit4 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    SegmentDisplay *LEDNumber1 = nullptr;
    SegmentDisplay *LEDNumber2 = nullptr;
    SegmentDisplay *LEDNumber3 = nullptr;
    AdvLed *AdvLed1 = nullptr;
    RaisedLabel *JLabel1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QFrame *Shape1 = nullptr; // frame around the displays
    QFrame *Shape2 = nullptr; // frame around the nozzle button
    LogPane *Memo1 = nullptr;

    // Declared last: it refers to the panel, the port, the log pane and the timers above.
    std::unique_ptr<DispenserCore> m_core;
};

} // namespace dispenser
