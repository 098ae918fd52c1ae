// The list of a packet's messages, read and written as they come: nothing
// of a message is kept but the fields of its line, and those only for the
// first messages, which set the columns' widths.
#pragma once
#include <cstddef>
#include <string>

// The columns are as wide as the fields of this many first messages need;
// a longer field further on is cut to its column like the others (with
// --wide it is shown whole, its line then wider than the others).
constexpr size_t listWidthMessages = 1000;

// The list on standard output; its exit code.
int ListPacket(const std::string& path, const std::string& charset, bool wide);
