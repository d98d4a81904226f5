#pragma once
// A tap on a serial line for the monitor's tests: a relay between two pseudo-terminals, one for
// the console and one for the dispenser, that passes every byte on to the other end and copies it
// to the monitor's pseudo-terminals: to one (a port hearing both directions) or, split by
// direction, to two (the console's bytes to the first, the dispenser's to the second). It counts
// what the monitor writes, which must be nothing.
//
// Without a monitor, it is a cable that keeps what it carried each way, for a test to compare with
// what each program logged as sent and received.
//
// The relay runs on a thread of its own, so that it copies while the test waits for a program's
// answer. It can also put bytes on the monitor's first port alone, as noise on the line that the
// emulators do not hear.

#include "tests/common/ptypair.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <memory>
#include <thread>

class LineTap
{
public:
    // monitorPorts: 1 or 2; 0 for none, the tap only keeping what passed.
    explicit LineTap(int monitorPorts = 1);
    ~LineTap();
    LineTap(const LineTap &) = delete;
    LineTap &operator=(const LineTap &) = delete;

    QString consoleEnd() const { return m_console.slavePath(); }
    QString dispenserEnd() const { return m_dispenser.slavePath(); }
    QString monitorEnd(int port = 0) const { return m_monitor[port]->slavePath(); }

    // Bytes the monitor's ports have written into the tap.
    long long bytesFromMonitor() const { return m_fromMonitor; }
    // Bytes passed between the console and the dispenser.
    long long bytesRelayed() const { return m_relayed; }
    // Without a monitor: everything the console's end (false) or the dispenser's end (true) has
    // sent so far, as it was passed to the other end.
    QByteArray carried(bool fromDispenser) const;

    // Sends the bytes to the monitor's first port, between two frames: once the line has been
    // quiet for a few milliseconds, so that they never fall inside a frame.
    void injectNoise(const QByteArray &bytes);
    // The injections not yet sent.
    int noisePending() const;

private:
    void run();

    PtyPair m_console;
    PtyPair m_dispenser;
    std::unique_ptr<PtyPair> m_monitor[2];
    int m_monitorPorts;
    int m_stop[2] = {-1, -1}; // a pipe that wakes the relay: to end, or for noise
    std::atomic<bool> m_stopping{false};
    std::atomic<long long> m_fromMonitor{0};
    std::atomic<long long> m_relayed{0};
    mutable std::mutex m_noiseLock;
    std::deque<QByteArray> m_noise;
    mutable std::mutex m_carriedLock;
    QByteArray m_carried[2];
    std::thread m_thread;
};

// Build-tree path of the monitor.
QString monitorProgram();
