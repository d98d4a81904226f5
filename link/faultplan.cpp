/*
 * Spoils frames on purpose according to a plan, and reads the text commands that fill the plan.
 * runFaultCommand turns words into a Fault, FaultPlan::add checks and stores it, and apply passes
 * a frame through the stored faults in the order its side lists them. The result carries the
 * bytes, the delay, the split and a text for each fault; the plan also collects these texts until
 * takeFired empties them. Chances, jitter and garbage draw from the plan's one generator, so the
 * same seed, faults and frames give the same run.
 */
#include "link/faultplan.h"

#include "link/framebuffers.h"
#include "link/layout.h"
#include "link/protocol.h"
#include "link/quoting.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace wire {

namespace {

// What a command may say about one kind of fault; both ends of the value range are allowed. Two
// rows share the word "address", so a word alone does not name a kind: faultKindOf needs the side
// as well.
struct KindInfo
{
    FaultKind kind;
    const char *word;
    bool takesValue;
    int minValue;
    int maxValue;
    const char *unit; // after the value in what fired: "delay 40 ms", "garbage 4 bytes"
};

// Delays, gaps and jitter up to a minute; a cut keeps at least one byte and less than the longest
// reply, a short frame loses at least one byte; garbage up to a few frames' worth; an address is
// anything its two digits can carry.
constexpr KindInfo kKinds[] = {
    {FaultKind::NoReply, "noreply", false, 0, 0, ""},
    {FaultKind::Delay, "delay", true, 1, 60000, " ms"},
    {FaultKind::Jitter, "jitter", true, 1, 60000, " ms"},
    {FaultKind::BadCheck, "badcheck", false, 0, 0, ""},
    {FaultKind::Address, "address", false, 0, 0, ""},
    {FaultKind::Cut, "cut", true, 1, kMaxFrameLength - 1, " bytes"},
    {FaultKind::Split, "split", true, 1, 60000, " ms"},
    {FaultKind::Garbage, "garbage", true, 1, 64, " bytes"},
    {FaultKind::BadStx, "badstx", false, 0, 0, ""},
    {FaultKind::AddressTo, "address", true, 0, int(Envelope::Address.modulus() - 1), ""},
    {FaultKind::Short, "short", true, 1, kMaxFrameLength - 1, " bytes"},
    {FaultKind::Join, "join", false, 0, 0, ""},
};

// A kind without a row gets the first one and would pass for "noreply", so a new kind needs its
// row in the table.
const KindInfo &info(FaultKind kind)
{
    for (const KindInfo &k : kKinds) {
        if (k.kind == kind)
            return k;
    }
    return kKinds[0];
}

// The words a side takes, in the order of the table above.
std::string describeSide(const FaultSide &side)
{
    std::string words;
    for (const KindInfo &k : kKinds) {
        if (std::find(side.kinds.begin(), side.kinds.end(), k.kind) != side.kinds.end())
            words += std::string(k.word) + ", ";
    }
    return words + "seed, off or list";
}

} // namespace

// The order is the order in which apply works. The address comes before the check byte because
// withAddress computes a new check byte and would undo a spoilt one. The cut comes before the
// garbage, so its value counts bytes of the reply itself. NoReply empties what the earlier kinds
// have left.
const FaultSide &replyFaultSide()
{
    // The bytes first, then the timing.
    static const FaultSide side{{FaultKind::Address, FaultKind::BadCheck, FaultKind::Cut,
                                 FaultKind::Garbage, FaultKind::NoReply, FaultKind::Delay,
                                 FaultKind::Jitter, FaultKind::Split},
                                "replies"};
    return side;
}

const FaultSide &requestFaultSide()
{
    // The bytes of the one frame first (the address with a check byte that fits, then the check
    // byte spoilt, the start byte, the cut), then its copy behind it, the garbage in front of
    // both, and the timing last: a split halves everything that goes out.
    static const FaultSide side{{FaultKind::AddressTo, FaultKind::BadCheck, FaultKind::BadStx,
                                 FaultKind::Short, FaultKind::Join, FaultKind::Garbage,
                                 FaultKind::Delay, FaultKind::Split},
                                "requests"};
    // Short comes after the kinds that treat the last byte as the check byte, and before Join, so
    // that the copy is shortened too.
    return side;
}

