#pragma once
// The numbered cases, grouped by subject: 1.x framing and timing, 2.x requests by state, 3.x
// presets, 4.x pause, resume and stop, 5.x the end of a transaction, 6.x totals and parameters,
// 7.x the fuelling's figures. Each case runs from Idle with the nozzle hung and leaves its verdict
// to the frames both ways.

#include "check/session.h"

#include <functional>
#include <string>
#include <vector>

namespace check {

enum class Role {
    Dispenser, // the unit is a dispenser; the runner plays the console
    Console, // the unit is a console; the runner plays the dispenser
};

struct Case
{
    std::string id; // "1.3"
    std::string title;
    std::function<void(Session &)> run;
    // Whether the runner brings the unit to Idle before the case (a dispenser's cases).
    bool startsHome = true;
};

std::vector<Case> dispenserCases();
std::vector<Case> consoleCases();
const std::vector<Case> &casesFor(Role role);

// Whether `id` is picked by a list such as "1.2,3": a case's own number, or its group's.
bool selected(const std::string &id, const std::string &list);

} // namespace check
