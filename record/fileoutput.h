#pragma once
// One file the bench writes: the saved log, the statistics as CSV, the journal. Every file output
// goes through here, so that each gets the same care:
//
// - A named pipe or a device is written as what it is, never replaced by a plain file (a save to
//   /dev/null must not put a file where the system's device was). A pipe is opened without
//   waiting for a reader: without one, the open fails at once and says so.
// - Replace writes a regular file beside the old one and renames it over the old one on commit(),
//   so that a failing write leaves the old file as it was. Where the folder cannot be written
//   but the file can, the file is written in place.
// - Append goes on after the end of a file, and a block is written whole or not at all: a block
//   that fails halfway (the disk full) is taken back, and the file ends where it did before it.
// - A failure says why in the system's own words, in the program's locale.
//
// A write to a pipe whose reader has gone fails with the system's "broken pipe"; the programs
// ignore the signal that would otherwise end them there (see prepareCommandLine).

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>

class QSaveFile;

class FileOutput
{
public:
    enum class Mode {
        Replace, // the file gets new contents, all at once, on commit()
        Append, // the file keeps its contents and grows at its end
    };

    FileOutput();
    ~FileOutput(); // a replacement not committed is dropped: the old file stays
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    // Opens the path for writing (Append creates a missing file). On failure returns false and
    // leaves the reason in errorString().
    bool open(const QString &path, Mode mode);
    bool isOpen() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; } // empty while closed

    // Writes the block. Appending to a regular file, a block that cannot be written whole is
    // taken back. On failure returns false with the reason; the output stays open.
    bool write(const QByteArray &block);
    // For a writer that must never wait (a capture read live through a pipe): writes what a pipe
    // or a device takes now, and returns how many bytes that was (0 when it is full), or -1 with
    // the reason. A regular file takes it all, as write() does.
    qsizetype writeNow(const char *data, qsizetype size);
    bool isRegular() const { return m_regular; }
    // What to wait on for room in a full pipe: its descriptor, or -1 where writeNow() never
    // leaves anything behind.
    qintptr waitHandle() const;
    // Hands what was written to the disk itself, not only to the system's cache (a pipe or a
    // device has nothing to hand). On failure returns false with the reason.
    bool sync();
    // Whether the path still leads to the file being written: false, with the reason, once the
    // file has been removed or renamed, its folder removed, or another file put in its place.
    bool isStillAtPath();
    // Replace: puts the new contents in place. Closes in either mode; on failure returns false
    // with the reason (a replacement that fails leaves the old file as it was).
    bool commit();
    void close(); // a replacement not committed is dropped

    QString errorString() const { return m_error; }

    // Replaces the file at the path with the contents. Returns a message naming the file and the
    // reason it could not be written ("Не удалось сохранить файл …"), or an empty text.
    static QString save(const QString &path, const QByteArray &contents);

private:
    bool fail(const QString &reason);
    // What each platform does its own way (fileoutput_linux.cpp, fileoutput_win.cpp): a pipe, a
    // device or the file appended to, opened and closed as itself.
    bool openDirect(const QString &path);
    bool closeDirect(); // false, with the reason, when closing fails

    QString m_path;
    Mode m_mode = Mode::Replace;
    QString m_error;
    std::unique_ptr<QSaveFile> m_replacement; // Replace of a regular file, written beside it
    bool m_regular = false; // the output is a regular file (a pipe or a device is not)
#ifdef Q_OS_WIN
    QFile m_file; // a pipe, a device, or the file appended to
#else
    int m_fd = -1; // a pipe, a device, or the file appended to
    std::uint64_t m_device = 0; // the identity of the file opened, to compare with the path's
    std::uint64_t m_inode = 0;
#endif
};
