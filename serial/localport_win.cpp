// The serial port on Windows, straight on Win32: Qt Serial Port is not used here.
//
// A reader thread waits in ReadFile and hands what arrives to the user-interface thread, where
// the receive event runs. The handle is opened for synchronous I/O, and each read returns after
// at most kReadWaitMs: Windows runs one synchronous call at a time on a handle, so a write from
// the user-interface thread waits for the read in progress, never longer than that. (Overlapped
// I/O would spare the wait, but Wine never completes an overlapped read of a serial port, and
// the Windows build is tested under Wine.)

#include "serial/localport.h"

#include "serial/serialportadapter.h"

#include "link/error.h"

#include <QByteArray>
#include <QMetaObject>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace serialline;
// Driver queue sizes asked for at opening; a frame is at most 27 bytes.
constexpr DWORD kInputQueue = 4096;
constexpr DWORD kOutputQueue = 2048;
// How long one read waits for bytes before it is issued again; also the longest a write waits
// for the read in progress. Small against the protocol's 25 ms of silence that ends a frame.
constexpr DWORD kReadWaitMs = 10;
// Under Wine a read in the "return at once when a byte arrives" mode does not return when a byte
// arrives: it runs to its total time-out however early the bytes came (an echo through Wine's
// serial port, measured: 10.5 ms with a 10 ms time-out, 50.5 ms with 50), so every request would
// start the 25 ms of silence that late. Wine does end a read on a gap between bytes, and a write
// there does not wait for the read in progress: reads end kWineByteGapMs after the last byte, and
// an idle read waits kWineIdleReadMs, which is also the longest a closing waits for the reader.
constexpr DWORD kWineByteGapMs = 1;
constexpr DWORD kWineIdleReadMs = 100;

wire::PortError portError(const char *failure, DWORD code)
{
    return wire::PortError(failure, static_cast<int>(code), wire::PortError::Codes::Windows);
}

// "COM3" is opened as \\.\COM3: the only form that reaches COM10 and above. A name given in
// that form already is used as it is.
std::wstring devicePath(const QString &name)
{
    const QString path =
        name.startsWith(QStringLiteral("\\\\")) ? name : QStringLiteral("\\\\.\\") + name;
    return path.toStdWString();
}

// Wine's ntdll exports its version; Windows' has no such function.
bool runningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

struct LocalPort::Private
{
    explicit Private(LocalPort *owner)
        : q(owner)
    {
    }

    void startReader();
    void stopReader();
    void readLoop(HANDLE port, quint64 forSession);
    void deliver(const char *bytes, DWORD count, quint64 forSession);
    void reportLost(DWORD code, quint64 forSession);
    void closeHandles();

    LocalPort *const q;
    QString name;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::atomic<bool> stopping = false;
    std::thread reader;
    // RTS raised and dropped around each write by the program, where the driver cannot toggle
    // it by itself.
    bool manualRts = false;
    bool lineLost = false;
    // Counts openings and closings, so that bytes or a line-lost report queued for one opening of
    // the port are not delivered after it was closed.
    std::atomic<quint64> session = 0;

    // Bytes the reader thread has received and the user-interface thread not yet read. The only
    // state the two threads share.
    std::mutex mutex;
    QByteArray received;
    bool rxQueued = false;
};

void LocalPort::Private::startReader()
{
    stopping = false;
    reader = std::thread(&Private::readLoop, this, port, session.load());
}

void LocalPort::Private::stopReader()
{
    stopping = true;
    if (reader.joinable())
        reader.join();
}

void LocalPort::Private::closeHandles()
{
    stopReader();
    if (port != INVALID_HANDLE_VALUE)
        ::CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
    const std::lock_guard lock(mutex);
    received.clear();
    rxQueued = false;
}

void LocalPort::Private::readLoop(HANDLE handle, quint64 forSession)
{
    char buffer[512];
    while (!stopping) {
        DWORD got = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            // The device went away (an adapter pulled out, the far end of the line closed).
            if (!stopping)
                reportLost(error, forSession);
            return;
        }
        if (got > 0) {
            deliver(buffer, got, forSession);
            continue;
        }
        // A read that found nothing is also what a device that has gone away may answer (Wine
        // does, for a pseudo-terminal whose far end closed); the driver's status call fails then.
        DWORD lineErrors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle, &lineErrors, &status)) {
            const DWORD error = ::GetLastError();
            if (!stopping)
                reportLost(error, forSession);
            return;
        }
    }
}

void LocalPort::Private::deliver(const char *bytes, DWORD count, quint64 forSession)
{
    {
        const std::lock_guard lock(mutex);
        received.append(bytes, static_cast<qsizetype>(count));
        // One receive event at a time: bytes arriving before it runs are counted in it.
        if (rxQueued)
            return;
        rxQueued = true;
    }
    // The receive event runs on the user-interface thread, as every handler of the programs does.
    QMetaObject::invokeMethod(
        q,
        [this, forSession] {
            {
                const std::lock_guard lock(mutex);
                rxQueued = false;
            }
            if (forSession != session || lineLost || port == INVALID_HANDLE_VALUE)
                return;
            const int waiting = q->bytesWaiting();
            if (waiting > 0 && q->OnRxChar)
                q->OnRxChar(waiting);
        },
        Qt::QueuedConnection);
}

