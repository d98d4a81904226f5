#pragma once
// Debian's ser2net serving one device to 127.0.0.1: a raw TCP port and an RFC 2217 (Telnet) port,
// each on a free port number, in the foreground, for as long as the object lives. The network
// port tests put it in front of a pseudo-terminal.
//
// One client at a time: ser2net closes the device some moments after a client has gone, and
// until then a connection to the other port is told "Port's device already in use" and closed.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class Ser2net
{
public:
    // device: the path served. settings: what ser2net sets on the device when it opens it
    // ("9600n81"; an RFC 2217 client then sets its own). chardelay: ser2net's own default, which
    // holds what the device sends until two characters' time (at least 1 ms) has passed without
    // more, to fill its network packets; off, each read from the device is sent on at once.
    explicit Ser2net(const QString &device, const QString &settings = QStringLiteral("9600n81"),
                     bool chardelay = true);
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    static bool installed();

    // Starts it on the port numbers it has (the same again after stop()); whether both ports
    // listen within 10 s.
    bool start();
    // Ends it (SIGTERM) and waits for it: every connection is closed.
    void stop();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }

    QString rawName() const; // tcp://127.0.0.1:N
    QString telnetName() const; // rfc2217://127.0.0.1:M

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_raw = 0;
    quint16 m_telnet = 0;
};

// A port number on 127.0.0.1 that nothing listens on now.
quint16 unusedLocalPort();
