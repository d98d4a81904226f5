#include "faultplan.h"

#include "framebuffers.h"
#include "layout.h"

#include <algorithm>
#include <stdexcept>

namespace dispenser {

namespace {

struct KindInfo
{
    FaultKind kind;
    const char *word;
    bool takesValue;
    int minValue;
    int maxValue;
};

// Delays, gaps and jitter up to a minute; a cut keeps at least one byte and less than the longest
// reply; garbage up to a few frames' worth.
constexpr KindInfo kKinds[] = {
    {FaultKind::NoReply, "noreply", false, 0, 0},
    {FaultKind::Delay, "delay", true, 1, 60000},
    {FaultKind::Jitter, "jitter", true, 1, 60000},
    {FaultKind::BadCheck, "badcheck", false, 0, 0},
    {FaultKind::Address, "address", false, 0, 0},
    {FaultKind::Cut, "cut", true, 1, wire::kMaxFrameLength - 1},
    {FaultKind::Split, "split", true, 1, 60000},
    {FaultKind::Garbage, "garbage", true, 1, 64},
};

const KindInfo &info(FaultKind kind)
{
    for (const KindInfo &k : kKinds) {
        if (k.kind == kind)
            return k;
    }
    return kKinds[0];
}

// The order in which faults act on one reply: the bytes first, then the timing.
constexpr FaultKind kOrder[] = {FaultKind::Address, FaultKind::BadCheck, FaultKind::Cut,
                                FaultKind::Garbage, FaultKind::NoReply,  FaultKind::Delay,
                                FaultKind::Jitter,  FaultKind::Split};

} // namespace

const char *faultWord(FaultKind kind)
{
    return info(kind).word;
}

std::optional<FaultKind> faultKindOf(const std::string &word)
{
    for (const KindInfo &k : kKinds) {
        if (word == k.word)
            return k.kind;
    }
    return std::nullopt;
}

bool faultTakesValue(FaultKind kind)
{
    return info(kind).takesValue;
}

std::string Fault::describe() const
{
    std::string text = faultWord(kind);
    if (faultTakesValue(kind))
        text += ' ' + std::to_string(value);
    switch (mode) {
    case Mode::Next: text += " next " + std::to_string(count); break;
    case Mode::Every: text += " every"; break;
    case Mode::Chance: text += " chance " + std::to_string(count); break;
    }
    if (!letters.empty())
        text += " only " + letters;
    return text + " (fired " + std::to_string(fired) + ")";
}

FaultPlan::FaultPlan()
{
    seed(m_seed);
}

void FaultPlan::add(const Fault &fault)
{
    const KindInfo &k = info(fault.kind);
    if (k.takesValue && (fault.value < k.minValue || fault.value > k.maxValue))
        throw std::invalid_argument(std::string(k.word) + " takes " + std::to_string(k.minValue)
                                    + " to " + std::to_string(k.maxValue));
    if (fault.mode == Fault::Mode::Next && fault.count < 1)
        throw std::invalid_argument("next takes a count of at least 1");
    if (fault.mode == Fault::Mode::Chance && (fault.count < 1 || fault.count > 100))
        throw std::invalid_argument("chance takes 1 to 100 (per cent)");
    for (const char c : fault.letters) {
        if (c < 'A' || c > 'Z')
            throw std::invalid_argument("only takes request letters A to Z");
    }
    std::erase_if(m_faults, [&](const Fault &f) { return f.kind == fault.kind; });
    Fault added = fault;
    added.fired = 0;
    m_faults.push_back(added);
}

void FaultPlan::clear()
{
    m_faults.clear();
}

void FaultPlan::seed(std::uint64_t seed)
{
    m_seed = seed;
    m_random.seed(seed);
}

std::vector<Fault> FaultPlan::active() const
{
    std::vector<Fault> out;
    for (const Fault &f : m_faults) {
        if (f.mode != Fault::Mode::Next || f.count > 0)
            out.push_back(f);
    }
    return out;
}

bool FaultPlan::anyActive() const
{
    return std::any_of(m_faults.begin(), m_faults.end(),
                       [](const Fault &f) { return f.mode != Fault::Mode::Next || f.count > 0; });
}

bool FaultPlan::fires(Fault &fault, std::uint8_t letter)
{
    if (!fault.letters.empty() && fault.letters.find(char(letter)) == std::string::npos)
        return false;
    switch (fault.mode) {
    case Fault::Mode::Next:
        if (fault.count <= 0)
            return false;
        --fault.count;
        break;
    case Fault::Mode::Every: break;
    case Fault::Mode::Chance:
        if (std::uniform_int_distribution<int>(0, 99)(m_random) >= fault.count)
            return false;
        break;
    }
    ++fault.fired;
    return true;
}

Transmission FaultPlan::apply(std::uint8_t requestLetter, const std::uint8_t *reply, int length)
{
    Transmission out;
    out.bytes.assign(reply, reply + length);
    for (const FaultKind kind : kOrder) {
        const auto it = std::find_if(m_faults.begin(), m_faults.end(),
                                     [kind](const Fault &f) { return f.kind == kind; });
        if (it == m_faults.end() || !fires(*it, requestLetter))
            continue;
        std::vector<std::uint8_t> &b = out.bytes;
        const int n = static_cast<int>(b.size());
        switch (kind) {
        case FaultKind::Address:
            // The next dispenser's number, with a check byte that fits it: only the address is
            // wrong.
            if (n >= wire::kMinRequestLength) {
                wire::FrameBuffers frame;
                std::copy(b.begin(), b.end(), frame.RxBuf.begin());
                std::copy(b.begin(), b.end(), frame.TxBuf.begin());
                frame.put(wire::Envelope::Address, frame.get(wire::Envelope::Address) % 13 + 1);
                frame.TxLen = n;
                frame.SetChecksum();
                std::copy(frame.TxBuf.begin(), frame.TxBuf.begin() + n, b.begin());
            }
            break;
        case FaultKind::BadCheck:
            if (n > 0)
                b.back() ^= 0x5A;
            break;
        case FaultKind::Cut:
            if (it->value < n)
                b.resize(static_cast<std::size_t>(it->value));
            break;
        case FaultKind::Garbage: {
            // Anything but STX, so that what the receiver collects never starts a frame.
            std::uniform_int_distribution<int> byte(0x03, 0xFF);
            std::vector<std::uint8_t> junk(static_cast<std::size_t>(it->value));
            for (std::uint8_t &g : junk)
                g = static_cast<std::uint8_t>(byte(m_random));
            b.insert(b.begin(), junk.begin(), junk.end());
            break;
        }
        case FaultKind::NoReply: b.clear(); break;
        case FaultKind::Delay: out.delayMs += it->value; break;
        case FaultKind::Jitter: {
            const int d = std::uniform_int_distribution<int>(0, it->value)(m_random);
            out.delayMs += d;
            out.fired.push_back("jitter " + std::to_string(d) + " ms");
            continue;
        }
        case FaultKind::Split:
            if (b.size() >= 2) {
                out.splitAt = static_cast<int>(b.size() / 2);
                out.gapMs = it->value;
            }
            break;
        }
        std::string what = faultWord(kind);
        if (faultTakesValue(kind))
            what += ' ' + std::to_string(it->value)
                + (kind == FaultKind::Cut || kind == FaultKind::Garbage ? " bytes" : " ms");
        out.fired.push_back(what);
    }
    return out;
}

} // namespace dispenser
