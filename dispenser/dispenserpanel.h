#pragma once
// What the dispenser's request processor reads from and writes to its front panel.

#include "link/lamp.h"

#include <string>

namespace dispenser {

class DispenserPanel
{
public:
    virtual ~DispenserPanel() = default;

    virtual int address() const = 0; // 1..13, from the address selector
    virtual int nozzle() const = 0; // 0..6, the selected nozzle

    // The four parameters, as the texts of their fields (0 Max_Fill_Time, 1 Max_Auth_Timer,
    // 2 Line_Fault_Timeout, 3 Min_Fueling_Vol).
    virtual std::string parameterText(int index) const = 0;
    virtual void setParameterText(int index, const std::string &text) = 0;

    // Volume, amount and unit price displays, already formatted.
    virtual void showTotals(const std::string &volume, const std::string &amount,
                            const std::string &price) = 0;
    // "Включить" shown in Authorised, "Отключить" in Stop.
    virtual void setStateLabels(bool authorisedVisible, bool stopVisible) = 0;
    virtual void setLamp(wire::TLedKind kind, wire::TLedState state) = 0;
    virtual void setNozzleButtonCaption(const std::string &caption) = 0;

    // The system's decimal separator, used for the displays.
    virtual std::string decimalSeparator() const = 0;
};

} // namespace dispenser
