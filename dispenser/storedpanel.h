#pragma once
// The front panel of a dispenser that is not on show: what its controls would hold. A forecourt's
// window shows one dispenser at a time; the others keep their panels here, and the processor
// reads and writes them exactly as it reads and writes the window's controls.

#include "dispenser/dispenserpanel.h"
#include "link/protocol.h"

#include <array>
#include <string>

namespace dispenser {

// What the volume and amount displays show after an opening.
inline constexpr const char *kZeroTotal = "0000,00";

struct PanelState
{
    int address = wire::kFirstAddress; // 1..13
    int nozzle = 1; // 0..6
    std::array<std::string, wire::kParameterCount> parameters; // the parameter fields' texts
    std::string increment; // the increment field's text
    std::string volume, amount, price; // the displays' captions
    bool authorisedLabel = false; // "Включить"
    bool stopLabel = false; // "Отключить"
    wire::TLedKind lampKind = wire::lkGreenLight;
    wire::TLedState lampState = wire::lsDisabled;
    std::string nozzleCaption;
};

class StoredPanel : public DispenserPanel
{
public:
    StoredPanel(const PanelState &state, std::string decimalSeparator)
        : state(state)
        , m_separator(std::move(decimalSeparator))
    {
    }

    PanelState state;

    int address() const override { return state.address; }
    int nozzle() const override { return state.nozzle; }
    std::string parameterText(int index) const override
    {
        return state.parameters.at(static_cast<std::size_t>(index));
    }
    void setParameterText(int index, const std::string &text) override
    {
        state.parameters.at(static_cast<std::size_t>(index)) = text;
    }
    void showTotals(const std::string &volume, const std::string &amount,
                    const std::string &price) override
    {
        state.volume = volume;
        state.amount = amount;
        state.price = price;
    }
    void setStateLabels(bool authorisedVisible, bool stopVisible) override
    {
        state.authorisedLabel = authorisedVisible;
        state.stopLabel = stopVisible;
    }
    void setLamp(wire::TLedKind kind, wire::TLedState lamp) override
    {
        state.lampKind = kind;
        state.lampState = lamp;
    }
    void setNozzleButtonCaption(const std::string &caption) override
    {
        state.nozzleCaption = caption;
    }
    std::string decimalSeparator() const override { return m_separator; }

private:
    std::string m_separator;
};

} // namespace dispenser
