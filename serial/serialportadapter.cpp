/*
 * Passes the owner's calls to one of two ports and hands their events back. open() has choose()
 * read the name, stores the result in m_port, and later calls go to that port until another open()
 * succeeds in choosing. m_inOpen separates an opened event raised inside open() from one arriving
 * later, and m_ended holds the callback for the later case, emptied before it is called so that it
 * runs at most once.
 */
#include "serial/serialportadapter.h"

#include "serial/localport.h"
#include "serial/networkport.h"
#include "serial/portname.h"

#include <QEventLoop>

#include <utility>

// m_port starts at the local port, so isOpen(), close() and the rest have a port to ask before the
// first open().
SerialPortAdapter::SerialPortAdapter(QObject *parent)
    : QObject(parent)
    , m_local(new LocalPort(this))
    , m_port(m_local)
{
    attach(*m_local);
}

// The ports are children, closed quietly as they go: the owner's after-close handler may refer
// to things already destroyed.
SerialPortAdapter::~SerialPortAdapter() = default;

void SerialPortAdapter::setPortName(const QString &name)
{
    m_name = name;
}

QString SerialPortAdapter::portName() const
{
    return m_name;
}

bool SerialPortAdapter::network() const
{
    return m_networkName;
}

void SerialPortAdapter::attach(Port &port)
{
    // The callbacks the owner sets now, looked up at each event.
    port.OnOpened = [this] {
        // Inside open() an exception from OnAfterOpen travels out to open()'s caller; later there
        // is none above but the event loop, so openedLater() catches it.
        if (m_inOpen) {
            if (OnAfterOpen)
                OnAfterOpen();
            return;
        }
        openedLater();
    };
    port.OnOpenFailed = [this](const wire::PortError &failure) {
        // m_ended is emptied before the call, so a callback that opens again can store a new one
        // without losing it.
        if (const OpenEnded ended = std::exchange(m_ended, nullptr))
            ended(std::make_exception_ptr(failure));
    };
    port.OnRxChar = [this](int count) {
        if (OnRxChar)
            OnRxChar(count);
    };
    port.OnLineLost = [this](const QString &message) {
        if (OnLineLost)
            OnLineLost(message);
    };
    port.OnLineErrors = [this](const QString &errors) {
        if (OnLineErrors)
            OnLineErrors(errors);
    };
}

void SerialPortAdapter::openedLater()
{
    std::exception_ptr failure;
    try {
        if (OnAfterOpen)
            OnAfterOpen();
    } catch (...) {
        failure = std::current_exception();
    }
    if (const OpenEnded ended = std::exchange(m_ended, nullptr))
        ended(failure);
}

Port &SerialPortAdapter::choose()
{
    const portname::PortName parsed = portname::parse(m_name);
    // Set before the throw below, so that network() also answers for a refused name.
    m_networkName = parsed.network();
    if (parsed.kind == portname::Kind::BadNetwork)
        throw NetworkPort::badName(parsed.error);
    if (!parsed.network()) {
        m_local->setDevice(m_name);
        return *m_local;
    }
    if (!m_network) {
        m_network = new NetworkPort(this);
        attach(*m_network);
    }
    m_network->setAddress(
        m_name, netport::Address{parsed.kind == portname::Kind::Rfc2217, parsed.host, parsed.port});
    return *m_network;
}

void SerialPortAdapter::open(OpenEnded ended)
{
    if (isOpen() || opening())
        return;
    // choose() may throw; m_port and m_ended are still untouched then.
    Port &port = choose();
    m_port = &port;
    m_ended = std::move(ended);
    m_inOpen = true;
    try {
        port.open();
    } catch (...) {
        // Reset here as well, or the next background opening would be taken for one inside open().
        m_inOpen = false;
        m_ended = nullptr;
        throw;
    }
    m_inOpen = false;
    if (!port.opening())
        m_ended = nullptr; // opened (or not) here: nothing comes later
}

void SerialPortAdapter::openAndWait()
{
    std::exception_ptr failure;
    bool ended = false;
    QEventLoop loop;
    open([&](std::exception_ptr f) {
        failure = f;
        ended = true;
        loop.quit();
    });
    if (opening() && !ended)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

bool SerialPortAdapter::opening() const
{
    return m_port->opening();
}

void SerialPortAdapter::close()
{
    if (m_port->opening()) {
        // Dropped first, so that closing the port cannot report an ending to the callback.
        m_ended = nullptr;
        m_port->close();
        return;
    }
    if (!m_port->isOpen())
        return;
    m_port->close();
    if (OnAfterClose)
        OnAfterClose();
}

bool SerialPortAdapter::isOpen() const
{
    return m_port->isOpen();
}

void SerialPortAdapter::clearQueues()
{
    m_port->clearQueues();
}

int SerialPortAdapter::bytesWaiting() const
{
    return m_port->bytesWaiting();
}

int SerialPortAdapter::read(std::uint8_t *buffer, int maxBytes)
{
    return m_port->read(buffer, maxBytes);
}

void SerialPortAdapter::write(const std::uint8_t *bytes, int count)
{
    m_port->write(bytes, count);
}
