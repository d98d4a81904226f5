#include "monitor/window/monitorwindow.h"

#include "link/linkstats.h"
#include "record/captureport.h"
#include "record/fileoutput.h"
#include "log/logpane.h"
#include "monitor/window/monitorcapture.h"
#include "serial/portwatch.h"
#include "serial/protocoltimer.h"
#include "serial/serialportadapter.h"
#include "widgets/benchevents.h"
#include "shell/capturecontrol.h"
#include "widgets/controls.h"
#include "widgets/dialogs.h"
#include "shell/journalcontrol.h"
#include "shell/menubar.h"
#include "widgets/monitoricon.h"
#include "shell/portselector.h"
#include "shell/portwatchmenu.h"
#include "shell/windowglue.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>

namespace monitor {

namespace {

constexpr int kClientWidth = 640;
constexpr int kClientHeight = 486;

} // namespace

TForm1::TForm1(const QString &port, const QString &port2, QWidget *parent)
    : BenchWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Монитор линии"));
    setWindowIcon(monitorIcon());
    setFixedSize(kClientWidth, kClientHeight);

    ComPort1 = new SerialPortAdapter(this);
    ComPort1->setObjectName(QStringLiteral("ComPort1"));
    ComPort2 = new SerialPortAdapter(this);
    ComPort2->setObjectName(QStringLiteral("ComPort2"));
    Timer1 = new ProtocolTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new ProtocolTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));

    createControls();
    m_capture = new CaptureControl(this, [this] { return listenedPorts(); });
    makeCore({Timer1});
    connectHandlers();
    QMenuBar *bar = addMenuBar(
        this, {kClientWidth, kClientHeight},
        {Button2,
         Button3,
         Button4,
         [this] { showStatistics(); },
         {},
         [this] { Dialogs::runHandler(this, [this] { m_capture->chooseFromMenu(); }); }});
    m_journal = new JournalControl(this, Memo1, bar);
    m_capture->attach(bar);
    watchPorts(bar, *ComPort1, ComComboBox1, *Memo1, [this] { Button1Click(); });
    // The second port is watched as the first: its list follows the system, and once lost it is
    // waited for and both are opened again, as the open button opens them, when it is back.
    m_portWatch2 = followPorts(
        ComComboBox2, Memo1,
        [this] {
            Dialogs::runHandler(this, [this] { Button1Click(); });
            return ComPort2->isOpen() || ComPort1->opening() || ComPort2->opening();
        },
        this);
    followSwitch(bar, m_portWatch2);
    placeOnPrimaryScreen(this, ScreenSide::Right);

    Dialogs::runHandler(this, [this] { FormCreate(); });
    selectCommandLinePort(ComComboBox1, port);
    selectCommandLinePort(ComComboBox2, port2);
    showMode();
}

TForm1::~TForm1()
{
    for (SerialPortAdapter *p : {ComPort1, ComPort2}) {
        p->OnAfterOpen = nullptr;
        p->OnAfterClose = nullptr;
        p->OnLineErrors = nullptr;
        p->OnRxChar = nullptr;
        p->OnLineLost = nullptr;
        p->close();
    }
    for (ProtocolTimer *t : {Timer1, Timer2}) {
        t->OnTimer = nullptr;
        t->setEnabled(false);
    }
}

