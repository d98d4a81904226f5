#pragma once
// The dispenser emulator's window: the front panel of one dispenser. It binds the controls to the
// request processor (DispenserCore), owns the serial port and the timers, and opens and closes the
// port. No protocol rule lives here.
//
// The line may carry a forecourt of several dispensers (Forecourt): the panel then shows one of
// them, and a strip beside it lists them all; the others keep their panels in a StoredPanel until
// they are shown (ForecourtPanel). With one dispenser the window is the panel of that one, and
// nothing else. The faults' banner, window and command are FaultControl's.

#include "control/scriptcommands.h"
#include "dispenser/dispensercore.h"
#include "dispenser/dispenserpanel.h"
#include "dispenser/forecourt.h"
#include "dispenser/storedpanel.h"
#include "dispenser/window/dispenserverbs.h"
#include "dispenser/window/forecourtpanel.h"
#include "shell/benchwindow.h"
#include "shell/stateevents.h"
#include "shell/statisticswindow.h"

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
class CaptureControl;
class LogTimesControl;
class SerialPortAdapter;
class ProtocolTimer;

namespace dispenser {

class FaultControl;

class TForm1 : public BenchWindow,
               public DispenserPanel,
               public ScriptCommands,
               private ForecourtPanel::Window,
               private DispenserOperator
{
    Q_OBJECT
public:
    // port: the port named on the command line; when given, it is added to the port list if
    // missing and selected.
    explicit TForm1(const QString &port = QString(), QWidget *parent = nullptr);
    ~TForm1() override;

    // The dispenser on show, for inspection.
    const DispenserCore &core() const { return m_forecourtPanel->shown(); }
    const Forecourt &forecourt() const { return *m_forecourt; }

    // The forecourt: dispensers at these addresses (1..13, at least one) in place of the one the
    // window starts with, the first of them on show. Only while the port is closed.
    void setAddresses(const std::vector<int> &addresses);
    // Shows the dispenser at that address on the panel; false when there is none.
    bool showDispenser(int address);
    // A dispenser more: at the address, or at the lowest free one for 0. Returns its address, or
    // 0 when the address is taken or all are.
    int addDispenser(int address = 0);
    // Why the dispenser at that address cannot be removed now, or an empty text once it is.
    QString removeDispenser(int address);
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

    // ScriptCommands: "fault …", "stats …", "journal …", and the forecourt's "dispensers",
    // "select N", "add [N]" and "remove N".
    std::optional<QStringList> scriptCommand(const QString &verb, const QString &rest) override;
    QList<VerbHelp> scriptVerbs() const override;
    bool portOpen() const override { return Connected; }
    bool portOpening() const override;

private:
    // The client area, below the menu bar and beside the forecourt's strip.
    static constexpr int kClientWidth = 811;
    static constexpr int kClientHeight = 465;

    void createControls();
    void connectHandlers();

    // Event handlers, named after the control and the event (the log's, the exit button's, the
    // lost line's and the closing's are the shell's: BenchWindow).
    void FormCreate();
    void Button1Click();
    void ComPort1AfterOpen();
    void ComPort1AfterClose();
    // The digit filter of Edit1 and LabeledEdit1: gets one typed character and drops it (makes it
    // empty) unless it is a digit or backspace.
    void LabeledEdit1KeyPress(QString &key) const;

    void showStatistics();
    StatisticsSource statisticsSource();

public:
    // The journal (--log-file, "journal PATH").
    JournalControl &journalControl() { return *m_journal; }
    // The capture of the line (--capture, "capture PATH").
    CaptureControl &captureControl() { return *m_capture; }
    // The times on the log's exchanges (--log-times, "times on").
    LogTimesControl &logTimesControl() { return *m_logTimes; }

private:
    QLineEdit *parameterField(int index) const;

    // DispenserOperator: the controls' effects for the domain verbs (dispenseroperator.cpp).
    void pressOpenButton() override;
    DispenserCore &dispenserOnShow() override;
    void pressNozzleButton() override;
    QString incrementText() const override;
    void setIncrementText(const QString &text) override;
    QString displayCaption(int display) const override;
    void setUnitPrice(std::int32_t hundredths) override;

    // ForecourtPanel::Window
    DispenserPanel &controls() override { return *this; }
    PanelState capturePanel() const override;
    void showPanel(const PanelState &state) override;
    wire::TLedKind lampKind() const override;
    wire::TLedState lampState() const override;
    void shownChanged() override;
    void dispensersChanged() override;

    // The address selector: the dispenser on show moves to the address chosen, unless another
    // has it.
    void ComboBox1Change();
    // After a dispenser's event: the strip, and the banner of the faults.
    void afterEvent();
    // The events of the dispensers since the last call: states that changed, faults that fired.
    void postEvents();

    bool Connected = false;
    // The system's decimal separator, read once at start as the displays expect.
    std::string m_decimalSeparator;

    // Owned through the QObject tree, so that they live exactly as long as the window.
    SerialPortAdapter *ComPort1 = nullptr;
    ProtocolTimer *m_endOfFrameTimer = nullptr; // Timer1: 25 ms of silence end a request
    StatisticsWindow *m_statistics = nullptr; // made when first shown
    JournalControl *m_journal = nullptr;
    CaptureControl *m_capture = nullptr; // the cores' port, recording while a capture runs
    LogTimesControl *m_logTimes = nullptr;
    QMenuBar *m_menuBar = nullptr;
    int m_addressIndex = 0; // the address selector's choice, to go back to when it is taken
    StateEvents m_stateEvents;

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

    // Declared last: they refer to the panel, the port, the log pane and the timers above.
    std::unique_ptr<Forecourt> m_forecourt;
    std::unique_ptr<ForecourtPanel> m_forecourtPanel; // the dispensers' panels, the one on show
    std::unique_ptr<FaultControl> m_faultControl;
    std::unique_ptr<DispenserVerbs> m_verbs; // "nozzle up", "display", … in the bench's words
};

} // namespace dispenser
