#include "dispenser/window/dispenserwindow.h"

#include "widgets/advled.h"
#include "widgets/appicon.h"
#include "widgets/benchevents.h"
#include "widgets/dialogs.h"
#include "link/error.h"
#include "log/logpane.h"
#include "link/numbertext.h"
#include "widgets/controls.h"
#include "dispenser/window/faultcontrol.h"
#include "shell/capturecontrol.h"
#include "shell/journalcontrol.h"
#include "shell/logtimescontrol.h"
#include "widgets/keyfilter.h"
#include "shell/menubar.h"
#include "shell/portselector.h"
#include "shell/windowglue.h"
#include "widgets/raisedlabel.h"
#include "widgets/segmentdisplay.h"
#include "shell/statisticswindow.h"
#include "serial/serialportadapter.h"
#include "serial/portwatch.h"
#include "serial/protocoltimer.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QLocale>
#include <QPushButton>

#include <algorithm>

namespace dispenser {

namespace {

const char *const kCaption = "Эмулятор колонки Torvel";
const char *const kProgramName = "EmulTorvel";
const char *const kMissingParameters = "Не заданы параметры колонки.";
const char *const kOpenCaption = "Включить";
const char *const kCloseCaption = "Отключить";

// What the displays show before the port list has been read; replaced at start.
const char *const kDesignTotal = "9999,99";
const char *const kDesignPrice = "99,99";
const char *const kZeroPrice = "00,00";

} // namespace

TForm1::TForm1(const QString &port, QWidget *parent)
    : BenchWindow(parent)
{
    m_decimalSeparator = QLocale::system().decimalPoint().toStdString();

    createControls();

    ComPort1 = new SerialPortAdapter(this);
    ComPort1->setObjectName(QStringLiteral("ComPort1"));
    // Replaced by the port list's choice before every opening.
    ComPort1->setPortName(QStringLiteral("COM1"));
    m_endOfFrameTimer = new ProtocolTimer(this);
    m_endOfFrameTimer->setObjectName(QStringLiteral("Timer1"));

    // The cores reach the port through the capture, which records what passes while it runs.
    m_capture = new CaptureControl(this, *ComPort1);
    m_forecourt = std::make_unique<Forecourt>(m_capture->port(), *Memo1, *m_endOfFrameTimer);
    m_forecourt->setNotes(&m_capture->notes());
    ForecourtPanel::Window &panelSide = *this;
    m_forecourtPanel = std::make_unique<ForecourtPanel>(*this, panelSide, *m_forecourt);
    connectHandlers();

    QMenuBar *bar = m_menuBar = addMenuBar(
        this, {kClientWidth, kClientHeight},
        {Button2, Button3, Button4, [this] { showStatistics(); },
         [this] { m_faultControl->showWindow(); },
         [this] { Dialogs::runHandler(this, [this] { m_capture->chooseFromMenu(); }); }});
    m_faultControl =
        std::make_unique<FaultControl>(*this, bar, *m_forecourt, [this]() -> DispenserCore & {
            return m_forecourtPanel->shown();
        });
    m_journal = new JournalControl(this, Memo1, bar);
    m_capture->attach(bar);
    watchPorts(bar, *ComPort1, ComComboBox1, *Memo1, [this] { Button1Click(); });
    m_logTimes = new LogTimesControl(
        bar, [this](bool on) { m_forecourt->setLogTimes(on); }, this);
    m_faultControl->placeBanner(bar);
    placeOnPrimaryScreen(this, ScreenSide::Left);

    m_forecourtPanel->createStrip(bar, {kClientWidth, kClientHeight});
    DispenserOperator &operatorSide = *this;
    m_verbs = std::make_unique<DispenserVerbs>(*this, *this, operatorSide, m_decimalSeparator);

    Dialogs::runHandler(this, [this] { FormCreate(); });
    selectCommandLinePort(ComComboBox1, port);
    // A dispenser added later starts from the panel as it is now, before anyone has changed it.
    m_forecourt->setDesign(capturePanel());
    m_addressIndex = ComboBox1->currentIndex();
}

TForm1::~TForm1()
{
    // The window is going away without its close path (a test, a failed start): nothing may call
    // back into the panel any more, and the device is released quietly.
    ComPort1->OnAfterOpen = nullptr;
    ComPort1->OnAfterClose = nullptr;
    ComPort1->OnRxChar = nullptr;
    ComPort1->OnLineLost = nullptr;
    ComPort1->OnLineErrors = nullptr;
    m_endOfFrameTimer->OnTimer = nullptr;
    m_forecourtPanel->detach();
    try {
        if (ComPort1->isOpen())
            ComPort1->close();
    } catch (const std::exception &) {
        // Nobody is left to tell.
    }
}

void TForm1::createControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(dispenserIcon());
    setFixedSize(kClientWidth, kClientHeight);

