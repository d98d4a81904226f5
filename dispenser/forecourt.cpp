#include "dispenser/forecourt.h"

#include "link/portreader.h"

#include <algorithm>
#include <stdexcept>

namespace dispenser {

using namespace wire;

std::vector<int> parseAddressList(const std::string &text)
{
    const auto number = [&text](const std::string &part) {
        if (part.empty() || part.size() > 2
            || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw std::invalid_argument("not an address list: \"" + text + "\"");
        const int n = std::stoi(part);
        if (n < kFirstAddress || n > kLastAddress)
            throw std::invalid_argument("address " + part + " is outside 1-13");
        return n;
    };
    std::vector<int> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        const int first = number(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        if (last < first)
            throw std::invalid_argument("empty range \"" + item + "\"");
        for (int a = first; a <= last; ++a)
            out.push_back(a);
        start = comma + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string addressText(int address)
{
    return {char('0' + address / 10 % 10), char('0' + address % 10)};
}

Forecourt::Forecourt(SerialPort &port, LogSink &log, Timer &endOfFrame)
    : m_port(port)
    , m_log(log)
    , m_endOfFrame(endOfFrame)
{
    m_endOfFrame.setEnabled(false);
    m_endOfFrame.setInterval(kEndOfFrameSilenceMs);
}

void Forecourt::ComPort1RxChar(int Count)
{
    // Stopping and starting the end-of-frame timer restarts its 25 ms, so it fires only after
    // 25 ms of silence on the line. It restarts even when the read brings nothing.
    m_endOfFrame.setEnabled(false);
    if (Count > 0)
        m_lastByteAt = m_clock->microseconds();
    receiveWaiting(m_port, Count, buffers);
    m_endOfFrame.setEnabled(true);
}

void Forecourt::Timer1Timer()
{
    m_endOfFrame.setEnabled(false);
    if (const auto why = firstStageRejection(buffers.RxBuf.data(), buffers.RxLen)) {
        if (buffers.RxLen > 0)
            ++stats.forLetter(buffers.receivedLetter()).rejected[static_cast<std::size_t>(*why)];
        buffers.RxLen = 0;
        return;
    }
    // A frame for another dispenser gets no reply and leaves no trace.
    DispenserCore *to = find(buffers.get(Envelope::Address));
    if (!to) {
        ++stats.forLetter(buffers.receivedLetter())
              .rejected[static_cast<std::size_t>(Rejection::Address)];
        buffers.RxLen = 0;
        return;
    }
    to->takeRequest(m_lastByteAt);
}

DispenserCore &Forecourt::add(DispenserPanel &panel, Timer &authorisation, Timer &startDelay)
{
    m_dispensers.push_back(
        std::make_unique<DispenserCore>(panel, m_port, m_log, buffers, authorisation, startDelay));
    m_dispensers.back()->setClock(*m_clock);
    return *m_dispensers.back();
}

void Forecourt::remove(const DispenserCore &dispenser)
{
    m_dispensers.erase(std::remove_if(m_dispensers.begin(), m_dispensers.end(),
                                      [&](const auto &d) { return d.get() == &dispenser; }),
                       m_dispensers.end());
}

DispenserCore *Forecourt::find(int address) const
{
    for (const auto &d : m_dispensers) {
        if (d->panel().address() == address)
            return d.get();
    }
    return nullptr;
}

int Forecourt::freeAddress() const
{
    for (int a = kFirstAddress; a <= kLastAddress; ++a) {
        if (!find(a))
            return a;
    }
    return 0;
}

void Forecourt::portOpened()
{
    buffers.RxLen = 0;
    for (const auto &d : m_dispensers)
        d->portOpened();
}

void Forecourt::portClosed()
{
    m_endOfFrame.setEnabled(false);
    for (const auto &d : m_dispensers)
        d->portClosed();
}

void Forecourt::setClock(const Clock &clock)
{
    m_clock = &clock;
    for (const auto &d : m_dispensers)
        d->setClock(clock);
}

LinkStatistics Forecourt::statistics() const
{
    LinkStatistics all = stats;
    for (const auto &d : m_dispensers)
        all.merge(d->stats);
    // A row per dispenser where there is more than one, in address order.
    if (m_dispensers.size() > 1) {
        std::vector<const DispenserCore *> byAddress;
        for (const auto &d : m_dispensers)
            byAddress.push_back(d.get());
        std::sort(byAddress.begin(), byAddress.end(),
                  [](auto *a, auto *b) { return a->panel().address() < b->panel().address(); });
        for (const DispenserCore *d : byAddress)
            all.parts.emplace_back(addressText(d->panel().address()), d->stats.total());
    }
    return all;
}

void Forecourt::resetStatistics()
{
    stats.reset();
    for (const auto &d : m_dispensers)
        d->stats.reset();
}

} // namespace dispenser
