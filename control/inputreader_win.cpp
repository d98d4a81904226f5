#include "control/inputreader.h"

#include <QMetaObject>

#include <io.h>
#include <windows.h>

#include <mutex>
#include <thread>

// The reading thread blocks in a read of the descriptor for as long as no input comes, and no
// portable call wakes it: it is left to run out on its own (at the end of input, or when the
// process ends). It reaches the reader only through this shared link, which the reader cuts when
// it goes, so nothing arrives for a reader that no longer exists.
//
// The descriptor's system handle is read directly: the C runtime's own read would translate line
// ends, and it holds a lock on the descriptor while it waits, so that closing the descriptor would
// wait for the next input.
struct InputReaderLink
{
    std::mutex mutex;
    InputReader *reader = nullptr;
};

struct InputReader::Private
{
    std::shared_ptr<InputReaderLink> link = std::make_shared<InputReaderLink>();
};

InputReader::InputReader(int fd, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->link->reader = this;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    std::thread([handle, link = d->link] {
        char chunk[4096];
        for (;;) {
            DWORD got = 0;
            const bool ok = handle != INVALID_HANDLE_VALUE
                && ::ReadFile(handle, chunk, sizeof chunk, &got, nullptr);
            const std::lock_guard lock(link->mutex);
            if (!link->reader)
                return;
            // A pipe whose writer has gone fails with a broken pipe; a file or console ends
            // with a read of nothing.
            if (!ok || got == 0) {
                QMetaObject::invokeMethod(link->reader, &InputReader::ended, Qt::QueuedConnection);
                return;
            }
            const QByteArray bytes(chunk, qsizetype(got));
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
