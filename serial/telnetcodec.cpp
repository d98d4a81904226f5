/*
 * Splits a telnet byte stream into data and commands, builds the commands sent back, and keeps the
 * state of each option's negotiation. Decoder::feed() hands each finished command to its callback;
 * comPortAnswer() and lineStateNotification() read the serial-port ones, and Options::answer()
 * appends the reply to a negotiation. The outgoing builders end in negotiation() or
 * subnegotiation(), the latter doubling IAC bytes through escape().
 */
#include "serial/telnetcodec.h"

namespace telnet {

// Asked before a byte is added, so the payload never grows past its limit. A serial-port command
// other than the signature text may hold its command byte and the longest value; until that first
// byte has arrived, the general limit applies.
bool Decoder::subnegotiationFull() const
{
    const Bytes &payload = m_command.payload;
    if (m_command.option == kComPort && !payload.empty() && payload[0] != comport::kSignature
        && payload[0] != comport::kSignature + comport::kServerOffset)
        return payload.size() >= 1 + comport::kLongestValue;
    return payload.size() >= kLongestSubnegotiation;
}

// The state lives in the decoder, so a command may be split between two calls at any byte. At most
// one data byte is written per byte read: `data` needs room for `count` bytes, and the result is
// how many were written. Once m_broken is set the loop stops, and the rest of the input is not
// looked at.
std::size_t Decoder::feed(const std::uint8_t *bytes, std::size_t count, std::uint8_t *data,
                          const OnCommand &onCommand)
{
    std::uint8_t *out = data;
    for (std::size_t i = 0; i < count && !m_broken; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_state) {
        case State::Data:
            if (b == kIac)
                m_state = State::Iac;
            else
                *out++ = b;
            break;
        case State::Iac:
            m_command.verb = b;
            m_command.option = 0;
            // m_command is reused, so what the previous command left must go before this one is
            // filled.
            m_command.payload.clear();
            if (b == kIac) { // a doubled IAC is one data byte 0xFF
                *out++ = b;
                m_state = State::Data;
            } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                m_state = State::Option;
            } else if (b == kSb) {
                m_state = State::SubOption;
            } else { // NOP, AYT, GA...: a command of its own, no option
                onCommand(m_command);
                m_state = State::Data;
            }
            break;
        case State::Option:
            m_command.option = b;
            onCommand(m_command);
            m_state = State::Data;
            break;
        case State::SubOption:
            m_command.option = b;
            m_state = State::Sub;
            break;
        case State::Sub:
            if (b == kIac) {
                m_state = State::SubIac;
            } else if (subnegotiationFull()) {
                m_broken = true;
            } else {
                m_command.payload.push_back(b);
            }
            break;
        case State::SubIac:
            if (b == kIac) {
                // A doubled IAC counts as one payload byte against the limit.
                if (subnegotiationFull()) {
                    m_broken = true;
                } else {
                    m_command.payload.push_back(b);
                    m_state = State::Sub;
                }
            } else if (b == kSe) {
                onCommand(m_command);
                m_state = State::Data;
            } else {
                // IAC and anything else inside a subnegotiation: the server broke it off. What
                // came so far is dropped, the byte read as a command after IAC.
                m_state = State::Iac;
                // Steps back so that the loop reads the same byte again in state Iac: in IAC SB
                // option x IAC WILL option, the WILL starts a new command. At i = 0 the unsigned
                // index wraps, and the loop's ++i brings it back to 0.
                --i;
            }
            break;
        }
    }
    return std::size_t(out - data);
}

Bytes escape(const std::uint8_t *bytes, std::size_t count)
{
    Bytes out;
    // Room for a few doubled bytes; with more of them the vector grows.
    out.reserve(count + 4);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == kIac)
            out.push_back(kIac);
    }
    return out;
}

Bytes negotiation(std::uint8_t verb, std::uint8_t option)
{
    return {kIac, verb, option};
}

