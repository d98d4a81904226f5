#pragma once
// The runner's line over the programs' serial port adapter: a device, a pseudo-terminal, or a
// line served over the network (tcp://, rfc2217://). Waiting runs Qt's event loop, so the
// adapter's receive events come as they do in the programs.

#include "check/line.h"
#include "serial/serialportadapter.h"

#include <QEventLoop>
#include <QString>

#include <chrono>

namespace check {

class QtLine : public Line
{
public:
    QtLine();

    // Opens the port with the protocol's line settings; false, with the reason, when it cannot.
    bool open(const QString &port, QString *error);

    std::int64_t now() override;
    std::int64_t wallNow() override;
    bool write(const Bytes &bytes) override;
    std::int64_t waitForBytes(std::int64_t until, Bytes &into) override;

private:
    int readWaiting(Bytes &into);

    SerialPortAdapter m_port;
    bool m_open = false;
    bool m_lost = false;
    bool m_arrived = false;
    QEventLoop *m_loop = nullptr; // the wait under way
};

} // namespace check
