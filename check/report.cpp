/*
 * Formats finished verdicts as a one-line summary, a plain text report and a JUnit XML file. The
 * functions only build strings and leave printing and writing to the caller. Both reports draw on
 * the same helpers for case names, failure details and capture names, so an entry in one can be
 * matched with the other and with its capture file.
 */
#include "check/report.h"

#include <cstdio>

namespace check {

namespace {

// Microseconds as seconds with three decimals: 1234567 becomes "1.235".
std::string seconds(std::int64_t microseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(microseconds) / 1e6);
    return text;
}

// Makes text fit for XML content and for attributes in double quotes. The cast to unsigned char
// matters where char is signed: UTF-8 bytes from 0x80 up would otherwise compare as negative and
// be blanked as control characters.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // XML 1.0 takes no control characters but tab and line feed.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

// Only repetitions after the first carry a number, so a single run shows plain names and a second
// pass ends in " #2".
std::string name(const Verdict &v)
{
    return v.id + " " + v.title + (v.repetition > 1 ? " #" + std::to_string(v.repetition) : "");
}

std::string failureText(const Verdict &v)
{
    std::string text = v.message;
    if (!v.expected.empty())
        text += "\nexpected: " + v.expected;
    if (!v.received.empty())
        text += "\nreceived: " + v.received;
    return text;
}

int failures(const std::vector<Verdict> &verdicts)
{
    int n = 0;
    for (const Verdict &v : verdicts)
        n += v.passed ? 0 : 1;
    return n;
}

} // namespace

// Case 1.2 gives "case-1.2.pcapng" on its first run and "case-1.2-r3.pcapng" on its third.
std::string captureName(const Verdict &v)
{
    return "case-" + v.id + (v.repetition > 1 ? "-r" + std::to_string(v.repetition) : "")
        + ".pcapng";
}

std::string summary(const RunInfo &info, const std::vector<Verdict> &verdicts)
{
    std::int64_t floor = 0;
    for (const Verdict &v : verdicts)
        floor += v.floor;
    const int failed = failures(verdicts);
    char line[256];
    const double minutes = double(info.elapsed) / 60e6;
    // With 30 verdicts, 2 of them failed, in 90 s, this reports 28 passed and 20.0 cases a minute.
    // A run of no measurable length shows 0.0 instead of dividing by zero.
    std::snprintf(line, sizeof line,
                  "%d cases: %d passed, %d failed in %.1f s (the protocol's waits: %.1f s); "
                  "%.1f cases a minute\n",
                  int(verdicts.size()), int(verdicts.size()) - failed, failed,
                  double(info.elapsed) / 1e6, double(floor) / 1e6,
                  minutes > 0 ? double(verdicts.size()) / minutes : 0.0);
    return line;
}

std::string textReport(const RunInfo &info, const std::vector<Verdict> &verdicts)
{
    std::string text = "fuelbench-check " + info.role + " on " + info.port + ", address "
        + std::to_string(info.address) + ", nozzle " + std::to_string(info.nozzle) + ", "
        + info.started + "\n\n";
    for (const Verdict &v : verdicts) {
        text +=
            name(v) + ": " + (v.passed ? "passed" : "FAILED") + " (" + seconds(v.elapsed) + " s)\n";
        if (!v.passed) {
            std::string failure = failureText(v);
            std::size_t at = 0;
            // Indents the continuation lines under their case. The replacement is five characters
            // long and itself starts with a line feed, so the search must step past all five or it
            // would find the same one for ever.
            while ((at = failure.find('\n', at)) != std::string::npos)
                failure.replace(at, 1, "\n    "), at += 5;
            text += "    " + failure + "\n";
        }
        for (const std::string &e : v.evidence)
            text += "    " + e + "\n";
        text += "    capture: " + captureName(v) + ", frames: " + std::to_string(v.frames.size())
            + "\n";
    }
    text += "\n" + summary(info, verdicts);
    return text;
}

std::string junitXml(const RunInfo &info, const std::vector<Verdict> &verdicts)
{
    const int failed = failures(verdicts);
    // Shared by the outer and inner elements, whose totals agree because there is only one suite.
    const std::string counts = " tests=\"" + std::to_string(verdicts.size()) + "\" failures=\""
        + std::to_string(failed) + "\" errors=\"0\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"fuelbench-check\"" + counts + " time=\"" + seconds(info.elapsed)
        + "\">\n";
    xml += "  <testsuite name=\"" + escaped(info.role) + "\"" + counts + " skipped=\"0\" time=\""
        + seconds(info.elapsed) + "\" timestamp=\"" + escaped(info.started) + "\">\n";
    xml += "    <properties>\n      <property name=\"port\" value=\"" + escaped(info.port)
        + "\"/>\n      <property name=\"address\" value=\"" + std::to_string(info.address)
        + "\"/>\n      <property name=\"nozzle\" value=\"" + std::to_string(info.nozzle)
        + "\"/>\n    </properties>\n";
    for (const Verdict &v : verdicts) {
        // The part before the first dot groups the cases: "1.2" gives "1". An id without a dot is
        // used whole, as substr() accepts npos for the length.
        const std::string group = v.id.substr(0, v.id.find('.'));
        xml += "    <testcase classname=\"" + escaped(info.role + "." + group) + "\" name=\""
            + escaped(name(v)) + "\" time=\"" + seconds(v.elapsed) + "\">\n";
        if (!v.passed)
            xml += "      <failure message=\"" + escaped(v.message) + "\" type=\"nonconformance\">"
                + escaped(failureText(v)) + "</failure>\n";
        // Gathered raw and escaped once as a whole below; escaping the pieces as well would turn
        // "&amp;" into "&amp;amp;".
        std::string out;
        for (const std::string &e : v.evidence)
            out += e + "\n";
        out += "capture: " + captureName(v) + "\n";
        xml += "      <system-out>" + escaped(out) + "</system-out>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

} // namespace check
