/*
 * Runs the cases chosen for a role against the unit and turns each run into a Verdict. run goes
 * through the cases once per repetition and hands each to runOne, which opens a fresh Session on
 * the shared line. A CaseFailure thrown anywhere in the case becomes a failed verdict there, so
 * the cases after it still run.
 */
#include "check/runner.h"

#include <cstdio>

namespace check {

Runner::Runner(Line &line, Operator &person, const Settings &settings, Role role)
    : m_line(line)
    , m_person(person)
    , m_settings(settings)
    , m_role(role)
{
}

std::vector<const Case *> Runner::selection(const std::string &only) const
{
    std::vector<const Case *> picked;
    for (const Case &c : casesFor(m_role))
        if (selected(c.id, only))
            picked.push_back(&c);
    return picked;
}

Verdict Runner::runOne(const Case &c, int repetition)
{
    Verdict v;
    v.id = c.id;
    v.title = c.title;
    v.repetition = repetition;
    Session s(m_line, m_person, m_settings);
    const std::int64_t start = m_line.now();
    try {
        // Inside the try, so a unit that cannot be brought home fails this case and does not end
        // the run.
        if (c.startsHome)
            s.home();
        c.run(s);
        s.finish();
        s.require(s.repliesReceived() > 0, "nothing was heard from the unit", "its frames",
                  "nothing");
        v.passed = true;
    } catch (const CaseFailure &f) {
        v.message = f.message;
        v.expected = f.expected;
        v.received = f.received;
        // Put back what the case changed, where the unit still answers; the verdict stands.
        try {
            s.finish();
        } catch (const CaseFailure &) {
            v.evidence.push_back("the parameters the case changed could not be put back");
        }
        s.settle();
    }
    // Measured after the catch block, so a failed case's time includes restoring and settling.
    v.elapsed = m_line.now() - start;
    v.floor = s.floor();
    // The session's evidence goes in front, which leaves a line about parameters not put back at
    // the end.
    v.evidence.insert(v.evidence.begin(), s.evidence().begin(), s.evidence().end());
    v.frames = s.recorded();
    return v;
}

std::vector<Verdict> Runner::run(const std::vector<const Case *> &cases, int repeat,
                                 const Progress &progress)
{
    std::vector<Verdict> verdicts;
    const int total = int(cases.size()) * repeat;
    // Repetitions are the outer loop: cases A and B repeated twice run as A, B, A, B.
    for (int r = 1; r <= repeat; ++r)
        for (const Case *c : cases) {
            verdicts.push_back(runOne(*c, r));
            if (progress)
                progress(int(verdicts.size()), total, verdicts.back());
        }
    return verdicts;
}

std::string progressLine(int index, int total, const Verdict &v)
{
    // A total of 120 gives width 3, so case 7 prints as "[  7/120]" and the lines stay aligned.
    const int width = int(std::to_string(total).size());
    char count[64];
    std::snprintf(count, sizeof count, "[%*d/%d] ", width, index, total);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%.1f s)", double(v.elapsed) / 1e6);
    std::string line =
        count + v.id + " " + v.title + " … " + (v.passed ? "passed" : "FAILED") + seconds;
    if (!v.passed)
        line += ": " + v.message;
    return line;
}

} // namespace check
