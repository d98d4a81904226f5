#include "control/answerwriter.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

// The descriptor stays as it was given: standard output is often shared with other processes
// (a terminal, a pipe into a script), and making it non-blocking would make it so for them too.
// Instead, only what the descriptor says it takes is written: poll() reports a pipe writable when
// it has room for a page, and a write of up to PIPE_BUF bytes then goes through whole without
// waiting (a terminal or a socket reports room in the same way; a file always has room).
struct AnswerWriter::Private
{
    int fd = -1;
    qsizetype limit = 0;
    QByteArray queue;
    qsizetype sent = 0; // of queue, already written
    QSocketNotifier *notifier = nullptr;
    State state = State::Writing;

    qsizetype waiting() const { return queue.size() - sent; }

    void giveUp(State why)
    {
        state = why;
        queue.clear();
        sent = 0;
        notifier->setEnabled(false);
    }

    // Writes while the descriptor takes bytes without waiting, up to `waitMs` for it to take
    // some (0: never waits). False when it took nothing in that time.
    bool flush(int waitMs)
    {
        bool progress = false;
        while (state == State::Writing && waiting() > 0) {
            pollfd writable{fd, POLLOUT, 0};
            const int ready = ::poll(&writable, 1, progress ? 0 : waitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break; // full: the notifier says when there is room
            const size_t chunk = size_t(std::min<qsizetype>(waiting(), PIPE_BUF));
            const ssize_t n = ::write(fd, queue.constData() + sent, chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break; // a descriptor made non-blocking by its owner
            if (n <= 0) {
                giveUp(State::ReaderGone);
                return false;
            }
            sent += n;
            progress = true;
        }
        if (sent == queue.size()) {
            queue.clear();
            sent = 0;
        } else if (sent >= 1 << 16) {
            queue.remove(0, sent);
            sent = 0;
        }
        notifier->setEnabled(state == State::Writing && waiting() > 0);
        return progress;
    }
};

AnswerWriter::AnswerWriter(int fd, qsizetype limit, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->fd = fd;
    d->limit = limit;
    d->notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    d->notifier->setEnabled(false);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { d->flush(0); });
}

AnswerWriter::~AnswerWriter()
{
    while (d->state == State::Writing && d->waiting() > 0) {
        if (!d->flush(kFinalWaitMs))
            break;
    }
}

bool AnswerWriter::write(const QByteArray &bytes)
{
    if (d->state != State::Writing)
        return false;
    if (d->waiting() > d->limit) {
        d->giveUp(State::NotRead);
        return false;
    }
    d->queue.append(bytes);
    d->flush(0);
    return d->state == State::Writing;
}

AnswerWriter::State AnswerWriter::state() const
{
    return d->state;
}

qsizetype AnswerWriter::waiting() const
{
    return d->waiting();
}