void TForm1::createControls()
{
    Label1 = makeLabel(this, QStringLiteral("Label1"), QStringLiteral("Порт 1:"), {8, 12, 60, 24});
    ComComboBox1 = makeList(this, QStringLiteral("ComComboBox1"), {}, {68, 12, 170, 24});
    allowTypedPort(ComComboBox1);
    Label2 =
        makeLabel(this, QStringLiteral("Label2"), QStringLiteral("Порт 2:"), {250, 12, 60, 24});
    ComComboBox2 = makeList(this, QStringLiteral("ComComboBox2"), {}, {310, 12, 170, 24});
    allowTypedPort(ComComboBox2);
    Button1 =
        makeButton(this, QStringLiteral("Button1"), QStringLiteral("Включить"), {492, 8, 140, 34});
    setBold(Button1);
    Label3 = makeLabel(this, QStringLiteral("Label3"), QString(), {8, 46, 624, 22});

    Memo1 = new LogPane(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 72, 624, 366);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
        f.setPointSize(9);
        Memo1->setFont(f);
    }

    Button2 =
        makeButton(this, QStringLiteral("Button2"), QStringLiteral("Сохранить"), {8, 446, 150, 32});
    Button3 = makeButton(this, QStringLiteral("Button3"), QStringLiteral("Очистить"),
                         {166, 446, 150, 32});
    Button4 =
        makeButton(this, QStringLiteral("Button4"), QStringLiteral("Выход"), {482, 446, 150, 32});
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
    for (QComboBox *c : {ComComboBox1, ComComboBox2})
        connect(c, &QComboBox::currentTextChanged, this, [this] { showMode(); });

    SerialPortAdapter *ports[] = {ComPort1, ComPort2};
    ProtocolTimer *timers[] = {Timer1, Timer2};
    for (int i = 0; i < 2; ++i) {
        // Each port's opening and closing is an event of its own, naming it: with two, a script
        // tells which one.
        ports[i]->OnAfterOpen = [port = ports[i]] {
            BenchEvents::post(QStringLiteral("port-opened"), port->portName());
        };
        ports[i]->OnAfterClose = [this, port = ports[i]] {
            BenchEvents::post(QStringLiteral("port-closed"), port->portName());
            portClosed();
        };
        // Errors the server of a network line saw on the serial line, with the port they are of.
        showOpening(*ports[i], Button1, Memo1);
        ports[i]->OnLineErrors = [this, port = ports[i]](const QString &errors) {
            BenchEvents::post(QStringLiteral("line-error"), port->portName() + u' ' + errors);
            m_capture->lineErrors(errors);
        };
        ports[i]->OnRxChar = [this, i, port = ports[i]](int count) {
            Dialogs::runHandler(this, [this, i, port, count] {
                if (i < m_core->portCount())
                    m_core->portRxChar(i, *port, count);
            });
        };
        ports[i]->OnLineLost = [this, i](const QString &message) { lineLost(i, message); };
        timers[i]->OnTimer = [this, i] {
            Dialogs::runHandler(this, [this, i] { m_core->silenceTimer(i); });
        };
    }
}

void TForm1::FormCreate()
{
    Connected = false;
    fillPortSelector(ComComboBox1);
    fillPortSelector(ComComboBox2);
}

void TForm1::FormClose()
{
    if (ComPort2->isOpen())
        ComPort2->close();
    BenchWindow::FormClose();
}

void TForm1::showMode()
{
    const bool two = !ComComboBox2->currentText().isEmpty();
    Label3->setText(two ? QStringLiteral("Порт 1 слышит запросы пульта, порт 2 — ответы колонки.")
                        : QStringLiteral("Один порт слышит оба направления (RS-485)."));
}

void TForm1::Button1Click()
{
    // An opening under way is cancelled; the first port, should it be open already, is closed
    // with it (the failed path below).
    if (cancelOpening(*ComPort1) || cancelOpening(*ComPort2))
        return;
    if (Connected) {
        m_portWatch->forget(); // closed on purpose: nothing to wait for
        m_portWatch2->forget();
        ComPort1->close(); // the after-close handler closes the other and does the rest
        return;
    }
    const QString name1 = portToOpen(ComComboBox1); // or the hinted last port
    const QString name2 = ComComboBox2->currentText();
    if (name1.isEmpty())
        return;
    if (name2 == name1) {
        Dialogs::message(this, QStringLiteral("Второй порт должен отличаться от первого."));
        return;
    }
    // The figures go on from one listening to the next; the core is made for the ports in use.
    MonitorStatistics kept = m_core->stats;
    std::vector<wire::Timer *> timers{Timer1};
    if (!name2.isEmpty())
        timers.push_back(Timer2);
    makeCore(std::move(timers));
    m_core->stats = std::move(kept);

    // The monitor only listens: neither port is ever written, so on a two-wire line RTS, which
    // the port raises only while sending, stays low and the converter never drives the bus.
    // One port after the other, each within its openPort for a device, later for a network port;
    // the first is closed again should the second fail.
    const auto listen = [this, name1, name2] {
        m_portWatch->opened(name1);
        if (name2.isEmpty())
            m_portWatch2->forget();
        else
            m_portWatch2->opened(name2);
        portsOpened();
    };
    openPort(*ComPort1, name1, [this, name2, listen] {
        if (name2.isEmpty())
            return listen();
        openPort(*ComPort2, name2, listen, [this] { ComPort1->close(); });
    });
}

