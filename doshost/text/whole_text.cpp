#include "doshost/text/whole_text.h"

void AppendWhole(std::string& out, std::string_view text) { out.append(text); }

std::string Whole(std::string_view text) { return std::string(text); }