    // Left half, top: the dispenser's address and the selected nozzle.
    Label7 = makeLabel(this, QStringLiteral("Label7"), QStringLiteral("Колонка:"),
                       QRect(12, 12, 66, 24));
    ComboBox1 =
        makeList(this, QStringLiteral("ComboBox1"),
                 numberItems(wire::kFirstAddress, wire::kLastAddress), QRect(80, 12, 64, 24));
    ComboBox1->setCurrentIndex(0);

    Label8 =
        makeLabel(this, QStringLiteral("Label8"), QStringLiteral("Пост:"), QRect(170, 12, 42, 24));
    ComboBox2 =
        makeList(this, QStringLiteral("ComboBox2"), numberItems(0, 6), QRect(214, 12, 64, 24));
    ComboBox2->setCurrentIndex(1);

    // The displays with the lamp, the logo and the two state labels: volume and amount on the
    // left, the logo with the lamp and the unit price on the right.
    Shape1 = makeFrame(this, QStringLiteral("Shape1"), QRect(8, 42, 396, 186));
    Label1 = makeLabel(Shape1, QStringLiteral("Label1"), QStringLiteral("Отпущено (литров):"),
                       QRect(12, 8, 222, 18));
    LEDNumber1 = new SegmentDisplay(6, 3, Shape1);
    LEDNumber1->setObjectName(QStringLiteral("LEDNumber1"));
    LEDNumber1->setCaption(QString::fromUtf8(kDesignTotal));
    LEDNumber1->setGeometry(QRect(QPoint(12, 26), LEDNumber1->sizeHint()));

    Label2 = makeLabel(Shape1, QStringLiteral("Label2"), QStringLiteral("К оплате (сум):"),
                       QRect(12, 96, 222, 18));
    LEDNumber2 = new SegmentDisplay(6, 3, Shape1);
    LEDNumber2->setObjectName(QStringLiteral("LEDNumber2"));
    LEDNumber2->setCaption(QString::fromUtf8(kDesignTotal));
    LEDNumber2->setGeometry(QRect(QPoint(12, 114), LEDNumber2->sizeHint()));

    const int right = LEDNumber1->geometry().right() + 12;
    JLabel1 = new RaisedLabel(QStringLiteral("Torvel"), Shape1);
    JLabel1->setObjectName(QStringLiteral("JLabel1"));
    QFont logo(QStringLiteral("DejaVu Serif"), 24, QFont::Bold);
    logo.setItalic(true);
    JLabel1->setFont(logo);
    JLabel1->setColors(QColor(20, 60, 200), QColor(Qt::white), QColor(90, 90, 110));
    JLabel1->setGeometry(QRect(right - 4, 4, 396 - right, 46));

    AdvLed1 = new AdvLed(Shape1);
    AdvLed1->setObjectName(QStringLiteral("AdvLed1"));
    AdvLed1->setKind(wire::lkGreenLight);
    AdvLed1->setState(wire::lsDisabled);
    AdvLed1->setGeometry(QRect(right, 58, 28, 28));

