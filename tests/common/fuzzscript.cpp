/*
 * Turns a script of arbitrary bytes into serial traffic and plays it to a program's receive event.
 * A frame takes its steps in order: frameFromScript() lays it out, the caller puts in the fixed
 * bytes, seal() computes the check byte and then spoils the result, and Line delivers it. These
 * steps draw on one read position, so adding or reordering a read changes what the later bytes of
 * an input mean.
 */
#include "tests/common/fuzzscript.h"

#include "link/protocol.h"

#include <exception>
#include <utility>

namespace fuzz {

std::vector<std::uint8_t> Script::bytes(std::size_t n)
{
    // m_pos never passes m_size, so the subtraction cannot wrap. With 10 of 12 bytes read,
    // bytes(5) returns 2.
    const std::size_t k = n < m_size - m_pos ? n : m_size - m_pos;
    std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_pos + k);
    m_pos += k;
    return out;
}

const std::vector<std::string> &oddTexts()
{
    // No number at all, signs, the 32-bit limits and one past them, leading zeros, blanks,
    // decimal fractions with every separator.
    static const std::vector<std::string> texts = {
        "0",
        "1",
        "25",
        "500",
        "3000",
        "9000",
        "9999",
        "10000",
        "",
        "abc",
        "-1",
        "+7",
        "-",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "99999999999999999999",
        "0500",
        " 5",
        "5 ",
        "2,50",
        "2.50",
        ",05",
        "0,03",
        "99,99",
        "1,239",
        "1,2,3",
        "٫5",
        "9999999999,99",
        "00000000000000000000000000012",
        "1e3",
        ",",
        ".",
        "+",
    };
    return texts;
}

std::uint8_t checkByteOf(const std::uint8_t *frame, int n)
{
    // Hex bytes 30 31 53 between STX and the check byte give 52; an n below 3 gives 0.
    std::uint8_t x = 0;
    for (int i = 1; i <= n - 2; ++i)
        x ^= frame[i];
    return x;
}

int receiveCount(int variant, int waiting)
{
    switch (variant) {
    case kCountOneMore: return waiting + 1;
    case kCountManyMore: return waiting + 200;
    case kCountZero: return 0;
    case kCountOne: return 1;
    case kCountNegative: return -1;
    case kCountHalf: return waiting / 2;
    // Variants 0 to 9 land here, which is why deliver() passes 0.
    default: return waiting;
    }
}

// The length must be at least 4 for the header bytes. With kOtherAddress, own address 13 becomes 1
// or 51, and 5 becomes 6 or 56.
fakes::Bytes frameFromScript(Script &script, std::uint8_t flags, int ownAddress,
                             std::uint8_t letter, int length)
{
    fakes::Bytes f(static_cast<std::size_t>(length), '0');
    f[0] = wire::kStx;
    // The next dispenser's number, or that number plus 50, which no selector offers.
    const int address =
        (flags & kOtherAddress) ? (ownAddress % 13) + 1 + script.byte() % 2 * 50 : ownAddress;
    f[1] = static_cast<std::uint8_t>('0' + address / 10 % 10);
    f[2] = static_cast<std::uint8_t>('0' + address % 10);
    f[3] = letter;
    for (int i = 4; i < length - 1; ++i)
        f[i] = script.digit();
    return f;
}

void seal(fakes::Bytes &f, std::uint8_t flags, Script &script)
{
    const int length = static_cast<int>(f.size());
    f[length - 1] = checkByteOf(f.data(), length);
    // The mask is 1 to 255, never 0, so the check byte really changes.
    if (flags & kWrongCheck)
        f[length - 1] ^= static_cast<std::uint8_t>(1 + script.byte() % 255);
    // The new size is 0 to length - 1, so the frame may end up empty.
    if (flags & kCutShort)
        f.resize(static_cast<std::size_t>(script.byte() % length));
    if (flags & kTrailingBytes) {
        const auto extra = script.bytes(1 + script.byte() % 8);
        f.insert(f.end(), extra.begin(), extra.end());
    }
}

Line::Line(Script &script, std::function<void(int count)> receiveEvent)
    : m_script(script)
    , m_receiveEvent(std::move(receiveEvent))
{
}

void Line::deliverFromScript(int variant)
{
    const auto bytes = m_script.bytes(m_script.byte() % 64);
    if (open) {
        port.receive(bytes);
        receive(variant);
    }
}

void Line::receive(int variant)
{
    if (!open)
        return;
    const int count = receiveCount(variant, port.waiting());
    try {
        m_receiveEvent(count);
    } catch (const std::exception &) {
        // The window's handler edge: the general error report, and the program goes on.
    }
}

bool Line::deliver(const fakes::Bytes &frame, std::uint8_t flags)
{
    if (!open)
        return false;
    if (flags & kSplitDelivery) {
        // A 7-byte frame arrives as 3 bytes, then 4.
        const auto half = static_cast<long>(frame.size() / 2);
        port.receive(fakes::Bytes(frame.begin(), frame.begin() + half));
        receive(0);
        port.receive(fakes::Bytes(frame.begin() + half, frame.end()));
        receive(0);
    } else {
        port.receive(frame);
        receive(0);
    }
    return true;
}

void traceWrites(const fakes::FakePort &port)
{
    for (const fakes::Bytes &w : port.written)
        std::fprintf(stderr, "sent: %s\n", fakes::toHex(w).c_str());
}

bool digits(const fakes::Bytes &f, int first, int last)
{
    // An empty range counts as digits; f must reach index last, since its size is not checked
    // here.
    for (int i = first; i <= last; ++i) {
        if (f[i] < '0' || f[i] > '9')
            return false;
    }
    return true;
}

} // namespace fuzz
