#pragma once
// Pairs the console's log with the dispenser's, exchange by exchange: which request of the
// console's each block of the dispenser's answered, and which exchanges were lost on the way.
// Used wherever both programs run against each other: the end-to-end tests, the sustained
// exchange bench and the soak.

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// One block of a program's log, the bytes as the hexadecimal text after the line's label.
// In the dispenser's log the received bytes are a request and the sent bytes its reply; in the
// console's the received bytes are what came during the period that just ended (the reply to the
// previous block's request) and the sent bytes the request of this tick.
struct ExchangeBlock
{
    QString received;
    QString state; // the whole state line
    QString sent;
};

// The log's lines in blocks of four (received, state, sent, separator); a last, incomplete
// block is left out. *wellFormed, when given, tells whether every block had its four lines in
// their form.
QList<ExchangeBlock> exchangeBlocks(const QStringList &lines, bool *wellFormed = nullptr);

using ExchangePair = std::pair<qsizetype, qsizetype>; // (console block, dispenser block)

// The best pairing of the console's blocks with the dispenser's, one request each, in order. A
// pair needs the same request on both sides; a pair whose reply the console also received at the
// tick after counts for more, so that of two equal requests in a row the answered one is paired.
// Blocks are never paired more than `band` apart: the logs drift apart only by the few requests
// lost or set apart. When nothing decides, the dispenser's block is the one left out, since the
// console's request may still find its partner further on.
QList<ExchangePair> alignExchanges(const QList<ExchangeBlock> &console,
                                   const QList<ExchangeBlock> &dispenser, int band = 64);

struct ExchangeComparison
{
    struct Loss
    {
        qsizetype consoleBlock;
        QString what; // "request not processed" or "reply not received"
    };
    QList<ExchangePair> pairs;
    // Every request of the console's but the last (whose reply may still be on its way) whose
    // exchange did not complete: no dispenser block took it, or its reply did not reach the
    // console at the next tick.
    QList<Loss> lost;
    // Dispenser blocks without a request of the console's: a frame the console did not send as
    // such, such as two requests that reached the dispenser as one.
    QList<qsizetype> unpaired;
};

// Compares the two logs, pairing them with alignExchanges: a request the dispenser never logged
// has no partner, and after a missing reply the console's next request may be another one, so
// partners are found, not assumed to come next.
ExchangeComparison compareExchanges(const QList<ExchangeBlock> &console,
                                    const QList<ExchangeBlock> &dispenser);

// The losses that a loaded machine may cause, told apart from those it cannot: a request the
// dispenser never took (two requests that reached it as one frame, rejected for its length) is
// followed at the console by a tick that received nothing, or only a reply that came late; a reply
// that missed the console's next tick is in what the console received at one of the two ticks
// after, alone or joined to the next reply (a joined frame that the console rejects it logs as
// nothing received). Each loss that the logs do not explain so is returned, described; an empty
// list means that what each program logged agrees with the other.
QStringList unexplainedLosses(const QList<ExchangeBlock> &console,
                              const QList<ExchangeBlock> &dispenser,
                              const ExchangeComparison &comparison);
