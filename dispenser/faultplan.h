#pragma once
// Faults the dispenser puts into its own replies on purpose, so that a console can be shown to
// survive a misbehaving dispenser: no reply, a late one, a wrong check byte or address, a reply
// cut short or split in two with a gap, garbage before the reply. The plan itself, its words and
// its counting are the link's, shared with the console's faults on its requests; the dispenser's
// plan takes the kinds that spoil a reply.

#include "link/faultplan.h"

namespace dispenser {

using wire::Fault;
using wire::FaultKind;
using wire::faultTakesValue;
using wire::faultValueRange;
using wire::faultWord;
using wire::requestLetters;
using wire::runFaultCommand;
using wire::takeTargetAddress;
using wire::Transmission;

// The kind of a word among the reply's kinds: "noreply", "delay", "jitter", "badcheck",
// "address", "cut", "split", "garbage".
inline std::optional<FaultKind> faultKindOf(const std::string &word)
{
    return wire::faultKindOf(word, wire::replyFaultSide());
}

class FaultPlan : public wire::FaultPlan
{
public:
    FaultPlan()
        : wire::FaultPlan(wire::replyFaultSide())
    {
    }
};

} // namespace dispenser
