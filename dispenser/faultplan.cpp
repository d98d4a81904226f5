/*
 * Damages or delays a dispenser's replies on purpose, following a list that holds at most one
 * fault of each kind. Text commands are parsed into faults and checked before they enter the list.
 * Each reply then passes through the list in a fixed order, and the result carries the altered
 * bytes, the delay, an optional split and a description of what fired. Counts, the random
 * generator and the descriptions not yet collected are kept from one reply to the next, so the
 * outcome depends on the seed and on the replies that came before.
 */
#include "dispenser/faultplan.h"

#include "link/framebuffers.h"
#include "link/layout.h"
#include "link/protocol.h"
#include "link/quoting.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace dispenser {

namespace {

struct KindInfo
{
    FaultKind kind;
    const char *word;
    // When false, the two bounds below are 0 and the fault's value is not checked.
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

// Looks a kind up by its enumerator, so the table's order need not follow the enum. The reference
// points into a table that lasts as long as the program, which also keeps the word returned by
// faultWord valid.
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

// The match is exact and case-sensitive. An unknown word gives no kind, and the caller decides how
// to report it.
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

std::pair<int, int> faultValueRange(FaultKind kind)
{
    return {info(kind).minValue, info(kind).maxValue};
}

std::string requestLetters()
{
    std::string letters;
    // Walks the command codes by number, both ends included, so the codes between the two must
    // stay contiguous and a command placed outside them would be missing from the letters that add
    // accepts.
    for (int code = wire::CmdStatus; code <= wire::CmdReadParameter; ++code)
        letters += char(wire::commandLetter(code));
    return letters;
}

// Gives one line in the order in which a command is typed, with the firings at the end: a delay of
// 200 ms at 30 per cent that has fired four times reads "delay 200 chance 30 (fired 4)". For
// "next" the number is what remains, because each firing lowers the count.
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

// Validates everything before touching the list, so a refused fault leaves the plan as it was,
// including an earlier fault of the same kind.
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
    // A letter no request carries would make a fault that never fires: refused, with the
    // letters there are.
    const std::string known = requestLetters();
    std::string unknown;
    // Collects each unknown letter once, so that a repeated one appears a single time in the
    // message.
    for (const char c : fault.letters) {
        if (known.find(c) == std::string::npos && unknown.find(c) == std::string::npos)
            unknown += c;
    }
    if (!unknown.empty()) {
        std::string listed;
        for (const char c : known)
            listed += std::string(listed.empty() ? "" : ", ") + c;
        throw std::invalid_argument("only takes request letters (" + listed + "), not '"
                                    + wire::cutForQuoting(unknown) + "'");
    }
    // A new fault replaces the earlier one of its kind, which apply relies on: it looks for a
    // single entry per kind. The firing count starts again at 0 whatever the caller passed in. The
    // place in the list has no effect on the order of action.
    std::erase_if(m_faults, [&](const Fault &f) { return f.kind == fault.kind; });
    Fault added = fault;
    added.fired = 0;
    m_faults.push_back(added);
}

void FaultPlan::clear()
{
    m_faults.clear();
}

// Restarts the generator shared by chance, jitter and garbage. The same seed gives the same run
// only if the faults and the sequence of replies are the same too, since every draw moves the
// generator on.
void FaultPlan::seed(std::uint64_t seed)
{
    m_seed = seed;
    m_random.seed(seed);
}

// A "next" fault whose count has reached 0 stays in the list but no longer acts, so it is left out
// here and in anyActive by the same test.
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

// Decides whether a fault acts on this reply and does the counting. The letter is tested first, so
// a reply to another request neither uses up a "next" count nor draws a random number.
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
        // The draw is 0 to 99, so a count of 30 fires on 0 to 29, which is 30 cases in 100, and a
        // count of 100 fires on each draw.
        if (std::uniform_int_distribution<int>(0, 99)(m_random) >= fault.count)
            return false;
        break;
    }
    ++fault.fired;
    return true;
}

