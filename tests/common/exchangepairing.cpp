#include "tests/common/exchangepairing.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace {

const QString kReceivedLabel = QStringLiteral("Прм:");
const QString kSentLabel = QStringLiteral("Прд:");
const QString kStatePrefix = QStringLiteral("Режим-");
const QString kSeparatorLine = QStringLiteral("---------------------------------");

} // namespace

QList<ExchangeBlock> exchangeBlocks(const QStringList &lines, bool *wellFormed)
{
    QList<ExchangeBlock> blocks;
    bool ok = true;
    for (qsizetype i = 0; i + 3 < lines.size(); i += 4) {
        ok = ok && lines[i].startsWith(kReceivedLabel) && lines[i + 1].startsWith(kStatePrefix)
            && lines[i + 2].startsWith(kSentLabel) && lines[i + 3] == kSeparatorLine;
        blocks.append({lines[i].mid(kReceivedLabel.size()).trimmed(), lines[i + 1],
                       lines[i + 2].mid(kSentLabel.size()).trimmed()});
    }
    if (wellFormed)
        *wellFormed = ok;
    return blocks;
}

QList<ExchangePair> alignExchanges(const QList<ExchangeBlock> &c, const QList<ExchangeBlock> &d,
                                   int band)
{
    const qsizetype n = c.size(), m = d.size();
    const qsizetype width = 2 * qsizetype(band) + 1;
    // 0: no pair; 2: the same request on both sides; 3: and its reply received at the next tick.
    auto weight = [&](qsizetype i, qsizetype j) {
        if (c[i].sent != d[j].received)
            return 0;
        const bool answered = i + 1 < n && c[i + 1].received == d[j].sent;
        return answered ? 3 : 2;
    };
    // best[i][j - i + band]: the greatest total weight of pairing c[i..] with d[j..].
    std::vector<int> best(std::size_t((n + 1) * width), 0);
    auto at = [&](qsizetype i, qsizetype j) {
        const qsizetype offset = j - i;
        if (i >= n || j >= m || offset < -band || offset > band)
            return 0;
        return best[std::size_t(i * width + offset + band)];
    };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype offset = band; offset >= -band; --offset) {
            const qsizetype j = i + offset;
            if (j < 0 || j >= m)
                continue;
            const int w = weight(i, j);
            best[std::size_t(i * width + offset + band)] =
                std::max({at(i + 1, j), at(i, j + 1), w ? w + at(i + 1, j + 1) : 0});
        }
    }
    QList<ExchangePair> pairs;
    qsizetype i = 0, j = 0;
    while (i < n && j < m) {
        const int w = weight(i, j);
        if (w && at(i, j) == w + at(i + 1, j + 1)) {
            pairs.append({i, j});
            ++i;
            ++j;
        } else if (at(i, j + 1) >= at(i + 1, j)) {
            ++j;
        } else {
            ++i;
        }
    }
    return pairs;
}

ExchangeComparison compareExchanges(const QList<ExchangeBlock> &c, const QList<ExchangeBlock> &d)
{
    ExchangeComparison out;
    out.pairs = alignExchanges(c, d);
    QHash<qsizetype, qsizetype> partner;
    for (const ExchangePair &p : out.pairs)
        partner.insert(p.first, p.second);
    for (qsizetype k = 0; k + 1 < c.size(); ++k) {
        const auto j = partner.constFind(k);
        if (j == partner.cend())
            out.lost.append({k, QStringLiteral("request not processed")});
        else if (c[k + 1].received != d[*j].sent)
            out.lost.append({k, QStringLiteral("reply not received")});
    }
    std::vector<bool> paired(std::size_t(d.size()), false);
    for (const ExchangePair &p : out.pairs)
        paired[std::size_t(p.second)] = true;
    for (qsizetype j = 0; j < d.size(); ++j)
        if (!paired[std::size_t(j)])
            out.unpaired.append(j);
    return out;
}

QStringList unexplainedLosses(const QList<ExchangeBlock> &c, const QList<ExchangeBlock> &d,
                              const ExchangeComparison &comparison)
{
    QHash<qsizetype, qsizetype> partner;
    for (const ExchangePair &p : comparison.pairs)
        partner.insert(p.first, p.second);
    // Whether what the console received at tick `at` holds the dispenser's reply `j`.
    auto holds = [&](qsizetype at, qsizetype j) {
        return at < c.size() && !d[j].sent.isEmpty() && c[at].received.contains(d[j].sent);
    };
    QStringList out;
    for (const ExchangeComparison::Loss &loss : comparison.lost) {
        const qsizetype k = loss.consoleBlock;
        const QString &next = c[k + 1].received;
        bool explained = false;
        if (const auto j = partner.constFind(k); j == partner.cend()) {
            // Nothing to answer it; what came at the next tick can only be a reply to a request
            // near it (among equal requests in a row the pairing may take one for the other).
            explained = next.isEmpty();
            for (qsizetype e = k - 4; !explained && e <= k + 4; ++e)
                if (const auto i = partner.constFind(e); i != partner.cend())
                    explained = holds(k + 1, *i);
        } else {
            // Late: taken at one of the ticks after, alone or joined; or joined to the next reply
            // in a frame the console rejected, which it logs as nothing received.
            const bool rejectedJoined =
                next.isEmpty() && k + 2 < c.size() && c[k + 2].received.isEmpty();
            explained = holds(k + 1, *j) || holds(k + 2, *j) || holds(k + 3, *j) || rejectedJoined;
        }
        if (!explained)
            out.append(QStringLiteral("console block %1 (%2): %3, and the logs do not say why")
                           .arg(k)
                           .arg(c[k].sent, loss.what));
    }
    return out;
}
