#pragma once
// Faults the dispenser puts into its own replies on purpose, so that a console can be shown to
// survive a misbehaving dispenser: no reply, a late one, a wrong check byte or address, a reply
// cut short or split in two with a gap, garbage before the reply.
//
// Each fault fires for the next N replies, for every reply, or by chance (P %), optionally only
// for replies to some request letters. Several may fire for one reply: the bytes are spoilt
// first (address, check byte, cut, garbage), then the timing applies (delay, split). The random
// choices come from a generator with a seed the user may set, so that a run can be repeated.
// With no fault set, nothing is changed.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace dispenser {

enum class FaultKind { NoReply, Delay, Jitter, BadCheck, Address, Cut, Split, Garbage };

struct Fault
{
    enum class Mode { Next, Every, Chance };

    FaultKind kind = FaultKind::NoReply;
    int value = 0; // ms for Delay, Jitter and Split; bytes for Cut and Garbage
    Mode mode = Mode::Next;
    int count = 1; // Next: replies still to spoil; Chance: the percentage
    std::string letters; // the request letters whose replies it spoils; empty: all
    std::uint64_t fired = 0;

    // "delay 40 every only S (fired 12)"
    std::string describe() const;
};

// The kinds by their words in scripts and in the log: "noreply", "delay", "jitter", "badcheck",
// "address", "cut", "split", "garbage".
const char *faultWord(FaultKind kind);
std::optional<FaultKind> faultKindOf(const std::string &word);
bool faultTakesValue(FaultKind kind);
// The smallest and the largest value a kind that takes one accepts.
std::pair<int, int> faultValueRange(FaultKind kind);
// The letters of the twelve requests, "SVMGLRTCNBWZ": the letters "only" takes.
std::string requestLetters();

// What goes out on the line for one reply.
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

// The plan as scripts drive it, in the words after "fault":
//   KIND [VALUE] [next N | every | chance P] [only LETTERS]   ("next 1" without a selector)
//   seed S | off | list
// Returns the answer lines ("ok"; for list one line per active fault, then "."); throws
// std::invalid_argument with the reason for anything else, and then changes nothing.
class FaultPlan;
std::vector<std::string> runFaultCommand(FaultPlan &plan, const std::vector<std::string> &words);

// On a forecourt the words may end in "address N", for the dispenser at address N: takes those
// two words off and returns N's word as written, or nothing when the words do not end so. The
// first word is always the kind, even "address" ("address every" is the address fault on every
// reply).
std::optional<std::string> takeTargetAddress(std::vector<std::string> &words);

class FaultPlan
{
public:
    FaultPlan();

    // Adds a fault; one of a kind already planned replaces it. Throws std::invalid_argument for
    // a value out of range.
    void add(const Fault &fault);
    void clear();
    void seed(std::uint64_t seed);
    std::uint64_t currentSeed() const { return m_seed; }

    // The faults that may still fire (a Next fault that has used its count is gone).
    std::vector<Fault> active() const;
    bool empty() const { return !anyActive(); }
    bool anyActive() const;

    // The reply to a request with this letter, as it goes out.
    Transmission apply(std::uint8_t requestLetter, const std::uint8_t *reply, int length);
    // What apply() has reported as fired since the last call, oldest first, for a window that
    // tells of each as it happens. Only the latest kUntakenKept are kept for a taker that comes
    // late.
    std::vector<std::string> takeFired();
    static constexpr std::size_t kUntakenKept = 64;

private:
    bool fires(Fault &fault, std::uint8_t letter);
    std::vector<Fault> m_faults;
    std::uint64_t m_seed = 1;
    std::mt19937_64 m_random;
    std::vector<std::string> m_untaken;
};

} // namespace dispenser
