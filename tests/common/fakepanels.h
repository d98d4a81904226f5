#pragma once
// The front panels of both programs as the cores see them, without a window: the fields hold
// what a test or a fuzz script puts there, and every display the cores write is recorded. Plain
// C++, so that the fuzz targets use the same panels as the tests.

#include "console/consolepanel.h"
#include "dispenser/dispenserpanel.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

class FakeDispenserPanel : public dispenser::DispenserPanel
{
public:
    int addressValue = 1;
    int nozzleIndex = 1;
    // The parameter fields' design texts.
    std::array<std::string, 4> parameters{"3000", "9000", "500", "500"};
    std::string separator = ",";

    struct Totals
    {
        std::string volume, amount, price;
    };
    std::vector<Totals> totals;
    std::vector<std::pair<bool, bool>> labels; // (Включить, Отключить)
    std::vector<std::pair<wire::TLedKind, wire::TLedState>> lamps;
    std::string caption;

    int address() const override { return addressValue; }
    int nozzle() const override { return nozzleIndex; }
    std::string parameterText(int index) const override { return parameters.at(index); }
    void setParameterText(int index, const std::string &text) override;
    void showTotals(const std::string &volume, const std::string &amount,
                    const std::string &price) override;
    void setStateLabels(bool authorisedVisible, bool stopVisible) override;
    void setLamp(wire::TLedKind kind, wire::TLedState state) override;
    void setNozzleButtonCaption(const std::string &text) override { caption = text; }
    std::string decimalSeparator() const override { return separator; }

    bool refreshedAnything() const { return !totals.empty() || !labels.empty() || !lamps.empty(); }
    // Forgets what was recorded, so that a long run does not keep every display it made.
    void clearRecords();
};

class FakeConsolePanel : public console::ConsolePanel
{
public:
    int addressValue = 1;
    int nozzleIndex = 1;
    std::string price = "2,50";
    std::string dose = "9";
    int parameter = 1;
    std::string parameterValue = "500";
    std::string separator = ",";

    std::vector<std::string> volumes; // every text shown, in order
    std::vector<std::string> amounts;
    std::optional<console::CommandButtons> buttons;
    int buttonUpdates = 0;
    std::optional<bool> calling;
    std::optional<std::pair<wire::TLedKind, wire::TLedState>> lamp;
    std::vector<std::string> messages;
    struct Lost
    {
        int address;
        std::int32_t command;
        std::string button;
        bool operator==(const Lost &) const = default;
    };
    std::vector<Lost> lost; // every command reported lost, in order
    // Runs while the message box is open, as an operator's actions would.
    std::function<void()> whileMessageOpen;

    int address() const override { return addressValue; }
    int nozzle() const override { return nozzleIndex; }
    std::string priceText() const override { return price; }
    void setPriceText(const std::string &text) override { price = text; }
    std::string doseText() const override { return dose; }
    int parameterIndex() const override { return parameter; }
    // Like the radio group: an index it does not have is an error.
    void setParameterIndex(int index) override;
    std::string parameterValueText() const override { return parameterValue; }
    void setParameterValueText(const std::string &text) override { parameterValue = text; }
    void showVolume(const std::string &text) override { volumes.push_back(text); }
    void showAmount(const std::string &text) override { amounts.push_back(text); }
    void setCommandButtons(const console::CommandButtons &b) override;
    void setCallingVisible(bool visible) override { calling = visible; }
    void setLamp(wire::TLedKind kind, wire::TLedState state) override { lamp = {kind, state}; }
    void showMessage(const std::string &text) override;
    void commandLost(int address, std::int32_t command, const std::string &button) override
    {
        lost.push_back({address, command, button});
    }
    std::string decimalSeparator() const override { return separator; }

    // Forgets what was recorded, so that a long run does not keep every display it made.
    void clearRecords();
};

} // namespace fakes