const char *faultWord(FaultKind kind)
{
    return info(kind).word;
}

// Only the kinds of the given side are searched: "address" means Address for replies and
// AddressTo, which takes a value, for requests.
std::optional<FaultKind> faultKindOf(const std::string &word, const FaultSide &side)
{
    for (const FaultKind kind : side.kinds) {
        if (word == faultWord(kind))
            return kind;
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
    // The loop needs the command codes to be consecutive; a command outside these two ends would
    // have its letter refused by FaultPlan::add.
    for (int code = CmdStatus; code <= CmdReadParameter; ++code)
        letters += char(commandLetter(code));
    return letters;
}

std::vector<std::uint8_t> withBadCheck(std::vector<std::uint8_t> frame)
{
    // XOR with a value other than zero changes the byte whatever it was, so the result differs
    // from the check byte the frame had. An empty frame stays empty.
    if (!frame.empty())
        frame.back() ^= 0x5A;
    return frame;
}

std::vector<std::uint8_t> withBadStx(std::vector<std::uint8_t> frame)
{
    // 'X' in place of STX: a printable byte that no frame starts with.
    if (!frame.empty())
        frame.front() ^= 0x5A;
    return frame;
}

// Takes a whole request or reply whose last byte is the check byte, so it has to run before the
// frame is shortened, doubled or split. A frame below the minimum length comes back unchanged.
std::vector<std::uint8_t> withAddress(std::vector<std::uint8_t> frame, int address)
{
    const int n = static_cast<int>(frame.size());
    if (n < kMinRequestLength)
        return frame;
    int rest = address;
    // Filled from the last digit to the first, so a small address gets leading zeros: 7 is written
    // as "07".
    for (int i = Envelope::Address.last; i >= Envelope::Address.first; --i) {
        frame[std::size_t(i)] = std::uint8_t('0' + rest % 10);
        rest /= 10;
    }
    frame.back() = FrameBuffers::checkByte(frame.data(), n);
    return frame;
}

std::vector<std::uint8_t> withoutLast(std::vector<std::uint8_t> frame, int count)
{
    // A negative count removes nothing, and a count above the size empties the frame instead of
    // wrapping round below zero.
    frame.resize(frame.size() - std::min(frame.size(), std::size_t(std::max(0, count))));
    return frame;
}

std::vector<std::uint8_t> joinedWithCopy(std::vector<std::uint8_t> frame)
{
    // The size is taken before the loop, since the frame grows with each step and the loop would
    // otherwise never reach its end.
    const std::size_t n = frame.size();
    frame.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i)
        frame.push_back(frame[i]);
    return frame;
}

std::vector<std::uint8_t> withGarbage(std::vector<std::uint8_t> frame,
                                      const std::vector<std::uint8_t> &garbage)
{
    frame.insert(frame.begin(), garbage.begin(), garbage.end());
    return frame;
}

std::vector<std::uint8_t> garbageBytes(int count, std::mt19937_64 &random)
{
    // Anything but STX, so that what the receiver collects never starts a frame.
    std::uniform_int_distribution<int> byte(0x03, 0xFF);
    // The distribution above is over int because the standard does not allow it for 8-bit types.
    // Each byte is one draw, so the count also decides which numbers later faults get from the
    // generator.
    std::vector<std::uint8_t> junk(static_cast<std::size_t>(std::max(0, count)));
    for (std::uint8_t &g : junk)
        g = static_cast<std::uint8_t>(byte(random));
    return junk;
}

Transmission splitInTwo(std::vector<std::uint8_t> frame, int gapMs)
{
    Transmission t;
    t.bytes = std::move(frame);
    // An odd frame has its longer half second: 5 bytes split at 2 go out as 2 and 3. Fewer than
    // two bytes cannot be split, and the split fields keep their defaults.
    if (t.bytes.size() >= 2) {
        t.splitAt = static_cast<int>(t.bytes.size() / 2);
        t.gapMs = gapMs;
    }
    return t;
}

