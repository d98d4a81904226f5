#pragma once
// The journal: every line the program adds to its log, appended to a file as it is added, so
// that a crash, a kill or a power cut loses at most the exchange in flight. The file is in the
// saved log's format (UTF-8 without byte-order mark, CR LF) and is never truncated: a journal
// opened on an existing file goes on after its end, behind a line that says when and which
// program opened it. What the user types into the pane is not journaled: the journal is the
// record of the wire.
//
// Each block of lines is written whole or not at all, and handed to the disk before the next.
// The journal stops at its first failure: a block that cannot be written (the disk full, the
// reader of a pipe gone), or a file that is no longer at its path when a block comes (removed,
// renamed, its folder removed, another file saved or renamed over it). It does not open the path
// again: the lines since would then be in a file the user did not choose, or added to someone
// else's. A pipe without a reader is refused when the journal is opened.

#include "record/fileoutput.h"

#include <QString>

#include <string>

class Journal
{
public:
    // Opens (or creates) the file for appending and writes the opening line. Returns why it could
    // not, or an empty text.
    QString open(const QString &path, const QString &program);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.path(); }

    // Appends the lines ('\n' between them) and hands them to the disk. A failure closes the
    // journal and returns why, once; an empty text when all went well.
    QString append(const std::string &lines);

private:
    QString failed();
    FileOutput m_file;
};
