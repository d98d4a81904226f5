#pragma once
// Asks a network port's server whether it takes a connection, without waiting for the answer: a
// connection is started and, once made, closed again at once, nothing sent. The answer comes later,
// from the event loop. A host that has vanished (its cable pulled) answers nothing at all, so the
// ask ends on its own time-out; a server that is stopped on a live host refuses at once.
//
// One ask at a time: a new one drops the one before, and a dropped ask never answers. The answer
// is always delivered from the event loop, never from within ask(), so that whoever asks can act on
// it (open the port, ask again, drop it) without being called back in the middle of asking.

#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

class ServerProbe : public QObject
{
    Q_OBJECT
public:
    explicit ServerProbe(QObject *parent = nullptr);
    ~ServerProbe() override;

    // Starts asking the server of a network port's name (tcp://, rfc2217://); an ill-formed name
    // answers false. The time-out counts from here, the host name's lookup included.
    void ask(const QString &name, int timeoutMs);
    // Drops the ask under way, if any: it will not answer.
    void abort();
    // Whether an ask is under way and its answer has not been delivered yet.
    bool asking() const { return m_asking; }

signals:
    // The server took the connection (true), or refused it, could not be reached or did not answer
    // in time (false).
    void answered(bool connected);

private:
    void end(bool connected);

    QTcpSocket *m_socket = nullptr;
    QTimer *m_timeout = nullptr;
    bool m_asking = false;
    bool m_ended = false; // the ask has its answer, on its way
    quint64 m_ask = 0; // counts the asks: an answer of one dropped since is not delivered
};
