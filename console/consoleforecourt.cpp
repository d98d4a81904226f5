#include "console/consoleforecourt.h"

#include "link/protocol.h"

#include <algorithm>

namespace console {

using namespace wire;

ConsoleForecourt::ConsoleForecourt(ConsolePanel &panel, LogSink &log, std::string displayStart)
    : m_panel(panel)
    , m_log(log)
    , m_displayStart(std::move(displayStart))
{
}

void ConsoleForecourt::attach(ConsoleCore &core)
{
    m_core = &core;
    m_core->setRotation(active() ? this : nullptr);
}

void ConsoleForecourt::setAddresses(const std::vector<int> &addresses)
{
    if (active())
        unload();
    const ConsoleCore::AddressState kept = m_core->addressState();
    // What was counted so far goes to the dispenser that was polled: the panel's one, or the
    // first of a forecourt.
    wire::LinkStatistics counted = m_core->stats;
    for (const Station &s : m_stations)
        counted.merge(s.stats);
    const int polled = active() ? m_stations.front().address : m_panel.address();
    m_core->stats.reset();
    m_stations.clear();
    for (const int a : addresses) {
        Station s;
        s.address = a;
        s.state = kept;
        // The dispenser polled so far keeps what it reported; the others have reported nothing.
        if (a != polled)
            s.state.PumpState = StateNone;
        s.volume = s.amount = m_displayStart;
        m_stations.push_back(s);
    }
    if (!active()) {
        m_core->stats = counted;
    } else {
        Station *keeper = find(polled);
        (keeper ? *keeper : m_stations.front()).stats = counted;
    }
    // A reply on its way belongs to the dispenser polled so far, when it stays.
    m_sentTo = find(polled) ? polled : 0;
    m_selected = active() ? m_stations.front().address : 0;
    m_loaded = m_selected;
    m_core->setRotation(active() ? this : nullptr);
    if (active())
        load(m_selected);
}

std::vector<int> ConsoleForecourt::addresses() const
{
    std::vector<int> out;
    for (const Station &s : m_stations)
        out.push_back(s.address);
    return out;
}

ConsoleForecourt::Station *ConsoleForecourt::find(int address)
{
    for (Station &s : m_stations) {
        if (s.address == address)
            return &s;
    }
    return nullptr;
}

const ConsoleForecourt::Station *ConsoleForecourt::find(int address) const
{
    return const_cast<ConsoleForecourt *>(this)->find(address);
}

std::string ConsoleForecourt::refuseAdding(int address) const
{
    if (address < kFirstAddress || address > kLastAddress)
        return "Адрес " + std::to_string(address) + " вне " + std::to_string(kFirstAddress) + "–"
            + std::to_string(kLastAddress) + ".";
    if (find(address) || (!active() && address == m_panel.address()))
        return "Колонка " + addressText(address) + " уже опрашивается.";
    return {};
}

std::string ConsoleForecourt::refuseRemoving(int address) const
{
    if (!find(address))
        return "Колонки с адресом " + std::to_string(address) + " нет.";
    if (m_stations.size() == 1)
        return "Последняя колонка остаётся.";
    return {};
}

std::string ConsoleForecourt::refuseSelecting(int address) const
{
    if (!find(address))
        return "Колонки с адресом " + std::to_string(address) + " нет.";
    return {};
}

void ConsoleForecourt::add(int address)
{
    if (!refuseAdding(address).empty())
        return;
    // The one dispenser of the panel becomes the first of a forecourt.
    if (!active())
        setAddresses({m_panel.address()});
    Station s;
    s.address = address;
    // Nothing reported yet; the first request is a status request.
    s.state.NextCmd = CmdStatus;
    s.volume = s.amount = m_displayStart;
    const auto at = std::find_if(m_stations.begin(), m_stations.end(),
                                 [address](const Station &o) { return o.address > address; });
    m_stations.insert(at, s);
}

void ConsoleForecourt::remove(int address)
{
    if (!refuseRemoving(address).empty())
        return;
    const bool selectedGoes = address == m_selected;
    const bool betweenTicks = m_loaded == m_selected;
    if (selectedGoes && betweenTicks)
        unload();
    // Its reply may still be on the way, or its state in the core: a stand-in takes both.
    if (address == m_loaded || address == m_sentTo)
        m_gone = *find(address);
    const auto it = std::find_if(m_stations.begin(), m_stations.end(),
                                 [address](const Station &s) { return s.address == address; });
    const auto next = m_stations.erase(it);
    if (!selectedGoes)
        return;
    // The next by address goes on show, or the one before when it was the last.
    m_selected = (next == m_stations.end() ? m_stations.back() : *next).address;
    if (betweenTicks)
        load(m_selected);
    show(*find(m_selected));
}

void ConsoleForecourt::select(int address)
{
    if (!refuseSelecting(address).empty() || address == m_selected)
        return;
    // Between ticks the core holds the selected dispenser's state; within one (a box open in the
    // middle of it) the tick's end brings the new one in.
    if (m_loaded == m_selected) {
        unload();
        m_selected = address;
        load(address);
    } else {
        m_selected = address;
    }
    show(*find(address));
}

void ConsoleForecourt::setBackOff(int missesToBackOff, int backOffEvery)
{
    m_missesToBackOff = std::clamp(missesToBackOff, 1, kMostMissesToBackOff);
    const int every = std::clamp(backOffEvery, 1, kMostBackOffEvery);
    if (every == m_backOffEvery)
        return;
    m_backOffEvery = every;
    // The phases of the old period mean nothing in the new one: each silent dispenser waits a
    // whole new period from the last round, spread as if all had backed off now.
    for (Station &s : m_stations)
        s.dueRound = -1;
    for (Station &s : m_stations) {
        if (s.backedOff)
            s.dueRound = spreadDue(m_round + m_backOffEvery, s);
    }
}

void ConsoleForecourt::portOpened()
{
    if (!active())
        return;
    unload();
    for (Station &s : m_stations) {
        const std::int32_t lastCmd = s.state.LastCmd;
        const int address = s.address;
        wire::LinkStatistics stats = std::move(s.stats);
        s = Station{};
        s.address = address;
        s.stats = std::move(stats);
        // Each dispenser's first request is a status request: nothing has been reported yet.
        s.state.NextCmd = CmdStatus;
        s.state.LastCmd = lastCmd;
        s.volume = s.amount = m_displayStart;
    }
    m_gone = {};
    m_sentTo = 0;
    m_round = 0;
    load(m_selected);
}

std::vector<ConsoleForecourt::Station> ConsoleForecourt::stations() const
{
    std::vector<Station> out = m_stations;
    for (Station &s : out) {
        if (s.address == m_loaded && m_core) {
            s.state = m_core->addressState();
            s.stats = m_core->stats;
        }
    }
    return out;
}

ConsoleForecourt::Station &ConsoleForecourt::loaded()
{
    if (m_loadedScan)
        return m_scanned;
    Station *s = find(m_loaded);
    return s ? *s : m_gone;
}

// The core counts into the statistics it holds: while a dispenser is loaded, they are its own.
void ConsoleForecourt::load(int address)
{
    m_loadedScan = false;
    m_loaded = address;
    m_core->setAddressState(loaded().state);
    m_core->stats = std::move(loaded().stats);
    loaded().stats.reset();
}

void ConsoleForecourt::unload()
{
    loaded().state = m_core->addressState();
    if (m_loadedScan)
        m_scanStats.merge(m_core->stats); // the line's, no dispenser's
    else
        loaded().stats = std::move(m_core->stats);
    m_core->stats.reset();
}

wire::LinkStatistics ConsoleForecourt::statistics() const
{
    if (!active())
        return m_core->stats;
    wire::LinkStatistics all = m_scanStats;
    for (const Station &s : stations())
        all.merge(s.stats);
    if (m_stations.size() > 1) {
        for (const Station &s : stations())
            all.parts.emplace_back(addressText(s.address), s.stats.total());
    }
    return all;
}

void ConsoleForecourt::resetStatistics()
{
    m_core->stats.reset();
    for (Station &s : m_stations)
        s.stats.reset();
    m_gone.stats.reset();
    m_scanStats.reset();
}

void ConsoleForecourt::beginTick()
{
    unload();
    // The reply now in the buffer answers the dispenser polled last; before the first request
    // there is none, and the first in the list takes the empty tick as its own.
    load(m_sentTo != 0 ? m_sentTo : m_stations.front().address);
    if (m_sentToScan) {
        unload();
        m_loadedScan = true;
        m_core->setAddressState(m_scanned.state);
    }
}

void ConsoleForecourt::turn(bool answered, std::optional<int> otherAddress)
{
    unload();
    if (m_sentToScan) {
        if (answered)
            m_found.push_back({m_scanned.address, m_scanned.state.PumpState});
    } else if (Station *s = find(m_sentTo)) {
        countReply(*s, answered, otherAddress);
    }
    if (!m_sentToScan && !m_toScan.empty())
        m_resumeAfter = m_sentTo; // polling goes on after this one
    m_sentToScan = false;
    if (!m_toScan.empty()) {
        // A status request to the next address of the scan, as to a dispenser never heard of.
        m_scanned = Station{};
        m_scanned.address = m_toScan.front();
        m_scanned.state.NextCmd = CmdStatus;
        m_toScan.erase(m_toScan.begin());
        m_loaded = m_scanned.address;
        m_loadedScan = true;
        m_core->setAddressState(m_scanned.state);
        m_core->stats = std::move(m_scanned.stats);
        m_scanned.stats.reset();
        m_sentTo = m_scanned.address;
        m_sentToScan = true;
        return;
    }
    if (m_scanning) {
        m_scanning = false;
        m_scanDone = true;
        m_sentTo = m_resumeAfter;
    }
    const int next = nextTurn();
    load(next);
    m_sentTo = next;
}

void ConsoleForecourt::endTick()
{
    unload();
    load(m_selected);
    if (m_scanDone) {
        m_scanDone = false;
        if (onScanDone)
            onScanDone();
    }
}

void ConsoleForecourt::startScan(const std::vector<int> &addresses)
{
    if (!active())
        setAddresses({m_panel.address()});
    m_toScan = addresses;
    m_found.clear();
    m_scanning = !addresses.empty();
}

// The dispensers are polled in slots: the slot (round, index) is the index-th of the list in that
// round. Each dispenser's next slot from the one after the last poll is computed, not searched
// for, so the choice costs the same however many rounds a backed-off dispenser waits.
int ConsoleForecourt::nextTurn()
{
    const auto n = m_stations.size();
    int round = m_round;
    std::size_t from = 0;
    if (m_sentTo != 0) {
        while (from < n && m_stations[from].address <= m_sentTo)
            ++from;
        if (from == n) {
            from = 0;
            ++round;
        }
    }
    // The earliest slot: a dispenser before `from` has its next one in the next round, a
    // backed-off one not before its due round.
    int bestRound = 0;
    std::size_t best = n;
    for (std::size_t i = 0; i < n; ++i) {
        const Station &s = m_stations[i];
        int r = i >= from ? round : round + 1;
        if (s.backedOff)
            r = std::max(r, s.dueRound);
        if (best == n || r < bestRound || (r == bestRound && i < best)) {
            bestRound = r;
            best = i;
        }
    }
    // Every backed-off dispenser sat out its slots from `from` in `round` up to the chosen one.
    for (std::size_t j = 0; j < n; ++j) {
        Station &s = m_stations[j];
        if (s.backedOff)
            s.roundsSatOut += bestRound - round + 1 - (j < from ? 1 : 0) - (j >= best ? 1 : 0);
    }
    m_round = bestRound;
    Station &chosen = m_stations[best];
    // Polled in its due round, or after it: its next poll keeps its phase.
    if (chosen.backedOff)
        chosen.dueRound += m_backOffEvery * ((m_round - chosen.dueRound) / m_backOffEvery + 1);
    return chosen.address;
}

int ConsoleForecourt::spreadDue(int natural, const Station &self) const
{
    // Of the rounds natural, natural + 1, ... one period on, the first that the fewest others
    // share a phase with. At most as many phases as there are other backed-off dispensers are
    // taken, so a free one is found among the first of them.
    const auto shares = [this, &self](int due) {
        int n = 0;
        for (const Station &o : m_stations) {
            if (&o != &self && o.backedOff && o.dueRound >= 0
                && (o.dueRound - due) % m_backOffEvery == 0)
                ++n;
        }
        return n;
    };
    int best = natural;
    int fewest = shares(natural);
    for (int k = 1; k < m_backOffEvery && fewest > 0; ++k) {
        if (const int n = shares(natural + k); n < fewest) {
            fewest = n;
            best = natural + k;
        }
    }
    return best;
}

void ConsoleForecourt::countReply(Station &station, bool answered, std::optional<int> otherAddress)
{
    // One dispenser alone has nobody to give its time to: it is polled at every tick.
    if (m_stations.size() < 2)
        return;
    if (otherAddress) {
        // Something answers at this address, as another one (two dispensers set to one address,
        // or one set to another): that is no silence, and the row of missing replies ends. The
        // log says it once, until the address it gives changes or it answers as itself.
        if (station.foreignAddress != *otherAddress)
            m_log.appendLines("Колонка " + addressText(station.address) + ": ответ с адресом "
                              + addressText(*otherAddress));
        station.foreignAddress = *otherAddress;
        station.missesInRow = 0;
        return;
    }
    if (answered) {
        station.foreignAddress = 0;
        if (station.backedOff)
            m_log.appendLines("Колонка " + addressText(station.address)
                              + " снова отвечает, пропущено кругов: "
                              + std::to_string(station.roundsSatOut));
        station.backedOff = false;
        station.missesInRow = 0;
        station.roundsSatOut = 0;
        return;
    }
    ++station.missesInRow;
    if (!station.backedOff && station.missesInRow >= m_missesToBackOff) {
        station.backedOff = true;
        station.roundsSatOut = 0;
        // Polled last in this round: a period on, unless others have that phase.
        station.dueRound = spreadDue(m_round + m_backOffEvery, station);
        m_log.appendLines("Колонка " + addressText(station.address) + " не отвечает "
                          + std::to_string(station.missesInRow) + " раз подряд: опрос раз в "
                          + std::to_string(m_backOffEvery) + " кругов");
    }
}

int ConsoleForecourt::address() const
{
    return active() ? m_loaded : m_panel.address();
}

void ConsoleForecourt::setPriceText(const std::string &text)
{
    if (!active() || onShow())
        m_panel.setPriceText(text);
}

void ConsoleForecourt::showVolume(const std::string &text)
{
    if (active())
        loaded().volume = text;
    if (!active() || onShow())
        m_panel.showVolume(text);
}

void ConsoleForecourt::showAmount(const std::string &text)
{
    if (active())
        loaded().amount = text;
    if (!active() || onShow())
        m_panel.showAmount(text);
}

void ConsoleForecourt::setCommandButtons(const CommandButtons &buttons)
{
    if (active())
        loaded().buttons = buttons;
    if (!active() || onShow())
        m_panel.setCommandButtons(buttons);
}

void ConsoleForecourt::setCallingVisible(bool visible)
{
    if (!active() || onShow())
        m_panel.setCallingVisible(visible);
}

void ConsoleForecourt::setLamp(TLedKind kind, TLedState state)
{
    if (active())
        loaded().lamp = {kind, state};
    if (!active() || onShow())
        m_panel.setLamp(kind, state);
}

void ConsoleForecourt::show(const Station &station)
{
    m_panel.showVolume(station.volume);
    m_panel.showAmount(station.amount);
    if (station.buttons)
        m_panel.setCommandButtons(*station.buttons);
    m_panel.setCallingVisible(station.state.PumpState == StateCalling);
    m_panel.setLamp(station.lamp.first, station.lamp.second);
}

} // namespace console