    // Never both at once: one is for Authorised, the other for Stop.
    Label9 = makeLabel(Shape1, QStringLiteral("Label9"), QStringLiteral("Включить"),
                       QRect(right + 36, 52, 396 - right - 44, 18));
    setBold(Label9);
    Label9->setStyleSheet(QStringLiteral("color: #008000;"));
    Label9->hide();
    Label10 = makeLabel(Shape1, QStringLiteral("Label10"), QStringLiteral("Отключить"),
                        QRect(right + 36, 70, 396 - right - 44, 18));
    setBold(Label10);
    Label10->setStyleSheet(QStringLiteral("color: #d00000;"));
    Label10->hide();

    Label3 = makeLabel(Shape1, QStringLiteral("Label3"), QStringLiteral("Цена 1 литра (сум):"),
                       QRect(right, 96, 396 - right - 8, 18));
    LEDNumber3 = new SegmentDisplay(4, 2, Shape1);
    LEDNumber3->setObjectName(QStringLiteral("LEDNumber3"));
    LEDNumber3->setCaption(QString::fromUtf8(kDesignPrice));
    LEDNumber3->setGeometry(QRect(QPoint(right, 114), LEDNumber3->sizeHint()));

    // The nozzle button in a frame of its own.
    Shape2 = makeFrame(this, QStringLiteral("Shape2"), QRect(8, 234, 396, 46));
    Button5 = makeButton(Shape2, QStringLiteral("Button5"), QString::fromUtf8(kNozzleUpCaption),
                         QRect(8, 7, 380, 32));
    setBold(Button5);
    Button5->setEnabled(false);

