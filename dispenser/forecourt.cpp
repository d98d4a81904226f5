/*
 * Lets several dispensers share one serial line. Received bytes gather in a common buffer until
 * the line falls silent; the frame is then checked and handed to the dispenser whose panel shows
 * its address, or counted as rejected. The dispensers are kept in address order, and questions
 * about adding, moving or removing one are answered separately from doing it. Port events, the
 * clock and the line notes are passed on to all of them, and their statistics are merged with the
 * line's own.
 */
#include "dispenser/forecourt.h"

#include "link/dayclock.h"
#include "link/portreader.h"
#include "link/quoting.h"

#include <algorithm>
#include <stdexcept>

namespace dispenser {

using namespace wire;

// The time lines are built from the day clock, so that pointer must be initialised before them.
// The timer stays off until bytes arrive.
Forecourt::Forecourt(SerialPort &port, LogSink &log, Timer &endOfFrame)
    : m_port(port)
    , m_log(log)
    , m_endOfFrame(endOfFrame)
    , m_dayClock(&LocalDayClock::instance())
    , m_timeLines(*m_dayClock)
{
    m_endOfFrame.setEnabled(false);
    m_endOfFrame.setInterval(kEndOfFrameSilenceMs);
}

void Forecourt::ComPort1RxChar(int Count)
{
    // Stopping and starting the end-of-frame timer restarts its 25 ms, so it fires only after
    // 25 ms of silence on the line. It restarts even when the read brings nothing.
    m_endOfFrame.setEnabled(false);
    if (Count > 0)
        m_lastByteAt = m_clock->microseconds();
    // A frame's first byte is in the first event that finds the collection empty. Taken also
    // while the times are off, so that a frame begun before they are turned on has its own.
    if (Count > 0 && buffers.RxLen == 0)
        m_firstByteTime = m_dayClock->millisecondsOfDay();
    receiveWaiting(m_port, Count, buffers);
    m_endOfFrame.setEnabled(true);
}

// Runs once per silence, since it switches its own timer off and the next read starts it again.
// Both rejections empty the buffer so that the next frame starts from its first byte.
void Forecourt::Timer1Timer()
{
    m_endOfFrame.setEnabled(false);
    if (const auto why = firstStageRejection(buffers.RxBuf.data(), buffers.RxLen)) {
        if (m_notes)
            m_notes->frameEnded(why);
        // A read that brought nothing also starts the timer, so the buffer can be empty here, with
        // no request letter to count under.
        if (buffers.RxLen > 0)
            ++stats.forLetter(buffers.receivedLetter()).rejected[static_cast<std::size_t>(*why)];
        buffers.RxLen = 0;
        return;
    }
    // A frame for another dispenser gets no reply and leaves no trace.
    DispenserCore *to = find(buffers.get(Envelope::Address));
    if (!to) {
        if (m_notes)
            m_notes->frameEnded(Rejection::Address);
        // No dispenser owns this frame, so the rejection goes into the line's own statistics.
        ++stats.forLetter(buffers.receivedLetter())
              .rejected[static_cast<std::size_t>(Rejection::Address)];
        buffers.RxLen = 0;
        return;
    }
    if (m_notes)
        m_notes->frameEnded(std::nullopt);
    to->takeRequest(m_lastByteAt,
                    m_logTimes ? std::optional<std::int32_t>(m_firstByteTime) : std::nullopt);
}

// The address is not checked here; ask refuseAdding first. The returned reference stays valid when
// the list grows or is sorted, because the list holds pointers, and it ends when remove destroys
// the dispenser.
DispenserCore &Forecourt::add(DispenserPanel &panel, Timer &authorisation, Timer &startDelay,
                              const std::string &increment)
{
    auto added =
        std::make_unique<DispenserCore>(panel, m_port, m_log, buffers, authorisation, startDelay);
    added->setClock(*m_clock);
    added->setNotes(m_notes);
    added->setTimeLines(&m_timeLines);
    // A dispenser joining an open line starts as the others did when the port opened; the frame
    // being collected is the line's and stays.
    if (m_open) {
        // A text that is no number throws here, before the insertion, so the list is unchanged and
        // the new dispenser is discarded.
        added->prepareOpening(increment);
        added->portOpened();
    }
    // Inserts before the first higher address, or at the end: with 2, 5 and 9 present, 7 goes
    // before the 9.
    const auto at = std::find_if(m_dispensers.begin(), m_dispensers.end(), [&](const auto &d) {
        return d->panel().address() > panel.address();
    });
    return **m_dispensers.insert(at, std::move(added));
}

void Forecourt::remove(const DispenserCore &dispenser)
{
    m_dispensers.erase(std::remove_if(m_dispensers.begin(), m_dispensers.end(),
                                      [&](const auto &d) { return d.get() == &dispenser; }),
                       m_dispensers.end());
}

// Reads the address from each panel at the time of the call, so a changed selector counts from the
// next frame on. Gives null when no dispenser has the address.
DispenserCore *Forecourt::find(int address) const
{
    for (const auto &d : m_dispensers) {
        if (d->panel().address() == address)
            return d.get();
    }
    return nullptr;
}

// The lowest free address, or 0 when there is none; 0 is no valid address, so it cannot be
// mistaken for one.
int Forecourt::freeAddress() const
{
    for (int a = kFirstAddress; a <= kLastAddress; ++a) {
        if (!find(a))
            return a;
    }
    return 0;
}

Refusal Forecourt::refuseAdding(int address) const
{
    // An address of 0 asks for any free one, so only a full line refuses it.
    if (address == 0)
        return freeAddress() == 0 ? Refusal::AllTaken : Refusal::None;
    if (address < kFirstAddress || address > kLastAddress)
        return Refusal::NotAnAddress;
    return find(address) ? Refusal::AddressTaken : Refusal::None;
}

// Reports the first reason that applies. The check that the dispenser exists must stay first,
// because its state is read further down without another test.
Refusal Forecourt::refuseRemoving(int address) const
{
    if (!find(address))
        return Refusal::NoDispenser;
    if (m_open)
        return Refusal::PortOpen;
    if (m_dispensers.size() == 1)
        return Refusal::LastStays;
    const std::int32_t state = find(address)->State;
    if (state != wire::StateNone && state != wire::StateIdle)
        return Refusal::Busy;
    return Refusal::None;
}

Refusal Forecourt::refuseMoving(const DispenserCore &dispenser, int address) const
{
    if (address < kFirstAddress || address > kLastAddress)
        return Refusal::NotAnAddress;
    const bool taken = std::any_of(m_dispensers.begin(), m_dispensers.end(), [&](const auto &d) {
        // The dispenser itself is left out, so keeping its present address is not refused.
        return d.get() != &dispenser && d->panel().address() == address;
    });
    return taken ? Refusal::AddressTaken : Refusal::None;
}

// Call this after a panel's address has changed: add and shownAfterRemoving rely on the order.
// Only the pointers move, not the dispensers.
void Forecourt::addressChanged()
{
    std::stable_sort(m_dispensers.begin(), m_dispensers.end(), [](const auto &a, const auto &b) {
        return a->panel().address() < b->panel().address();
    });
}

// To be asked before the removal, while the address can still be found. With 1, 4 and 7, removing
// 4 shows 7, and removing 7 shows 4.
const DispenserCore *Forecourt::shownAfterRemoving(int address) const
{
    const auto at =
        std::find_if(m_dispensers.begin(), m_dispensers.end(),
                     [address](const auto &d) { return d->panel().address() == address; });
    if (at == m_dispensers.end() || m_dispensers.size() == 1)
        return nullptr;
    // There are at least two dispensers at this point, so the last one has a neighbour before it.
    return at + 1 == m_dispensers.end() ? at[-1].get() : at[1].get();
}

std::string Forecourt::refusalText(Refusal why, int address)
{
    const std::string range = std::to_string(kFirstAddress) + "–" + std::to_string(kLastAddress);
    switch (why) {
    case Refusal::None: break;
    case Refusal::NoDispenser: return "Колонки с адресом " + std::to_string(address) + " нет.";
    case Refusal::NotAnAddress: return "Адрес " + std::to_string(address) + " вне " + range + ".";
    case Refusal::AddressTaken:
        return "Адрес " + addressText(address) + " уже занят другой колонкой.";
    case Refusal::AllTaken: return "Все адреса " + range + " заняты.";
    case Refusal::PortOpen: return "Колонку можно удалить только при отключённом порте.";
    case Refusal::LastStays: return "Последняя колонка остаётся.";
    case Refusal::Busy:
        return "Колонка " + addressText(address)
            + " не в покое: удалить можно только колонку в режиме Idle.\nВключите и "
              "отключите порт, чтобы вернуть все колонки в покой.";
    }
    return {};
}

// A copy of the design's panel with its own address; on an open line it also gets the look the
// other panels took on at opening.
PanelState Forecourt::startingPanel(int address) const
{
    PanelState panel = m_design;
    panel.address = address;
    if (m_open)
        showOpening(panel);
    return panel;
}

void Forecourt::showOpening(PanelState &panel)
{
    panel.volume = kZeroTotal;
    panel.amount = kZeroTotal;
    panel.lampKind = lkGreenLight;
    panel.lampState = lsOn;
}

// Volume, amount and the kind of lamp are left alone, so the last totals stay readable after
// closing.
void Forecourt::showClosing(PanelState &panel)
{
    panel.authorisedLabel = false;
    panel.stopLabel = false;
    panel.nozzleCaption = kNozzleUpCaption;
    panel.lampState = lsOff;
}

void Forecourt::portOpened()
{
    m_open = true;
    // Drops a frame half collected before the opening, so that its bytes are not joined to the
    // first new one.
    buffers.RxLen = 0;
    for (const auto &d : m_dispensers)
        d->portOpened();
}

void Forecourt::portClosed()
{
    m_open = false;
    // Stopped first, so that a frame still being collected is not processed once the port is
    // closed.
    m_endOfFrame.setEnabled(false);
    for (const auto &d : m_dispensers)
        d->portClosed();
}

// Only the address is stored, so the clock must outlive the forecourt. Dispensers added later
// receive it in add.
void Forecourt::setClock(const Clock &clock)
{
    m_clock = &clock;
    for (const auto &d : m_dispensers)
        d->setClock(clock);
}

// Null is allowed and turns the notes off; the end-of-frame handler tests for it.
void Forecourt::setNotes(LineNotes *notes)
{
    m_notes = notes;
    for (const auto &d : m_dispensers)
        d->setNotes(notes);
}

LinkStatistics Forecourt::statistics() const
{
    // Starts from the frames rejected on the line, which belong to no dispenser, so the rows added
    // below can come to less than the whole.
    LinkStatistics all = stats;
    for (const auto &d : m_dispensers)
        all.merge(d->stats);
    // A row per dispenser where there is more than one, in address order.
    if (m_dispensers.size() > 1) {
        std::vector<const DispenserCore *> byAddress;
        for (const auto &d : m_dispensers)
            byAddress.push_back(d.get());
        std::sort(byAddress.begin(), byAddress.end(),
                  [](auto *a, auto *b) { return a->panel().address() < b->panel().address(); });
        for (const DispenserCore *d : byAddress)
            all.parts.emplace_back(addressText(d->panel().address()), d->stats.total());
    }
    return all;
}

void Forecourt::resetStatistics()
{
    stats.reset();
    for (const auto &d : m_dispensers)
        d->resetStatistics();
}

} // namespace dispenser
