// The dispenser's request processor on a real line: the serial port adapter on a pseudo-terminal,
// real message-loop timers, the test playing the console on the far end of the cable.

#include "dispenser/forecourt.h"
#include "dispenser/dispenserpanel.h"
#include "tests/common/fakepanels.h"
#include "tests/common/fakes.h"
#include "tests/common/ptypair.h"
#include "serial/serialportadapter.h"
#include "serial/protocoltimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <array>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Dispenser 1, nozzle 1, the four parameters at their design values.
using FakePanel = fakes::FakeDispenserPanel;

// The console's end of the cable: what arrives on the master within `timeout`, and when its
// first byte came (milliseconds on `clock`, -1 when nothing came).
struct Arrival
{
    QByteArray bytes;
    qint64 firstByteAt = -1;
};

Arrival collect(PtyPair &pty, const QElapsedTimer &clock, int expected,
                std::chrono::milliseconds timeout)
{
    Arrival out;
    QElapsedTimer waited;
    waited.start();
    while (out.bytes.size() < expected && waited.elapsed() < timeout.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        pollfd p{pty.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN)) {
            const qint64 now = clock.elapsed();
            char buffer[64];
            const ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
            if (n > 0) {
                if (out.firstByteAt < 0)
                    out.firstByteAt = now;
                out.bytes.append(buffer, n);
            }
        }
    }
    return out;
}

} // namespace

class TestDispenserLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void statusRequestIsAnsweredAfterTheLineFallsSilent();
    void requestsCloserThanTheSilenceAreJoinedAndDropped_data();
    void requestsCloserThanTheSilenceAreJoinedAndDropped();

private:
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<FakePanel> m_panel;
    std::unique_ptr<fakes::FakeLog> m_log;
    std::unique_ptr<SerialPortAdapter> m_port;
    std::unique_ptr<ProtocolTimer> m_timer1, m_timer2, m_timer3;
    std::unique_ptr<dispenser::Forecourt> m_line;
    dispenser::DispenserCore *m_core = nullptr;
    QList<qint64> m_rxEvents; // when each receive event came, on m_clock
    QElapsedTimer m_clock;
};

void TestDispenserLine::init()
{
    m_pty = std::make_unique<PtyPair>();
    m_panel = std::make_unique<FakePanel>();
    m_log = std::make_unique<fakes::FakeLog>();
    m_port = std::make_unique<SerialPortAdapter>();
    m_timer1 = std::make_unique<ProtocolTimer>();
    m_timer2 = std::make_unique<ProtocolTimer>();
    m_timer3 = std::make_unique<ProtocolTimer>();
    m_line = std::make_unique<dispenser::Forecourt>(*m_port, *m_log, *m_timer1);
    m_core = &m_line->add(*m_panel, *m_timer2, *m_timer3);
    m_timer1->OnTimer = [this] { m_line->Timer1Timer(); };
    m_timer2->OnTimer = [this] { m_core->Timer2Timer(); };
    m_timer3->OnTimer = [this] { m_core->Timer3Timer(); };
    m_rxEvents.clear();
    m_clock.start();
    m_port->OnRxChar = [this](int count) {
        m_rxEvents << m_clock.elapsed();
        m_line->ComPort1RxChar(count);
    };

    m_port->setPortName(m_pty->slavePath());
    m_port->open();
    m_port->clearQueues();
    m_line->portOpened();
}

void TestDispenserLine::cleanup()
{
    m_port->close();
    m_line->portClosed();
    m_line.reset();
    m_port.reset();
    m_timer1.reset();
    m_timer2.reset();
    m_timer3.reset();
    m_pty.reset();
}

void TestDispenserLine::statusRequestIsAnsweredAfterTheLineFallsSilent()
{
    m_pty->write(QByteArray::fromHex("0230315352"));
    QElapsedTimer sinceRequest;
    sinceRequest.start();

    const Arrival reply = collect(*m_pty, sinceRequest, 7, 2000ms);
    // Dispenser 1, Idle, nozzle hanging.
    QCOMPARE(reply.bytes.toHex(' '), QByteArray("02 30 31 53 31 30 53"));
    // The dispenser waits for 25 ms of silence after the request before it answers.
    QVERIFY2(reply.firstByteAt >= 25, qPrintable(QString::number(reply.firstByteAt)));

    QCOMPARE(m_log->lines.size(), std::size_t(4));
    QCOMPARE(m_log->lines[0], std::string("Прм: 02 30 31 53 52"));
    QCOMPARE(m_log->lines[2], std::string("Прд: 02 30 31 53 31 30 53"));
}

void TestDispenserLine::requestsCloserThanTheSilenceAreJoinedAndDropped_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::newRow("back to back") << 0;
    QTest::newRow("10 ms apart") << 10;
}

void TestDispenserLine::requestsCloserThanTheSilenceAreJoinedAndDropped()
{
    QFETCH(int, gapMs);
    const QByteArray status = QByteArray::fromHex("0230315352");

    m_pty->write(status);
    if (gapMs > 0) {
        // Let the first request be received on its own before the second follows.
        QVERIFY(QTest::qWaitFor([&] { return !m_rxEvents.isEmpty(); }, 1000));
        QElapsedTimer gap;
        gap.start();
        while (gap.elapsed() < gapMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    m_pty->write(status);
    const qint64 secondWrittenAt = m_clock.elapsed();
    if (gapMs > 0 && secondWrittenAt - m_rxEvents.first() >= 25)
        QSKIP("the machine was too busy to place the requests less than 25 ms apart");

    // Ten bytes collected as one frame fail the check byte: no reply, and no trace in the log.
    QElapsedTimer clock;
    clock.start();
    const Arrival joined = collect(*m_pty, clock, 1, 300ms);
    QCOMPARE(joined.bytes.toHex(' '), QByteArray());
    QVERIFY(m_log->lines.empty());

    // After the silence the line works again: a request on its own is answered.
    m_pty->write(status);
    const Arrival reply = collect(*m_pty, clock, 7, 2000ms);
    QCOMPARE(reply.bytes.toHex(' '), QByteArray("02 30 31 53 31 30 53"));
    QCOMPARE(m_log->lines.size(), std::size_t(4));
}

QTEST_GUILESS_MAIN(TestDispenserLine)
#include "tst_dispenserline.moc"
