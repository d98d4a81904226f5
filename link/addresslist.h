#pragma once
// The addresses of the dispensers on one line as a command line or a control command writes them:
// a list of them, or one.

#include <string>
#include <vector>

namespace wire {

// "1-4,7" -> 1 2 3 4 7: addresses and ranges separated by commas, each within the protocol's
// 1..13, sorted and without repeats. Throws std::invalid_argument with the reason for anything
// else, an empty list included.
std::vector<int> parseAddressList(const std::string &text);

// Whether a command that names one address may leave it out: "add" does, for the next free
// address; "select" and "remove" need one.
enum class EmptyAddress { Refused, NextFree };

// What parseAddress returns for a text left out where EmptyAddress::NextFree allows it.
inline constexpr int kNextFreeAddress = 0;

// One address of 1..13 as a script types it: decimal digits, leading zeros allowed however many,
// a plus sign before them and blanks (space, tab, line and page breaks) around them ignored.
// Throws std::invalid_argument "not an address (1-13): "TEXT"", TEXT cut as an error quotes it,
// for anything else: a blank text, a sign alone, 0, 14, a letter, a digit of another script.
int parseAddress(const std::string &text, EmptyAddress empty);

} // namespace wire
