#pragma once
// A server on 127.0.0.1 that accepts one connection, sends `script`, and then reads whatever comes
// until the client closes: an RFC 2217 server that answers as a test wants, or not at all. With a
// `trigger`, it sends `later` once the client's bytes so far hold the trigger: a notification the
// server gives only after the client asked for it. What the client sent is kept for the test.

#include <QByteArray>

#include <mutex>
#include <thread>

class ScriptedServer
{
public:
    explicit ScriptedServer(const QByteArray &script, const QByteArray &trigger = {},
                            const QByteArray &later = {});
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    quint16 port() const { return m_port; }
    // What the client has sent so far.
    QByteArray received() const;
    // Whether the client's connection has ended (closed or reset by the client).
    bool clientGone() const;

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QByteArray m_received;
    bool m_clientGone = false;
};

// An RFC 2217 server that agrees to the line settings a client asks for (9600 baud, 8 data bits,
// no parity, one stop bit) and, once the client sets the line state mask, tells of a parity error
// and a framing error on the serial line: what a network port reports as the line's errors.
class LineErrorServer : public ScriptedServer
{
public:
    LineErrorServer();
};
