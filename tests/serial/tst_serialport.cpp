// The serial port adapter over real pseudo-terminals: the program's side opens the slave, the
// test plays the far end of the cable on the master.

#include "link/error.h"
#include "tests/common/qtbytes.h"
#include "tests/common/ptypair.h"
#include "serial/serialportadapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Counts socket-notifier activations in the whole process: a descriptor that the event loop
// keeps waking up for shows as thousands of them.
class ActivationCounter : public QObject
{
public:
    ActivationCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~ActivationCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Processes events until `done` holds or the time-out passes.
template<typename Pred>
bool processUntil(Pred done, std::chrono::milliseconds timeout = 2000ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void processFor(std::chrono::milliseconds period)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < period.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A second descriptor on the slave, opened before the adapter takes the device for itself,
// through which the test looks at the line settings and fills the line's buffers.
class SlaveView
{
public:
    explicit SlaveView(const QString &path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (m_fd < 0)
            throw std::runtime_error("cannot open the slave");
    }
    ~SlaveView() { ::close(m_fd); }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void openAppliesLineSettings();
    void receive_data();
    void receive();
    void write_data();
    void write();
    void readTakesAtMostWhatIsAsked();
    void writeTimesOutWhenTheLineDoesNotTakeBytes();
    void clearQueuesDropsPendingInput_data();
    void clearQueuesDropsPendingInput();
    void openMissingDevice_data();
    void openMissingDevice();
    void secondOpenOfSameDeviceFails();
    void openAndCloseRaiseTheirCallbacksBeforeReturning();
    void throwingAfterOpenPropagates();
    void closedPortRefusesWrites();
    void lineLostIsReportedOnceWithoutSpinning_data();
    void lineLostIsReportedOnceWithoutSpinning();
    void reopenAfterClose();
};

void TestSerialPort::openAppliesLineSettings()
{
    PtyPair pty;
    SlaveView view(pty.slavePath());

    // Start from a line set up the way no one in this protocol wants it: cooked, 1200 baud, 7E2,
    // hardware and software flow control, CR/LF translation. Opening must replace all of it.
    termios wrong{};
    QCOMPARE(::tcgetattr(view.fd(), &wrong), 0);
    wrong.c_cflag = (wrong.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    wrong.c_iflag |= IXON | IXOFF | ICRNL | INLCR | ISTRIP | INPCK | PARMRK;
    wrong.c_oflag |= OPOST | ONLCR;
    wrong.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cfsetispeed(&wrong, B1200);
    cfsetospeed(&wrong, B1200);
    QCOMPARE(::tcsetattr(view.fd(), TCSANOW, &wrong), 0);

    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    port.open();
    QVERIFY(port.isOpen());

    termios tio{};
    QCOMPARE(::tcgetattr(view.fd(), &tio), 0);
    QCOMPARE(cfgetispeed(&tio), speed_t(B9600));
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QVERIFY(tio.c_cflag & CREAD);
    QVERIFY(tio.c_cflag & CLOCAL); // modem status lines are not watched
    // Binary: no XON/XOFF, no translation or stripping of bytes, no parity marking.
    QCOMPARE(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK),
             tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
}

void TestSerialPort::receive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("status request") << QByteArray::fromHex("0230315352");
    // Bytes a line in text mode would swallow or translate: null, XON, XOFF, CR, LF, 0xFF, DEL.
    QTest::newRow("binary") << QByteArray("\x02\x00\x11\x13\x0d\x0a\xff\x7f", 8);
    QTest::newRow("27-byte transaction reply")
        << fakes::qbytes(fakes::frame("01T1a9;001234;000567;4599"));
}

void TestSerialPort::receive()
{
    QFETCH(QByteArray, bytes);
    PtyPair pty;
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    port.open();

    QByteArray received;
    int events = 0;
    port.OnRxChar = [&](int count) {
        ++events;
        QCOMPARE(count, port.bytesWaiting());
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(count));
        const int got = port.read(chunk.data(), count);
        QCOMPARE(got, count);
        received.append(reinterpret_cast<const char *>(chunk.data()), got);
    };
    pty.write(bytes);
    QVERIFY(processUntil([&] { return received.size() >= bytes.size(); }));
    QCOMPARE(received.toHex(' '), bytes.toHex(' '));
    QVERIFY(events >= 1);
    QCOMPARE(port.bytesWaiting(), 0);
}

void TestSerialPort::write_data()
{
    receive_data();
}

void TestSerialPort::write()
{
    QFETCH(QByteArray, bytes);
    PtyPair pty;
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    port.open();
    int events = 0;
    port.OnRxChar = [&](int) { ++events; };

    port.write(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
               static_cast<int>(bytes.size()));
    QCOMPARE(pty.read(static_cast<int>(bytes.size()) + 1, 300ms).toHex(' '), bytes.toHex(' '));
    QCOMPARE(events, 0); // nothing came back
}

void TestSerialPort::readTakesAtMostWhatIsAsked()
{
    PtyPair pty;
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    port.open();
    pty.write(QByteArray("ABCDEFGH"));
    QVERIFY(processUntil([&] { return port.bytesWaiting() == 8; }));

    std::uint8_t buffer[8] = {};
    QCOMPARE(port.read(buffer, 3), 3);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), 3), QByteArray("ABC"));
    QCOMPARE(port.bytesWaiting(), 5);
    QCOMPARE(port.read(buffer, 8), 5);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), 5), QByteArray("DEFGH"));
    QCOMPARE(port.read(buffer, 8), 0);
}

