#pragma once
// The control channel's answers on their way out. A script that stops reading its answers must
// not stop the program: a write into a full pipe would wait for the reader, and with it the whole
// event loop (the polling, the timers, the port). Answers are queued here in order and written as
// the descriptor takes them, never waiting.
//
// The queue is bounded: a new answer finding more than `limit` bytes of earlier ones still
// unread means the reader has stopped reading, and the writer gives up (NotRead), as it gives up
// when the reader has gone (ReaderGone). One answer alone is never refused for its size: a long
// log is answered whole to a reader that reads.
//
// Per platform: answerwriter_linux.cpp writes what the descriptor says it takes when a socket
// notifier says it is writable; answerwriter_win.cpp writes from a thread of its own, since the
// Windows event loop cannot wait on a pipe.

#include <QByteArray>
#include <QObject>

#include <memory>

class AnswerWriter : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultLimit = 4 * 1024 * 1024;
    // At the end, how long the writer waits for a reader that takes nothing of what is left.
    static constexpr int kFinalWaitMs = 2000;

    enum class State { Writing, ReaderGone, NotRead };

    explicit AnswerWriter(int fd, qsizetype limit = kDefaultLimit, QObject *parent = nullptr);
    // Hands what is still queued to the reader, waiting while it takes some (at most kFinalWaitMs
    // without progress), so that the last answers before a program ends are not lost.
    ~AnswerWriter() override;

    // Queues the bytes behind those before them. False, and nothing is queued, once the writer
    // has given up (state() says why).
    bool write(const QByteArray &bytes);
    State state() const;
    // Bytes queued and not yet taken by the descriptor.
    qsizetype waiting() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
