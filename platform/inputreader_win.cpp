#include "inputreader.h"

#include <QMetaObject>

#include <fcntl.h>
#include <io.h>

#include <mutex>
#include <thread>

// The reading thread blocks in a read of the descriptor for as long as no input comes, and no
// portable call wakes it: it is left to run out on its own (at the end of input, or when the
// process ends). It reaches the reader only through this shared link, which the reader cuts when
// it goes, so nothing arrives for a reader that no longer exists.
struct InputReaderLink
{
    std::mutex mutex;
    InputReader *reader = nullptr;
};

struct InputReader::Private
{
    std::shared_ptr<InputReaderLink> link = std::make_shared<InputReaderLink>();
};

InputReader::InputReader(int fd, QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    // Bytes as they are: no carriage returns added or taken away.
    ::_setmode(fd, _O_BINARY);
    d->link->reader = this;
    std::thread([fd, link = d->link] {
        char chunk[4096];
        for (;;) {
            const int n = ::_read(fd, chunk, sizeof chunk);
            const std::lock_guard lock(link->mutex);
            if (!link->reader)
                return;
            if (n <= 0) {
                QMetaObject::invokeMethod(link->reader, &InputReader::ended, Qt::QueuedConnection);
                return;
            }
            const QByteArray bytes(chunk, n);
            QMetaObject::invokeMethod(
                link->reader, [reader = link->reader, bytes] { emit reader->received(bytes); },
                Qt::QueuedConnection);
        }
    }).detach();
}

InputReader::~InputReader()
{
    // Events already posted to this object go with it.
    const std::lock_guard lock(d->link->mutex);
    d->link->reader = nullptr;
}

bool InputReader::writeAll(int fd, const QByteArray &bytes)
{
    ::_setmode(fd, _O_BINARY);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const int n = ::_write(fd, bytes.constData() + done, unsigned(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
