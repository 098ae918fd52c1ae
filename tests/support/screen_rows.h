// The text on the 80x25 screen model, for tests that check what a program
// drew.
#pragma once
#include <string>

#include "doshost/console/screen_model.h"

// The characters of columns first..last of a screen row.
inline std::string RowText(int row, int first = 1, int last = screenColumns) {
  std::string text;
  for (int column = first; column <= last; ++column) text += static_cast<char>(CellChar(screen, column, row));
  return text;
}

// Rows first..last as one text, without the blanks at its end.
inline std::string RowsTrimmed(int first, int last) {
  std::string text;
  for (int row = first; row <= last; ++row) text += RowText(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}
