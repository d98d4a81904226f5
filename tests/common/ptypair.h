#pragma once
// A pseudo-terminal pair standing in for a serial cable: the program under test opens the
// slave's path as its port; the test reads and writes the master.

#include <QByteArray>
#include <QString>

#include <chrono>

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    void write(const QByteArray &bytes);
    // Reads what arrives within the time-out, returning once `count` bytes have come (or at the
    // time-out). Processes Qt events meanwhile, so a program in this process keeps running.
    QByteArray read(int count, std::chrono::milliseconds timeout);
    // Reads until the line has been silent for `silence`, or the time-out.
    QByteArray readUntilSilent(std::chrono::milliseconds silence,
                               std::chrono::milliseconds timeout);
    // Closes the master: the slave's user sees the line go away.
    void closeMaster();

private:
    int m_master = -1;
    int m_slaveKeepAlive = -1;
    QString m_slavePath;
};
