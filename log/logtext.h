#pragma once
// The text of the log pane, kept compact: a log grows by millions of lines over a few days, and
// a text document keeps several hundred bytes of bookkeeping and layout per line besides the
// text. Here a line costs its UTF-8 bytes, its end offset and its row count.
//
// Lines are held in chunks of about a thousand, each one UTF-8 byte array with the lines one
// after another (no separators) and the offsets where they end. Appending touches the last chunk
// only; an edit rewrites the bytes of the chunks it touches. Every line also keeps how many
// screen rows it takes at the pane's current width, so that the view can find the line at any
// scroll position without laying out the lines above it.
//
// There is always at least one line (an empty text is one empty line), as in a text editor.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class LogText
{
public:
    // How many screen rows a line takes; asked for every line that is added or changed.
    using RowCounter = std::function<int(const QString &line)>;

    explicit LogText(RowCounter rows);

    int lineCount() const { return m_lineCount; }
    bool isEmpty() const { return m_lineCount == 1 && m_chunks.front().text.isEmpty(); }
    QString line(int index) const;
    int lineLength(int index) const { return line(index).size(); }

    // Adds lines after the last one.
    void append(const QStringList &lines);
    // Replaces `count` lines from `first` on with `with` (at least one line, unless lines are
    // left).
    void replace(int first, int count, const QStringList &with);
    // Back to one empty line.
    void clear();

    // Screen rows.
    int rows(int line) const;
    int totalRows() const { return m_totalRows; }
    int firstRowOf(int line) const;
    int lineAtRow(int row) const; // the line that takes that row (rows past the end: the last)
    // Counts every line's rows again (the width or the font changed).
    void recountRows();

    // Every line followed by CR LF, in UTF-8; a line separator inside a line is a line end too.
    QByteArray fileContents() const;

private:
    struct Chunk
    {
        QByteArray text; // the lines' UTF-8, one after another
        std::vector<quint32> ends; // where each line ends in text
        std::vector<quint32> rows; // screen rows of each line
        int rowSum = 0;

        int size() const { return int(ends.size()); }
        quint32 start(int i) const { return i == 0 ? 0 : ends[size_t(i) - 1]; }
        QString line(int i) const;
        void insert(int at, const QStringList &lines, const RowCounter &rows);
        void erase(int first, int count);
        void compact();
    };

    int chunkOf(int line) const; // the chunk holding the line
    void reindexFrom(int chunk);
    void splitIfLarge(int chunk);

    RowCounter m_rowsOf;
    std::vector<Chunk> m_chunks; // never empty
    std::vector<int> m_firstLine; // per chunk: the index of its first line
    std::vector<int> m_firstRow; // per chunk: the row its first line starts on
    int m_lineCount = 0;
    int m_totalRows = 0;
};
