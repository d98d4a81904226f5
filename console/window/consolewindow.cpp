#include "console/window/consolewindow.h"

#include "console/window/consolefaults.h"
#include "console/window/forecourtpart.h"
#include "widgets/advled.h"
#include "widgets/appicon.h"
#include "widgets/benchevents.h"
#include "widgets/dialogs.h"
#include "link/error.h"
#include "log/logpane.h"
#include "link/numbertext.h"
#include "widgets/controls.h"
#include "shell/capturecontrol.h"
#include "shell/journalcontrol.h"
#include "shell/logtimescontrol.h"
#include "widgets/keyfilter.h"
#include "shell/menubar.h"
#include "shell/portselector.h"
#include "shell/windowglue.h"
#include "widgets/radiogroup.h"
#include "widgets/raisedlabel.h"
#include "widgets/segmentdisplay.h"
#include "shell/statisticswindow.h"
#include "serial/serialportadapter.h"
#include "serial/portwatch.h"
#include "serial/protocoltimer.h"

#include <algorithm>

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>

namespace console {

namespace {

constexpr int kClientWidth = 807;
constexpr int kClientHeight = 486;

const QString kDisplayStart = QStringLiteral("0000,00");

} // namespace

TForm1::TForm1(const QString &port, QWidget *parent)
    : BenchWindow(parent)
    , m_decimalSeparator(QLocale::system().decimalPoint().toStdString())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Эмулятор пульта Birven"));
    setWindowIcon(consoleIcon());
    setFixedSize(kClientWidth, kClientHeight);

    ComPort1 = new SerialPortAdapter(this);
    ComPort1->setObjectName(QStringLiteral("ComPort1"));
    Timer1 = new ProtocolTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    createControls();
    setTabChain();
    // The core reaches the port through the capture, which records what passes while it runs.
    m_capture = new CaptureControl(this, *ComPort1);
    m_forecourt = std::make_unique<ConsoleForecourt>(*this, *Memo1, kDisplayStart.toStdString());
    m_core = std::make_unique<ConsoleCore>(*m_forecourt, m_capture->port(), *Memo1, *Timer1);
    m_core->setNotes(&m_capture->notes());
    m_forecourt->attach(*m_core);
    connectHandlers();
    QMenuBar *bar = addMenuBar(
        this, {kClientWidth, kClientHeight},
        {Button2, Button3, Button4, [this] { showStatistics(); },
         [this] { m_faults->showWindow(); },
         [this] { Dialogs::runHandler(this, [this] { m_capture->chooseFromMenu(); }); }});
    m_forecourtPart = std::make_unique<ForecourtPart>(*this, *m_forecourt, *m_core, ComboBox1,
                                                      QSize(kClientWidth, kClientHeight), bar,
                                                      *Memo1, [this] { return Connected; });
    m_faults = std::make_unique<ConsoleFaults>(*this, bar, *m_core, [this] { return Connected; });
    m_journal = new JournalControl(this, Memo1, bar);
    ConsoleOperator &operatorSide = *this;
    m_verbs = std::make_unique<ConsoleVerbs>(*this, *this, *this, operatorSide);
    m_capture->attach(bar);
    m_silence = addCornerMark(bar, QStringLiteral("LineSilence"));
    // The lost command's note shows with the silence's mark (it follows a missing reply): the two
    // share the corner, each as wide as its text.
    m_lostNote = new QLabel(bar);
    m_lostNote->setObjectName(QStringLiteral("CommandLost"));
    m_lostNote->setStyleSheet(m_silence->styleSheet());
    m_lostNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_lostNote->hide();
    addToMenuBarCorner(bar, m_lostNote);
    m_silence->setMinimumWidth(0);
    m_silence->setMaximumWidth(QWIDGETSIZE_MAX);
    watchPorts(bar, *ComPort1, ComComboBox1, *Memo1, [this] { Button1Click(); });
    m_logTimes = new LogTimesControl(
        bar, [this](bool on) { m_core->setLogTimes(on); }, this);
    m_faults->placeBanner(bar);
    placeOnPrimaryScreen(this, ScreenSide::Right);

    // An error here goes to the general error report and the window opens anyway, with whatever
    // the creation handler had done by then.
    Dialogs::runHandler(this, [this] { FormCreate(); });
    selectCommandLinePort(ComComboBox1, port);
}