std::vector<std::uint8_t> bytesFromHex(const std::vector<std::string> &words)
{
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'  ? c - 'a' + 10
            : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                    : -1;
    };
    std::vector<std::uint8_t> bytes;
    for (const std::string &word : words) {
        for (const char c : word) {
            // The whole word is checked before any pair is converted, so the conversion below
            // never meets digit()'s -1.
            if (digit(c) < 0)
                throw std::invalid_argument("'" + cutForQuoting(word)
                                            + "' is no hex: bytes are pairs of 0-9, A-F");
        }
        // Pairs do not reach across words: "0230" gives the bytes 02 and 30, but "0 230" is
        // refused.
        if (word.size() % 2 != 0)
            throw std::invalid_argument("'" + cutForQuoting(word)
                                        + "' has an odd digit: bytes are pairs of hex digits");
        for (std::size_t i = 0; i < word.size(); i += 2)
            bytes.push_back(std::uint8_t(digit(word[i]) * 16 + digit(word[i + 1])));
        // Checked after each word, so a long command stops at the first word that passes the
        // limit.
        if (bytes.size() > std::size_t(kMaxRawFrame))
            throw std::invalid_argument("a frame of at most " + std::to_string(kMaxRawFrame)
                                        + " bytes");
    }
    if (bytes.empty())
        throw std::invalid_argument("send needs the frame's bytes in hex: send 02 30 31 53 52");
    return bytes;
}

// part is 0 for a frame sent in one piece, otherwise 1 or 2 for the half: "fault: split 20 ms,
// part 1/2". Without fired faults the note is empty, whatever the part.
std::string faultNote(const Transmission &t, int part)
{
    if (t.fired.empty())
        return {};
    std::string note = "fault:";
    for (std::size_t i = 0; i < t.fired.size(); ++i)
        note += (i == 0 ? " " : ", ") + t.fired[i];
    if (part > 0)
        note += ", part " + std::to_string(part) + "/2";
    return note;
}

// For "next" the count shown is what remains, because fires() counts it down: "delay 40 next 3
// (fired 0)" becomes "delay 40 next 2 (fired 1)" after one use.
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

// The side is kept by address and must outlive the plan, as the static ones above do. Seeding here
// makes the generator agree with m_seed from the start.
FaultPlan::FaultPlan(const FaultSide &side)
    : m_side(&side)
{
    seed(m_seed);
}

// Every check comes before the first change to m_faults, so a refused fault leaves the plan as it
// was.
void FaultPlan::add(const Fault &fault)
{
    const KindInfo &k = info(fault.kind);
    if (std::find(m_side->kinds.begin(), m_side->kinds.end(), fault.kind) == m_side->kinds.end())
        throw std::invalid_argument(std::string(k.word) + " is no fault of the " + m_side->frames
                                    + ": " + describeSide(*m_side));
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
    for (const char c : fault.letters) {
        // The second search keeps a repeated unknown letter from being listed twice.
        if (known.find(c) == std::string::npos && unknown.find(c) == std::string::npos)
            unknown += c;
    }
    if (!unknown.empty()) {
        std::string listed;
        for (const char c : known)
            listed += std::string(listed.empty() ? "" : ", ") + c;
        throw std::invalid_argument("only takes request letters (" + listed + "), not '"
                                    + cutForQuoting(unknown) + "'");
    }
    // The plan holds at most one fault of a kind, which apply relies on when it takes the first
    // match. Adding a kind again replaces its value, mode and letters, and its fired count starts
    // from 0.
    std::erase_if(m_faults, [&](const Fault &f) { return f.kind == fault.kind; });
    Fault added = fault;
    added.fired = 0;
    m_faults.push_back(added);
}

void FaultPlan::clear()
{
    m_faults.clear();
}

// Setting the same seed again restarts the sequence from its beginning. The faults and their
// remaining counts are not touched.
void FaultPlan::seed(std::uint64_t seed)
{
    m_seed = seed;
    m_random.seed(seed);
}

