/*
 * Stores lines as UTF-8 in chunks and answers lookups by line or by screen row through two tables
 * of running totals, m_firstLine and m_firstRow. A lookup binary-searches one table for the chunk,
 * then works inside it, by offset for a line or by adding up row counts for a row. Edits change
 * the chunks first, so the tables are stale until reindexFrom has run; append instead extends
 * tables and totals as it goes. The row counter is called for each line inserted, and recountRows
 * calls it again for all of them when its answers change.
 */
#include "log/logtext.h"

#include <QByteArrayView>

#include <algorithm>

namespace {

// Lines per chunk: an edit rewrites a chunk's bytes (some tens of kilobytes of log), and finding
// a line or a row searches the chunk index and then counts within one chunk.
constexpr int kChunkLines = 1024;

// U+2028, which Shift+Enter types: a line break inside a line.
constexpr char kLineSeparatorUtf8[] = "\xe2\x80\xa8";

// Every line takes a row, even an empty one. A line may take far more rows than 65 535: a long
// paste in a narrow pane.
quint32 clampRows(int rows)
{
    // Clamped while still signed: a count of -1 cast directly would become 4294967295 rows. With
    // at least one row per line, m_firstRow rises strictly from chunk to chunk, which the search
    // in lineAtRow relies on.
    return quint32(std::max(rows, 1));
}

} // namespace

QString LogText::Chunk::line(int i) const
{
    const quint32 from = start(i);
    return QString::fromUtf8(text.constData() + from, qsizetype(ends[size_t(i)] - from));
}

// Inserting "x" at 1 into "ab", "cde" (ends 2, 5) gives the new end 3 and moves the old 5 to 6, so
// ends become 2, 3, 6. The old ends are shifted before the new ones are spliced in, because the
// new ones already count from the insertion point.
void LogText::Chunk::insert(int at, const QStringList &lines, const RowCounter &rowsOf)
{
    const quint32 from = start(at);
    QByteArray bytes;
    std::vector<quint32> newEnds;
    std::vector<quint32> newRows;
    newEnds.reserve(size_t(lines.size()));
    newRows.reserve(size_t(lines.size()));
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        newEnds.push_back(from + quint32(bytes.size()));
        newRows.push_back(clampRows(rowsOf(line)));
        rowSum += newRows.back();
    }
    if (at == size()) {
        text.append(bytes);
    } else {
        text.insert(qsizetype(from), bytes);
        for (size_t i = size_t(at); i < ends.size(); ++i)
            ends[i] += quint32(bytes.size());
    }
    ends.insert(ends.begin() + at, newEnds.begin(), newEnds.end());
    rows.insert(rows.begin() + at, newRows.begin(), newRows.end());
}

void LogText::Chunk::erase(int first, int count)
{
    if (count <= 0)
        return;
    // Both offsets are read before ends is changed; the lines that remain behind the gap then move
    // down by the removed byte count.
    const quint32 from = start(first);
    const quint32 to = ends[size_t(first + count - 1)];
    text.remove(qsizetype(from), qsizetype(to - from));
    for (int i = first; i < first + count; ++i)
        rowSum -= rows[size_t(i)];
    ends.erase(ends.begin() + first, ends.begin() + first + count);
    rows.erase(rows.begin() + first, rows.begin() + first + count);
    for (size_t i = size_t(first); i < ends.size(); ++i)
        ends[i] -= to - from;
}

// A full chunk gives back what its arrays had reserved for growing.
void LogText::Chunk::compact()
{
    text.squeeze();
    ends.shrink_to_fit();
    rows.shrink_to_fit();
}

LogText::LogText(RowCounter rows)
    : m_rowsOf(std::move(rows))
{
    // Inserts the first empty line, which already calls the row counter, so whatever the counter
    // uses must exist before this object is constructed.
    clear();
}

void LogText::clear()
{
    m_chunks.clear();
    m_chunks.emplace_back();
    m_chunks.front().insert(0, {QString()}, m_rowsOf);
    reindexFrom(0);
}

int LogText::chunkOf(int line) const
{
    const auto after = std::upper_bound(m_firstLine.begin(), m_firstLine.end(), line);
    return std::max(0, int(after - m_firstLine.begin()) - 1);
}

// Each entry is built from the one before it, so the entries ahead of the given chunk must already
// be right. A negative chunk means from the start.
void LogText::reindexFrom(int chunk)
{
    const size_t n = m_chunks.size();
    m_firstLine.resize(n);
    m_firstRow.resize(n);
    for (size_t i = size_t(std::max(0, chunk)); i < n; ++i) {
        m_firstLine[i] = i == 0 ? 0 : m_firstLine[i - 1] + m_chunks[i - 1].size();
        m_firstRow[i] = i == 0 ? 0 : m_firstRow[i - 1] + m_chunks[i - 1].rowSum;
    }
    m_lineCount = m_firstLine.back() + m_chunks.back().size();
    m_totalRows = m_firstRow.back() + m_chunks.back().rowSum;
}

void LogText::splitIfLarge(int chunk)
{
    const Chunk &big = m_chunks[size_t(chunk)];
    // The slack up to twice the chunk size keeps a chunk from being split again on every small
    // edit. 2500 lines become pieces of 1024, 1024 and 452. The caller must reindex afterwards.
    if (big.size() <= 2 * kChunkLines)
        return;
    std::vector<Chunk> pieces;
    for (int from = 0; from < big.size(); from += kChunkLines) {
        const int n = std::min(kChunkLines, big.size() - from);
        const quint32 a = big.start(from);
        const quint32 b = big.ends[size_t(from + n - 1)];
        Chunk piece;
        piece.text = big.text.mid(qsizetype(a), qsizetype(b - a));
        for (int i = from; i < from + n; ++i) {
            piece.ends.push_back(big.ends[size_t(i)] - a);
            piece.rows.push_back(big.rows[size_t(i)]);
            piece.rowSum += big.rows[size_t(i)];
        }
        pieces.push_back(std::move(piece));
    }
    // The pieces are complete copies by now; erasing the chunk ends the life of what big refers
    // to.
    m_chunks.erase(m_chunks.begin() + chunk);
    m_chunks.insert(m_chunks.begin() + chunk, std::make_move_iterator(pieces.begin()),
                    std::make_move_iterator(pieces.end()));
}