TForm1::~TForm1()
{
    // The core goes before the port and the timer (they are children of the window): nothing may
    // call into it any more, and the port is closed without the after-close handler.
    ComPort1->OnAfterOpen = nullptr;
    ComPort1->OnAfterClose = nullptr;
    ComPort1->OnRxChar = nullptr;
    ComPort1->OnLineLost = nullptr;
    ComPort1->OnLineErrors = nullptr;
    Timer1->OnTimer = nullptr;
    Timer1->setEnabled(false);
    ComPort1->close();
}

void TForm1::setAddresses(const std::vector<int> &addresses)
{
    m_forecourt->setAddresses(addresses);
    m_forecourtPart->refresh();
    if (m_forecourt->active())
        ComboBox1->setEnabled(true);
}

void TForm1::setBackOff(int missesToBackOff, int backOffEvery)
{
    m_forecourt->setBackOff(missesToBackOff, backOffEvery);
    m_forecourtPart->showBackOff();
}

void TForm1::createControls()
{
    // Left half: the dispenser's selectors and displays, the preset, the parameters.
    Shape1 = makeFrame(this, QStringLiteral("Shape1"), {8, 8, 392, 170});
    Label7 =
        makeLabel(Shape1, QStringLiteral("Label7"), QStringLiteral("Колонка:"), {14, 12, 64, 24});
    ComboBox1 = makeList(Shape1, QStringLiteral("ComboBox1"),
                         numberItems(wire::kFirstAddress, wire::kLastAddress), {80, 12, 64, 24});
    ComboBox1->setCurrentIndex(0);
    Label8 =
        makeLabel(Shape1, QStringLiteral("Label8"), QStringLiteral("Пост:"), {160, 12, 40, 24});
    ComboBox2 = makeList(Shape1, QStringLiteral("ComboBox2"), numberItems(0, 6), {202, 12, 56, 24});
    ComboBox2->setCurrentIndex(1);
    AdvLed1 = new AdvLed(Shape1);
    AdvLed1->setObjectName(QStringLiteral("AdvLed1"));
    AdvLed1->setGeometry(282, 10, 28, 28);
    Label10 =
        makeLabel(Shape1, QStringLiteral("Label10"), QStringLiteral("Запрос"), {318, 12, 66, 24});
    {
        QFont f = Label10->font();
        f.setBold(true);
        f.setPointSize(f.pointSize() + 1);
        Label10->setFont(f);
        QPalette p = Label10->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        Label10->setPalette(p);
    }
    Label10->hide();

    Label1 = makeLabel(Shape1, QStringLiteral("Label1"), QStringLiteral("Отпущено (литров):"),
                       {14, 62, 150, 24});
    LEDNumber1 = new SegmentDisplay(6, 3, Shape1);
    LEDNumber1->setObjectName(QStringLiteral("LEDNumber1"));
    LEDNumber1->setGeometry(170, 46, 210, 54);
    LEDNumber1->setCaption(QStringLiteral("9999,99"));
    Label2 = makeLabel(Shape1, QStringLiteral("Label2"), QStringLiteral("К оплате (сум):"),
                       {14, 124, 150, 24});
    LEDNumber2 = new SegmentDisplay(6, 3, Shape1);
    LEDNumber2->setObjectName(QStringLiteral("LEDNumber2"));
    LEDNumber2->setGeometry(170, 108, 210, 54);
    LEDNumber2->setCaption(QStringLiteral("9999,99"));

    Shape2 = makeFrame(this, QStringLiteral("Shape2"), {8, 184, 392, 142});
    Label3 = makeLabel(Shape2, QStringLiteral("Label3"), QStringLiteral("Цена 1 литра (сум):"),
                       {14, 14, 140, 24});
    Edit1 = makeEdit(Shape2, QStringLiteral("Edit1"), QStringLiteral("99.99"), {158, 14, 90, 24});
    Label4 = makeLabel(Shape2, QStringLiteral("Label4"), QStringLiteral("Доза (литр/сум):"),
                       {14, 46, 140, 24});
    Edit2 = makeEdit(Shape2, QStringLiteral("Edit2"), QStringLiteral("9"), {158, 46, 90, 24});
    RadioGroup1 = new RadioGroup(QStringLiteral("Отпуск по"),
                                 {QStringLiteral("литрам"), QStringLiteral("сумам")}, 1, Shape2);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    // As tall as its items need in the system's font, so that neither is cut.
    RadioGroup1->setGeometry(262, 6, 118, std::max(70, RadioGroup1->sizeHint().height()));
    RadioGroup1->setItemIndex(0);
    Button5 =
        makeButton(Shape2, QStringLiteral("Button5"), QStringLiteral("Пуск"), {12, 94, 86, 34});
    setBold(Button5);
    Button6 =
        makeButton(Shape2, QStringLiteral("Button6"), QStringLiteral("Стоп"), {104, 94, 86, 34});
    setBold(Button6);
    Button7 =
        makeButton(Shape2, QStringLiteral("Button7"), QStringLiteral("Пауза"), {196, 94, 86, 34});
    setBold(Button7);
    Button8 =
        makeButton(Shape2, QStringLiteral("Button8"), QStringLiteral("Total"), {288, 94, 92, 34});
    setBold(Button8);

    Shape3 = makeFrame(this, QStringLiteral("Shape3"), {8, 332, 392, 146});
    RadioGroup2 =
        new RadioGroup(QStringLiteral("Параметры:"),
                       {QStringLiteral("Max_Fill_Time"), QStringLiteral("Max_Auth_Timer"),
                        QStringLiteral("Line_Fault_Timeout"), QStringLiteral("Min_Fueling_Vol")},
                       2, Shape3);
    RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
    RadioGroup2->setGeometry(8, 4, 376, std::max(72, RadioGroup2->sizeHint().height()));
    RadioGroup2->setItemIndex(0);
    Label9 =
        makeLabel(Shape3, QStringLiteral("Label9"), QStringLiteral("Пармметр:"), {14, 98, 76, 24});
    Edit4 = makeEdit(Shape3, QStringLiteral("Edit4"), QString(), {92, 98, 70, 24});
    JLabel1 = new RaisedLabel(QStringLiteral("Birven"), Shape3);
    JLabel1->setObjectName(QStringLiteral("JLabel1"));
    JLabel1->setColors(QColor(0, 0, 200), Qt::white, Qt::darkGray);
    {
        QFont f(QStringLiteral("DejaVu Serif"));
        f.setPixelSize(26);
        f.setBold(true);
        f.setItalic(true);
        JLabel1->setFont(f);
    }
    JLabel1->setGeometry(170, 88, 100, 44);
    Button9 = makeButton(Shape3, QStringLiteral("Button9"), QStringLiteral("Прочитать"),
                         {276, 82, 106, 24});
    setBold(Button9);
    Button10 = makeButton(Shape3, QStringLiteral("Button10"), QStringLiteral("Записать"),
                          {276, 112, 106, 24});
    setBold(Button10);

    // Right half: the port, the log and the log's buttons.
    Label5 = makeLabel(this, QStringLiteral("Label5"), QStringLiteral("Выбор порта:"),
                       {410, 12, 90, 24});
    ComComboBox1 = makeList(this, QStringLiteral("ComComboBox1"), {}, {500, 12, 140, 24});
    allowTypedPort(ComComboBox1);
    Label6 =
        makeLabel(this, QStringLiteral("Label6"), QStringLiteral("T (ms):"), {410, 44, 90, 24});
    Edit3 = makeEdit(this, QStringLiteral("Edit3"), QStringLiteral("300"), {500, 44, 70, 24});
    Button1 =
        makeButton(this, QStringLiteral("Button1"), QStringLiteral("Включить"), {660, 12, 139, 56});

    Memo1 = new LogPane(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(410, 76, 389, 362);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
        f.setPointSize(9);
        Memo1->setFont(f);
    }

    Button2 = makeButton(this, QStringLiteral("Button2"), QStringLiteral("Созранить"),
                         {410, 446, 124, 32});
    Button3 = makeButton(this, QStringLiteral("Button3"), QStringLiteral("Очистить"),
                         {542, 446, 124, 32});
    Button4 =
        makeButton(this, QStringLiteral("Button4"), QStringLiteral("Выход"), {675, 446, 124, 32});

    for (QPushButton *b : {Button5, Button6, Button7, Button8, Button9, Button10})
        b->setEnabled(false);
}