// Works on a copy of the reply, and each fault sees the bytes as the earlier ones left them. The
// address comes before the bad check byte because it recomputes the check byte and would repair
// the damage. Garbage comes after the cut, so the cut counts bytes of the reply alone.
Transmission FaultPlan::apply(std::uint8_t requestLetter, const std::uint8_t *reply, int length)
{
    Transmission out;
    out.bytes.assign(reply, reply + length);
    for (const FaultKind kind : kOrder) {
        const auto it = std::find_if(m_faults.begin(), m_faults.end(),
                                     [kind](const Fault &f) { return f.kind == kind; });
        if (it == m_faults.end() || !fires(*it, requestLetter))
            continue;
        // A cut to as many bytes as the reply has, or more, leaves it whole: it has not fired (a
        // "next" count is kept for a longer reply), and the log says why it did nothing. The
        // chance was drawn all the same, so that a seed gives the same run as before.
        if (kind == FaultKind::Cut && it->value >= static_cast<int>(out.bytes.size())) {
            // Takes back what fires has just counted. With "cut 20 next 1" and a reply of 12
            // bytes, the count goes 1, 0, 1 and the firings 0, 1, 0.
            --it->fired;
            if (it->mode == Fault::Mode::Next)
                ++it->count;
            out.fired.push_back("cut " + std::to_string(it->value) + " bytes: nothing to cut");
            continue;
        }
        std::vector<std::uint8_t> &b = out.bytes;
        const int n = static_cast<int>(b.size());
        switch (kind) {
        case FaultKind::Address:
            // The next dispenser's number (after the last, the first), with a check byte that
            // fits it: only the address is wrong.
            if (n >= wire::kMinRequestLength) {
                // A scratch frame, so the line's own buffers stay untouched. The reply goes into
                // both halves because the address is read from the received side and the result is
                // taken from the sending side. With addresses 1 to 13, 5 becomes 5 % 13 + 1 = 6
                // and 13 becomes 0 + 1 = 1.
                wire::FrameBuffers frame;
                std::copy(b.begin(), b.end(), frame.RxBuf.begin());
                std::copy(b.begin(), b.end(), frame.TxBuf.begin());
                frame.put(wire::Envelope::Address,
                          frame.get(wire::Envelope::Address) % wire::kLastAddress
                              + wire::kFirstAddress);
                frame.TxLen = n;
                frame.SetChecksum();
                std::copy(frame.TxBuf.begin(), frame.TxBuf.begin() + n, b.begin());
            }
            break;
        case FaultKind::BadCheck:
            // XOR with a value other than 0 is certain to change the byte, so the check cannot
            // come out right by chance: 0x10 becomes 0x4A.
            if (n > 0)
                b.back() ^= 0x5A;
            break;
        // The test above has let through only values below the present size, so this can shorten
        // the reply but not pad it.
        case FaultKind::Cut: b.resize(static_cast<std::size_t>(it->value)); break;
        case FaultKind::Garbage: {
            // Anything but STX, so that what the receiver collects never starts a frame.
            std::uniform_int_distribution<int> byte(0x03, 0xFF);
            std::vector<std::uint8_t> junk(static_cast<std::size_t>(it->value));
            for (std::uint8_t &g : junk)
                g = static_cast<std::uint8_t>(byte(m_random));
            b.insert(b.begin(), junk.begin(), junk.end());
            break;
        }
        // Empties the reply after the garbage was added, so that goes too.
        case FaultKind::NoReply: b.clear(); break;
        case FaultKind::Delay: out.delayMs += it->value; break;
        case FaultKind::Jitter: {
            const int d = std::uniform_int_distribution<int>(0, it->value)(m_random);
            // Adds to the delay instead of setting it, so delay and jitter together give the fixed
            // time plus the drawn one. The text names the drawn time rather than the limit, hence
            // the continue past the general wording below.
            out.delayMs += d;
            out.fired.push_back("jitter " + std::to_string(d) + " ms");
            continue;
        }
        case FaultKind::Split:
            if (b.size() >= 2) {
                // Halves what is to be sent, garbage included, rounding the first part down: 9
                // bytes go as 4 and then 5. A single byte or an empty reply cannot be divided and
                // keeps splitAt as it was.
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
    // The descriptions are kept here as well as in the result, for takeFired. If nobody collects
    // them, the oldest are dropped so that the list does not grow without limit.
    m_untaken.insert(m_untaken.end(), out.fired.begin(), out.fired.end());
    if (m_untaken.size() > kUntakenKept)
        m_untaken.erase(m_untaken.begin(),
                        m_untaken.end() - static_cast<std::ptrdiff_t>(kUntakenKept));
    return out;
}

// Hands over the descriptions and leaves the list empty, so each is returned once.
std::vector<std::string> FaultPlan::takeFired()
{
    return std::exchange(m_untaken, {});
}

namespace {

// A whole decimal number in range, or the reason it is none.
long long number(const std::string &word, long long min, long long max, const std::string &what)
{
    // Signs, spaces and an empty word are refused. Eighteen digits fit in a long long, so stoll
    // cannot overflow on a word that passes.
    const bool digitsOnly = !word.empty() && word.size() <= 18
        && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    const long long value = digitsOnly ? std::stoll(word) : -1;
    if (!digitsOnly || value < min || value > max)
        throw std::invalid_argument(what + " takes a number from " + std::to_string(min) + " to "
                                    + std::to_string(max));
    return value;
}

std::string quoted(const std::string &word)
{
    return "'" + wire::cutForQuoting(word) + "'";
}

} // namespace

// Removes a trailing "address N" from the words and returns N as unchecked text. "delay 200
// address 5" leaves "delay 200" and gives "5", while "address address 5" leaves the fault kind
// "address". Call it before runFaultCommand, which would refuse the extra words.
std::optional<std::string> takeTargetAddress(std::vector<std::string> &words)
{
    // The first word is the kind, "address" among them: the target comes after it.
    if (words.size() < 3 || words[words.size() - 2] != "address")
        return std::nullopt;
    std::string address = words.back();
    words.resize(words.size() - 2);
    return address;
}

// Carries out one command and returns the lines of the answer. The order is fixed: kind, value if
// the kind has one, next, every or chance, then only. Errors are thrown before the plan is
// changed.
std::vector<std::string> runFaultCommand(FaultPlan &plan, const std::vector<std::string> &words)
{
    if (words.empty())
        throw std::invalid_argument("fault needs a kind, seed, off or list");
    const std::string &first = words[0];
    if (first == "off" && words.size() == 1) {
        plan.clear();
        return {"ok"};
    }
    if (first == "list" && words.size() == 1) {
        std::vector<std::string> lines;
        for (const Fault &f : plan.active())
            lines.push_back(f.describe());
        // The list can have any length, even none, so a line with a dot marks its end.
        lines.push_back(".");
        return lines;
    }
    if (first == "seed") {
        if (words.size() != 2)
            throw std::invalid_argument("fault seed takes one number");
        plan.seed(std::uint64_t(number(words[1], 0, 999999999999999999LL, "seed")));
        return {"ok"};
    }
    const std::optional<FaultKind> kind = faultKindOf(first);
    if (!kind)
        throw std::invalid_argument("unknown fault " + quoted(first)
                                    + ": noreply, delay, jitter, badcheck, address, cut, split,"
                                      " garbage, seed, off or list");
    Fault f;
    f.kind = *kind;
    std::size_t i = 1;
    if (faultTakesValue(f.kind)) {
        if (i >= words.size())
            throw std::invalid_argument(first + " needs a value");
        // This wide limit only ensures that the number fits an int; the kind's own range is
        // checked by add.
        f.value = int(number(words[i++], 0, 1000000, first));
    }
    // Without one of these three words the fault keeps the mode and count that a new Fault starts
    // with.
    if (i < words.size() && words[i] == "next") {
        if (i + 1 >= words.size())
            throw std::invalid_argument("next needs a count");
        f.mode = Fault::Mode::Next;
        f.count = int(number(words[i + 1], 1, 1000000000, "next"));
        i += 2;
    } else if (i < words.size() && words[i] == "every") {
        f.mode = Fault::Mode::Every;
        ++i;
    } else if (i < words.size() && words[i] == "chance") {
        if (i + 1 >= words.size())
            throw std::invalid_argument("chance needs a percentage");
        f.mode = Fault::Mode::Chance;
        f.count = int(number(words[i + 1], 1, 100, "chance"));
        i += 2;
    }
    if (i < words.size() && words[i] == "only") {
        if (i + 1 >= words.size())
            throw std::invalid_argument("only needs request letters");
        f.letters = words[i + 1];
        i += 2;
    }
    // Whatever the steps above did not consume is an error, so a misplaced word is reported
    // instead of ignored.
    if (i < words.size())
        throw std::invalid_argument("unexpected " + quoted(words[i]));
    plan.add(f); // checks the value's range and the letters
    return {"ok"};
}

} // namespace dispenser
