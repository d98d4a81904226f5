// LogText against a plain model of the same text: a vector of lines, each with its row count by
// the same wrap rule. Random appends, replacements and erasures across lines and chunks, changes
// of width; after each one the two agree on the lines and on where every row is.

#include "log/logtext.h"

#include <QTest>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The wrap rule both sides count with: `width` characters (UTF-16 units) a row, at least a row.
int rowsAt(const QString &line, int width)
{
    return std::max(1, int((line.size() + width - 1) / width));
}

// The text as a plain list of lines, every question answered by walking it from the start.
struct Model
{
    std::vector<QString> lines{QString()};
    int width = 1;

    int rows(int line) const { return rowsAt(lines[size_t(line)], width); }
    int totalRows() const
    {
        int total = 0;
        for (int i = 0; i < int(lines.size()); ++i)
            total += rows(i);
        return total;
    }
    void replace(int first, int count, const QStringList &with)
    {
        lines.erase(lines.begin() + first, lines.begin() + first + count);
        lines.insert(lines.begin() + first, with.begin(), with.end());
        if (lines.empty())
            lines.emplace_back();
    }
    QByteArray fileContents() const
    {
        if (lines.size() == 1 && lines.front().isEmpty())
            return {};
        QByteArray contents;
        for (QString line : lines)
            contents += line.replace(QChar::LineSeparator, QLatin1String("\r\n")).toUtf8() + "\r\n";
        return contents;
    }
};

// Random text: mostly short log lines, some long ones, now and then one of `giant` characters; a
// few characters from other scripts, a pair of surrogates, the line break inside a line.
class Lines
{
public:
    Lines(quint32 seed, int giant)
        : m_random(seed)
        , m_giant(giant)
    {
    }

    int below(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }

    QString line()
    {
        static const QString alphabet =
            QStringLiteral("0123456789ABCDEF  Прмдж-\"") + QChar::LineSeparator + u'\t';
        const int length = m_giant > 0 && chance(1) ? m_giant
            : chance(10)                            ? 100 + below(400)
                                                    : below(40);
        QString text;
        text.reserve(length);
        while (text.size() < length) {
            if (chance(2))
                text += QStringLiteral("\U0001F600");
            else
                text += alphabet.at(below(int(alphabet.size())));
        }
        return text;
    }

    QStringList lines(int n)
    {
        QStringList result;
        for (int i = 0; i < n; ++i)
            result << line();
        return result;
    }

private:
    std::mt19937 m_random;
    int m_giant;
};

} // namespace

class TestLogText : public QObject
{
    Q_OBJECT
private slots:
    void againstModel_data();
    void againstModel();
};

void TestLogText::againstModel_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("operations");
    QTest::addColumn<QList<int>>("widths"); // the first, then changed to the next ones in turn
    QTest::addColumn<int>("giant"); // characters of the rare giant line; 0: none

    QTest::newRow("narrow rows") << 1u << 4000 << QList<int>{8} << 0;
    QTest::newRow("wide rows") << 2u << 4000 << QList<int>{120} << 0;
    QTest::newRow("width changes") << 3u << 4000 << QList<int>{20, 3, 75, 1, 40} << 0;
    // A line of more than 65 535 rows, one character a row.
    QTest::newRow("rows past 16 bits") << 4u << 400 << QList<int>{1} << 70000;
}

