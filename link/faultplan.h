#pragma once
// Faults a program puts into its own frames on purpose, so that the other end can be shown to
// survive a misbehaving peer: the dispenser spoils its replies (no reply, a late one, a wrong check
// byte or address, a reply cut short or split in two with a gap, garbage before it), the console
// its requests (a wrong check or start byte, a request to another address, one cut short, split,
// late, joined to its own copy, garbage before it).
//
// Each fault fires for the next N frames, for every frame, or by chance (P %), optionally only
// for frames of some request letters (a reply goes by the letter of the request it answers).
// Several may fire for one frame: the bytes are spoilt first, then the timing applies (delay,
// split), in the order the side's list of kinds gives. The random choices come from a generator
// with a seed the user may set, so that a run can be repeated. With no fault set, nothing is
// changed.
//
// The byte-spoiling functions below are public and pure (bytes in, bytes out), for a runner that
// sends malformed frames of its own.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace wire {

enum class FaultKind {
    NoReply, // the reply is not sent
    Delay, // the frame goes out VALUE ms late
    Jitter, // a random delay of 0 to VALUE ms
    BadCheck, // the check byte is wrong
    Address, // the reply carries the next dispenser's address, with a check byte that fits it
    Cut, // the frame is cut to its first VALUE bytes
    Split, // the frame goes out in two halves with a gap of VALUE ms between them
    Garbage, // VALUE bytes of garbage go before the frame
    BadStx, // the start byte is wrong
    AddressTo, // the frame carries address VALUE, with a check byte that fits it
    Short, // the frame loses its last VALUE bytes
    Join, // the frame is followed by its own copy, with no silence between them
};

// What one side of the link may do to its frames: the kinds in the order they act on one frame
// (the bytes first, then the timing), and the name of its frames for the answers ("replies").
struct FaultSide
{
    std::vector<FaultKind> kinds;
    const char *frames;
};
// The dispenser's: noreply, delay, jitter, badcheck, address, cut, split, garbage.
const FaultSide &replyFaultSide();
// The console's: badcheck, badstx, address N, short N, garbage N, join, delay MS, split MS.
const FaultSide &requestFaultSide();

struct Fault
{
    enum class Mode { Next, Every, Chance };

    FaultKind kind = FaultKind::NoReply;
    int value = 0; // ms for Delay, Jitter and Split; bytes for Cut, Short and Garbage; an address
    Mode mode = Mode::Next;
    int count = 1; // Next: frames still to spoil; Chance: the percentage
    std::string letters; // the request letters whose frames it spoils; empty: all
    std::uint64_t fired = 0;

    // "delay 40 every only S (fired 12)"
    std::string describe() const;
};

// The kinds by their words in scripts and in the log: "noreply", "delay", "jitter", "badcheck",
// "address", "cut", "split", "garbage", "badstx", "short", "join". Address and AddressTo are both
// "address": a side has only one of them.
const char *faultWord(FaultKind kind);
// The kind of that word among a side's kinds.
std::optional<FaultKind> faultKindOf(const std::string &word, const FaultSide &side);
bool faultTakesValue(FaultKind kind);
// The smallest and the largest value a kind that takes one accepts.
std::pair<int, int> faultValueRange(FaultKind kind);
// The letters of the twelve requests, "SVMGLRTCNBWZ": the letters "only" takes.
std::string requestLetters();

// The spoilt bytes, each from the whole frame it is given.
//
// The last byte changed (the check byte of a whole frame).
std::vector<std::uint8_t> withBadCheck(std::vector<std::uint8_t> frame);
// The first byte changed, so that the frame starts with no STX.
std::vector<std::uint8_t> withBadStx(std::vector<std::uint8_t> frame);
// Address digits set to `address` (0..99) and the check byte made to fit; a frame too short to
// carry an address is returned as it is.
std::vector<std::uint8_t> withAddress(std::vector<std::uint8_t> frame, int address);
// The frame without its last `count` bytes (nothing left when it has no more).
std::vector<std::uint8_t> withoutLast(std::vector<std::uint8_t> frame, int count);
// The frame and its copy right after it.
std::vector<std::uint8_t> joinedWithCopy(std::vector<std::uint8_t> frame);
// `garbage` in front of the frame.
std::vector<std::uint8_t> withGarbage(std::vector<std::uint8_t> frame,
                                      const std::vector<std::uint8_t> &garbage);
