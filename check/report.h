#pragma once
// The run's report: a text a person reads, and JUnit XML that CI reads (a testsuite of the role,
// a testcase per case and repetition, a failure with the expected and received bytes).

#include "check/runner.h"

#include <string>
#include <vector>

namespace check {

struct RunInfo
{
    std::string role; // "dispenser" or "console"
    std::string port;
    int address = 1;
    int nozzle = 1;
    std::string started; // the date and time the run began, as the report shows it
    std::int64_t elapsed = 0; // microseconds, the whole run
};

std::string textReport(const RunInfo &info, const std::vector<Verdict> &verdicts);
std::string junitXml(const RunInfo &info, const std::vector<Verdict> &verdicts);
// The closing lines of a run: counts, time, the protocol's floor, cases per minute.
std::string summary(const RunInfo &info, const std::vector<Verdict> &verdicts);
// A case's pcapng file name in the report's folder: "case-1.3.pcapng", "case-1.3-r2.pcapng".
std::string captureName(const Verdict &v);

} // namespace check