Bytes subnegotiation(std::uint8_t option, const Bytes &payload)
{
    Bytes out{kIac, kSb, option};
    const Bytes escaped = escape(payload.data(), payload.size());
    out.insert(out.end(), escaped.begin(), escaped.end());
    // Added after the escaping: this IAC must stay single to be read as the end.
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

Bytes comPortCommand(std::uint8_t command, std::uint32_t value)
{
    Bytes payload{command};
    if (command == comport::kSetBaudRate
        || command == comport::kSetBaudRate + comport::kServerOffset) {
        // Highest byte first: 9600 is 0x2580 and goes out as 00 00 25 80. Other commands carry
        // only the low eight bits of the value.
        for (int shift = 24; shift >= 0; shift -= 8)
            payload.push_back(static_cast<std::uint8_t>(value >> shift));
    } else {
        payload.push_back(static_cast<std::uint8_t>(value));
    }
    return subnegotiation(kComPort, payload);
}

// The server answers with the client's command number plus kServerOffset; the offset is taken off,
// so the caller can compare with the number it sent. A payload too short for its value gives
// nothing, and bytes after the value are ignored.
std::optional<ComPortAnswer> comPortAnswer(const Command &command)
{
    if (command.verb != kSb || command.option != kComPort || command.payload.empty()
        || command.payload[0] < comport::kServerOffset)
        return std::nullopt;
    const std::uint8_t client = command.payload[0] - comport::kServerOffset;
    const std::size_t size = client == comport::kSetBaudRate ? 4 : 1;
    if (command.payload.size() < 1 + size)
        return std::nullopt;
    std::uint32_t value = 0;
    // Starts at 1, after the command byte: 00 00 25 80 gives 0x25 << 8 | 0x80 = 9600.
    for (std::size_t i = 1; i <= size; ++i)
        value = (value << 8) | command.payload[i];
    return ComPortAnswer{client, value};
}

std::optional<std::uint8_t> lineStateNotification(const Command &command)
{
    if (command.verb != kSb || command.option != kComPort || command.payload.size() < 2
        || command.payload[0] != comport::kNotifyLineState + comport::kServerOffset)
        return std::nullopt;
    return command.payload[1];
}

// The words follow the table's order. Bits outside the table are skipped, so a state without a
// listed error gives an empty text; parity and framing together give "parity error, framing
// error".
std::string lineErrorText(std::uint8_t state)
{
    static constexpr struct
    {
        std::uint8_t bit;
        const char *words;
    } kErrors[] = {
        {comport::kLineOverrun, "overrun error"},
        {comport::kLineParity, "parity error"},
        {comport::kLineFraming, "framing error"},
        {comport::kLineBreak, "break"},
    };
    std::string text;
    for (const auto &e : kErrors) {
        if (!(state & e.bit))
            continue;
        if (!text.empty())
            text += ", ";
        text += e.words;
    }
    return text;
}

Options::Options(std::vector<std::uint8_t> local, std::vector<std::uint8_t> remote)
{
    for (std::uint8_t option : local)
        m_state[option].wantLocal = true;
    for (std::uint8_t option : remote)
        m_state[option].wantRemote = true;
}

// Only options still Off are asked for, so a second call does not repeat a request that is
// pending, granted or refused.
Bytes Options::offer()
{
    Bytes out;
    // An int, since an eight-bit counter would wrap to 0 and never reach 256.
    for (int option = 0; option < 256; ++option) {
        Both &s = m_state[option];
        if (s.wantLocal && s.local == State::Off) {
            s.local = State::Asked;
            const Bytes b = negotiation(kWill, static_cast<std::uint8_t>(option));
            out.insert(out.end(), b.begin(), b.end());
        }
        if (s.wantRemote && s.remote == State::Off) {
            s.remote = State::Asked;
            const Bytes b = negotiation(kDo, static_cast<std::uint8_t>(option));
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    return out;
}

// For a wanted option a reply is sent only when the state changes and the command is not itself
// the answer to a request. Without that rule two sides could acknowledge each other endlessly.
void Options::answer(const Command &command, Bytes &out)
{
    const auto say = [&out, &command](std::uint8_t verb) {
        out.insert(out.end(), {kIac, verb, command.option});
    };
    Both &s = m_state[command.option];
    switch (command.verb) {
    case kDo: // the server asks this side to do the option
        if (!s.wantLocal) {
            say(kWont);
            return;
        }
        if (s.local == State::On)
            return;
        {
            // Read before the state is overwritten: after Asked, the WILL has already been sent
            // and the DO merely confirms it; otherwise the server began, and is owed a WILL.
            const bool asked = s.local == State::Asked;
            s.local = State::On;
            if (!asked)
                say(kWill);
            return;
        }
    case kDont:
        // A refusal of our own offer needs no reply; switching off an option in use is confirmed
        // with WONT. Refused keeps offer() from asking again, yet a later DO still turns the
        // option on.
        if (s.local == State::Asked) {
            s.local = State::Refused;
            return;
        }
        if (s.local == State::On) {
            s.local = State::Refused;
            say(kWont);
            return;
        }
        return;
    // The mirror of DO and DONT, for the server's side of the option: `remote` changes, and the
    // replies are DO and DONT.
    case kWill: // the server offers to do the option
        if (!s.wantRemote) {
            say(kDont);
            return;
        }
        if (s.remote == State::On)
            return;
        {
            const bool asked = s.remote == State::Asked;
            s.remote = State::On;
            if (!asked)
                say(kDo);
            return;
        }
    case kWont:
        if (s.remote == State::Asked) {
            s.remote = State::Refused;
            return;
        }
        if (s.remote == State::On) {
            s.remote = State::Refused;
            say(kDont);
            return;
        }
        return;
    default: return;
    }
}

} // namespace telnet
