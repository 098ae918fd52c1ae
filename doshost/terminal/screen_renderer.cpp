#include "doshost/terminal/screen_renderer.h"

#include <cstdio>

#include "doshost/text/cp437.h"

namespace {

// Below this many changed cells the cursor stays on while they are drawn: a
// typed character is one cell, and hiding and showing the cursor around it
// would cost more than the character.
constexpr int hideCursorFrom = 8;

}  // namespace

void ForgetShownScreen(ShownScreen& shown) {
  shown.valid = false;
  shown.attr = -1;
  shown.row = 0;
  shown.column = 0;
  shown.shape = -1;
}

// DOS colour numbers run blue, green, cyan, red, magenta, brown; ANSI's run
// red, green, yellow, blue, magenta, cyan.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendAttribute(const TerminalCaps& caps, uint8_t attr, std::string& out) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;
  char buf[32];
  int n;
  if (caps.colourCount >= 16) {
    int fgCode = fg >= 8 ? 90 + ansiColour[fg - 8] : 30 + ansiColour[fg];
    n = std::snprintf(buf, sizeof buf, "\033[0;%d;%d%sm", fgCode, 40 + ansiColour[bg], blink ? ";5" : "");
  } else if (caps.colourCount >= 8) {
    n = std::snprintf(buf, sizeof buf, "\033[0;%s%d;%d%sm", fg >= 8 ? "1;" : "", 30 + ansiColour[fg & 7],
                      40 + ansiColour[bg], blink ? ";5" : "");
  } else {
    // No colours: a light background shows as reverse, bright as bold.
    n = std::snprintf(buf, sizeof buf, "\033[0%s%s%sm", fg >= 8 ? ";1" : "", bg != 0 ? ";7" : "",
                      blink ? ";5" : "");
  }
  out.append(buf, static_cast<size_t>(n));
}

void AppendGlyph(const TerminalCaps& caps, uint8_t byte, std::string& out) {
  if (caps.utf8Output) {
    char buf[4];
    int n = Cp437ToUtf8(byte, buf);
    out.append(buf, static_cast<size_t>(n));
  } else {
    char c = Cp437ToAscii(byte);
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    out += c;
  }
}

static bool SameCell(const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }

static int ChangedCells(const ScreenModel& model, int top, int rows, const ShownScreen& shown) {
  if (!shown.valid) return rows * screenColumns;
  int changed = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < screenColumns; ++c)
      if (!SameCell(model.cells[top + r][c], shown.cells[r][c])) ++changed;
  return changed;
}

static void MoveCursor(const TerminalCaps& caps, ShownScreen& shown, int row, int column, std::string& out) {
  if (shown.row == row && shown.column == column) return;
  out += CursorAddressString(caps, row - 1, column - 1);
  shown.row = row;
  shown.column = column;
}

void RenderScreen(const ScreenModel& model, int firstRow, int rows, bool exactFit, const TerminalCaps& caps,
                  ShownScreen& shown, std::string& out) {
  const int top = firstRow - 1;
  const int changed = ChangedCells(model, top, rows, shown);
  const bool hide = changed >= hideCursorFrom;
  if (hide) out += caps.cursorHide;
  if (!shown.valid) {
    out += caps.attributesOff;
    out += caps.clearAll;
    shown.attr = -1;
    shown.row = 0;
    // A cleared terminal shows blanks in its own colours, unknown here.
    for (auto& row : shown.cells)
      for (auto& cell : row) cell = Cell{0, 0xFF};
  }
  // A terminal that wraps at once from the last column would scroll on the
  // bottom-right cell of an exact fit; that cell is left alone there.
  const bool skipLastCell = caps.autoMargin && !caps.newlineGlitch && exactFit;
  for (int r = 0; r < rows && changed > 0; ++r) {
    for (int c = 0; c < screenColumns; ++c) {
      const Cell& cell = model.cells[top + r][c];
      Cell& was = shown.cells[r][c];
      if (SameCell(was, cell)) continue;
      was = cell;
      if (skipLastCell && r == rows - 1 && c == screenColumns - 1) continue;
      MoveCursor(caps, shown, r + 1, c + 1, out);
      if (cell.attr != shown.attr) {
        AppendAttribute(caps, cell.attr, out);
        shown.attr = cell.attr;
      }
      AppendGlyph(caps, cell.ch, out);
      // Past the last column the terminal's cursor waits to wrap: unsure.
      shown.column = c + 2 <= screenColumns ? c + 2 : 0;
      if (shown.column == 0) shown.row = 0;
    }
  }
  shown.valid = true;
  MoveCursor(caps, shown, model.cursorRow > top ? model.cursorRow - top : 1, model.cursorColumn, out);
  if (hide) {
    out += caps.cursorShow;
    // Showing the cursor may reset its shape (the Linux console's does).
    shown.shape = -1;
  }
  if (shown.shape != model.cursorFirstLine) {
    // A hidden cursor (bit 5) comes back only through the show string.
    if (shown.shape >= 0 && (shown.shape & 0x20) && !(model.cursorFirstLine & 0x20)) out += caps.cursorShow;
    out += CursorShapeString(caps, model.cursorFirstLine);
    shown.shape = model.cursorFirstLine;
  }
}
