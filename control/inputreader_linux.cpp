#include "control/inputreader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <poll.h>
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
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            d->notifier->setEnabled(false);
            emit ended();
            return;
        }
        emit received(QByteArray(chunk, n));
    });
}

InputReader::~InputReader() = default;

bool InputReader::writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // A non-blocking output that is full: wait until it takes more.
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