// Only the fuelling commands, the save button, the two radio groups and the parameter value are
// reached with Tab; the other controls take the focus only when clicked.
void TForm1::setTabChain()
{
    for (QWidget *w :
         std::initializer_list<QWidget *>{ComComboBox1, Edit3, Button1, ComboBox1, ComboBox2, Edit1,
                                          Edit2, Button9, Button10, Memo1, Button3, Button4})
        w->setFocusPolicy(Qt::ClickFocus);

    const auto radios = [](RadioGroup *group) {
        QList<QWidget *> out;
        for (QRadioButton *r : group->findChildren<QRadioButton *>())
            out << r;
        return out;
    };
    QList<QWidget *> chain = radios(RadioGroup1);
    chain << Button5 << Button6 << Button7 << Button8;
    chain += radios(RadioGroup2);
    chain << Edit4 << Button2;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain.at(i - 1), chain.at(i));
}

void TForm1::connectHandlers()
{
    const auto handle = [this](void (TForm1::*handler)()) {
        return
            [this, handler] { Dialogs::runHandler(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(Button1, &QPushButton::clicked, this, handle(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, handle(&TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, handle(&TForm1::Button3Click));
    connect(Button4, &QPushButton::clicked, this, handle(&TForm1::Button4Click));
    connect(Button5, &QPushButton::clicked, this, handle(&TForm1::Button5Click));
    connect(Button6, &QPushButton::clicked, this, handle(&TForm1::Button6Click));
    connect(Button7, &QPushButton::clicked, this, handle(&TForm1::Button7Click));
    connect(Button8, &QPushButton::clicked, this, handle(&TForm1::Button8Click));
    connect(Button9, &QPushButton::clicked, this, handle(&TForm1::Button9Click));
    connect(Button10, &QPushButton::clicked, this, handle(&TForm1::Button10Click));

    // open() and close() raise these before they return, so an exception in them leaves through
    // Button1Click (or FormClose) into that handler's report; a network port's opening raises the
    // after-open one later, and openPort reports what it throws. The open button says the
    // opening is under way meanwhile.
    ComPort1->OnAfterOpen = [this] { ComPort1AfterOpen(); };
    ComPort1->OnAfterClose = [this] { ComPort1AfterClose(); };
    showOpening(*ComPort1, Button1, Memo1);
    ComPort1->OnRxChar = [this](int count) {
        Dialogs::runHandler(this, [this, count] { m_core->ComPort1RxChar(count); });
        postState();
    };
    ComPort1->OnLineLost = [this](const QString &message) { ComPort1LineLost(message); };
    // Errors the server of a network line saw on the serial line: an event for scripts and a
    // comment in the capture; the log shows the bytes, as a local port's garbled ones.
    ComPort1->OnLineErrors = [this](const QString &errors) {
        BenchEvents::post(QStringLiteral("line-error"), errors);
        m_capture->lineErrors(errors);
    };
    Timer1->OnTimer = [this] {
        Dialogs::runHandler(this, [this] { m_core->Timer1Timer(); });
        m_faults->refresh();
        showSilence();
        postState();
        m_forecourtPart->refresh();
    };
    // On a forecourt the list chooses among the dispensers polled, also while polling.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_forecourt->active())
            return;
        const int address = index + 1;
        if (m_forecourt->refuseSelecting(address).empty())
            m_forecourtPart->select(address);
        else
            m_forecourtPart->refresh(); // back to the one on the panel
        showSilence();
    });

    auto *keys = new KeyFilter(this);
    keys->attach(Edit1, [this](QLineEdit *sender, QString &key) { Edit1KeyPress(sender, key); });
    keys->attach(Edit2, [this](QLineEdit *sender, QString &key) { Edit2KeyPress(sender, key); });
    for (QLineEdit *e : {Edit3, Edit4})
        keys->attach(e, [this](QLineEdit *sender, QString &key) { Edit3KeyPress(sender, key); });
}

void TForm1::FormCreate()
{
    Connected = false;
    fillPortSelector(ComComboBox1);
    LEDNumber1->setCaption(kDisplayStart);
    LEDNumber2->setCaption(kDisplayStart);
    // The start price in the system's notation, as the operator would type it.
    Edit1->setText(QStringLiteral("2") + QString::fromStdString(m_decimalSeparator)
                   + QStringLiteral("50"));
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
    try {
        m_core->PollPeriod = wire::StrToInt(Edit3->text().toStdString());
    } catch (const wire::ConvertError &) {
        Dialogs::message(this, QStringLiteral("Не указан период опроса колонки."));
        return;
    }
    const QString portName = portToOpen(ComComboBox1); // or the hinted last port
    if (portName.isEmpty())
        return;
    // ComPort1AfterOpen, then the watch: within this for a device, later for a network port.
    openPort(*ComPort1, portName, [this, portName] { m_portWatch->opened(portName); });
}

bool TForm1::portOpening() const
{
    return ComPort1->opening();
}

void TForm1::ComPort1AfterOpen()
{
    // Nothing received or pending before the opening belongs to this session's first request.
    ComPort1->clearQueues();
    Button1->setText(QStringLiteral("Отключить"));
    for (QPushButton *b : {Button5, Button8, Button9, Button10})
        b->setEnabled(true);
    ComboBox1->setEnabled(m_forecourtPart->listOpenWhilePolling());
    ComboBox2->setEnabled(false);
    LEDNumber1->setCaption(kDisplayStart);
    LEDNumber2->setCaption(kDisplayStart);
    m_capture->portOpened();
    m_core->portOpened();
    m_forecourt->portOpened();
    m_forecourtPart->refresh();
    showSilence();
    forgetLostCommand();
    AdvLed1->setKind(wire::lkGreenLight);
    AdvLed1->setState(wire::lsOn);
    Connected = true;
    m_core->startPolling(); // the first tick comes one period from now
    BenchEvents::post(QStringLiteral("port-opened"), ComPort1->portName());
    postState();
}

void TForm1::ComPort1AfterClose()
{
    m_core->portClosed();
    m_capture->portClosed();
    Connected = false;
    Label10->hide();
    Button1->setText(QStringLiteral("Включить"));
    for (QPushButton *b : {Button5, Button6, Button7, Button8, Button9, Button10})
        b->setEnabled(false);
    ComboBox1->setEnabled(true);
    ComboBox2->setEnabled(true);
    // The lamp keeps the colour of the last reported state.
    AdvLed1->setState(wire::lsOff);
    showSilence();
    BenchEvents::post(QStringLiteral("port-closed"), ComPort1->portName());
}

void TForm1::postState()
{
    // On a forecourt each dispenser polled has its own state, kept by the forecourt between
    // its turns (the one on the panel's as the core has it).
    if (!m_forecourt->active()) {
        m_stateEvents.update(address(), m_core->PumpState);
        return;
    }
    for (const ConsoleForecourt::Station &s : m_forecourt->stations())
        m_stateEvents.update(s.address,
                             s.address == m_forecourt->selected() ? m_core->PumpState
                                                                  : s.state.PumpState);
}

void TForm1::Button5Click()
{
    forgetLostCommand();
    showRefusal(m_core->Button5Click(RadioGroup1->itemIndex() == 0));
}

void TForm1::Button6Click()
{
    forgetLostCommand();
    m_core->Button6Click();
}

void TForm1::Button7Click()
{
    forgetLostCommand();
    // The caption says what the button does now: "Пауза" pauses, "Далее" resumes.
    m_core->Button7Click(Button7->text().toStdString());
}

void TForm1::Button8Click()
{
    forgetLostCommand();
    m_core->Button8Click();
}

void TForm1::Button9Click()
{
    forgetLostCommand();
    m_core->Button9Click();
}

void TForm1::Button10Click()
{
    forgetLostCommand();
    showRefusal(m_core->Button10Click());
}

void TForm1::showStatistics()
{
    if (!m_statistics)
        m_statistics = new StatisticsWindow(statisticsSource(), this);
    m_statistics->show();
    m_statistics->raise();
}

void TForm1::showSilence()
{
    const QString text =
        Connected || ComPort1->isOpen() ? QString::fromStdString(m_core->silenceText()) : QString();
    m_silence->setText(text);
    m_silence->setVisible(!text.isEmpty());
}

StatisticsSource TForm1::statisticsSource()
{
    return {[this] { return m_forecourt->statistics(); },
            [this] { m_forecourt->resetStatistics(); }, "sent"};
}

std::optional<QStringList> TForm1::scriptCommand(const QString &verb, const QString &rest)
{
    if (verb == QStringLiteral("journal"))
        return m_journal->command(rest);
    if (verb == QStringLiteral("capture"))
        return m_capture->command(rest);
    if (verb == QStringLiteral("times"))
        return m_logTimes->command(rest);
    if (auto answer = m_forecourtPart->command(verb, rest)) {
        showSilence();
        return answer;
    }
    if (auto answer = m_verbs->command(verb, rest))
        return answer;
    if (auto answer = m_faults->command(verb, rest))
        return answer;
    if (verb != QStringLiteral("stats"))
        return std::nullopt;
    return runStatsScript(statisticsSource(), rest);
}

QList<VerbHelp> TForm1::scriptVerbs() const
{
    return instrumentVerbs() + ForecourtPart::verbs() + ConsoleVerbs::verbs()
        + ConsoleFaults::verbs();
}

void TForm1::showRefusal(const std::string &reason)
{
    if (!reason.empty())
        Dialogs::message(this, QString::fromStdString(reason));
}

void TForm1::Edit1KeyPress(QLineEdit *sender, QString &key) const
{
    decimalKeyFilter(sender, key);
}

void TForm1::Edit2KeyPress(QLineEdit *sender, QString &key) const
{
    decimalKeyFilter(sender, key);
}

// Price and dose: digits and one decimal separator. Either a point or a comma types the system's
// separator, so the field always reads as a number with the separator the preset expects.
void TForm1::decimalKeyFilter(QLineEdit *sender, QString &key) const
{
    if (key == KeyFilter::kBackspace || KeyFilter::isDigit(key))
        return;
    if (key == KeyFilter::kEscape) {
        sender->clear();
        return;
    }
    if (key == u"." || key == u",") {
        const QString sep = QString::fromStdString(m_decimalSeparator);
        key = sender->text().contains(sep) ? QString() : sep;
        return;
    }
    key.clear();
}

// Poll period and parameter value: digits only. Esc empties the field it was typed in.
void TForm1::Edit3KeyPress(QLineEdit *sender, QString &key) const
{
    if (key == KeyFilter::kBackspace || KeyFilter::isDigit(key))
        return;
    if (key == KeyFilter::kEscape) {
        sender->clear();
        return;
    }
    key.clear();
}

int TForm1::address() const
{
    return ComboBox1->currentIndex() + 1;
}

int TForm1::nozzle() const
{
    return ComboBox2->currentIndex();
}

std::string TForm1::priceText() const
{
    return Edit1->text().toStdString();
}

void TForm1::setPriceText(const std::string &text)
{
    Edit1->setText(QString::fromStdString(text));
}

std::string TForm1::doseText() const
{
    return Edit2->text().toStdString();
}

int TForm1::parameterIndex() const
{
    return RadioGroup2->itemIndex();
}

void TForm1::setParameterIndex(int index)
{
    RadioGroup2->setItemIndex(index); // throws for an index the group does not have
}

std::string TForm1::parameterValueText() const
{
    return Edit4->text().toStdString();
}

void TForm1::setParameterValueText(const std::string &text)
{
    Edit4->setText(QString::fromStdString(text));
    m_verbs->parameterShown();
}

void TForm1::showVolume(const std::string &text)
{
    LEDNumber1->setCaption(QString::fromStdString(text));
}

void TForm1::showAmount(const std::string &text)
{
    LEDNumber2->setCaption(QString::fromStdString(text));
}

void TForm1::setCommandButtons(const CommandButtons &buttons)
{
    Button5->setEnabled(buttons.start);
    Button6->setEnabled(buttons.stop);
    Button7->setEnabled(buttons.pauseResume);
    Button8->setEnabled(buttons.totals);
    Button9->setEnabled(buttons.readParameter);
    Button10->setEnabled(buttons.writeParameter);
    Button7->setText(QString::fromStdString(buttons.pauseCaption));
}

void TForm1::setCallingVisible(bool visible)
{
    Label10->setVisible(visible);
}

void TForm1::setLamp(wire::TLedKind kind, wire::TLedState state)
{
    AdvLed1->setKind(kind);
    AdvLed1->setState(state);
}

void TForm1::showMessage(const std::string &text)
{
    // The totals a script asked for go to the script in place of the box.
    if (m_verbs->takeTotals(m_core->buffers))
        return;
    // Modal: the tick that asks waits here until the operator has closed the box.
    Dialogs::message(this, QString::fromStdString(text));
}

void TForm1::commandLost(int address, std::int32_t command, const std::string &button)
{
    m_lostNote->setText(QStringLiteral("Команда «%1» колонке %2 потеряна: нет ответа")
                            .arg(QString::fromStdString(button),
                                 QString::fromStdString(wire::addressText(address))));
    m_lostNote->show();
    BenchEvents::post(QStringLiteral("command-lost"),
                      QStringLiteral("%1 %2").arg(address).arg(
                          QChar::fromLatin1(char(wire::commandLetter(command)))));
}

void TForm1::forgetLostCommand()
{
    m_lostNote->hide();
    m_lostNote->clear();
}

std::string TForm1::decimalSeparator() const
{
    return m_decimalSeparator;
}

} // namespace console
