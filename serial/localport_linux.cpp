#include "serial/localport.h"

#include "serial/serialportadapter.h"

#include "link/error.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace serialline;

// The device path QSerialPort opens for a port name: "ttyUSB0" lives in /dev, a path stays a path.
QString devicePath(const QString &name)
{
    return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

// Raises or drops one modem line. Devices without modem lines (pseudo-terminals, some adapters)
// refuse the request; that is no error for a line whose level nobody listens to.
bool setModemLine(int fd, int line, bool raised)
{
    return ::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

// The class QSerialPort files a system error under, so that the errno still standing after a
// failed open can be checked against the error the port reported before it is trusted.
QSerialPort::SerialPortError errorClassOf(int code)
{
    switch (code) {
    case ENOENT:
    case ENODEV: return QSerialPort::DeviceNotFoundError;
    case EACCES:
    case EBUSY:
    case EPERM: return QSerialPort::PermissionError;
    case EAGAIN:
    case EIO:
    case EBADF: return QSerialPort::ResourceError;
    case EINVAL:
    case ENOTTY: return QSerialPort::UnsupportedOperationError;
    default: return QSerialPort::UnknownError;
    }
}

// The system error number of a failed open. QSerialPort reports a class of error, not the
// number; the errno left by the failing call is used when it fits that class, otherwise the
// number is worked out from the class and the device file.
int openErrorCode(QSerialPort::SerialPortError error, int lastErrno, const QString &path)
{
    if (lastErrno != 0 && errorClassOf(lastErrno) == error)
        return lastErrno;
    const QByteArray file = path.toLocal8Bit();
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return QFileInfo::exists(path) ? ENODEV : ENOENT;
    case QSerialPort::PermissionError:
        // Refused although we may read and write the device: another program holds its lock.
        if (::access(file.constData(), R_OK | W_OK) != 0)
            return errno;
        return EBUSY;
    case QSerialPort::OpenError: return EBUSY;
    case QSerialPort::UnsupportedOperationError: return ENOTTY;
    default: return EIO;
    }
}

// Waits until the driver has sent everything queued, within the write's deadline. Returns 0 or an
// error number. Only needed when RTS is dropped by hand after the write.
int drainOutput(int fd, const QDeadlineTimer &deadline)
{
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return ETIMEDOUT;
        // About one millisecond per byte at 9600 baud.
        ::poll(nullptr, 0, static_cast<int>(std::min<qint64>(queued, left)));
    }
    // The driver's queue is empty; wait for the last bytes to leave the UART itself, so that
    // dropping RTS does not cut off the end of the frame.
    while (::tcdrain(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

struct LocalPort::Private : QObject
{
    explicit Private(LocalPort *owner)
        : q(owner)
    {
    }

    // How RTS is made to follow the transmitter.
    enum class RtsControl {
        None, // the device has no RTS line (a pseudo-terminal): nothing to do
        Manual, // raised before each write, dropped once the bytes have left
        Kernel, // the driver's RS-485 mode raises it while sending
    };

    void configureRts(int fd);
    void restoreRs485(int fd);
    void lineGone(int code);
    bool eventFilter(QObject *watched, QEvent *event) override;

    LocalPort *const q;
    QSerialPort serial;
    QString name;
    QPointer<QSocketNotifier> readNotifier;
    RtsControl rts = RtsControl::None;
    serial_rs485 savedRs485{};
    bool rs485Changed = false;
    bool lineLost = false;
    // Counts openings and closings, so that a line-lost report queued for one opening of the
    // port is not delivered after it was closed.
    quint64 session = 0;
};

void LocalPort::Private::configureRts(int fd)
{
    rts = RtsControl::None;
    rs485Changed = false;
    // A driver with an RS-485 mode switches RTS at the exact start and end of transmission,
    // which a program cannot do as precisely.
    serial_rs485 current{};
    if (::ioctl(fd, TIOCGRS485, &current) == 0) {
        savedRs485 = current;
        serial_rs485 wanted = current;
        wanted.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        // RTS low between frames; the receiver off while sending, so the converter's echo of our
        // own frame does not land in the receive buffer.
        wanted.flags &= ~(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
        wanted.delay_rts_before_send = 0;
        wanted.delay_rts_after_send = 0;
        if (::ioctl(fd, TIOCSRS485, &wanted) == 0) {
            rs485Changed = true;
            serial_rs485 applied{};
            // The driver silently drops flags it cannot do; only the full mode is any use.
            if (::ioctl(fd, TIOCGRS485, &applied) == 0 && (applied.flags & SER_RS485_ENABLED)
                && (applied.flags & SER_RS485_RTS_ON_SEND)
                && !(applied.flags & SER_RS485_RTS_AFTER_SEND)) {
                rts = RtsControl::Kernel;
                return;
            }
            restoreRs485(fd);
        }
    }
    rts = setModemLine(fd, TIOCM_RTS, false) ? RtsControl::Manual : RtsControl::None;
}

void LocalPort::Private::restoreRs485(int fd)
{
    if (!rs485Changed)
        return;
    // Leave the driver as we found it; on a device that is gone this fails, which is fine.
    ::ioctl(fd, TIOCSRS485, &savedRs485);
    rs485Changed = false;
}

void LocalPort::Private::lineGone(int code)
{
    if (lineLost)
        return;
    lineLost = true;
    // A hung-up device reads as "readable" for ever; stop watching it, or the event loop spins.
    if (readNotifier)
        readNotifier->setEnabled(false);
    // The owner closes the port from its report, which destroys the notifier whose event may be
    // running now: report from the event loop instead.
    const quint64 reported = session;
    const QString message = QString::fromStdString(wire::PortError(kLineLost, code).what());
    QMetaObject::invokeMethod(
        q,
        [this, reported, message] {
            if (reported != session || !serial.isOpen())
                return;
            if (q->OnLineLost)
                q->OnLineLost(message);
        },
        Qt::QueuedConnection);
}

bool LocalPort::Private::eventFilter(QObject *watched, QEvent *event)
{
    // QSerialPort treats a read that returns nothing as "no data yet", so a device that has hung
    // up (a USB adapter pulled out, the far end of a pseudo-terminal closed) would wake its read
    // notifier again and again. The hang-up shows in the poll flags; catch it before the read.
    if (watched == readNotifier && event->type() == QEvent::SockAct && !lineLost) {
        pollfd p{serial.handle(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            lineGone(EIO);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

LocalPort::LocalPort(QObject *parent)
    : Port(parent)
    , d(std::make_unique<Private>(this))
{
    connect(&d->serial, &QSerialPort::readyRead, this, [this] {
        if (!d->lineLost && OnRxChar)
            OnRxChar(bytesWaiting());
    });
    connect(&d->serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        // A failed read whose cause is the device going away; QSerialPort has already stopped
        // its read notifier.
        const int code = errno;
        if (e == QSerialPort::ResourceError && d->serial.isOpen())
            d->lineGone(errorClassOf(code) == QSerialPort::ResourceError ? code : EIO);
        errno = code;
    });
}

LocalPort::~LocalPort()
{
    // Closed quietly: the owner may be on its way out.
    if (d->serial.isOpen()) {
        d->restoreRs485(d->serial.handle());
        d->serial.close();
    }
}

void LocalPort::setDevice(const QString &name)
{
    d->name = name;
}

void LocalPort::open()
{
    if (isOpen())
        return;
    QSerialPort &port = d->serial;
    port.setPortName(d->name);
    port.setBaudRate(kBaudRate);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);

    // QSerialPort takes the device's lock file and sets TIOCEXCL, so a second opening of the same
    // device fails: the port is ours alone. It leaves the line raw: binary, no parity check, no
    // character replacement, null bytes kept, no XON/XOFF, modem status lines not watched.
    errno = 0;
    if (!port.open(QIODevice::ReadWrite)) {
        const int lastErrno = errno;
        throw wire::PortError(kOpenFailure,
                              openErrorCode(port.error(), lastErrno, devicePath(d->name)));
    }

    const int fd = port.handle();
    // Opening a serial device raises DTR and RTS; DTR is held off, and RTS follows the
    // transmitter only.
    setModemLine(fd, TIOCM_DTR, false);
    d->configureRts(fd);

    ++d->session;
    d->lineLost = false;
    d->readNotifier = nullptr;
    const auto notifiers = port.findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read) {
            d->readNotifier = notifier;
            notifier->installEventFilter(d.get());
        }
    }

    if (OnOpened)
        OnOpened();
}

void LocalPort::close()
{
    if (!isOpen())
        return;
    ++d->session;
    if (d->readNotifier)
        d->readNotifier->removeEventFilter(d.get());
    d->readNotifier = nullptr;
    d->restoreRs485(d->serial.handle());
    d->serial.close();
    d->lineLost = false;
    d->rts = Private::RtsControl::None;
}

bool LocalPort::isOpen() const
{
    return d->serial.isOpen();
}

void LocalPort::clearQueues()
{
    if (!isOpen())
        throw wire::PortError(kPurgeFailure, EBADF);
    if (::tcflush(d->serial.handle(), TCIOFLUSH) != 0) {
        const int code = errno;
        throw wire::PortError(kPurgeFailure, code);
    }
    // What QSerialPort has already taken from the driver is part of the input queue too.
    d->serial.skip(d->serial.bytesAvailable());
}

int LocalPort::bytesWaiting() const
{
    return isOpen() ? static_cast<int>(d->serial.bytesAvailable()) : 0;
}

int LocalPort::read(std::uint8_t *buffer, int maxBytes)
{
    // Never ask for more than is buffered: the rest would be a read from the device, which
    // would also wake the read notifier that a lost line has switched off.
    const qint64 wanted = std::min<qint64>(maxBytes, bytesWaiting());
    if (wanted <= 0)
        return 0;
    const qint64 got = d->serial.read(reinterpret_cast<char *>(buffer), wanted);
    return got > 0 ? static_cast<int>(got) : 0;
}

void LocalPort::write(const std::uint8_t *bytes, int count)
{
    if (count <= 0)
        return;
    if (!isOpen())
        throw wire::PortError(kWriteFailure, EBADF);

    // Written straight to the descriptor rather than through QSerialPort: its blocking wait may
    // read the device and raise the receive event in the middle of the write, and the protocol
    // code relies on no receive event running between a write and what it does next.
    const int fd = d->serial.handle();
    const QDeadlineTimer deadline(qint64(count) * kWriteTimeoutPerByteMs + kWriteTimeoutConstantMs,
                                  Qt::PreciseTimer);
    const bool toggleRts = d->rts == Private::RtsControl::Manual;
    if (toggleRts)
        setModemLine(fd, TIOCM_RTS, true);

    int error = 0;
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            error = errno;
            break;
        }
        // The driver's output buffer is full: wait for room, within the deadline.
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            error = ETIMEDOUT;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<qint64>(left, 1000)));
    }
    if (error == 0 && toggleRts)
        error = drainOutput(fd, deadline);
    if (toggleRts)
        setModemLine(fd, TIOCM_RTS, false);
    if (error != 0)
        throw wire::PortError(error == ETIMEDOUT ? kWriteTimeout : kWriteFailure, error);
}
