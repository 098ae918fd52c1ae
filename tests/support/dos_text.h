// DOS text for tests: lines with CR LF ends, and the rules of 79 hyphens and
// 79 equals signs that an archive's header and blocks are drawn with.
#pragma once
#include <string>
#include <vector>

inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

inline const std::string hyphens(79, '-');
inline const std::string equals(79, '=');
