// The record view cell by cell: control bytes in the shown texts, the
// conference list's clearing, and the note on row 2 of records kept beyond
// the hundredth.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "conkit/kit.h"
#include "tests/support/editor_test_support.h"
#include "zvconfig/editor.h"
#include "zvconfig/editor_screen.h"

namespace {

constexpr ToneRecord bell{896, 484};

using Cells = std::vector<Cell>;

Cells ScreenCells() { return Cells(&screen.cells[0][0], &screen.cells[0][0] + screenRows * screenColumns); }

Cell& At(Cells& cells, int column, int row) { return cells[static_cast<size_t>((row - 1) * screenColumns + column - 1)]; }

// Where the screen differs from expected, the first few cells.
std::string Differences(const Cells& expected) {
  std::ostringstream out;
  int shown = 0;
  for (int row = 1; row <= screenRows; ++row) {
    for (int column = 1; column <= screenColumns; ++column) {
      const Cell& want = expected[static_cast<size_t>((row - 1) * screenColumns + column - 1)];
      const Cell& got = screen.cells[row - 1][column - 1];
      if (want.ch == got.ch && want.attr == got.attr) continue;
      if (++shown > 6) return out.str() + " ...";
      out << " (" << column << "," << row << ") '" << got.ch << "'/" << int(got.attr) << " for '" << want.ch
          << "'/" << int(want.attr);
    }
  }
  return out.str();
}

class RecordView : public ::testing::Test {
 protected:
  TestConsole* console = nullptr;
  TempDir dir;
  ColorBlock savedColours = colorBlock;
  EditorState editor;
  void SetUp() override { console = &UseTestConsole(); }
  void TearDown() override {
    colorBlock = savedColours;
  }
  // Loads the records and stops at the first key the main loop waits for.
  void Show(const std::vector<FilterRecord>& records, std::initializer_list<int> keys = {}) {
    std::string bytes;
    for (const auto& r : records) bytes += RecordBytes(r);
    WriteFileBytes(dir.File("ZV2.CFG"), bytes);
    console = &UseTestConsole();
    PressKeyCodes(*console, keys);
    ASSERT_EQ(RunEditorWith(editor, dir.path.string()).stop, EditorStop::WaitingForKey);
  }
  uint8_t Normal() const { return static_cast<uint8_t>(colorBlock.normalPair.background << 4 | colorBlock.normalPair.foreground); }
};

// ---------------------------------------------------------------------------
// Control bytes in the shown texts act, as the console's do: the text
// "ABCD" with the byte at its start, in its middle or at its end.

struct CellEdit {
  int column;
  int rowOffset;     // from the field's row
  const char* text;  // written in normalPair
};

struct ControlCase {
  const char* name;
  std::string text;
  std::vector<CellEdit> edits;  // against the screen of plain "ABCD"
  int bells;
};

const ControlCase controlCases[] = {
    {"BellAtStart", "\x07" "ABCD", {}, 1},
    {"BellInMiddle", "AB\x07" "CD", {}, 1},
    {"BellAtEnd", "ABCD\x07", {}, 1},
    // Column 21 is not column 1: a backspace there goes into the label.
    {"BackspaceAtStart", "\x08" "ABCD", {{20, 0, "ABCD "}}, 0},
    {"BackspaceInMiddle", "AB\x08" "CD", {{21, 0, "ACD "}}, 0},
    {"BackspaceAtEnd", "ABCD\x08", {}, 0},
    {"CarriageReturnAtStart", "\x0d" "ABCD", {{1, 0, "ABCD"}, {21, 0, "    "}}, 0},
    {"CarriageReturnInMiddle", "AB\x0d" "CD", {{1, 0, "CD"}, {23, 0, "  "}}, 0},
    {"CarriageReturnAtEnd", "ABCD\x0d", {}, 0},
    // A line feed keeps the column; what it puts on the next row stays only
    // where no later field is drawn over it.
    {"LineFeedAtStart", "\x0a" "ABCD", {{21, 0, "    "}, {21, 1, "ABCD"}}, 0},
    {"LineFeedInMiddle", "AB\x0a" "CD", {{23, 0, "  "}, {23, 1, "CD"}}, 0},
    {"LineFeedAtEnd", "ABCD\x0a", {}, 0},
};

struct ShownField {
  const char* name;
  int row;
  bool nextRowDrawnLater;
  void (*set)(FilterRecord&, const std::string&);
};

const ShownField shownFields[] = {
    {"toName", 5, true, [](FilterRecord& r, const std::string& t) { Assign(r.toName, t); }},
    {"fromName", 6, true, [](FilterRecord& r, const std::string& t) { Assign(r.fromName, t); }},
    {"subject", 7, true, [](FilterRecord& r, const std::string& t) { Assign(r.subject, t); }},
    {"packetName", 10, false, [](FilterRecord& r, const std::string& t) { Assign(r.packetName, t); }},
};

TEST_F(RecordView, ControlBytesInEveryShownTextActCellForCell) {
  const FilterRecord base = MakeRecord(Divert, "SYSOP", "JOHN DOE", "Meeting", FromStart, "MYBBS", {1, 2});
  for (const ShownField& field : shownFields) {
    FilterRecord plain = base;
    field.set(plain, "ABCD");
    Show({plain});
    const Cells plainScreen = ScreenCells();
    ASSERT_EQ(RowText(field.row, 21, 24), "ABCD") << field.name;
    for (const ControlCase& c : controlCases) {
      SCOPED_TRACE(std::string(field.name) + " " + c.name);
      FilterRecord record = base;
      field.set(record, c.text);
      Show({record});
      Cells expected = plainScreen;
      for (const CellEdit& edit : c.edits) {
        if (edit.rowOffset > 0 && field.nextRowDrawnLater) continue;
        for (size_t i = 0; i < std::strlen(edit.text); ++i)
          At(expected, edit.column + static_cast<int>(i), field.row + edit.rowOffset) =
              Cell{static_cast<uint8_t>(edit.text[i]), Normal()};
      }
      EXPECT_EQ(Differences(expected), "");
      EXPECT_EQ(console->tones, std::vector<ToneRecord>(static_cast<size_t>(c.bells), bell));
      EXPECT_EQ(screen.cursorColumn, 1);
      EXPECT_EQ(screen.cursorRow, 20);
    }
  }
}

// A line feed below row 25 scrolls the whole screen up a row, the cursor
// staying in its column: 25 of them in the subject (row 7) take 18 to reach
// row 25 and scroll 7 times; what ShowRecord draws afterwards lands at its
// rows of the scrolled screen.
TEST_F(RecordView, LineFeedsBelowRow25ScrollTheScreen) {
  FilterRecord record = MakeRecord(Divert, "SYSOP", "*", "*", MatchNotApplicable, "MYBBS", {12});
  Assign(record.subject, std::string(25, '\x0a'));
  Show({record});
  EXPECT_EQ(RowText(7, 1, 20), "[F7]   Conferences: ");  // row 14 before
  EXPECT_EQ(RowText(9, 1, 17), "Record   1 of   1");     // row 16 before
  EXPECT_EQ(RowText(11).substr(0, 66), "[F1] - [F7], [Left] Previous, [Right] Next, [F8] Add, [F9] Delete.");
  EXPECT_EQ(RowText(12, 1, 20), "[F10] Quit/save, [Al");  // row 19 before, the type drawn over its rest
  EXPECT_EQ(RowText(12, 21, 40), "Divert              ");
  EXPECT_EQ(RowText(3, 1, 20), "[F5]    QWK packet: ");  // row 10 before
  EXPECT_EQ(RowText(10, 1, 29), std::string(20, ' ') + "MYBBS    ");
  EXPECT_EQ(RowText(14, 1, 25), std::string(20, ' ') + "  12 ");
  for (int row = 19; row <= 25; ++row) {
    EXPECT_EQ(RowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(CellAttr(screen, 1, row), Normal()) << "a new row takes the current colours";
  }
  EXPECT_EQ(console->tones, std::vector<ToneRecord>{});
}

// ---------------------------------------------------------------------------
// The conference list: 50 cells from column 21 of row 14 are cleared in
// normalPair, the width of ten entries; what a longer list of the record
// before left past them stays, in its colours.

FilterRecord WithConferences(const std::vector<int16_t>& entries) {
  FilterRecord r = MakeRecord(Archive, "SYSOP", "*", "*", MatchNotApplicable, "*");
  for (size_t i = 0; i < entries.size(); ++i) SetConference(r, static_cast<int>(i + 1), entries[i]);
  return r;
}

// The list as ShowRecord writes it, entry by entry.
std::string ListText(const std::vector<int16_t>& entries) {
  std::string text;
  char cell[16];
  for (int16_t entry : entries) {
    std::snprintf(cell, sizeof cell, "%4d ", entry);
    text += cell;
  }
  return text;
}

struct ClearingCase {
  const char* name;
  std::vector<int16_t> entries;
};

const ClearingCase clearingCases[] = {
    {"None", {}},
    {"One", {-300}},
    {"Eight", {1, 2, 3, 4, 5, 6, 7, 8}},
    {"TenOfFourCells", {10, 20, 30, 40, 50, 60, 70, 80, 90, 999}},
    {"TenWider", {-32768, 32767, -1000, 12345, 1, 2, 3, 4, 5, 6}},
};

TEST_F(RecordView, ConferenceListClearsFiftyCellsInNormalPair) {
  // Patched colours: every pair its own background, so a cell tells which drew it.
  colorBlock.highlightPair = {12, 1};
  colorBlock.normalPair = {10, 4};
  colorBlock.bannerPair = {13, 2};
  const uint8_t normal = Normal();
  const uint8_t banner = static_cast<uint8_t>(2 << 4 | 13);
  // Ten numbers of six cells and a blank each: 70 cells, to column 10 of row 15.
  const std::vector<int16_t> longList = {-32768, -32767, -32766, -32765, -32764,
                                         -32763, -32762, -32761, -32760, -32759};
  const std::string longText = ListText(longList);
  for (const ClearingCase& c : clearingCases) {
    for (bool afterLongList : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (afterLongList ? " after a longer list" : " first"));
      if (afterLongList) {
        Show({WithConferences(longList), WithConferences(c.entries)}, {KeyRight});
      } else {
        Show({WithConferences(c.entries)});
      }
      // Rows 14 and 15 from column 21 as one run of 140 cells.
      std::string chars(140, ' ');
      std::vector<uint8_t> attrs(140, banner);  // the start-up's ConsoleClear
      auto paint = [&](const std::string& text) {
        for (size_t i = 0; i < text.size() && i < 140; ++i) {
          chars[i] = text[i];
          attrs[i] = normal;
        }
      };
      if (afterLongList) paint(longText);
      paint(std::string(50, ' '));
      paint(ListText(c.entries));
      for (int i = 0; i < 140; ++i) {
        int column = 21 + i, row = 14;
        if (column > 80) {
          column -= 80;
          row = 15;
        }
        ASSERT_EQ(CellChar(screen, column, row), static_cast<uint8_t>(chars[static_cast<size_t>(i)]))
            << column << "," << row;
        ASSERT_EQ(CellAttr(screen, column, row), attrs[static_cast<size_t>(i)]) << column << "," << row;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Row 2: a file of more than 100 records says how many are kept beyond the
// slots, unshown and unchanged.

TEST_F(RecordView, RowTwoSaysHowManyRecordsPastTheHundredthAreKept) {
  const FilterRecord r = MakeRecord(Archive, "SYSOP", "*", "*", MatchNotApplicable, "*");
  struct Case {
    size_t records;
    const char* note;  // behind the path
  } cases[] = {
      {1, ""},
      {100, ""},
      {101, " (1 more record kept unchanged)"},
      {103, " (3 more records kept unchanged)"},
      {1000, " (900 more records kept unchanged)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    Show(std::vector<FilterRecord>(c.records, r));
    std::string message = "Editing existing Zelvane config file: " + std::string(Text(editor.configPath)) + c.note;
    ASSERT_LE(message.size(), 160u);
    EXPECT_EQ(RowText(2) + RowText(3), message + std::string(160 - message.size(), ' '));
    const uint8_t banner = static_cast<uint8_t>(colorBlock.bannerPair.background << 4 | colorBlock.bannerPair.foreground);
    for (size_t i = 0; i < message.size(); ++i)
      ASSERT_EQ(CellAttr(screen, 1 + static_cast<int>(i % 80), 2 + static_cast<int>(i / 80)), banner) << i;
    EXPECT_EQ(RowText(16, 1, 17), c.records >= 100 ? "Record   1 of 100" : "Record   1 of   1");
  }
}

}  // namespace