void LocalPort::Private::reportLost(DWORD code, quint64 forSession)
{
    const QString message = QString::fromStdString(portError(kLineLost, code).what());
    QMetaObject::invokeMethod(
        q,
        [this, forSession, message] {
            if (forSession != session || lineLost || port == INVALID_HANDLE_VALUE)
                return;
            lineLost = true;
            if (q->OnLineLost)
                q->OnLineLost(message);
        },
        Qt::QueuedConnection);
}

LocalPort::LocalPort(QObject *parent)
    : Port(parent)
    , d(std::make_unique<Private>(this))
{
}

LocalPort::~LocalPort()
{
    // Closed quietly: the owner may be on its way out.
    d->closeHandles();
}

void LocalPort::setDevice(const QString &name)
{
    d->name = name;
}

void LocalPort::open()
{
    if (isOpen())
        return;
    // Opened for exclusive use: a second opening of the same port, by this program or another,
    // fails with a sharing violation.
    const std::wstring path = devicePath(d->name);
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw portError(kOpenFailure, ::GetLastError());

    const auto fail = [handle](const char *failure) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        return portError(failure, code);
    };

    // Queue sizes are a request the driver may round or ignore; only the settings must take.
    ::SetupComm(handle, kInputQueue, kOutputQueue);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb))
        throw fail(kOpenFailure);
    dcb.BaudRate = kBaudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // RTS follows the transmitter, which turns a two-wire RS-485 converter around. The driver's
    // toggle mode switches it at the exact start and end of transmission; drivers without it
    // refuse the setting or quietly keep another, and RTS is then switched around each write.
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    DCB applied{};
    applied.DCBlength = sizeof applied;
    bool toggle = ::SetCommState(handle, &dcb) && ::GetCommState(handle, &applied)
        && applied.fRtsControl == RTS_CONTROL_TOGGLE;
    if (!toggle) {
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        if (!::SetCommState(handle, &dcb))
            throw fail(kOpenFailure);
    }

    // A read returns what has arrived, at once when something has, after kReadWaitMs at the
    // latest (under Wine: a gap of kWineByteGapMs after the last byte, kWineIdleReadMs at the
    // latest). A write may take 100 ms per byte plus 1000 ms; the driver ends it there.
    static const bool wine = runningUnderWine();
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = wine ? kWineByteGapMs : MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = wine ? 0 : MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = wine ? kWineIdleReadMs : kReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = kWriteTimeoutPerByteMs;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutConstantMs;
    if (!::SetCommTimeouts(handle, &timeouts))
        throw fail(kOpenFailure);

    // DTR held off; a device without modem lines refuses the request, which is no error for a
    // line whose level nobody listens to.
    ::EscapeCommFunction(handle, CLRDTR);
    d->manualRts = !toggle && ::EscapeCommFunction(handle, CLRRTS);
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    d->port = handle;
    ++d->session;
    d->lineLost = false;
    {
        const std::lock_guard lock(d->mutex);
        d->received.clear();
        d->rxQueued = false;
    }
    d->startReader();

    if (OnOpened)
        OnOpened();
}

void LocalPort::close()
{
    if (!isOpen())
        return;
    ++d->session;
    d->closeHandles();
    d->lineLost = false;
    d->manualRts = false;
}

bool LocalPort::isOpen() const
{
    return d->port != INVALID_HANDLE_VALUE;
}

void LocalPort::clearQueues()
{
    if (!isOpen())
        throw portError(kPurgeFailure, ERROR_INVALID_HANDLE);
    // Not the abort flags: the reader's pending read stays, only queued bytes go.
    if (!::PurgeComm(d->port, PURGE_RXCLEAR | PURGE_TXCLEAR))
        throw portError(kPurgeFailure, ::GetLastError());
    // What the reader thread has already taken from the driver is part of the input queue too.
    const std::lock_guard lock(d->mutex);
    d->received.clear();
}

int LocalPort::bytesWaiting() const
{
    if (!isOpen())
        return 0;
    const std::lock_guard lock(d->mutex);
    return static_cast<int>(d->received.size());
}

int LocalPort::read(std::uint8_t *buffer, int maxBytes)
{
    if (!isOpen() || maxBytes <= 0)
        return 0;
    const std::lock_guard lock(d->mutex);
    const int got = static_cast<int>(std::min<qsizetype>(maxBytes, d->received.size()));
    std::copy_n(d->received.constData(), got, reinterpret_cast<char *>(buffer));
    d->received.remove(0, got);
    return got;
}

void LocalPort::write(const std::uint8_t *bytes, int count)
{
    if (count <= 0)
        return;
    if (!isOpen())
        throw portError(kWriteFailure, ERROR_INVALID_HANDLE);

    const HANDLE handle = d->port;
    if (d->manualRts)
        ::EscapeCommFunction(handle, SETRTS);

    // The driver holds the write to its deadline (the write time-outs set at opening) and then
    // returns with fewer bytes written than asked.
    DWORD error = ERROR_SUCCESS;
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, DWORD(count), &written, nullptr))
        error = ::GetLastError();
    else if (written < DWORD(count))
        error = ERROR_TIMEOUT;

    if (d->manualRts) {
        // Drop RTS only once the last byte has left, or the end of the frame is cut off.
        if (error == ERROR_SUCCESS && !::FlushFileBuffers(handle))
            error = ::GetLastError();
        ::EscapeCommFunction(handle, CLRRTS);
    }
    if (error != ERROR_SUCCESS)
        throw portError(error == ERROR_TIMEOUT ? kWriteTimeout : kWriteFailure, error);
}
