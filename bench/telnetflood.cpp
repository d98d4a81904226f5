// telnetflood: what a server that floods an rfc2217:// line with Telnet commands costs the port.
// A scripted server on 127.0.0.1 agrees to the line settings and then sends 10 MB of IAC NOP
// pairs with the line's bytes between them; the bench opens the line through the programs' own
// port adapter and reads until every line byte has come. It prints how long that took, the
// longest the event loop was held between two of its turns, and how far the process's peak
// resident memory rose.
//
// Exit status: 0 when the line's bytes came exact; 1 when not; 2 when the bench could not run.

#include "bench/benchsupport.h"
#include "serial/serialportadapter.h"
#include "tests/common/scriptedserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

// The process's peak resident memory in KiB (VmHWM), 0 when it cannot be read.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The answers a server that agrees to the line settings gives.
    const QByteArray agreed = QByteArray::fromHex("fffd2c"
                                                  "fffa2c6500002580fff0"
                                                  "fffa2c6608fff0"
                                                  "fffa2c6701fff0"
                                                  "fffa2c6801fff0");
    // One line byte, then four NOPs: 9 bytes, 8 of them commands.
    const QByteArray unit = QByteArray::fromHex("41fff1fff1fff1fff1");
    const qsizetype units = (10 << 20) / unit.size();
    QByteArray expected(units, 'A');
    ScriptedServer server(agreed, QByteArray::fromHex("fffa2c0b00fff0"), unit.repeated(units));
    if (server.port() == 0) {
        std::fprintf(stderr, "telnetflood: no server\n");
        return 2;
    }

    const qint64 peakBefore = peakResidentKiB();
    SerialPortAdapter port;
    port.setPortName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port()));
    QByteArray got;
    got.reserve(expected.size());
    port.OnRxChar = [&](int) {
        std::uint8_t buffer[4096];
        int n = 0;
        while ((n = port.read(buffer, sizeof buffer)) > 0)
            got.append(reinterpret_cast<const char *>(buffer), n);
        if (got.size() >= expected.size())
            app.quit();
    };
    // The event loop's turns: a timer of no interval runs at each.
    QElapsedTimer turn;
    double longestTurnMs = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestTurnMs = std::max(longestTurnMs, turn.nsecsElapsed() / 1e6);
        turn.restart();
    });
    QTimer::singleShot(60000, &app, [&] { app.quit(); });
    QElapsedTimer all;
    all.start();
    try {
        port.openAndWait();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "telnetflood: %s\n", e.what());
        return 2;
    }
    turn.start();
    ticker.start();
    app.exec();
    const double totalMs = all.nsecsElapsed() / 1e6;
    const qint64 peakAfter = peakResidentKiB();

    std::printf("%s, load %s\n", qPrintable(bench::machine()), qPrintable(bench::loadAverage()));
    std::printf("flood of %lld bytes (%lld line bytes, %lld IAC NOP pairs)\n",
                static_cast<long long>(units * unit.size()), static_cast<long long>(units),
                static_cast<long long>(units * 4));
    std::printf("through in %.0f ms; longest event loop turn %.1f ms; peak resident +%lld KiB\n",
                totalMs, longestTurnMs, static_cast<long long>(peakAfter - peakBefore));
    const bool exact = got == expected;
    std::printf("line bytes %s\n", exact ? "exact" : "NOT exact");
    return exact ? 0 : 1;
}