std::vector<Fault> FaultPlan::active() const
{
    std::vector<Fault> out;
    for (const Fault &f : m_faults) {
        // A used-up "next" fault stays stored with count 0 until it is replaced or cleared; it is
        // only left out here and in anyActive.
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

// Decides whether the fault acts on this frame and does the counting at once, so it must be called
// once per frame and fault. apply takes the counting back when the fault turns out to do nothing.
bool FaultPlan::fires(Fault &fault, std::uint8_t letter)
{
    // The letter is looked at first: a request the fault is not meant for uses up neither a "next"
    // count nor a random number.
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
        // The draw is 0 to 99, so a count of 30 fires on 0 to 29, and 100 fires every time.
        if (std::uniform_int_distribution<int>(0, 99)(m_random) >= fault.count)
            return false;
        break;
    }
    ++fault.fired;
    return true;
}

// Works on a copy of the frame and returns it with the timing; the caller's bytes stay as they
// are. requestLetter is only used to match the letters of "only".
Transmission FaultPlan::apply(std::uint8_t requestLetter, const std::uint8_t *frame, int length)
{
    Transmission out;
    out.bytes.assign(frame, frame + length);
    // The side's order counts here, not the order in which the faults were added.
    for (const FaultKind kind : m_side->kinds) {
        const auto it = std::find_if(m_faults.begin(), m_faults.end(),
                                     [kind](const Fault &f) { return f.kind == kind; });
        if (it == m_faults.end() || !fires(*it, requestLetter))
            continue;
        // A cut to as many bytes as the frame has, or more, leaves it whole, and a short frame
        // that would lose all its bytes is no frame at all: neither has fired (a "next" count is
        // kept for a longer frame), and the log says why it did nothing. The chance was drawn all
        // the same, so that a seed gives the same run as before.
        const int size = static_cast<int>(out.bytes.size());
        // The size is taken anew for each kind, so it includes what earlier faults did. For a
        // frame of 5 bytes, "cut 5" and "short 5" do nothing, while "cut 4" and "short 4" leave 4
        // bytes and 1 byte.
        const bool cutsNothing = kind == FaultKind::Cut && it->value >= size;
        const bool leavesNothing = kind == FaultKind::Short && it->value >= size;
        if (cutsNothing || leavesNothing) {
            --it->fired;
            if (it->mode == Fault::Mode::Next)
                ++it->count;
            out.fired.push_back(
                std::string(faultWord(kind)) + ' ' + std::to_string(it->value)
                + (cutsNothing ? " bytes: nothing to cut" : " bytes: the frame is no longer"));
            continue;
        }
        std::vector<std::uint8_t> &b = out.bytes;
        switch (kind) {
        case FaultKind::Address:
            // The next dispenser's number (after the last, the first), with a check byte that
            // fits it: only the address is wrong.
            if (size >= kMinRequestLength) {
                // The address is read through a FrameBuffers, which needs only the bytes up to its
                // last digit. That copy also makes it harmless if b is moved from before the
                // address is read in the call below.
                FrameBuffers read;
                std::copy_n(b.begin(), Envelope::Address.last + 1, read.RxBuf.begin());
                // With addresses 1 to 13, 12 % 13 + 1 gives 13 and 13 % 13 + 1 gives 1.
                b = withAddress(std::move(b),
                                read.get(Envelope::Address) % kLastAddress + kFirstAddress);
            }
            break;
        case FaultKind::AddressTo: b = withAddress(std::move(b), it->value); break;
        case FaultKind::BadCheck: b = withBadCheck(std::move(b)); break;
        case FaultKind::BadStx: b = withBadStx(std::move(b)); break;
        case FaultKind::Cut: b.resize(static_cast<std::size_t>(it->value)); break;
        case FaultKind::Short: b = withoutLast(std::move(b), it->value); break;
        case FaultKind::Join: b = joinedWithCopy(std::move(b)); break;
        case FaultKind::Garbage:
            b = withGarbage(std::move(b), garbageBytes(it->value, m_random));
            break;
        case FaultKind::NoReply: b.clear(); break;
        // Added, not assigned, because jitter adds to the same field: "delay 40" with a jitter
        // draw of 25 waits 65 ms.
        case FaultKind::Delay: out.delayMs += it->value; break;
        case FaultKind::Jitter: {
            const int d = std::uniform_int_distribution<int>(0, it->value)(m_random);
            out.delayMs += d;
            // The text names the time drawn, not the limit that was set, and the continue skips
            // the general text below, which would show the limit.
            out.fired.push_back("jitter " + std::to_string(d) + " ms");
            continue;
        }
        case FaultKind::Split: {
            // Only the position and the gap are taken from the halves; the bytes stay in one piece
            // in out.bytes.
            const Transmission halves = splitInTwo(b, it->value);
            out.splitAt = halves.splitAt;
            out.gapMs = halves.gapMs;
            break;
        }
        }
        std::string what = faultWord(kind);
        if (faultTakesValue(kind))
            what += ' ' + std::to_string(it->value) + info(kind).unit;
        out.fired.push_back(what);
    }
    // Faults that did nothing are passed on too, with their reason. Only the newest kUntakenKept
    // texts stay, so the list stays bounded even if nobody calls takeFired.
    m_untaken.insert(m_untaken.end(), out.fired.begin(), out.fired.end());
    if (m_untaken.size() > kUntakenKept)
        m_untaken.erase(m_untaken.begin(),
                        m_untaken.end() - static_cast<std::ptrdiff_t>(kUntakenKept));
    return out;
}

std::vector<std::string> FaultPlan::takeFired()
{
    // Hands over the texts and leaves the list empty in one step, so each text is given out once.
    return std::exchange(m_untaken, {});
}

namespace {

// A whole decimal number in range, or the reason it is none.
long long number(const std::string &word, long long min, long long max, const std::string &what)
{
    // Eighteen digits fit in a long long, so std::stoll cannot overflow. Leading zeros count
    // towards the eighteen.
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
    return "'" + cutForQuoting(word) + "'";
}

} // namespace

// Takes a closing "address N" off a fault command: "delay 40 address 3" leaves "delay 40" and
// returns "3". "address 7" is too short for that and stays whole, as the fault itself. The
// returned text has not been checked to be a number.
std::optional<std::string> takeTargetAddress(std::vector<std::string> &words)
{
    // The first word is the kind, "address" among them: the target comes after it.
    if (words.size() < 3 || words[words.size() - 2] != "address")
        return std::nullopt;
    std::string address = words.back();
    words.resize(words.size() - 2);
    return address;
}

// Returns the lines of the answer; a bad command throws before the plan has changed.
std::vector<std::string> runFaultCommand(FaultPlan &plan, const std::vector<std::string> &words)
{
    if (words.empty())
        throw std::invalid_argument("fault needs a kind, seed, off or list");
    const std::string &first = words[0];
    // "off" and "list" count only when they stand alone. With more words they fall through to the
    // search for a kind and are refused as unknown.
    if (first == "off" && words.size() == 1) {
        plan.clear();
        return {"ok"};
    }
    if (first == "list" && words.size() == 1) {
        std::vector<std::string> lines;
        for (const Fault &f : plan.active())
            lines.push_back(f.describe());
        // The dot marks the end of the list and is sent for an empty plan too.
        lines.push_back(".");
        return lines;
    }
    if (first == "seed") {
        if (words.size() != 2)
            throw std::invalid_argument("fault seed takes one number");
        plan.seed(std::uint64_t(number(words[1], 0, 999999999999999999LL, "seed")));
        return {"ok"};
    }
    const std::optional<FaultKind> kind = faultKindOf(first, plan.side());
    if (!kind)
        throw std::invalid_argument("unknown fault " + quoted(first) + ": "
                                    + describeSide(plan.side()));
    Fault f;
    f.kind = *kind;
    // i is the next unread word, and each part moves it past what it took. The order is fixed as
    // value, mode, letters: for "delay 40 next 3" it goes from 1 to 2 to 4.
    std::size_t i = 1;
    if (faultTakesValue(f.kind)) {
        if (i >= words.size())
            throw std::invalid_argument(first + " needs a value");
        // This wide range only keeps the number within an int; the kind's own range is checked by
        // add. "delay 70000" passes here and is refused there with "delay takes 1 to 60000".
        f.value = int(number(words[i++], 0, 1000000, first));
    }
    // Without any of the three mode words, the fault keeps the mode and count that a new Fault
    // starts with.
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
    // Catches a value given to a kind that takes none, as in "noreply 5", and parts in the wrong
    // order, such as a mode after "only".
    if (i < words.size())
        throw std::invalid_argument("unexpected " + quoted(words[i]));
    plan.add(f); // checks the value's range and the letters
    return {"ok"};
}

} // namespace wire
