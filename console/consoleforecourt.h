#pragma once
// The console on a forecourt: several dispensers on one line, polled in turn.
//
// A forecourt controller sends one request per tick, to each address of its list in turn, and
// keeps for each dispenser what the poll cycle keeps for one: the state it reported, the request
// waiting for it (the operator's or the cycle's own), the displays' values and the "Запрос" mark.
// The operator's panel shows and commands one of them, the selected one; a command typed for it
// waits for its turn. A dispenser that stops answering must not slow the others down: after
// missesToBackOff missing replies in a row it is polled only every backOffEvery-th round, until it
// answers again; the log then says in one line how many rounds it sat out. A dispenser that
// answers with another address in its frames is not silent: the log says so, once.
//
// A round is one pass over the list in the order of the addresses. The backed-off dispensers are
// spread over the rounds: each keeps a phase, the rounds it is polled in being backOffEvery apart,
// and a dispenser that backs off takes the phase, from the one its silence would give it on, that
// the fewest backed-off dispensers share. So with S of them backed off no round polls more than
// ceil(S / backOffEvery), and a dispenser that answers waits between two of its polls for the
// others that answer and at most twice that many silent ones, however many fell silent together.
//
// It stands between the poll cycle and the operator's panel: the core sees it as its panel (the
// address it reports is the one being served), and it hands on to the real panel what concerns
// the selected dispenser. Without a list of addresses it is transparent: the console polls the
// one dispenser its panel selects, exactly as it always has.

#include "console/consolecore.h"
#include "console/consolepanel.h"
#include "link/interfaces.h"
#include "link/linkstats.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace console {

class ConsoleForecourt : public ConsolePanel, public ConsoleCore::Rotation
{
public:
    // displayStart: what the displays show before a dispenser has reported anything.
    ConsoleForecourt(ConsolePanel &panel, wire::LogSink &log, std::string displayStart);

    // The poll cycle it serves: made with this as its panel.
    void attach(ConsoleCore &core);

    // One dispenser for each address (1..13, sorted, no repeats), the first selected; an empty
    // list goes back to the panel's one dispenser.
    void setAddresses(const std::vector<int> &addresses);
    bool active() const { return !m_stations.empty(); }
    std::vector<int> addresses() const;
    int selected() const { return m_selected; }

    // The refusal of a change, as the operator reads it, or an empty text.
    std::string refuseAdding(int address) const;
    std::string refuseRemoving(int address) const;
    std::string refuseSelecting(int address) const;
    // Each does nothing when refused.
    void add(int address);
    void remove(int address);
    void select(int address);

    // The scan of the line: from the next tick, one status request to each of these addresses in
    // turn (whether polled or not), before polling goes on where it was. A console polling one
    // dispenser becomes a forecourt of that one. Who answered, with the state reported, is in
    // scanFound() once scanning() is over; onScanDone is called then, after the tick.
    void startScan(const std::vector<int> &addresses);
    bool scanning() const { return m_scanning; }
    struct Found
    {
        int address;
        std::int32_t state;
        bool operator==(const Found &) const = default;
    };
    const std::vector<Found> &scanFound() const { return m_found; }
    std::function<void()> onScanDone;

    // Back-off: defaults 3 and 8; each from 1 to the largest below, a number outside taken as
    // the nearest of the range. A changed backOffEvery gives every backed-off dispenser its
    // phase afresh.
    static constexpr int kMostMissesToBackOff = 1000;
    static constexpr int kMostBackOffEvery = 1000;
    static_assert(kMostMissesToBackOff == kMostBackOffEvery, "one range, as refusals say it");
    void setBackOff(int missesToBackOff, int backOffEvery);
    int missesToBackOff() const { return m_missesToBackOff; }
    int backOffEvery() const { return m_backOffEvery; }

    // Every dispenser as after an opening of the port: nothing reported, status polling.
    void portOpened();

