#pragma once
// A file descriptor read as it fills, for the control channel: standard input, a pipe or a
// terminal. received() brings each chunk read, ended() the end of input or a failed read (once;
// nothing more comes after it). Both arrive from the event loop of the reader's thread.
//
// Per platform: inputreader_linux.cpp watches the descriptor with a socket notifier;
// inputreader_win.cpp reads it in a thread of its own, since the Windows event loop cannot wait
// on a pipe.

#include <QByteArray>
#include <QObject>

#include <memory>

class InputReader : public QObject
{
    Q_OBJECT
public:
    explicit InputReader(int fd, QObject *parent = nullptr);
    ~InputReader() override;

signals:
    void received(const QByteArray &bytes);
    void ended();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