    // The four parameters, readable and writable over the line with W and Z.
    GroupBox1 = new QGroupBox(QStringLiteral("Параметры колонки"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 288, 396, 169);
    const char *const parameterDefaults[wire::kParameterCount] = {"3000", "9000", "500", "500"};
    QLineEdit **fields[wire::kParameterCount] = {&LabeledEdit1, &LabeledEdit2, &LabeledEdit3,
                                                 &LabeledEdit4};
    for (int i = 0; i < wire::kParameterCount; ++i) {
        const QString name = QStringLiteral("LabeledEdit%1").arg(i + 1);
        const int x = 14 + (i % 2) * 190;
        const int y = 24 + (i / 2) * 52;
        makeLabel(GroupBox1, name + QStringLiteral("Label"),
                  QString::fromLatin1(kParameterNames[i]), QRect(x, y, 176, 18));
        *fields[i] = makeEdit(GroupBox1, name, QString::fromLatin1(parameterDefaults[i]),
                              QRect(x, y + 18, 176, 26));
    }
    Label4 = makeLabel(GroupBox1, QStringLiteral("Label4"),
                       QStringLiteral("С начала эксплуатации отпущено  1234567,89 литра"),
                       QRect(14, 130, 370, 22));
    setBold(Label4, true);

    // Right half, top: the port, the increment and the open/close button.
    Label5 =
        makeLabel(this, QStringLiteral("Label5"), QStringLiteral("Порт:"), QRect(414, 12, 40, 24));
    ComComboBox1 = makeList(this, QStringLiteral("ComComboBox1"), {}, QRect(454, 12, 118, 24));
    allowTypedPort(ComComboBox1);

    Label6 = makeLabel(this, QStringLiteral("Label6"), QStringLiteral("Приращ. (sL):"),
                       QRect(582, 12, 92, 24));
    Edit1 = makeEdit(this, QStringLiteral("Edit1"), QStringLiteral("40"), QRect(674, 12, 40, 24));

    Button1 = makeButton(this, QStringLiteral("Button1"), QString::fromUtf8(kOpenCaption),
                         QRect(720, 10, 83, 28));

    // The exchange log with its save, clear and exit buttons.
    Memo1 = new LogPane(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(414, 46, 389, 370);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    Button2 = makeButton(this, QStringLiteral("Button2"), QStringLiteral("Созранить"),
                         QRect(414, 424, 121, 32));
    Button3 = makeButton(this, QStringLiteral("Button3"), QStringLiteral("Очистить"),
                         QRect(548, 424, 121, 32));
    Button4 = makeButton(this, QStringLiteral("Button4"), QStringLiteral("Выход"),
                         QRect(682, 424, 121, 32));

    // Only the fields a user fills in, the save button and the nozzle button take part in the
    // tab chain; everything else gets the focus only when clicked, or never.
    for (QWidget *w : std::initializer_list<QWidget *>{ComboBox1, ComboBox2, ComComboBox1, Button1,
                                                       Button3, Button4, Memo1})
        w->setFocusPolicy(Qt::ClickFocus);
    for (QWidget *w : std::initializer_list<QWidget *>{LEDNumber1, LEDNumber2, LEDNumber3, AdvLed1,
                                                       JLabel1, GroupBox1})
        w->setFocusPolicy(Qt::NoFocus);
    for (QWidget *w : std::initializer_list<QWidget *>{Button5, LabeledEdit1, LabeledEdit2,
                                                       LabeledEdit3, LabeledEdit4, Edit1, Button2})
        w->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(Button5, LabeledEdit1);
    setTabOrder(LabeledEdit1, LabeledEdit2);
    setTabOrder(LabeledEdit2, LabeledEdit3);
    setTabOrder(LabeledEdit3, LabeledEdit4);
    setTabOrder(LabeledEdit4, Edit1);
    setTabOrder(Edit1, Button2);

    auto *keys = new KeyFilter(this);
    for (QLineEdit *field : {Edit1, LabeledEdit1})
        keys->attach(field, [this](QLineEdit *, QString &key) { LabeledEdit1KeyPress(key); });
}

void TForm1::connectHandlers()
{
    // Every handler runs through the dialogs layer, which turns an exception leaving it into the
    // general error report.
    const auto bind = [this](QPushButton *button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            Dialogs::runHandler(this, [this, handler] { (this->*handler)(); });
        });
    };
    bind(Button1, &TForm1::Button1Click);
    bind(Button2, &TForm1::Button2Click);
    bind(Button3, &TForm1::Button3Click);
    bind(Button4, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, [this] {
        Dialogs::runHandler(this, [this] { m_forecourtPanel->shown().Button5Click(); });
        afterEvent();
    });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { ComboBox1Change(); });

    m_endOfFrameTimer->OnTimer = [this] {
        Dialogs::runHandler(this, [this] { m_forecourt->Timer1Timer(); });
        afterEvent();
    };

    // Opening and closing raise these inside open() and close(), that is inside Button1Click or
    // FormClose, whose handler edge reports what they throw; a network port's opening raises the
    // after-open one later, and openPort reports what it throws. The open button says the
    // opening is under way meanwhile.
    ComPort1->OnAfterOpen = [this] { ComPort1AfterOpen(); };
    ComPort1->OnAfterClose = [this] { ComPort1AfterClose(); };
    showOpening(*ComPort1, Button1, Memo1);
    ComPort1->OnRxChar = [this](int count) {
        Dialogs::runHandler(this, [this, count] { m_forecourt->ComPort1RxChar(count); });
    };
    ComPort1->OnLineLost = [this](const QString &message) { ComPort1LineLost(message); };
    // Errors the server of a network line saw on the serial line: an event for scripts and a
    // comment in the capture; the log shows the bytes, as a local port's garbled ones.
    ComPort1->OnLineErrors = [this](const QString &errors) {
        BenchEvents::post(QStringLiteral("line-error"), errors);
        m_capture->lineErrors(errors);
    };
}

void TForm1::showStatistics()
{
    if (!m_statistics)
        m_statistics = new StatisticsWindow(statisticsSource(), this);
    m_statistics->show();
    m_statistics->raise();
}

