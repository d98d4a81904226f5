#pragma once
// The journal: every line the program adds to its log, appended to a file as it is added, so
// that a crash, a kill or a power cut loses at most the exchange in flight. The file is in the
// saved log's format (UTF-8 without byte-order mark, CR LF) and is never truncated: a journal
// opened on an existing file goes on after its end, behind a line that says when and which
// program opened it. What the user types into the pane is not journaled: the journal is the
// record of the wire.

#include <QFile>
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
    QString path() const { return m_path; }

    // Appends the lines ('\n' between them) and hands them to the disk. A failure closes the
    // journal and returns why, once; an empty text when all went well.
    QString append(const std::string &lines);

private:
    QString failed(const QString &reason);
    QFile m_file;
    QString m_path;
};