void TestLogText::againstModel()
{
    QFETCH(quint32, seed);
    QFETCH(int, operations);
    QFETCH(QList<int>, widths);
    QFETCH(int, giant);

    Model model;
    model.width = widths.first();
    int width = model.width;
    LogText text([&width](const QString &line) { return rowsAt(line, width); });
    Lines random(seed, giant);
    int nextWidth = 1;
    QString step;

    // What the two must agree on after every step: sizes, and around a few lines.
    auto checkAround = [&](int line) {
        const int n = int(model.lines.size());
        line = std::clamp(line, 0, n - 1);
        QCOMPARE(text.line(line), model.lines[size_t(line)]);
        QCOMPARE(text.lineLength(line), int(model.lines[size_t(line)].size()));
        QCOMPARE(text.rows(line), model.rows(line));
        int first = 0;
        for (int i = 0; i < line; ++i)
            first += model.rows(i);
        QCOMPARE(text.firstRowOf(line), first);
        QCOMPARE(text.lineAtRow(first), line);
        QCOMPARE(text.lineAtRow(first + model.rows(line) - 1), line);
    };
    auto checkSizes = [&] {
        const int n = int(model.lines.size());
        QCOMPARE(text.lineCount(), n);
        QCOMPARE(text.totalRows(), model.totalRows());
        QCOMPARE(text.isEmpty(), n == 1 && model.lines.front().isEmpty());
        QCOMPARE(text.lineAtRow(model.totalRows()), n - 1); // past the end: the last line
        QCOMPARE(text.lineAtRow(-1), 0);
    };
    // Every line and every row.
    auto checkAll = [&] {
        int row = 0;
        for (int line = 0; line < int(model.lines.size()); ++line) {
            QCOMPARE(text.line(line), model.lines[size_t(line)]);
            QCOMPARE(text.rows(line), model.rows(line));
            QCOMPARE(text.firstRowOf(line), row);
            for (const int end = row + model.rows(line); row < end; ++row)
                QCOMPARE(text.lineAtRow(row), line);
        }
        QCOMPARE(text.fileContents(), model.fileContents());
    };

    for (int op = 0; op < operations; ++op) {
        const int n = int(model.lines.size());
        // Edits reach across many lines now and then: over a chunk's thousand, or to split one.
        const int span = random.chance(3) ? 3000 : 6;
        const int kind = random.below(100);
        int at = 0;
        if (kind < 30) {
            const QStringList lines = random.lines(1 + random.below(span));
            step = QStringLiteral("append %1").arg(lines.size());
            text.append(lines);
            model.lines.insert(model.lines.end(), lines.begin(), lines.end());
            at = n;
        } else if (kind < 85) {
            // Replace: `first` may be the end (an insertion there); the lines may be none (an
            // erasure), once the text keeps some.
            const bool shrink = n > 20000;
            const int first = random.below(n + 1);
            const int count = random.below(std::min(n - first, shrink ? 3000 : span) + 1);
            const int added = shrink ? 0 : random.below(span);
            const QStringList with = random.lines(added);
            step = QStringLiteral("replace %1 %2 with %3").arg(first).arg(count).arg(added);
            text.replace(first, count, with);
            model.replace(first, count, with);
            at = first;
        } else if (kind < 90) {
            const int first = random.below(n);
            const int count = 1 + random.below(std::min(n - first, span));
            step = QStringLiteral("erase %1 %2").arg(first).arg(count);
            text.replace(first, count, {});
            model.replace(first, count, {});
            at = first;
        } else if (kind < 92) {
            step = QStringLiteral("clear");
            text.clear();
            model.lines = {QString()};
        } else if (kind < 94 && widths.size() > 1) {
            width = model.width = widths.at(nextWidth++ % widths.size());
            step = QStringLiteral("width %1").arg(width);
            text.recountRows();
        } else {
            step = QStringLiteral("nothing");
        }

        const QByteArray where = QStringLiteral("after step %1: %2").arg(op).arg(step).toUtf8();
        checkSizes();
        if (QTest::currentTestFailed())
            QFAIL(where.constData());
        for (const int line : {0, at - 1, at, at + 1, random.below(int(model.lines.size())),
                               int(model.lines.size()) - 1})
            checkAround(line);
        if (op % 250 == 249 || op == operations - 1)
            checkAll();
        if (QTest::currentTestFailed())
            QFAIL(where.constData());
    }
}

QTEST_MAIN(TestLogText)
#include "tst_logtext.moc"
