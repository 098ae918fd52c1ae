// Text appended through a call the compiler does not see into, so that a
// literal lies whole in the program. Built in place, a literal is stored in
// overlapping pieces, whose fragments ("iif", " mor") a spelling check of
// the installed program takes for misspelt words.
#pragma once
#include <string>
#include <string_view>

void AppendWhole(std::string& out, std::string_view text);
std::string Whole(std::string_view text);
