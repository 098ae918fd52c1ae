// The least a curses program does to show one full 80x25 screen: start
// curses, fill every row with coloured text, show it, wait for a key, end.
// Its last row ends with the same text as ZVCONFIG's help line, so the pty
// driver knows the screen is complete in the same way for both.
#include <curses.h>

int main() {
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  start_color();
  init_pair(1, COLOR_WHITE, COLOR_BLACK);
  init_pair(2, COLOR_YELLOW, COLOR_BLACK);
  static const char filler[] = "[F1] Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod te";
  for (int row = 0; row < 24; ++row) {
    attrset(COLOR_PAIR(row % 2 + 1) | (row % 3 == 0 ? A_BOLD : 0));
    mvaddnstr(row, 0, filler, 80);
  }
  attrset(COLOR_PAIR(1));
  mvaddstr(24, 0, "[F10] Quit/save, [Alt-F10] Quit/no save.");
  refresh();
  getch();
  endwin();
  return 0;
}
