#pragma once
// Runs the chosen cases in order, each in a session of its own, and gives each its verdict. A case
// passes only when it ran to its end without a failed check and heard the unit at least once:
// with nothing connected, no case passes.

#include "check/cases.h"

#include <functional>
#include <string>
#include <vector>

namespace check {

struct Verdict
{
    std::string id;
    std::string title;
    int repetition = 1; // 1 to --repeat
    bool passed = false;
    std::string message; // why it failed
    std::string expected;
    std::string received;
    std::vector<std::string> evidence;
    std::vector<Recorded> frames;
    std::int64_t elapsed = 0; // microseconds
    std::int64_t floor = 0; // the protocol's waits it needed, microseconds
};

class Runner
{
public:
    Runner(Line &line, Operator &person, const Settings &settings, Role role);

    // The cases `only` picks ("1.2,3"; all when empty), in their order.
    std::vector<const Case *> selection(const std::string &only) const;

    using Progress = std::function<void(int index, int total, const Verdict &)>;
    std::vector<Verdict> run(const std::vector<const Case *> &cases, int repeat,
                             const Progress &progress);
    Verdict runOne(const Case &c, int repetition);

private:
    Line &m_line;
    Operator &m_person;
    Settings m_settings;
    Role m_role;
};

// "[ 3/27] 1.3 reply whole within the console's wait … passed (0.2 s)"
std::string progressLine(int index, int total, const Verdict &v);

} // namespace check
