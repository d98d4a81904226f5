#pragma once
// A name or text that a script sent is quoted back in an error cut to its first 80 characters: an
// answer is one line, and a line of megabytes must not come back whole.

#include <cstddef>
#include <string>

namespace wire {

inline constexpr std::size_t kMaxQuoted = 80;

// The first kMaxQuoted characters of a UTF-8 text, never splitting one, and "..." after them when
// the text was longer; a shorter text as it is.
inline std::string cutForQuoting(const std::string &text)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte 10xxxxxx continues the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (characters == kMaxQuoted)
            return text.substr(0, i) + "...";
        ++characters;
    }
    return text;
}

} // namespace wire
