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
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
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

} // namespace wire
