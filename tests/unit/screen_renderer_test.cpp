// The renderer: the screen model and what the terminal shows in, the bytes
// that bring the terminal up to date out.
#include <gtest/gtest.h>

#include <string>

#include "doshost/console/screen_model.h"
#include "doshost/terminal/screen_renderer.h"
#include "doshost/terminal/terminal_caps.h"

namespace {

// Two fields are set and the rest keep the TerminalCaps defaults, so the escape sequences the
// tests spell out lean on those defaults.
TerminalCaps AnsiCaps() {
  TerminalCaps caps;
  caps.shapeStyle = ShapeStyle::Decscusr;
  caps.colourCount = 16;
  return caps;
}

// Column comes before row and both count from 1. The model's cursor is left after the text, so a
// test that wants it elsewhere moves it again.
void Put(ScreenModel& s, int column, int row, const std::string& text) {
  ScreenMoveTo(s, column, row);
  ScreenWrite(s, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// RenderScreen also brings shown up to date, so a second call with the same model yields an empty
// string.
std::string Render(const ScreenModel& s, ShownScreen& shown, const TerminalCaps& caps, int rows = 25) {
  std::string out;
  RenderScreen(s, rows, false, caps, shown, out);
  return out;
}

class Renderer : public ::testing::Test {
 protected:
  // The text fills columns 1 to 20 of row 5, which puts the cursor at column 21. The render's
  // bytes are dropped; it is run to bring shown into step, so later renders hold differences
  // alone.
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

TEST_F(Renderer, TheFirstRenderClearsAndDrawsEveryCell) {
  ShownScreen fresh{};
  std::string out = Render(model, fresh, caps);
  // The clear must follow hiding the cursor and turning attributes off, so its offset is the sum
  // of their two lengths.
  EXPECT_EQ(out.find(caps.clearAll), caps.cursorHide.size() + caps.attributesOff.size());
  EXPECT_NE(out.find("[F1]            To: "), std::string::npos);
  // the cursor ends where the model has it
  const std::string home = CursorAddressString(caps, 4, 20);
  // Counted back from the end: the cursor address, then the cursor shown, then its shape, with
  // nothing after them.
  EXPECT_EQ(out.rfind(home), out.size() - home.size() - caps.cursorShow.size() - std::string("\x1b[4 q").size());
}

TEST_F(Renderer, NothingChangedSendsNothing) { EXPECT_EQ(Render(model, shown, caps), ""); }

// A typed character: its cell changes and the cursor moves on by one.
TEST_F(Renderer, ATypedCharacterIsTheCharacterAlone) {
  Put(model, 21, 5, "a");
  std::string out = Render(model, shown, caps);
  // The shown cursor already stands at column 21 with the right colours, so neither an address nor
  // a colour is sent.
  EXPECT_EQ(out, "a");
  EXPECT_LE(out.size(), 12u);
  // one more, in another colour: the colour and the character
  ScreenSetForeground(model, 15);
  Put(model, 22, 5, "b");
  // 0 resets, 97 is bright white for foreground 15, and 40 is the black background kept from 0x0E.
  EXPECT_EQ(Render(model, shown, caps), "\x1b[0;97;40mb");
}

TEST_F(Renderer, OnlyWhatChangedIsSent) {
  struct Case {
    const char* what;
    void (*change)(ScreenModel&);
    std::string expected;
  };
  // The sequences put the row first: model column 30, row 10 goes out as 10;30.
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
    // Both sides are copied so that every case starts from the state SetUp left.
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
  // Searching backwards from offset 0 can match at the start alone, so this means "begins with".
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

TEST_F(Renderer, AnExactFitWithoutTheNewlineGlitchLeavesTheLastCell) {
  caps.newlineGlitch = false;
  ShownScreen fresh{};
  // The cells are indexed row first and from 0, so this is column 80 of row 25. Storing it
  // directly leaves the model's cursor alone.
  model.cells[24][79] = Cell{'Z', 0x0E};  // a write there would scroll
  ScreenMoveTo(model, 1, 1);
  std::string out;
  RenderScreen(model, 25, true, caps, fresh, out);
  EXPECT_EQ(out.find('Z'), std::string::npos);
  // An empty ShownScreen again forces a full draw, which leaves the exact-fit flag as the one
  // difference between the renders.
  ShownScreen roomy{};
  out.clear();
  RenderScreen(model, 25, false, caps, roomy, out);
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
  // The arguments are row then column from 0; %i adds one to both, so 19 and 0 become 20;1.
  EXPECT_EQ(CursorAddressString(caps, 19, 0), "\x1b[20;1H");
}

}  // namespace
