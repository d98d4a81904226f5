/*
 * Turns typed text into dispenser addresses, either a whole list with ranges or a single one, and
 * throws std::invalid_argument for what it cannot read. Both parsers compare characters with '0'
 * to '9' and limit the length before calling std::stoi, so a sign, a blank or an overlong number
 * is refused with this code's own message. The list is the stricter of the two: it takes no
 * blanks, no plus sign and no more digits than kAddressDigits.
 */
#include "link/addresslist.h"

#include "link/protocol.h"
#include "link/quoting.h"

#include <algorithm>
#include <stdexcept>

namespace wire {

std::vector<int> parseAddressList(const std::string &text)
{
    const auto number = [&text](const std::string &part) {
        if (part.empty() || part.size() > std::size_t(kAddressDigits)
            || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw std::invalid_argument("not an address list: \"" + cutForQuoting(text) + "\"");
        const int n = std::stoi(part);
        if (n < kFirstAddress || n > kLastAddress)
            throw std::invalid_argument("address " + part + " is outside "
                                        + std::to_string(kFirstAddress) + "-"
                                        + std::to_string(kLastAddress));
        return n;
    };
    std::vector<int> out;
    std::size_t start = 0;
    // The <= gives a last pass at start == text.size(), so an empty text or the end of "1," yields
    // an empty item, which number() refuses.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        // Without a dash, substr(0, npos) takes the whole item. In "1-2-3" the second part is
        // "2-3", which number() refuses.
        const int first = number(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        if (last < first)
            throw std::invalid_argument("empty range \"" + item + "\"");
        for (int a = first; a <= last; ++a)
            out.push_back(a);
        start = comma + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int parseAddress(const std::string &text, EmptyAddress empty)
{
    if (text.empty() && empty == EmptyAddress::NextFree)
        return kNextFreeAddress;
    const auto refuse = [&text] {
        return std::invalid_argument("not an address (" + std::to_string(kFirstAddress) + "-"
                                     + std::to_string(kLastAddress) + "): \"" + cutForQuoting(text)
                                     + '"');
    };
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    // One plus only, directly before the digits: "++5" and "+ 5" fail the digit check below.
    if (begin < end && text[begin] == '+')
        ++begin;
    if (begin == end
        || !std::all_of(text.begin() + std::ptrdiff_t(begin), text.begin() + std::ptrdiff_t(end),
                        [](char c) { return c >= '0' && c <= '9'; }))
        throw refuse();
    // Past the leading zeros, an address has at most two digits: a longer number is none.
    while (begin < end - 1 && text[begin] == '0')
        ++begin;
    // The loop above keeps the last digit, so "000" arrives here as "0" and is refused by the
    // range check, not as an empty text.
    if (end - begin > std::size_t(kAddressDigits))
        throw refuse();
    const int address = std::stoi(text.substr(begin, end - begin));
    if (address < kFirstAddress || address > kLastAddress)
        throw refuse();
    return address;
}

} // namespace wire