StatisticsSource TForm1::statisticsSource()
{
    return {[this] { return m_forecourt->statistics(); },
            [this] { m_forecourt->resetStatistics(); }, "received"};
}

std::optional<QStringList> TForm1::scriptCommand(const QString &verb, const QString &rest)
{
    if (verb == QStringLiteral("stats"))
        return runStatsScript(statisticsSource(), rest);
    if (verb == QStringLiteral("journal"))
        return m_journal->command(rest);
    if (verb == QStringLiteral("capture"))
        return m_capture->command(rest);
    if (verb == QStringLiteral("times"))
        return m_logTimes->command(rest);
    if (verb == QStringLiteral("fault"))
        return m_faultControl->command(rest);
    if (auto answer = m_verbs->command(verb, rest))
        return answer;
    return m_forecourtPanel->command(verb, rest);
}

QList<VerbHelp> TForm1::scriptVerbs() const
{
    return instrumentVerbs() + DispenserVerbs::verbs()
        + QList<VerbHelp>{
            {QStringLiteral("fault"),
             QStringLiteral("seed S|off|list|KIND [VALUE] [next N|every|chance P] [only LETTERS] "
                            "[address N]"),
             QStringLiteral("spoils the replies on purpose (address N: of that dispenser); seed of "
                            "the random choices; off takes every fault off; list the active ones, "
                            "then \".\"")},
            {QStringLiteral("dispensers"), QString(),
             QStringLiteral("a line per dispenser on the line, its address and state, then \".\"")},
            {QStringLiteral("select"), QStringLiteral("[N]"),
             QStringLiteral("shows dispenser N on the panel; alone, answers the address on show")},
            {QStringLiteral("add"), QStringLiteral("[N]"),
             QStringLiteral("a dispenser more at address N, or at the lowest free one; answers its "
                            "address")},
            {QStringLiteral("remove"), QStringLiteral("N"),
             QStringLiteral("removes dispenser N (only while the port is closed, only in Idle or "
                            "before the first opening; the last one stays)")},
        };
}

void TForm1::FormCreate()
{
    Connected = false;
    // The list is built here; the port watch follows the system's changes afterwards. Should the
    // system's list be unreadable, the displays keep their design texts.
    fillPortSelector(ComComboBox1);
    LEDNumber1->setCaption(QString::fromUtf8(kZeroTotal));
    LEDNumber2->setCaption(QString::fromUtf8(kZeroTotal));
    LEDNumber3->setCaption(QString::fromUtf8(kZeroPrice));
}

void TForm1::Button1Click()
{
    if (cancelOpening(*ComPort1))
        return;
    if (Connected) {
        m_portWatch->forget(); // closed on purpose: nothing to wait for
        ComPort1->close(); // the after-close handler does the rest
        return;
    }
    const QString port = portToOpen(ComComboBox1); // or the hinted last port
    if (port.isEmpty())
        return;
    // Only emptiness is checked here; the parameters are converted when a preset uses them. On a
    // forecourt every dispenser's are checked, and the first that misses one is shown.
    for (const auto &dispenser : m_forecourt->dispensers()) {
        const PanelState panel = m_forecourtPanel->panelOf(*dispenser);
        bool missing = panel.increment.empty();
        for (const std::string &text : panel.parameters)
            missing = missing || text.empty();
        if (missing) {
            showDispenser(panel.address);
            Dialogs::warning(this, QString::fromUtf8(kMissingParameters),
                             QString::fromLatin1(kProgramName));
            return;
        }
    }
    DispenserCore &shown = m_forecourtPanel->shown();
    shown.prepareOpening(Edit1->text().toStdString());
    for (const auto &dispenser : m_forecourt->dispensers()) {
        if (dispenser.get() == &shown)
            continue;
        const PanelState panel = m_forecourtPanel->panelOf(*dispenser);
        try {
            dispenser->prepareOpening(panel.increment);
        } catch (const wire::Error &) {
            showDispenser(panel.address); // the one whose increment is no number
            throw;
        }
    }
    // ComPort1AfterOpen, then the watch: within this for a device, later for a network port.
    openPort(*ComPort1, port, [this, port] { m_portWatch->opened(port); });
}

