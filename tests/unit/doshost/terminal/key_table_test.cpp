// The key table: named rows kept sorted, looked up by binary search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "doshost/terminal/key_table.h"

namespace {

// ch stays 0 and only the scan code is set, so the tests below can name an extended key by its
// number alone.
PcKey Ext(int scan) { return PcKey{0, static_cast<uint8_t>(scan)}; }

TEST(KeyTable, BuiltInRowsAreSortedUniqueAndNamed) {
  KeyTable table;
  PutBuiltInKeyRows(table);
  ASSERT_GT(table.rows.size(), 500u);
  EXPECT_TRUE(std::is_sorted(table.rows.begin(), table.rows.end(),
                             [](const KeyRow& a, const KeyRow& b) { return a.bytes < b.bytes; }));
  // adjacent_find compares neighbours only, so it finds every duplicate only because the rows are
  // sorted by the same bytes.
  EXPECT_EQ(std::adjacent_find(table.rows.begin(), table.rows.end(),
                               [](const KeyRow& a, const KeyRow& b) { return a.bytes == b.bytes; }),
            table.rows.end());
  // substr(1) drops the first byte of the sequence from the failure message; it needs a row of at
  // least one byte.
  for (const KeyRow& row : table.rows) EXPECT_FALSE(row.name.empty()) << row.bytes.substr(1);
}

TEST(KeyTable, BuiltInRowsPutTwiceAreTheRowsPutOnce) {
  KeyTable once;
  PutBuiltInKeyRows(once);
  KeyTable twice;
  PutKeyRow(twice, KeyRow{"kf1", "\x1bOP", Ext(59)}, true);
  PutBuiltInKeyRows(twice);
  PutBuiltInKeyRows(twice);
  // Equal sizes show that kf1 took the place of the built-in row with the same bytes instead of
  // standing beside it. The loop indexes both tables with one i, hence the ASSERT.
  ASSERT_EQ(twice.rows.size(), once.rows.size());
  EXPECT_EQ(twice.longestRow, once.longestRow);
  for (size_t i = 0; i < once.rows.size(); ++i) {
    const KeyRow& want = once.rows[i];
    const KeyRow& got = twice.rows[i];
    EXPECT_EQ(got.bytes, want.bytes);
    // The row that was there first stays, the built-in xterm one only where none was.
    EXPECT_EQ(got.name, want.bytes == "\x1bOP" ? "kf1" : want.name) << want.bytes.substr(1);
    EXPECT_EQ(got.key.ch, want.key.ch) << want.bytes.substr(1);
    EXPECT_EQ(got.key.scan, want.key.scan) << want.bytes.substr(1);
  }
}

TEST(KeyTable, TerminfoRowsReplaceBuiltInOnesButNotTheOtherWayRound) {
  KeyTable table;
  PutKeyRow(table, KeyRow{"kf13", "\x1b[25~", Ext(84)}, true);
  PutBuiltInKeyRows(table);  // rxvt's Shift-F3 (86) does not replace it
  KeyTableMatch match = MatchKeyTable(table, "\x1b[25~");
  ASSERT_NE(match.longest, nullptr);
  EXPECT_EQ(match.longest->name, "kf13");
  EXPECT_EQ(match.longest->key.scan, 84);
  // Put with true, a row takes over the one with equal bytes: scan 84 gives way to 86.
  PutKeyRow(table, KeyRow{"kf15", "\x1b[25~", Ext(86)}, true);
  EXPECT_EQ(MatchKeyTable(table, "\x1b[25~").longest->key.scan, 86);
}

TEST(KeyTable, LongestRowAndWhetherALongerOneCouldGrow) {
  KeyTable table;
  PutKeyRow(table, KeyRow{"a", "\x1b[2", Ext(1)}, false);
  PutKeyRow(table, KeyRow{"b", "\x1b[2~", Ext(2)}, false);
  PutKeyRow(table, KeyRow{"c", "\x1b[21~", Ext(3)}, false);
  struct Case {
    const char* text;
    int scan;  // of the longest row; 0 none
    bool couldGrow;
  };
  // For "\x1b[21" the longest row that begins the text is "\x1b[2" (scan 1), while "\x1b[21~"
  // could still complete, so couldGrow is true. A trailing x after "\x1b[2~" leaves row 2 found
  // and ends the growing.
  const Case cases[] = {
      {"\x1b", 0, true},         {"\x1b[2", 1, true},    {"\x1b[2~", 2, false},
      {"\x1b[2~x", 2, false},    {"\x1b[21", 1, true},   {"\x1b[21~", 3, false},
      {"\x1b[3", 0, false},      {"x", 0, false},
  };
  for (const Case& c : cases) {
    KeyTableMatch match = MatchKeyTable(table, c.text);
    EXPECT_EQ(match.longest == nullptr ? 0 : match.longest->key.scan, c.scan) << c.text + 1;
    EXPECT_EQ(match.couldGrow, c.couldGrow) << c.text + 1;
  }
}

}  // namespace
