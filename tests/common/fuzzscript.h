#pragma once
// What both fuzz targets share: the script they read their input as, frames built from a script
// (well formed, or spoiled on purpose), the line with the operations both sides of it have
// (bytes and frames arriving, receive events, the port opening and closing, failing writes, the
// selectors), the awkward texts and decimal separators an operator may leave, and the check that
// turns a broken invariant into a crash. Plain C++: the fuzz build has
// no Qt.

#include "tests/common/fakes.h"
#include "link/layout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

// A sequence of operations, each an operation byte followed by the bytes it needs. Reading past
// the end yields zeros, so every input is a complete script.
class Script
{
public:
    Script(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // Up to n bytes, fewer when the script ends first.
    std::vector<std::uint8_t> bytes(std::size_t n);
    // A field digit: the byte's value modulo 10 as an ASCII digit.
    std::uint8_t digit() { return static_cast<std::uint8_t>('0' + byte() % 10); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// An operation byte: the low nibble is the operation, the high nibble its variant.
struct Operation
{
    int code;
    int variant;
};
inline Operation operationOf(std::uint8_t byte)
{
    return {byte & 0x0F, byte >> 4};
}

// Texts an operator or a W request may leave in a field, the awkward ones included.
const std::vector<std::string> &oddTexts();

// Decimal separators the system may have: comma, point, the Arabic one (two bytes), none.
inline constexpr std::array<const char *, 4> kSeparators = {",", ".", "٫", ""};

// The exclusive-or of frame[1..n-2], which the last byte of a valid frame must equal.
std::uint8_t checkByteOf(const std::uint8_t *frame, int n);

// Variants of a receive event: the Count it reports. Any other variant reports what is waiting.
enum ReceiveCount : int {
    kCountOneMore = 10,
    kCountManyMore = 11, // 200 more than is waiting
    kCountZero = 12,
    kCountOne = 13,
    kCountNegative = 14,
    kCountHalf = 15,
};
int receiveCount(int variant, int waiting);

// The flags byte in front of a frame built from the script. These bits spoil it, each reading
// from the script what it needs; the two top bits are each target's own.
enum FrameFlag : std::uint8_t {
    kOtherAddress = 0x01, // an address other than the dispenser's, possibly above 13
    kWrongCheck = 0x02, // the check byte changed
    kCutShort = 0x04, // cut to fewer bytes than the letter's length
    kTrailingBytes = 0x08, // 1 to 8 bytes from the script appended
    kScriptNozzle = 0x10, // the nozzle digit from the script instead of the selected nozzle
    kSplitDelivery = 0x20, // delivered in two receive events
};

// A frame of `length` bytes for `letter`: STX, the address (`ownAddress`, or another one when
// the flags say so), the letter, and digits from the script up to the check byte, which is left
// for seal(). The caller then puts the letter's fixed bytes in place.
fakes::Bytes frameFromScript(Script &script, std::uint8_t flags, int ownAddress,
                             std::uint8_t letter, int length);
// Sets the check byte, then spoils the frame as the flags say.
void seal(fakes::Bytes &frame, std::uint8_t flags, Script &script);
// The serial line as both targets drive it: the fake port, whether the program has it open, and
// the operations that are the same on either side of it. `receiveEvent` is the program's receive
// event, called with the Count it reports; an error that leaves it ends at the handler's edge, as
// in the window, and the script goes on.
class Line
{
public:
    Line(Script &script, std::function<void(int count)> receiveEvent);

    fakes::FakePort port;
    bool open = false;

    // n = next byte % 64, then n bytes that arrive on the line, and a receive event with a Count
    // by the variant (receiveCount). While the port is closed the bytes are read and lost.
    void deliverFromScript(int variant);
    // A receive event without new bytes, with a Count by the variant; none while closed.
    void receive(int variant);
    // Puts the frame on the line, in one receive event or, with kSplitDelivery, in two, each
    // reporting what is waiting. Returns false, and does nothing, while the port is closed.
    bool deliver(const fakes::Bytes &frame, std::uint8_t flags);
    // Toggles whether the port's writes fail.
    void toggleWriteFailure() { port.failWrites = !port.failWrites; }

    // Closes an open port, opens a closed one: `close` and `open` are what the program's window
    // does then.
    template<typename Close, typename Open>
    void toggle(Close close, Open open)
    {
        if (this->open) {
            close();
            this->open = false;
        } else {
            opened(open);
        }
    }
    // The port opens: what waits in it is thrown away, then the program's after-open handler.
    template<typename Open>
    void opened(Open open)
    {
        port.incoming.clear();
        open();
        this->open = true;
    }

    // The address and nozzle selectors: address := 1 + next byte % 13, nozzle := next byte % 7.
    // The selectors are disabled while the port is open: the bytes are read and the panel keeps
    // its values.
    template<typename Panel>
    void selectorsFromScript(Panel &panel)
    {
        const int address = 1 + m_script.byte() % 13;
        const int nozzle = m_script.byte() % 7;
        if (!open) {
            panel.addressValue = address;
            panel.nozzleIndex = nozzle;
        }
    }

private:
    Script &m_script;
    std::function<void(int)> m_receiveEvent;
};

// The system's decimal separator := kSeparators[variant % 4].
template<typename Panel>
void setSeparator(Panel &panel, int variant)
{
    panel.separator = kSeparators[static_cast<std::size_t>(variant) % kSeparators.size()];
}

// Prints every write to the port on standard error, one line each ("sent: 02 30 31 ...").
void traceWrites(const fakes::FakePort &port);

// Whether f[first..last] are all ASCII digits.
bool digits(const fakes::Bytes &f, int first, int last);
inline bool digits(const fakes::Bytes &f, wire::Field field)
{
    return digits(f, field.first, field.last);
}

} // namespace fuzz

// An invariant of the protocol that must hold after every operation; a violation is a crash.
#define FUZZ_CHECK(cond, what)                                                                    \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "invariant violated: %s (%s) at %s:%d\n", what, #cond, __FILE__, \
                         __LINE__);                                                               \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)
