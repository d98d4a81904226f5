#pragma once
// The fuzzers read their input as a script: a sequence of operations, each an op byte followed by
// the bytes it needs. Reading past the end yields zeros, so every input is a complete script.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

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
    std::vector<std::uint8_t> bytes(std::size_t n)
    {
        const std::size_t k = n < m_size - m_pos ? n : m_size - m_pos;
        std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_pos + k);
        m_pos += k;
        return out;
    }
    // A field digit: the byte's value modulo 10 as an ASCII digit.
    std::uint8_t digit() { return static_cast<std::uint8_t>('0' + byte() % 10); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Texts an operator or a W request may leave in a field, the awkward ones included: no number at
// all, signs, the 32-bit limits and one past them, leading zeros, blanks, a decimal fraction.
inline const std::vector<std::string> &oddTexts()
{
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

// The XOR of frame[1..n-2], which the last byte of a valid frame must equal.
inline std::uint8_t checkByteOf(const std::uint8_t *frame, int n)
{
    std::uint8_t x = 0;
    for (int i = 1; i <= n - 2; ++i)
        x ^= frame[i];
    return x;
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