void TestSerialPort::writeTimesOutWhenTheLineDoesNotTakeBytes()
{
    PtyPair pty;
    SlaveView view(pty.slavePath());
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    port.open();

    // Fill the line towards the master, which nobody reads, until a pause frees no more room
    // (the kernel moves bytes between its buffers in the background): the next byte finds none.
    const QByteArray filler(4096, 'x');
    int filledThisRound = 0;
    do {
        filledThisRound = 0;
        for (;;) {
            const ssize_t n = ::write(view.fd(), filler.constData(), filler.size());
            if (n <= 0)
                break;
            filledThisRound += static_cast<int>(n);
        }
        QCOMPARE(errno, EAGAIN);
        ::usleep(30000);
    } while (filledThisRound > 0);

    // One byte may take 100 ms plus 1000 ms.
    const std::uint8_t byte = 0x55;
    QElapsedTimer clock;
    clock.start();
    try {
        port.write(&byte, 1);
        QFAIL("write returned although the line took nothing");
    } catch (const wire::PortError &e) {
        QCOMPARE(e.code(), ETIMEDOUT);
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Write to com port timed out (error code: %1)").arg(ETIMEDOUT));
    }
    QVERIFY2(clock.elapsed() >= 1050, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(port.isOpen());
}

void TestSerialPort::clearQueuesDropsPendingInput_data()
{
    QTest::addColumn<bool>("deliveredFirst");
    QTest::newRow("still in the driver") << false;
    QTest::newRow("already reported as waiting") << true;
}

void TestSerialPort::clearQueuesDropsPendingInput()
{
    QFETCH(bool, deliveredFirst);
    PtyPair pty;
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    port.open();
    int reported = 0;
    port.OnRxChar = [&](int count) { reported += count; };

    pty.write(QByteArray("stale bytes"));
    if (deliveredFirst) {
        QVERIFY(processUntil([&] { return reported == 11; }));
        QCOMPARE(port.bytesWaiting(), 11);
    } else {
        // Give the bytes time to cross the pseudo-terminal without running the event loop.
        ::usleep(50000);
    }
    port.clearQueues();
    QCOMPARE(port.bytesWaiting(), 0);
    std::uint8_t buffer[32];
    QCOMPARE(port.read(buffer, 32), 0);

    reported = 0;
    processFor(100ms);
    QCOMPARE(reported, 0);

    // The line goes on working: new bytes come, the stale ones do not.
    port.OnRxChar = [&](int count) { reported += port.read(buffer + reported, count); };
    pty.write(QByteArray("new"));
    QVERIFY(processUntil([&] { return reported >= 3; }));
    processFor(50ms);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), reported), QByteArray("new"));
}

void TestSerialPort::openMissingDevice_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("device path") << QStringLiteral("/dev/ttyNoSuchPort47");
    QTest::newRow("name in /dev") << QStringLiteral("ttyNoSuchPort47");
}

void TestSerialPort::openMissingDevice()
{
    QFETCH(QString, name);
    SerialPortAdapter port;
    port.setPortName(name);
    int afterOpen = 0;
    port.OnAfterOpen = [&] { ++afterOpen; };
    try {
        port.open();
        QFAIL("a missing device opened");
    } catch (const wire::PortError &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Unable to open com port (error code: 2)"));
        QCOMPARE(e.code(), ENOENT);
    }
    QVERIFY(!port.isOpen());
    QCOMPARE(afterOpen, 0);
}

void TestSerialPort::secondOpenOfSameDeviceFails()
{
    PtyPair pty;
    SerialPortAdapter first;
    first.setPortName(pty.slavePath());
    first.open();

    SerialPortAdapter second;
    second.setPortName(pty.slavePath());
    int secondOpened = 0;
    second.OnAfterOpen = [&] { ++secondOpened; };
    try {
        second.open();
        QFAIL("the device was opened twice");
    } catch (const wire::PortError &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Unable to open com port (error code: %1)").arg(EBUSY));
    }
    QVERIFY(!second.isOpen());
    QCOMPARE(secondOpened, 0);

    // The failed attempt left the first opening intact.
    const std::uint8_t byte = 0x42;
    first.write(&byte, 1);
    QCOMPARE(pty.read(1, 500ms), QByteArray("B"));

    // Once the first lets go, the device is free again.
    first.close();
    second.open();
    QVERIFY(second.isOpen());
    QCOMPARE(secondOpened, 1);
}