bool TForm1::portOpening() const
{
    return ComPort1->opening();
}

void TForm1::ComPort1AfterOpen()
{
    // Nothing received or pending before the opening may be taken for a request.
    ComPort1->clearQueues();
    Connected = true;
    Button1->setText(QString::fromUtf8(kCloseCaption));
    Button5->setEnabled(true);
    ComboBox1->setEnabled(false);
    ComboBox2->setEnabled(false);
    LEDNumber1->setCaption(QString::fromUtf8(kZeroTotal));
    LEDNumber2->setCaption(QString::fromUtf8(kZeroTotal));
    for (QLineEdit *field : {Edit1, LabeledEdit1, LabeledEdit2, LabeledEdit3, LabeledEdit4})
        field->setEnabled(false);
    // Every opening starts in Idle with the nozzle hung, for every dispenser on the line.
    m_capture->portOpened();
    m_forecourt->portOpened();
    m_forecourtPanel->portOpened();
    AdvLed1->setKind(wire::lkGreenLight);
    AdvLed1->setState(wire::lsOn);
    m_forecourtPanel->refreshStrip();
    BenchEvents::post(QStringLiteral("port-opened"), ComPort1->portName());
    postEvents();
}

void TForm1::ComPort1AfterClose()
{
    Connected = false;
    m_capture->portClosed();
    m_forecourt->portClosed();
    m_forecourtPanel->portClosed();
    Label9->hide();
    Label10->hide();
    Button1->setText(QString::fromUtf8(kOpenCaption));
    Button5->setText(QString::fromUtf8(kNozzleUpCaption));
    Button5->setEnabled(false);
    for (QWidget *w : std::initializer_list<QWidget *>{ComboBox1, ComboBox2, Edit1, LabeledEdit1,
                                                       LabeledEdit2, LabeledEdit3, LabeledEdit4})
        w->setEnabled(true);
    // The lamp keeps the colour of the last processed request.
    AdvLed1->setState(wire::lsOff);
    m_forecourtPanel->refreshStrip();
    BenchEvents::post(QStringLiteral("port-closed"), ComPort1->portName());
}

// Increment and Max_Fill_Time: digits and backspace only; everything else typed is dropped.
void TForm1::LabeledEdit1KeyPress(QString &key) const
{
    if (key != KeyFilter::kBackspace && !KeyFilter::isDigit(key))
        key.clear();
}

QLineEdit *TForm1::parameterField(int index) const
{
    switch (index) {
    case MaxFillTime: return LabeledEdit1;
    case MaxAuthTimer: return LabeledEdit2;
    case LineFaultTimeout: return LabeledEdit3;
    case MinFuelingVol: return LabeledEdit4;
    }
    throw wire::Error("List index out of bounds (" + std::to_string(index) + ")");
}

int TForm1::address() const
{
    return ComboBox1->currentIndex() + 1;
}

int TForm1::nozzle() const
{
    return ComboBox2->currentIndex();
}

std::string TForm1::parameterText(int index) const
{
    return parameterField(index)->text().toStdString();
}

void TForm1::setParameterText(int index, const std::string &text)
{
    parameterField(index)->setText(QString::fromStdString(text));
}

void TForm1::showTotals(const std::string &volume, const std::string &amount,
                        const std::string &price)
{
    LEDNumber1->setCaption(QString::fromStdString(volume));
    LEDNumber2->setCaption(QString::fromStdString(amount));
    LEDNumber3->setCaption(QString::fromStdString(price));
}

void TForm1::setStateLabels(bool authorisedVisible, bool stopVisible)
{
    Label9->setVisible(authorisedVisible);
    Label10->setVisible(stopVisible);
}

void TForm1::setLamp(wire::TLedKind kind, wire::TLedState state)
{
    AdvLed1->setKind(kind);
    AdvLed1->setState(state);
}