    // What the forecourt shows of one dispenser.
    struct Station
    {
        int address = 0;
        ConsoleCore::AddressState state;
        std::string volume, amount;
        std::optional<CommandButtons> buttons;
        std::pair<wire::TLedKind, wire::TLedState> lamp{wire::lkGreenLight, wire::lsOn};
        int missesInRow = 0; // missing replies since the last one taken
        bool backedOff = false;
        int dueRound = 0; // backed off: the round of its next poll
        int roundsSatOut = 0; // since it backed off
        int foreignAddress = 0; // the other address its replies carry, since the log said so
        // Its requests and their replies (the reply taken at a tick counts for the dispenser
        // polled last).
        wire::LinkStatistics stats;
        bool silent() const { return backedOff; }
    };
    // In the order of their addresses, each as it is now.
    std::vector<Station> stations() const;
    // The line's statistics: every dispenser's summed, and on a forecourt of more than one a row
    // per dispenser by address. Without a list, the core's own.
    wire::LinkStatistics statistics() const;
    void resetStatistics();

    // The address polled at the last tick, 0 when none since the port opened.
    int polledLast() const { return m_sentTo; }

    // ConsolePanel: what the poll cycle asks and shows.
    int address() const override;
    int nozzle() const override { return m_panel.nozzle(); }
    std::string priceText() const override { return m_panel.priceText(); }
    void setPriceText(const std::string &text) override;
    std::string doseText() const override { return m_panel.doseText(); }
    int parameterIndex() const override { return m_panel.parameterIndex(); }
    void setParameterIndex(int index) override { m_panel.setParameterIndex(index); }
    std::string parameterValueText() const override { return m_panel.parameterValueText(); }
    void setParameterValueText(const std::string &text) override
    {
        m_panel.setParameterValueText(text);
    }
    void showVolume(const std::string &text) override;
    void showAmount(const std::string &text) override;
    void setCommandButtons(const CommandButtons &buttons) override;
    void setCallingVisible(bool visible) override;
    void setLamp(wire::TLedKind kind, wire::TLedState state) override;
    void showMessage(const std::string &text) override { m_panel.showMessage(text); }
    // Whichever dispenser it was meant for: the note names it.
    void commandLost(int address, std::int32_t command, const std::string &button) override
    {
        m_panel.commandLost(address, command, button);
    }
    std::string decimalSeparator() const override { return m_panel.decimalSeparator(); }

    // ConsoleCore::Rotation
    void beginTick() override;
    void turn(bool answered, std::optional<int> otherAddress) override;
    void endTick() override;

private:
    Station *find(int address);
    const Station *find(int address) const;
    // The station whose state is in the core: the dispenser being served, or a stand-in for one
    // removed while its reply was on the way.
    Station &loaded();
    void load(int address);
    void unload();
    // Whose turn it is after the last one polled, passing over backed-off dispensers.
    int nextTurn();
    // The round a dispenser backing off now is next polled in: its phase among the others'.
    int spreadDue(int natural, const Station &self) const;
    void countReply(Station &station, bool answered, std::optional<int> otherAddress);
    // The real panel shows the selected dispenser.
    void show(const Station &station);
    bool onShow() const { return m_loaded == m_selected && !m_loadedScan; }

    ConsolePanel &m_panel;
    wire::LogSink &m_log;
    std::string m_displayStart;
    ConsoleCore *m_core = nullptr;
    std::vector<Station> m_stations;
    Station m_gone; // the stand-in
    // The scan: the addresses still to ask, the one asked last (its state loaded while its reply
    // is taken), and who answered.
    bool m_scanning = false;
    bool m_scanDone = false; // to be announced at the end of the tick
    std::vector<int> m_toScan;
    Station m_scanned;
    bool m_loadedScan = false;
    bool m_sentToScan = false;
    int m_resumeAfter = 0;
    std::vector<Found> m_found;
    wire::LinkStatistics m_scanStats;
    int m_selected = 0;
    int m_loaded = 0; // whose state the core holds; between ticks the selected one's
    int m_sentTo = 0;
    int m_round = 0; // the round of the last poll
    int m_missesToBackOff = 3;
    int m_backOffEvery = 8;
};

} // namespace console
