// The renderer: the screen model and what the terminal shows in, the bytes
// that bring the terminal up to date out.
#include <gtest/gtest.h>

#include <string>

#include "doshost/console/screen_model.h"
#include "doshost/terminal/screen_renderer.h"
#include "doshost/terminal/terminal_caps.h"

namespace {

TerminalCaps AnsiCaps() {
  TerminalCaps caps;
  caps.shapeStyle = ShapeStyle::Decscusr;
  caps.colourCount = 16;
  return caps;
}

void Put(ScreenModel& s, int column, int row, const std::string& text) {
  ScreenMoveTo(s, column, row);
  ScreenWrite(s, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string Render(const ScreenModel& s, ShownScreen& shown, const TerminalCaps& caps, int rows = 25) {
  std::string out;
  RenderScreen(s, 1, rows, false, caps, shown, out);
  return out;
}

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreenModel(model, 0x0E);
    Put(model, 1, 5, "[F1]            To: ");
    ScreenMoveTo(model, 21, 5);
    Render(model, shown, caps);
  }
  TerminalCaps caps = AnsiCaps();
  ScreenModel model{};
  ShownScreen shown{};
};

// What an ANSI terminal of 80x25 shows after the bytes: enough of one to
// read the renderer's output back (cursor address, clear, colours; the
// cursor's visibility and shape change no cell). A byte it does not know
// fails the test.
struct ReadBackTerminal {
  Cell cells[screenRows][screenColumns];
  int row = 1, column = 1;
  uint8_t attr = 0x07;

  ReadBackTerminal() { Clear(); }
  void Clear() {
    for (auto& line : cells)
      for (Cell& cell : line) cell = Cell{' ', 0x07};
  }
  // SGR 0;fg;bg[;5] of 16 colours back to a PC attribute.
  void SetColours(const std::string& params) {
    static const uint8_t dosOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    attr = 0x07;
    size_t at = 0;
    while (at <= params.size()) {
      size_t end = params.find(';', at);
      if (end == std::string::npos) end = params.size();
      int code = end > at ? std::stoi(params.substr(at, end - at)) : 0;
      if (code == 0) attr = 0x07;
      else if (code >= 30 && code <= 37) attr = static_cast<uint8_t>((attr & 0xF0) | dosOfAnsi[code - 30]);
      else if (code >= 90 && code <= 97) attr = static_cast<uint8_t>((attr & 0xF0) | 8 | dosOfAnsi[code - 90]);
      else if (code >= 40 && code <= 47) attr = static_cast<uint8_t>((attr & 0x8F) | dosOfAnsi[code - 40] << 4);
      else if (code == 5) attr = static_cast<uint8_t>(attr | 0x80);
      else ADD_FAILURE() << "SGR " << code;
      at = end + 1;
    }
  }
  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\x1b') {
        ASSERT_TRUE(row >= 1 && row <= screenRows && column >= 1 && column <= screenColumns)
            << "a glyph outside the screen at " << row << "," << column;
        cells[row - 1][column - 1] = Cell{static_cast<uint8_t>(bytes[i]), attr};
        ++column;
        continue;
      }
      ASSERT_LT(i + 1, bytes.size());
      ASSERT_EQ(bytes[i + 1], '[') << "an escape other than CSI";
      size_t final = i + 2;
      while (final < bytes.size() && !(bytes[final] >= 0x40 && bytes[final] <= 0x7E)) ++final;
      ASSERT_LT(final, bytes.size());
      std::string params = bytes.substr(i + 2, final - i - 2);
      switch (bytes[final]) {
        case 'H': {
          size_t semicolon = params.find(';');
          row = params.empty() ? 1 : std::stoi(params.substr(0, semicolon));
          column = semicolon == std::string::npos ? 1 : std::stoi(params.substr(semicolon + 1));
          break;
        }
        case 'J': ASSERT_EQ(params, "2"); Clear(); break;
        case 'm': SetColours(params); break;
        case 'l':
        case 'h': ASSERT_EQ(params, "?25"); break;
        case 'q': break;  // the cursor's shape
        default: ADD_FAILURE() << "CSI " << params << bytes[final];
      }
      i = final;
    }
  }
};

TEST(RendererFromScratch, TheFirstRenderDrawsEveryCellInItsColours) {
  TerminalCaps caps = AnsiCaps();
  caps.colourCount = 16;
  caps.utf8Output = false;
  ScreenModel model{};
  ResetScreenModel(model, 0x07);
  // Every cell its own character and colours, the corners included; all 256
  // attributes occur.
  for (int r = 0; r < screenRows; ++r)
    for (int c = 0; c < screenColumns; ++c) {
      int n = r * screenColumns + c;
      model.cells[r][c] = Cell{static_cast<uint8_t>(0x21 + n % 94), static_cast<uint8_t>(n * 37 % 256)};
    }
  ScreenMoveTo(model, 21, 5);
  ShownScreen fresh{};
  std::string out = Render(model, fresh, caps);
  EXPECT_EQ(out.find(caps.clearAll), caps.cursorHide.size() + caps.attributesOff.size()) << "cleared first";

  ReadBackTerminal terminal;
  terminal.cells[0][0] = Cell{'#', 0x4F};  // left from before: the clear must go
  terminal.Feed(out);
  int wrong = 0;
  for (int r = 0; r < screenRows; ++r)
    for (int c = 0; c < screenColumns; ++c) {
      const Cell& want = model.cells[r][c];
      const Cell& got = terminal.cells[r][c];
      if (got.ch == want.ch && got.attr == want.attr) continue;
      if (++wrong <= 5)
        ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ": '" << got.ch << "' " << int{got.attr}
                      << " instead of '" << want.ch << "' " << int{want.attr};
    }
  EXPECT_EQ(wrong, 0);
  // the cursor ends where the model has it
  EXPECT_EQ(terminal.row, 5);
  EXPECT_EQ(terminal.column, 21);
}