// The core hands every frame, once logged, to the capture while one runs.
void TForm1::makeCore(std::vector<wire::Timer *> timers)
{
    m_core =
        std::make_unique<LineMonitor>(wire::SteadyClock::instance(), std::move(timers), *Memo1);
    m_core->setDecimalSeparator(QLocale::system().decimalPoint().toStdString());
    m_core->onFrame = [this, ports = m_core->portCount()](const MonitorFrame &frame) {
        capturePacket(m_capture->capture(), frame, ports, CapturePort::systemMicroseconds(),
                      wire::SteadyClock::instance().microseconds());
    };
}

// The ports listened on, as the capture's interface names them: "/dev/ttyUSB0", or
// "/dev/ttyUSB0 + /dev/ttyUSB1" (requests on the first, replies on the second); empty while not
// listening.
QString TForm1::listenedPorts() const
{
    if (!Connected)
        return {};
    return ComPort2->isOpen() ? ComPort1->portName() + QStringLiteral(" + ") + ComPort2->portName()
                              : ComPort1->portName();
}

bool TForm1::portOpening() const
{
    return ComPort1->opening() || ComPort2->opening();
}

void TForm1::portsOpened()
{
    m_core->start();
    Connected = true;
    m_capture->portOpened();
    Button1->setText(QStringLiteral("Отключить"));
    ComComboBox1->setEnabled(false);
    ComComboBox2->setEnabled(false);
    const QString how = m_core->portCount() == 2
        ? QStringLiteral("запросы на ") + ComPort1->portName() + QStringLiteral(", ответы на ")
            + ComPort2->portName()
        : QStringLiteral("оба направления на ") + ComPort1->portName();
    Memo1->appendLines((QStringLiteral("Слушаю: ") + how).toStdString());
}

void TForm1::portClosed()
{
    if (m_closing)
        return;
    m_closing = true;
    // What was heard up to the closing is a frame of its own.
    m_core->flush();
    for (SerialPortAdapter *p : {ComPort1, ComPort2}) {
        if (p->isOpen())
            p->close();
    }
    Connected = false;
    Button1->setText(QStringLiteral("Включить"));
    ComComboBox1->setEnabled(true);
    ComComboBox2->setEnabled(true);
    m_closing = false;
}

void TForm1::lineLost(int port, const QString &message)
{
    if (port == 0) {
        ComPort1LineLost(message);
        return;
    }
    // As the first port's loss (WindowGlue::lineLost): in the log, as an event, waited for.
    Memo1->appendLines(("Порт " + ComPort2->portName() + " потерян").toStdString());
    BenchEvents::post(QStringLiteral("port-lost"), ComPort2->portName());
    m_portWatch2->lost();
    closeLostPort(this, *ComPort2, message);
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
    return {[this] { return m_core->stats.link(); }, [this] { m_core->stats.reset(); }, "requests"};
}

std::optional<QStringList> TForm1::scriptCommand(const QString &verb, const QString &rest)
{
    if (verb == QStringLiteral("journal"))
        return m_journal->command(rest);
    if (verb == QStringLiteral("capture"))
        return m_capture->command(rest);
    if (verb != QStringLiteral("stats"))
        return std::nullopt;
    const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
    QStringList out;
    if (words.isEmpty()) {
        for (const std::string &line : m_core->stats.summaryLines())
            out << QString::fromStdString(line);
        out << QStringLiteral(".");
        return out;
    }
    if (words == QStringList{QStringLiteral("reset")}) {
        m_core->stats.reset();
        return QStringList{QStringLiteral("ok")};
    }
    // The CSV is the link statistics' own, with a row per letter, the total and each address.
    wire::LinkStatistics copy = m_core->stats.link();
    const auto write = [](const std::string &path, const std::string &contents) {
        return FileOutput::save(QString::fromStdString(path), QByteArray::fromStdString(contents))
            .toStdString();
    };
    for (const std::string &line :
         wire::runStatsCommand(copy, rest.toStdString(), "requests", write))
        out << QString::fromStdString(line);
    return out;
}

QList<VerbHelp> TForm1::scriptVerbs() const
{
    QList<VerbHelp> verbs = instrumentVerbs();
    verbs[0].description = QStringLiteral(
        "the monitor's figures, a line per address and one for the total (requests, replies, "
        "missing, rejected, reply times, poll interval), then \".\"; reset clears them; csv PATH "
        "writes them as CSV");
    return verbs;
}

} // namespace monitor
