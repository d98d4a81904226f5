/*
 * Keeps what the cores display in the order of the calls, so that a test can compare whole
 * sequences.
 */
#include "tests/common/fakepanels.h"

#include "link/error.h"
#include "link/protocol.h"

namespace fakes {

void FakeDispenserPanel::setParameterText(int index, const std::string &text)
{
    // Throws std::out_of_range for an index outside 0 to 3.
    parameters.at(index) = text;
}

void FakeDispenserPanel::showTotals(const std::string &volume, const std::string &amount,
                                    const std::string &price)
{
    totals.push_back({volume, amount, price});
}

void FakeDispenserPanel::setStateLabels(bool authorisedVisible, bool stopVisible)
{
    labels.emplace_back(authorisedVisible, stopVisible);
}

void FakeDispenserPanel::setLamp(wire::TLedKind kind, wire::TLedState state)
{
    lamps.emplace_back(kind, state);
}

void FakeDispenserPanel::clearRecords()
{
    totals.clear();
    labels.clear();
    lamps.clear();
}

void FakeConsolePanel::setParameterIndex(int index)
{
    // Checked before the assignment, so a refused index, -1 included, leaves the earlier choice in
    // place.
    if (index < 0 || index >= wire::kParameterCount)
        throw wire::Error("List index out of bounds (" + std::to_string(index) + ")");
    parameter = index;
}

void FakeConsolePanel::setCommandButtons(const console::CommandButtons &b)
{
    buttons = b;
    ++buttonUpdates;
}

void FakeConsolePanel::showMessage(const std::string &text)
{
    // Recorded before the hook runs, so the hook already finds this text in the list.
    messages.push_back(text);
    if (whileMessageOpen)
        whileMessageOpen();
}

void FakeConsolePanel::clearRecords()
{
    // The buttons, their update count, the lamp and the lost commands stay as they were.
    volumes.clear();
    amounts.clear();
    messages.clear();
}

} // namespace fakes