void TestSerialPort::openAndCloseRaiseTheirCallbacksBeforeReturning()
{
    PtyPair pty;
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    QStringList events;
    port.OnAfterOpen = [&] { events << QStringLiteral("after-open, open=%1").arg(port.isOpen()); };
    port.OnAfterClose = [&] {
        events << QStringLiteral("after-close, open=%1").arg(port.isOpen());
    };

    port.open();
    events << QStringLiteral("open returned");
    port.open(); // already open: nothing happens
    port.close();
    events << QStringLiteral("close returned");
    port.close(); // already closed: nothing happens

    QCOMPARE(
        events,
        QStringList({QStringLiteral("after-open, open=1"), QStringLiteral("open returned"),
                     QStringLiteral("after-close, open=0"), QStringLiteral("close returned")}));
}

void TestSerialPort::throwingAfterOpenPropagates()
{
    PtyPair pty;
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    port.OnAfterOpen = [] { throw std::runtime_error("after-open failed"); };
    int afterClose = 0;
    port.OnAfterClose = [&] { ++afterClose; };

    QVERIFY_THROWS_EXCEPTION(std::runtime_error, port.open());
    // The device itself did open; its owner can still close it the usual way.
    QVERIFY(port.isOpen());
    port.close();
    QVERIFY(!port.isOpen());
    QCOMPARE(afterClose, 1);
}

void TestSerialPort::closedPortRefusesWrites()
{
    SerialPortAdapter port;
    const std::uint8_t byte = 0;
    QVERIFY_THROWS_EXCEPTION(wire::PortError, port.write(&byte, 1));
    std::uint8_t buffer[4];
    QCOMPARE(port.read(buffer, 4), 0);
    QCOMPARE(port.bytesWaiting(), 0);
    QVERIFY_THROWS_EXCEPTION(wire::PortError, port.clearQueues());
}

void TestSerialPort::lineLostIsReportedOnceWithoutSpinning_data()
{
    QTest::addColumn<bool>("closeInReport");
    QTest::addColumn<bool>("bytesPending");
    QTest::newRow("owner closes at once") << true << false;
    QTest::newRow("owner closes later") << false << false;
    QTest::newRow("unread bytes when the line goes") << true << true;
}

void TestSerialPort::lineLostIsReportedOnceWithoutSpinning()
{
    QFETCH(bool, closeInReport);
    QFETCH(bool, bytesPending);
    PtyPair pty;
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    port.open();

    int rxEvents = 0;
    int afterClose = 0;
    QStringList reports;
    port.OnRxChar = [&](int) { ++rxEvents; };
    port.OnAfterClose = [&] { ++afterClose; };
    port.OnLineLost = [&](const QString &message) {
        reports << message;
        QVERIFY(port.isOpen());
        if (closeInReport)
            port.close();
    };

    if (bytesPending)
        pty.write(QByteArray("\x02"
                             "01S"));
    ActivationCounter activations;
    pty.closeMaster();
    QVERIFY(processUntil([&] { return !reports.isEmpty(); }));

    // Half a second of the event loop after the report: no more reports, no busy loop.
    const int activationsAtReport = activations.count;
    processFor(500ms);
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.first().startsWith(QStringLiteral("Com port disconnected (error code: ")));
    QVERIFY2(activations.count - activationsAtReport < 20,
             qPrintable(QString::number(activations.count - activationsAtReport)));
    QVERIFY(rxEvents <= 1);

    if (closeInReport) {
        QVERIFY(!port.isOpen());
        QCOMPARE(afterClose, 1);
    } else {
        // Until its owner closes it the port stays open, and writing to it fails.
        QVERIFY(port.isOpen());
        const std::uint8_t byte = 0x05;
        QVERIFY_THROWS_EXCEPTION(wire::PortError, port.write(&byte, 1));
        port.close();
        QCOMPARE(afterClose, 1);
        processFor(100ms);
        QCOMPARE(reports.size(), 1);
    }
}

void TestSerialPort::reopenAfterClose()
{
    PtyPair pty;
    SerialPortAdapter port;
    port.setPortName(pty.slavePath());
    QByteArray received;
    port.OnRxChar = [&](int count) {
        std::uint8_t chunk[64];
        received.append(reinterpret_cast<const char *>(chunk), port.read(chunk, qMin(count, 64)));
    };

    for (int round = 0; round < 3; ++round) {
        received.clear();
        port.open();
        const std::uint8_t ping[] = {0x02, 0x30, 0x31, 0x53, std::uint8_t('0' + round)};
        port.write(ping, 5);
        QCOMPARE(pty.read(5, 500ms), QByteArray(reinterpret_cast<const char *>(ping), 5));
        pty.write(QByteArray("pong"));
        QVERIFY(processUntil([&] { return received.size() >= 4; }));
        QCOMPARE(received, QByteArray("pong"));
        port.close();
        QVERIFY(!port.isOpen());
    }
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
