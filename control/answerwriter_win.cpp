#include "control/answerwriter.h"

#include <io.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// A thread of its own writes the queue, blocking in each write for as long as the reader takes.
// The queue and its state are shared with that thread, which may outlive the writer: a write
// that never returns (a reader that never reads) leaves the thread waiting until the process
// ends, and nothing of the writer is touched by it any more.
struct AnswerWriterQueue
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> blocks;
    qsizetype waiting = 0; // bytes queued or being written
    void drop()
    {
        for (const QByteArray &block : blocks)
            waiting -= block.size();
        blocks.clear();
    }
    bool gone = false; // the reader has gone
    bool closing = false; // the writer has gone: the thread ends once the queue is empty
};

struct AnswerWriter::Private
{
    std::shared_ptr<AnswerWriterQueue> queue = std::make_shared<AnswerWriterQueue>();
    qsizetype limit = 0;
    State state = State::Writing;
};

AnswerWriter::AnswerWriter(int fd, qsizetype limit, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->limit = limit;
    // The descriptor's system handle is written directly: the C runtime's own write would
    // translate line ends.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    std::thread([handle, queue = d->queue] {
        std::unique_lock lock(queue->mutex);
        for (;;) {
            queue->changed.wait(lock, [&] { return !queue->blocks.empty() || queue->closing; });
            if (queue->blocks.empty())
                return;
            const QByteArray block = std::move(queue->blocks.front());
            queue->blocks.pop_front();
            lock.unlock();
            qsizetype done = 0;
            bool ok = handle != INVALID_HANDLE_VALUE;
            while (ok && done < block.size()) {
                DWORD written = 0;
                ok = ::WriteFile(handle, block.constData() + done, DWORD(block.size() - done),
                                 &written, nullptr)
                    && written > 0;
                done += written;
            }
            lock.lock();
            queue->waiting -= block.size();
            if (!ok) {
                queue->gone = true;
                queue->drop();
            }
            queue->changed.notify_all();
            if (!ok)
                return;
        }
    }).detach();
}

AnswerWriter::~AnswerWriter()
{
    std::unique_lock lock(d->queue->mutex);
    d->queue->closing = true;
    d->queue->changed.notify_all();
    if (d->state != State::Writing)
        return;
    // What is left goes out while the reader takes some of it.
    qsizetype before = -1;
    while (!d->queue->gone && d->queue->waiting > 0 && d->queue->waiting != before) {
        before = d->queue->waiting;
        d->queue->changed.wait_for(lock, std::chrono::milliseconds(kFinalWaitMs),
                                   [&] { return d->queue->waiting != before; });
    }
}

bool AnswerWriter::write(const QByteArray &bytes)
{
    if (d->state != State::Writing)
        return false;
    const std::lock_guard lock(d->queue->mutex);
    if (d->queue->gone) {
        d->state = State::ReaderGone;
        return false;
    }
    if (d->queue->waiting > d->limit) {
        d->state = State::NotRead;
        d->queue->drop(); // the block being written stays counted until its write returns
        return false;
    }
    d->queue->blocks.push_back(bytes);
    d->queue->waiting += bytes.size();
    d->queue->changed.notify_all();
    return true;
}

AnswerWriter::State AnswerWriter::state() const
{
    if (d->state == State::Writing) {
        const std::lock_guard lock(d->queue->mutex);
        if (d->queue->gone)
            return State::ReaderGone;
    }
    return d->state;
}

qsizetype AnswerWriter::waiting() const
{
    const std::lock_guard lock(d->queue->mutex);
    return d->queue->waiting;
}