void TForm1::setNozzleButtonCaption(const std::string &caption)
{
    Button5->setText(QString::fromStdString(caption));
}

std::string TForm1::decimalSeparator() const
{
    return m_decimalSeparator;
}

void TForm1::setAddresses(const std::vector<int> &addresses)
{
    m_forecourtPanel->setAddresses(addresses);
}

bool TForm1::showDispenser(int address)
{
    return m_forecourtPanel->show(address);
}

int TForm1::addDispenser(int address)
{
    return m_forecourtPanel->add(address);
}

QString TForm1::removeDispenser(int address)
{
    const Refusal why = m_forecourtPanel->remove(address);
    return why == Refusal::None ? QString()
                                : QString::fromStdString(Forecourt::refusalText(why, address));
}

PanelState TForm1::capturePanel() const
{
    PanelState panel;
    panel.address = address();
    panel.nozzle = nozzle();
    for (int i = 0; i < wire::kParameterCount; ++i)
        panel.parameters[std::size_t(i)] = parameterText(i);
    panel.increment = Edit1->text().toStdString();
    panel.volume = LEDNumber1->caption().toStdString();
    panel.amount = LEDNumber2->caption().toStdString();
    panel.price = LEDNumber3->caption().toStdString();
    panel.authorisedLabel = !Label9->isHidden();
    panel.stopLabel = !Label10->isHidden();
    panel.lampKind = AdvLed1->kind();
    panel.lampState = AdvLed1->state();
    panel.nozzleCaption = Button5->text().toStdString();
    return panel;
}

void TForm1::showPanel(const PanelState &panel)
{
    {
        // The address of the dispenser shown, not a choice made by the user.
        const QSignalBlocker quiet(ComboBox1);
        ComboBox1->setCurrentIndex(panel.address - wire::kFirstAddress);
        m_addressIndex = ComboBox1->currentIndex();
    }
    ComboBox2->setCurrentIndex(panel.nozzle);
    for (int i = 0; i < wire::kParameterCount; ++i)
        setParameterText(i, panel.parameters[std::size_t(i)]);
    Edit1->setText(QString::fromStdString(panel.increment));
    showTotals(panel.volume, panel.amount, panel.price);
    setStateLabels(panel.authorisedLabel, panel.stopLabel);
    setLamp(panel.lampKind, panel.lampState);
    setNozzleButtonCaption(panel.nozzleCaption);
}

wire::TLedKind TForm1::lampKind() const
{
    return AdvLed1->kind();
}

wire::TLedState TForm1::lampState() const
{
    return AdvLed1->state();
}

void TForm1::shownChanged()
{
    m_faultControl->shownChanged();
}

void TForm1::dispensersChanged()
{
    m_faultControl->refresh();
    postEvents();
}

void TForm1::ComboBox1Change()
{
    const Refusal why = m_forecourt->refuseMoving(m_forecourtPanel->shown(), address());
    if (why == Refusal::None) {
        m_addressIndex = ComboBox1->currentIndex();
        m_forecourt->addressChanged();
        m_forecourtPanel->refreshStrip();
        return;
    }
    const int wanted = address();
    {
        const QSignalBlocker quiet(ComboBox1);
        ComboBox1->setCurrentIndex(m_addressIndex);
    }
    Dialogs::message(this, QString::fromStdString(Forecourt::refusalText(why, wanted)));
}

void TForm1::afterEvent()
{
    m_faultControl->refresh();
    m_forecourtPanel->refreshStrip();
    postEvents();
}

void TForm1::postEvents()
{
    for (const auto &d : m_forecourt->dispensers()) {
        const int at = d->panel().address();
        m_stateEvents.update(at, d->State);
        for (const std::string &what : d->faults.takeFired())
            BenchEvents::post(QStringLiteral("fault"),
                              QString::number(at) + u' ' + QString::fromStdString(what));
    }
}

} // namespace dispenser
