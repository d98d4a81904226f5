/*
 * Gets a nozzle step done either by prompting the person at the terminal or by sending a text
 * command over a local socket. Both ways answer with an empty text for success and a reason
 * otherwise. The socket way keeps its connection and its unread input between steps, and sorts the
 * program's own lines from the answer it waits for.
 */
#include "check/operators.h"

#include <QDeadlineTimer>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <unistd.h>
#endif

namespace check {

std::string TerminalOperator::perform(Step step, int timeoutMs)
{
    std::fprintf(stderr, "  >> at the unit: %s, then press Enter (%d s)\n", stepText(step),
                 timeoutMs / 1000);
    std::fflush(stderr);
#ifdef Q_OS_UNIX
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // A time-out (0) and a failed poll (-1) end the same way.
    if (poll(&in, 1, timeoutMs) <= 0)
        return "nobody pressed Enter within " + std::to_string(timeoutMs / 1000) + " s";
    char buffer[256];
    // Reading takes the typed line off the terminal, so this Enter does not also confirm the next
    // step. Zero bytes mean end of input.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0)
        return "the terminal's input ended";
    return {};
#else
    std::string line;
    if (!std::getline(std::cin, line))
        return "the terminal's input ended";
    return {};
#endif
}

SocketOperator::SocketOperator(const QString &path)
    : m_path(path)
{
}

std::string SocketOperator::command(const QByteArray &line, int timeoutMs)
{
    // One deadline covers connecting, writing and waiting: of 60 s, 20 s spent connecting leave 40
    // s for the answer.
    QDeadlineTimer deadline(timeoutMs);
    if (m_socket.state() != QLocalSocket::ConnectedState) {
        m_socket.connectToServer(m_path);
        if (!m_socket.waitForConnected(int(deadline.remainingTime())))
            return "error: the control socket " + m_path.toStdString()
                + " cannot be reached: " + m_socket.errorString().toStdString();
    }
    m_socket.write(line + '\n');
    m_socket.waitForBytesWritten(int(deadline.remainingTime()));
    for (;;) {
        // Buffered input is searched before more is read, since one read may bring several lines
        // or only part of one.
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray answer = m_pending.left(end);
            m_pending.remove(0, end + 1);
            // Events and the announcements of boxes are the program's own lines, not answers.
            if (answer.startsWith("! ") || answer.startsWith("box:")
                || answer.startsWith("error-report:") || answer.startsWith("save-dialog:"))
                continue;
            return answer.toStdString();
        }
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(deadline.remainingTime())))
            return "error: no answer from the control socket";
        m_pending += m_socket.readAll();
    }
}

std::string SocketOperator::perform(Step step, int timeoutMs)
{
    const bool up = step == Step::NozzleUp;
    const std::string answer = command(up ? "nozzle up" : "nozzle down", timeoutMs);
    // Already where the step puts it: done as well.
    const std::string already = up ? "already up" : "already down";
    if (answer == "ok" || answer.find(already) != std::string::npos)
        return {};
    return answer;
}

} // namespace check