// `count` bytes that never start a frame (no STX among them), from `random`.
std::vector<std::uint8_t> garbageBytes(int count, std::mt19937_64 &random);

// A frame given in hex, as the user writes it: pairs of hex digits, in words or run together
// ("02 30 31 53 52", "0230315352"). Throws std::invalid_argument with the reason for anything
// else: no bytes, an odd digit, a character that is no hex digit, more than kMaxRawFrame bytes.
inline constexpr int kMaxRawFrame = 256;
std::vector<std::uint8_t> bytesFromHex(const std::vector<std::string> &words);

// What goes out on the line for one frame.
struct Transmission
{
    std::vector<std::uint8_t> bytes; // all of it, garbage and both parts included
    int delayMs = 0; // before the first byte
    int splitAt = 0; // bytes in the first part; 0: not split
    int gapMs = 0; // between the parts
    // "delay 40 ms", one per fault that fired; a cut that found nothing to cut says so here
    // ("cut 26 bytes: nothing to cut") without having fired.
    std::vector<std::string> fired;
};
// A frame to go out in two halves with `gapMs` between them (a frame of one byte stays whole).
Transmission splitInTwo(std::vector<std::uint8_t> frame, int gapMs);

// What the faults did to a frame, for the record of the line: "fault: delay 40 ms, badcheck"; the
// parts of a split frame say which they are ("fault: split 30 ms, part 1/2"; part 0: whole).
// Empty when none fired.
std::string faultNote(const Transmission &t, int part);

class FaultPlan;
// The plan as scripts drive it, in the words after "fault":
//   KIND [VALUE] [next N | every | chance P] [only LETTERS]   ("next 1" without a selector)
//   seed S | off | list
// Returns the answer lines ("ok"; for list one line per active fault, then "."); throws
// std::invalid_argument with the reason for anything else, and then changes nothing.
std::vector<std::string> runFaultCommand(FaultPlan &plan, const std::vector<std::string> &words);

// On a forecourt the words may end in "address N", for the dispenser at address N: takes those
// two words off and returns N's word as written, or nothing when the words do not end so. The
// first word is always the kind, even "address" ("address every" is the address fault on every
// reply).
std::optional<std::string> takeTargetAddress(std::vector<std::string> &words);

class FaultPlan
{
public:
    explicit FaultPlan(const FaultSide &side);

    const FaultSide &side() const { return *m_side; }

    // Adds a fault; one of a kind already planned replaces it. Throws std::invalid_argument for
    // a kind the side does not take or a value out of range.
    void add(const Fault &fault);
    void clear();
    void seed(std::uint64_t seed);
    std::uint64_t currentSeed() const { return m_seed; }

    // The faults that may still fire (a Next fault that has used its count is gone).
    std::vector<Fault> active() const;
    bool empty() const { return !anyActive(); }
    bool anyActive() const;

    // The frame of (or answering) a request with this letter, as it goes out.
    Transmission apply(std::uint8_t requestLetter, const std::uint8_t *frame, int length);
    // What apply() has reported as fired since the last call, oldest first, for a window that
    // tells of each as it happens. Only the latest kUntakenKept are kept for a taker that comes
    // late.
    std::vector<std::string> takeFired();
    static constexpr std::size_t kUntakenKept = 64;

private:
    bool fires(Fault &fault, std::uint8_t letter);
    const FaultSide *m_side;
    std::vector<Fault> m_faults;
    std::uint64_t m_seed = 1;
    std::mt19937_64 m_random;
    std::vector<std::string> m_untaken;
};

} // namespace wire
