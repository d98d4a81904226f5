// The Windows build's Qt is made without its network module (scripts/windows.sh), so this build
// has no network ports: a tcp:// or rfc2217:// name fails to open, and says why.

#include "serial/networkport.h"

#include "link/error.h"
#include "serial/serialportadapter.h"

#include <windows.h>

struct NetworkPort::Private
{
};

NetworkPort::NetworkPort(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

NetworkPort::~NetworkPort() = default;

void NetworkPort::open(const QString &name)
{
    throw wire::PortError(
        wire::PortError(serialline::kOpenFailure, ERROR_NOT_SUPPORTED,
                        wire::PortError::Codes::Windows),
        QStringLiteral("%1: this Windows build has no network ports; run the Linux build for "
                       "tcp:// and rfc2217:// lines")
            .arg(name)
            .toStdString());
}

void NetworkPort::close() { }

bool NetworkPort::isOpen() const
{
    return false;
}

void NetworkPort::clearQueues() { }

int NetworkPort::bytesWaiting() const
{
    return 0;
}

int NetworkPort::read(std::uint8_t *, int)
{
    return 0;
}

void NetworkPort::write(const std::uint8_t *, int) { }

bool NetworkPort::answers(const QString &, int)
{
    return false;
}
