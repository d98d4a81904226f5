// The serial port adapter's network side, the same on every system: a tcp:// or rfc2217:// name
// opens a NetworkPort instead of a device, and the adapter's calls go to it while it is open.

#include "serial/networkport.h"
#include "serial/serialportadapter.h"

bool SerialPortAdapter::networkOpen() const
{
    return m_network && m_network->isOpen();
}

void SerialPortAdapter::openNetwork()
{
    if (!m_network) {
        m_network = new NetworkPort(this);
        // The callbacks the owner sets now, looked up at each event.
        m_network->OnRxChar = [this](int count) {
            if (OnRxChar)
                OnRxChar(count);
        };
        m_network->OnLineLost = [this](const QString &message) {
            if (OnLineLost)
                OnLineLost(message);
        };
        m_network->OnLineErrors = [this](const QString &errors) {
            if (OnLineErrors)
                OnLineErrors(errors);
        };
    }
    m_network->open(portName());
    if (OnAfterOpen)
        OnAfterOpen();
}

void SerialPortAdapter::closeNetwork()
{
    m_network->close();
    if (OnAfterClose)
        OnAfterClose();
}
