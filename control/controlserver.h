#pragma once
// The control socket (--control-socket PATH): a local socket through which a script drives the
// program in the control channel's language, as on standard input, also when the program was
// started from a menu and its standard input is nobody's. On Linux a Unix-domain socket, on
// Windows a named pipe; never a network socket.
//
// One client at a time: a second one, while the first is connected, gets the line
// "error: another client is connected to this socket" and is disconnected. A client that leaves,
// or is let go, ends nothing but its channel, and its place is free at once for the next one.
//
// On Linux the socket is made for the user alone (mode 0600) and checked to be so; a path that
// exists and is not a socket is refused, as is a socket that another program listens on; a socket
// left behind by a program that has gone is replaced. The socket is removed when the program
// ends, SIGTERM too ending it through the window's close path. A path too long for a socket, or
// in a folder that does not exist, is refused saying so. On Windows the pipe \\.\pipe\NAME is made
// for the user alone (Qt's user-access security descriptor), and a name another program listens on
// is refused. The "Линия" menu shows the path while the socket listens.

#include <QObject>
#include <QPointer>
#include <QString>

class ControlChannel;
class QLocalServer;
class QWidget;

class ControlServer : public QObject
{
    Q_OBJECT
public:
    // The server is the window's child; its clients drive that window.
    explicit ControlServer(QWidget *window);
    ~ControlServer() override;

    // Listens on path; the reason when it cannot, or an empty text.
    QString listen(const QString &path);
    // The path listened on, as the menu shows it (empty before listen()).
    QString path() const { return m_path; }

    // The line a second client gets.
    static QString busyLine();

private:
    void takeClients();
    QWidget *m_window;
    QLocalServer *m_server = nullptr;
    QPointer<ControlChannel> m_client;
    QString m_path;
};
