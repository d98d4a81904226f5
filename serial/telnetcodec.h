#pragma once
// Telnet as a serial line over the network speaks it (RFC 854 with the COM-PORT-OPTION of
// RFC 2217): the received stream split into the line's bytes and the server's commands, the
// line's bytes escaped for sending, the option negotiation the client answers, and the com port
// commands that set the far line's speed and framing. Plain C++, nothing sent or received here:
// the network port adapter does that.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telnet {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kIac = 255; // "interpret as command"; doubled as a data byte
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250; // subnegotiation begins
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSe = 240; // subnegotiation ends

inline constexpr std::uint8_t kBinary = 0; // 8-bit bytes, no CR/LF translation
inline constexpr std::uint8_t kSuppressGoAhead = 3; // full duplex
inline constexpr std::uint8_t kComPort = 44; // RFC 2217 COM-PORT-OPTION

// COM-PORT-OPTION commands as the client sends them; the server answers each with the same
// number plus kServerOffset and the value it now has.
namespace comport {
inline constexpr std::uint8_t kSignature = 0; // value: text of any length
inline constexpr std::uint8_t kSetBaudRate = 1; // value: 4 bytes, network order
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLineState = 6; // the server's, plus kServerOffset
inline constexpr std::uint8_t kNotifyModemState = 7; // the server's, plus kServerOffset
inline constexpr std::uint8_t kSetLineStateMask = 10;
inline constexpr std::uint8_t kSetModemStateMask = 11;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;
// The longest value a command other than the signature carries (the baud rate's).
inline constexpr std::size_t kLongestValue = 4;

inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopOne = 1;
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kControlRtsOff = 12;
inline constexpr std::uint8_t kPurgeBoth = 3;

// The line state's bits, in SET-LINESTATE-MASK and NOTIFY-LINESTATE: the errors the server's
// UART saw on what it received. (The other bits are the UART's data-ready, transmitter-empty and
// time-out flags, which say nothing wrong about the line.)
inline constexpr std::uint8_t kLineOverrun = 0x02;
inline constexpr std::uint8_t kLineParity = 0x04;
inline constexpr std::uint8_t kLineFraming = 0x08;
inline constexpr std::uint8_t kLineBreak = 0x10;
inline constexpr std::uint8_t kLineErrors = kLineOverrun | kLineParity | kLineFraming | kLineBreak;
} // namespace comport

// One command found in the received stream.
struct Command
{
    std::uint8_t verb = 0; // kWill, kWont, kDo, kDont, kSb, or a one-byte command (NOP, AYT...)
    std::uint8_t option = 0; // for the four negotiation verbs and kSb
    Bytes payload; // kSb only: what came between the option and IAC SE, IAC IAC undoubled

    bool operator==(const Command &) const = default;
};

// The longest subnegotiation taken from a server: RFC 2217's are a few bytes, a server's signature
// a line of text. One that runs past it without IAC SE was never ended, and what follows it (the
// line's bytes) would be taken into it without end.
inline constexpr std::size_t kLongestSubnegotiation = 1024;

// Splits what a Telnet server sends into the line's bytes and its commands. A command or a doubled
// IAC cut between two reads is carried over to the next. A server may send commands without end
// (NOPs to keep the connection alive, a negotiation repeated): the decoder asks the heap for
// nothing per byte or per command, so that such a stream costs no more than the line's bytes.
class Decoder
{
public:
    // Given each command as it ends; the command is valid during the call only.
    using OnCommand = std::function<void(const Command &)>;

    // Decodes `count` received bytes. The line's bytes go to `data`, which has room for `count`
    // bytes (they are never more than what carried them); returns how many were written. Once
    // broken(), the bytes are dropped and nothing is decoded.
    std::size_t feed(const std::uint8_t *bytes, std::size_t count, std::uint8_t *data,
                     const OnCommand &onCommand);
    // The server broke the protocol: a subnegotiation ran past the longest it may be without its
    // end (kLongestSubnegotiation; for a COM-PORT-OPTION command other than the signature, the
    // command and its value). The line cannot be read on from there.
    bool broken() const { return m_broken; }
    void reset() { *this = Decoder(); }

private:
    bool subnegotiationFull() const;

    enum class State { Data, Iac, Option, SubOption, Sub, SubIac };
    State m_state = State::Data;
    bool m_broken = false;
    Command m_command; // the one being read; its payload's room kept from one to the next
};

// The line's bytes as Telnet sends them: each 0xFF doubled.
Bytes escape(const std::uint8_t *bytes, std::size_t count);
// IAC verb option.
Bytes negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload IAC SE, an 0xFF in the payload doubled.
Bytes subnegotiation(std::uint8_t option, const Bytes &payload);
// A COM-PORT-OPTION command with its value: four bytes for the baud rate, one for the rest.
Bytes comPortCommand(std::uint8_t command, std::uint32_t value);

// A server's answer to a COM-PORT-OPTION command: the client's command number and the value.
struct ComPortAnswer
{
    std::uint8_t command = 0;
    std::uint32_t value = 0;
    bool operator==(const ComPortAnswer &) const = default;
};
// The answer a command holds, or none (another option, a client's number, a short value).
std::optional<ComPortAnswer> comPortAnswer(const Command &command);

// The line state a server's NOTIFY-LINESTATE holds, or none (another command, no value).
std::optional<std::uint8_t> lineStateNotification(const Command &command);
// The errors among a line state's bits, in words, in bit order: "parity error, framing error";
// empty when it has none.
std::string lineErrorText(std::uint8_t state);

// The client's side of the option negotiation: which options it offers to do (WILL) and asks the
// server to do (DO), and the answer each of the server's requests gets. It answers only a change
// of state, so that two sides that both answer everything do not loop.
class Options
{
public:
    // local: options this side does; remote: options it wants the server to do.
    Options(std::vector<std::uint8_t> local, std::vector<std::uint8_t> remote);
    // What opens the negotiation: WILL for each local option, DO for each remote one.
    Bytes offer();
    // The answer to one received negotiation, added to `out` (nothing for a subnegotiation or a
    // command).
    void answer(const Command &command, Bytes &out);

    bool localOn(std::uint8_t option) const { return m_state[option].local == State::On; }
    bool remoteOn(std::uint8_t option) const { return m_state[option].remote == State::On; }
    // The server said no to an option this side offered or asked for.
    bool refused(std::uint8_t option) const
    {
        return m_state[option].local == State::Refused || m_state[option].remote == State::Refused;
    }

private:
    enum class State : std::uint8_t { Off, Asked, On, Refused };
    struct Both
    {
        State local = State::Off;
        State remote = State::Off;
        bool wantLocal = false;
        bool wantRemote = false;
    };
    Both m_state[256];
};

} // namespace telnet
