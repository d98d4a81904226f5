#pragma once
// What the console's poll cycle reads from and writes to its operator panel.

#include "link/lamp.h"

#include <cstdint>
#include <string>

namespace console {

// Which of the six command buttons are enabled, and what the pause/resume button says.
struct CommandButtons
{
    bool start = false; // "Пуск": a preset
    bool stop = false; // "Стоп"
    bool pauseResume = false; // "Пауза" or "Далее"
    bool totals = false; // "Total"
    bool readParameter = false; // "Прочитать"
    bool writeParameter = false; // "Записать"
    std::string pauseCaption;
    bool operator==(const CommandButtons &) const = default;
};

class ConsolePanel
{
public:
    virtual ~ConsolePanel() = default;

    virtual int address() const = 0; // 1..13
    virtual int nozzle() const = 0; // 0..6

    virtual std::string priceText() const = 0; // unit price sent with presets
    virtual void setPriceText(const std::string &text) = 0;
    virtual std::string doseText() const = 0; // litres or money

    virtual int parameterIndex() const = 0;
    // Throws wire::Error for an index the parameter group does not have.
    virtual void setParameterIndex(int index) = 0;
    virtual std::string parameterValueText() const = 0;
    virtual void setParameterValueText(const std::string &text) = 0;

    virtual void showVolume(const std::string &text) = 0;
    virtual void showAmount(const std::string &text) = 0;
    virtual void setCommandButtons(const CommandButtons &buttons) = 0;
    virtual void setCallingVisible(bool visible) = 0; // "Запрос"
    virtual void setLamp(wire::TLedKind kind, wire::TLedState state) = 0;

    // The operator's command (a CommandCode), chosen with the button of that caption, was never
    // sent to the dispenser at this address: the reply before it went missing, and after a
    // missing reply the console asks for the status, whatever was chosen.
    virtual void commandLost(int address, std::int32_t command, const std::string &button) = 0;

    // A plain modal message box; returns when the operator has closed it.
    virtual void showMessage(const std::string &text) = 0;

    virtual std::string decimalSeparator() const = 0;
};

} // namespace console
