#pragma once
// The addresses of the dispensers on one line as a command line or a control command writes them.

#include <string>
#include <vector>

namespace wire {

// "1-4,7" -> 1 2 3 4 7: addresses and ranges separated by commas, each within the protocol's
// 1..13, sorted and without repeats. Throws std::invalid_argument with the reason for anything
// else, an empty list included.
std::vector<int> parseAddressList(const std::string &text);

} // namespace wire
