#include "shell/windowglue.h"

#include "widgets/benchevents.h"
#include "log/logpane.h"
#include "serial/serialportadapter.h"
#include "widgets/dialogs.h"
#include "shell/portselector.h"
#include "shell/portwatchmenu.h"

#include <QCloseEvent>
#include <QDir>

void saveLogWithDialog(const LogPane &log, QWidget *window)
{
    // The dialog starts in the root of the system drive on Windows, where the bench's users have
    // always found it; elsewhere in the home folder.
#ifdef Q_OS_WIN
    const QString folder = QStringLiteral("C:\\");
#else
    const QString folder = QDir::homePath();
#endif
    const QString path = Dialogs::saveFileName(window, QStringLiteral("Сохранить как..."),
                                               QStringLiteral("Текстовый файл (*.txt)"), folder);
    if (path.isEmpty())
        return;
    QString error;
    if (!log.saveTo(path, &error))
        Dialogs::message(window, error);
}

WindowGlue::WindowGlue(QWidget *window, SerialPortAdapter &port, QComboBox *selector, LogPane &log,
                       std::function<void()> open)
    : QObject(window)
    , m_window(window)
    , m_port(port)
    , m_selector(selector)
    , m_log(log)
    , m_open(std::move(open))
{
}

PortWatch *WindowGlue::watchPorts(QMenuBar *bar)
{
    // A port that comes back opens as the open button opens it, with its report should it fail.
    const auto reopen = [this] {
        Dialogs::runHandler(m_window, m_open);
        // A network port opens in the background: under way counts as opened again.
        return m_port.isOpen() || m_port.opening();
    };
    m_watch = addPortWatch(m_selector, bar, &m_log, reopen, this);
    return m_watch;
}

void WindowGlue::lineLost(const QString &message) const
{
    // In the log as its return is ("Порт NAME открыт снова"), before the report that holds the
    // handler until it is answered.
    m_log.appendLines(("Порт " + m_port.portName() + " потерян").toStdString());
    BenchEvents::post(QStringLiteral("port-lost"), m_port.portName());
    if (m_watch)
        m_watch->lost(); // opened again when it comes back
    closeLostPort(m_window, m_port, message);
}

void WindowGlue::saveLog() const
{
    saveLogWithDialog(m_log, m_window);
}

void WindowGlue::clearLog() const
{
    m_log.clear();
}

void WindowGlue::closePort() const
{
    if (m_port.isOpen())
        m_port.close();
}

void WindowGlue::closing(QCloseEvent *event, const std::function<void()> &formClose) const
{
    Dialogs::runHandler(m_window, formClose);
    event->accept();
}