QString LogText::line(int index) const
{
    const int c = chunkOf(index);
    return m_chunks[size_t(c)].line(index - m_firstLine[size_t(c)]);
}

// Fills the last chunk up to the limit, then opens another: 3000 lines added to an empty text go
// in as 1023, 1024 and 953, since the initial empty line stays and takes one place.
void LogText::append(const QStringList &lines)
{
    qsizetype done = 0;
    while (done < lines.size()) {
        Chunk *last = &m_chunks.back();
        if (last->size() >= kChunkLines) {
            last->compact();
            // Taken before emplace_back, which may move the chunks and leave last dangling.
            const int firstLine = m_firstLine.back() + last->size();
            const int firstRow = m_firstRow.back() + last->rowSum;
            m_chunks.emplace_back();
            m_firstLine.push_back(firstLine);
            m_firstRow.push_back(firstRow);
            last = &m_chunks.back();
        }
        const qsizetype n = std::min<qsizetype>(lines.size() - done, kChunkLines - last->size());
        const int rowsBefore = last->rowSum;
        last->insert(last->size(), lines.mid(done, n), m_rowsOf);
        m_lineCount += int(n);
        m_totalRows += last->rowSum - rowsBefore;
        done += n;
    }
}

void LogText::replace(int first, int count, const QStringList &with)
{
    // Take the old lines out, chunk by chunk, dropping chunks left empty (but never the last
    // one left)...
    const int firstChunk = chunkOf(first);
    size_t c = size_t(firstChunk);
    int local = first - m_firstLine[c];
    int remaining = count;
    while (remaining > 0 && c < m_chunks.size()) {
        const int n = std::min(remaining, m_chunks[c].size() - local);
        m_chunks[c].erase(local, n);
        remaining -= n;
        // After an erase, c already names the following chunk, so it advances only when the chunk
        // stays.
        if (m_chunks[c].size() == 0 && m_chunks.size() > 1)
            m_chunks.erase(m_chunks.begin() + qsizetype(c));
        else
            ++c;
        local = 0;
    }
    reindexFrom(firstChunk - 1);

    // ...and the new ones in where they were.
    QStringList lines = with;
    if (lines.isEmpty() && m_lineCount == 0)
        lines.append(QString());
    if (!lines.isEmpty()) {
        // When first is just past the remaining lines, the new ones go to the end of the last
        // chunk.
        const int at = first < m_lineCount ? chunkOf(first) : int(m_chunks.size()) - 1;
        m_chunks[size_t(at)].insert(first - m_firstLine[size_t(at)], lines, m_rowsOf);
        splitIfLarge(at);
        reindexFrom(at);
    }
}

int LogText::rows(int line) const
{
    const int c = chunkOf(line);
    return m_chunks[size_t(c)].rows[size_t(line - m_firstLine[size_t(c)])];
}

int LogText::firstRowOf(int line) const
{
    const int c = chunkOf(line);
    const Chunk &chunk = m_chunks[size_t(c)];
    int row = m_firstRow[size_t(c)];
    for (int i = 0, n = line - m_firstLine[size_t(c)]; i < n; ++i)
        row += chunk.rows[size_t(i)];
    return row;
}

int LogText::lineAtRow(int row) const
{
    if (row >= m_totalRows)
        return m_lineCount - 1;
    const auto after = std::upper_bound(m_firstRow.begin(), m_firstRow.end(), std::max(row, 0));
    const size_t c = size_t(std::max(0, int(after - m_firstRow.begin()) - 1));
    const Chunk &chunk = m_chunks[c];
    int next = m_firstRow[c];
    for (int i = 0; i < chunk.size(); ++i) {
        next += chunk.rows[size_t(i)];
        if (row < next)
            return m_firstLine[c] + i;
    }
    return m_firstLine[c] + chunk.size() - 1;
}

void LogText::recountRows()
{
    for (Chunk &chunk : m_chunks) {
        chunk.rowSum = 0;
        for (int i = 0; i < chunk.size(); ++i) {
            chunk.rows[size_t(i)] = clampRows(m_rowsOf(chunk.line(i)));
            chunk.rowSum += chunk.rows[size_t(i)];
        }
    }
    reindexFrom(0);
}

QByteArray LogText::fileContents() const
{
    QByteArray contents;
    if (isEmpty())
        return contents;
    qsizetype size = 0;
    for (const Chunk &chunk : m_chunks)
        size += chunk.text.size() + 2 * chunk.size();
    // An upper bound, since a three-byte separator shrinks to two bytes: "a", separator, "b"
    // reserves 7 and writes 6.
    contents.reserve(size);
    const QByteArrayView separator(kLineSeparatorUtf8);
    for (const Chunk &chunk : m_chunks) {
        const bool separators = chunk.text.contains(separator);
        for (int i = 0; i < chunk.size(); ++i) {
            const quint32 from = chunk.start(i);
            const QByteArrayView bytes(chunk.text.constData() + from,
                                       qsizetype(chunk.ends[size_t(i)] - from));
            if (separators && bytes.contains(separator))
                contents += bytes.toByteArray().replace(separator, "\r\n");
            else
                contents += bytes;
            contents += "\r\n";
        }
    }
    return contents;
}
