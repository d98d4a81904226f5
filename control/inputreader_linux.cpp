/*
 * Reads a descriptor whenever the event loop finds it readable and passes the bytes on in chunks
 * of at most 4096.
 */
#include "control/inputreader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

struct InputReader::Private
{
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
};

InputReader::InputReader(int fd, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->fd = fd;
    d->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        char chunk[4096];
        const ssize_t n = ::read(d->fd, chunk, sizeof chunk);
        // Interrupted or nothing there yet: not an end, so the notifier stays on.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            // A descriptor at its end stays readable, so ended() would repeat without this.
            d->notifier->setEnabled(false);
            emit ended();
            return;
        }
        emit received(QByteArray(chunk, n));
    });
}

InputReader::~InputReader() = default;
