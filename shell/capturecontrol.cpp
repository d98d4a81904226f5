#include "shell/capturecontrol.h"

#include "serial/protocoltimer.h"
#include "serial/serialportadapter.h"
#include "widgets/benchevents.h"
#include "widgets/dialogs.h"
#include "shell/menubar.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>

#include <stdexcept>

namespace {

// The line as both programs set it (serial/serialportadapter.h).
QString lineSettings()
{
    return QStringLiteral("%1 baud, 8N1, no flow control").arg(serialline::kBaudRate);
}

} // namespace

CaptureControl::CaptureControl(QWidget *window, SerialPortAdapter &port)
    : QObject(window)
    , m_window(window)
    , m_portNames([&port] { return port.isOpen() ? port.portName() : QString(); })
    , m_silence(new ProtocolTimer(this))
    , m_port(std::make_unique<CapturePort>(port, *m_silence))
{
    m_silence->setObjectName(QStringLiteral("CaptureSilenceTimer"));
    m_silence->OnTimer = [this] { m_port->silenceOver(); };
    reportFailures();
}

CaptureControl::CaptureControl(QWidget *window, std::function<QString()> portNames)
    : QObject(window)
    , m_window(window)
    , m_portNames(std::move(portNames))
    , m_own(std::make_unique<Capture>())
{
    reportFailures();
}

void CaptureControl::reportFailures()
{
    // Reported once, after the handler that wrote the packet has ended: the write failed inside a
    // poll tick or a request's processing, which go on as if nothing had happened.
    capture().setFailureHandler([this](const QString &reason) {
        const QString message = QStringLiteral("Запись обмена \"%1\" остановлена: %2")
                                    .arg(QDir::toNativeSeparators(m_path), reason);
        show();
        BenchEvents::post(QStringLiteral("capture-failed"), reason);
        QTimer::singleShot(0, m_window,
                           [w = m_window, message] { Dialogs::errorReport(w, message); });
    });
}

CaptureControl::~CaptureControl()
{
    if (m_silence)
        m_silence->OnTimer = nullptr;
    stop();
}

void CaptureControl::attach(QMenuBar *bar)
{
    // Sized by its text, as the journal's mark is: the corner's other marks keep their room.
    m_mark = new QLabel(QStringLiteral("● запись"), bar);
    m_mark->setObjectName(QStringLiteral("CaptureIndicator"));
    m_mark->setStyleSheet(QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
    addToMenuBarCorner(bar, m_mark);
    m_menuItem = bar->findChild<QAction *>(QString::fromLatin1(kCaptureActionName));
    if (m_menuItem)
        m_menuItem->setCheckable(true);
    show();
}

bool CaptureControl::running() const
{
    return capture().isOpen() && !capture().failed();
}

QString CaptureControl::start(const QString &path)
{
    stop();
    if (!capture().open(path)) {
        show();
        return QStringLiteral("Не удалось начать запись обмена \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), capture().errorString());
    }
    m_path = path;
    if (!m_portNames().isEmpty())
        nameInterface();
    show();
    return {};
}

void CaptureControl::stop()
{
    if (m_port)
        m_port->flush();
    capture().close();
    show();
}

void CaptureControl::lineErrors(const QString &errors)
{
    if (m_port)
        m_port->lineErrors(errors);
}

void CaptureControl::chooseFromMenu()
{
    if (running()) {
        stop();
        return;
    }
    show(); // the item stays unchecked until a capture starts
    const QString path = Dialogs::saveFileName(m_window, QStringLiteral("Запись обмена"),
                                               QStringLiteral("Запись обмена (*.pcapng)"),
                                               QDir::homePath(), QStringLiteral("pcapng"));
    if (path.isEmpty())
        return;
    const QString failure = start(path);
    if (!failure.isEmpty())
        Dialogs::errorReport(m_window, failure);
}

QStringList CaptureControl::command(const QString &rest)
{
    if (rest.isEmpty())
        return {running() ? QDir::toNativeSeparators(m_path) : QStringLiteral("off")};
    if (rest == QStringLiteral("off")) {
        stop();
        return {QStringLiteral("ok")};
    }
    const QString failure = start(rest);
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    return {QStringLiteral("ok")};
}

void CaptureControl::portOpened()
{
    if (running())
        nameInterface();
}

void CaptureControl::portClosed()
{
    if (m_port)
        m_port->flush();
}

// The interface names the program and its port: a capture that goes on across an opening on
// another port gets a second interface, and the packets after it are that one's.
void CaptureControl::nameInterface()
{
    const QString name = QCoreApplication::applicationName() + QLatin1Char(' ') + m_portNames();
    if (capture().interfaceName() != name)
        capture().addInterface(name, lineSettings());
}

void CaptureControl::show()
{
    const bool on = running();
    if (m_mark) {
        m_mark->setVisible(on);
        m_mark->setToolTip(on ? QStringLiteral("Запись обмена: ") + QDir::toNativeSeparators(m_path)
                              : QString());
    }
    if (m_menuItem)
        m_menuItem->setChecked(on);
}
