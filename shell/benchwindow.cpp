/*
 * Hands the window's buttons, its close event and a lost line to one WindowGlue. watchPorts makes
 * that object and the handlers use it unchecked, so it has to run before any of them.
 */
#include "shell/benchwindow.h"

#include "shell/windowglue.h"

void BenchWindow::watchPorts(QMenuBar *bar, SerialPortAdapter &port, QComboBox *selector,
                             LogPane &log, std::function<void()> open)
{
    m_glue = new WindowGlue(this, port, selector, log, std::move(open));
    m_portWatch = m_glue->watchPorts(bar);
}

void BenchWindow::Button2Click()
{
    m_glue->saveLog();
}

void BenchWindow::Button3Click()
{
    m_glue->clearLog();
}

void BenchWindow::Button4Click()
{
    close();
}

void BenchWindow::ComPort1LineLost(const QString &message)
{
    m_glue->lineLost(message);
}

void BenchWindow::closeEvent(QCloseEvent *event)
{
    // FormClose is virtual, so a derived window's override is what runs here.
    m_glue->closing(event, [this] { FormClose(); });
}

void BenchWindow::FormClose()
{
    m_glue->closePort();
}
