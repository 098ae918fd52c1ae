// The least a curses program does to show ZVCONFIG's first screen: start
// curses, put the same 80x25 cells (read from the file bench_inputs screen
// makes) with the same colours, show them, wait for a key, end. The help
// line is ZVCONFIG's own, so the pty driver knows the screen is complete in
// the same way for both.
//
//   ncurses_baseline SCREENFILE
#define NCURSES_WIDECHAR 1
#include <clocale>
#include <cstdio>
#include <curses.h>

#include "doshost/text/cp437.h"

int main(int argc, char** argv) {
  unsigned char cells[25][80][2];
  FILE* f = argc == 2 ? std::fopen(argv[1], "rb") : nullptr;
  if (f == nullptr || std::fread(cells, sizeof cells, 1, f) != 1) {
    std::fprintf(stderr, "usage: ncurses_baseline SCREENFILE (80x25 cells of character and attribute)\n");
    return 2;
  }
  std::fclose(f);
  std::setlocale(LC_ALL, "");
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  start_color();
  // The PC's colour numbers in the terminal's order.
  static const short colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  for (short pair = 0; pair < 64; ++pair) init_pair(static_cast<short>(pair + 1), colour[pair % 8], colour[pair / 8]);
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      unsigned attr = cells[row][column][1];
      short pair = static_cast<short>((attr >> 4 & 7) * 8 + (attr & 7) + 1);
      wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(cells[row][column][0])), L'\0'};
      cchar_t cell;
      setcchar(&cell, glyph, (attr & 8) != 0 ? A_BOLD : A_NORMAL, pair, nullptr);
      mvadd_wch(row, column, &cell);
    }
  }
  refresh();
  getch();
  endwin();
  return 0;
}