TEST_F(Renderer, NothingChangedSendsNothing) { EXPECT_EQ(Render(model, shown, caps), ""); }

// A typed character: its cell changes and the cursor moves on by one.
TEST_F(Renderer, ATypedCharacterIsTheCharacterAlone) {
  Put(model, 21, 5, "a");
  std::string out = Render(model, shown, caps);
  EXPECT_EQ(out, "a");
  EXPECT_LE(out.size(), 12u);
  // one more, in another colour: the colour and the character
  ScreenSetForeground(model, 15);
  Put(model, 22, 5, "b");
  EXPECT_EQ(Render(model, shown, caps), "\x1b[0;97;40mb");
}

TEST_F(Renderer, OnlyWhatChangedIsSent) {
  struct Case {
    const char* what;
    void (*change)(ScreenModel&);
    std::string expected;
  };
  const Case cases[] = {
      {"the cursor moves", [](ScreenModel& s) { ScreenMoveTo(s, 1, 20); }, "\x1b[20;1H"},
      {"the cursor takes the insert shape", [](ScreenModel& s) { s.cursorFirstLine = 0; }, "\x1b[2 q"},
      {"a character away from the cursor",
       [](ScreenModel& s) {
         Put(s, 30, 10, "x");
         ScreenMoveTo(s, 21, 5);
       },
       "\x1b[10;30Hx\x1b[5;21H"},
  };
  for (const Case& c : cases) {
    ShownScreen before = shown;
    ScreenModel changed = model;
    c.change(changed);
    EXPECT_EQ(Render(changed, before, caps), c.expected) << c.what;
  }
}

TEST_F(Renderer, ManyCellsAreDrawnWithTheCursorHidden) {
  Put(model, 1, 10, "Record   1 of   3");
  ScreenMoveTo(model, 1, 20);
  std::string out = Render(model, shown, caps);
  EXPECT_EQ(out.rfind(caps.cursorHide, 0), 0u) << out;
  EXPECT_NE(out.find(caps.cursorShow), std::string::npos);
  // showing the cursor may reset its shape, so the shape follows
  EXPECT_EQ(out.substr(out.size() - 5), "\x1b[4 q");
}

TEST_F(Renderer, TwentyFourRowsLeaveRow25Alone) {
  Put(model, 1, 25, "row 25");
  ScreenMoveTo(model, 21, 5);
  EXPECT_EQ(Render(model, shown, caps, 24), "");
}

// Rows 2 to 25 on a terminal of 24 rows: each a row higher, the cursor too.
TEST_F(Renderer, TwentyFourRowsFromRow2ShowRow25OnTheLast) {
  Put(model, 1, 2, "row 2");
  Put(model, 1, 25, "row 25");
  ScreenMoveTo(model, 40, 25);
  std::string out;
  RenderScreen(model, 2, 24, false, caps, shown, out);
  EXPECT_NE(out.find("\x1b[1;1Hrow\x1b[1;5H2"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[24;1Hrow\x1b[24;5H25"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[24;40H"), std::string::npos) << out;
}

TEST_F(Renderer, AnExactFitWithoutTheNewlineGlitchLeavesTheLastCell) {
  caps.newlineGlitch = false;
  ShownScreen fresh{};
  model.cells[24][79] = Cell{'Z', 0x0E};  // a write there would scroll
  ScreenMoveTo(model, 1, 1);
  std::string out;
  RenderScreen(model, 1, 25, true, caps, fresh, out);
  EXPECT_EQ(out.find('Z'), std::string::npos);
  ShownScreen roomy{};
  out.clear();
  RenderScreen(model, 1, 25, false, caps, roomy, out);
  EXPECT_NE(out.find('Z'), std::string::npos);
}

TEST(TerminalPadding, PaddingIsTakenOut) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
      {"$<5>\x1b[A", "\x1b[A"},
      {"\x1b[m$<2*/>\x0f", "\x1b[m\x0f"},
      {"\x1b[%i%p1%d;%p2%dH$<5.5>", "\x1b[%i%p1%d;%p2%dH"},
      // not padding: kept as it is
      {"$<x>", "$<x>"},
      {"$<>", "$<>"},
      {"$5", "$5"},
      {"a$<5", "a$<5"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutPadding(c.in), c.out) << c.in;
}

TEST(TerminalPadding, ACursorAddressWithPaddingGoesOutWithout) {
  TerminalCaps caps = AnsiCaps();
  caps.cursorAddress = "\x1b[%i%p1%d;%p2%dH$<5>";  // vt100's cup
  EXPECT_EQ(CursorAddressString(caps, 19, 0), "\x1b[20;1H");
}

}  // namespace
