// The field prompts behind F1 to F7, driven directly with scripted keys.
#include <gtest/gtest.h>

#include "conkit/kit.h"
#include "tests/support/editor_test_support.h"
#include "zvconfig/editor.h"
#include "zvconfig/field_prompts.h"

namespace {

// The console attributes that the editor's two colour pairs give, foreground in the low digit and
// background in the high one: {15, 0} is 0x0F and {14, 0} is 0x0E. They must follow colorBlock if
// its values change.
constexpr uint8_t highlight = 0x0F;
constexpr uint8_t normal = 0x0E;

class Prompt : public ::testing::Test {
 protected:
  TestConsole* console = nullptr;
  FilterRecord record = defaultFilterRecord;
  EditorState editor;
  void SetUp() override {
    console = &UseTestConsole();
    editor.changed = false;
    kitSwitches.insertMode = false;
  }
  void Keys(std::initializer_list<int> keys) { PressKeyCodes(*console, keys); }
  void Type(std::string_view text) { TypeText(*console, text); }
  // Runs the prompt until it returns (true) or waits for a key after the script (false).
  bool Run(KeyCode key) {
    try {
      PromptField(record, key, editor.changed);
      return true;
    } catch (const KeyScriptExhausted&) {
      return false;
    }
  }
  void ExpectCommonEnd() {
    EXPECT_EQ(RowText(20, 1, 79), std::string(79, ' '));
    for (int column = 1; column <= 79; ++column) EXPECT_EQ(CellAttr(screen, column, 20), highlight);
    EXPECT_EQ(screen.attr, normal);
    EXPECT_TRUE(editor.changed);
  }
  std::vector<int16_t> Conferences() const {
    std::vector<int16_t> list;
    for (int i = 1; i <= 10; ++i) list.push_back(Conference(record, i));
    return list;
  }
};

TEST(ConferenceText, OptionalSignAndDigitsElseZero) {
  // A text counts only as a whole: "1.5" gives 0, not 1. "-01" gives -1, which matters because -1
  // ends the conference walk.
  struct Case {
    const char* text;
    int16_t number;
  } cases[] = {{"+7", 7}, {"007", 7}, {"-01", -1}, {"5", 5}, {"-10", -10}, {"999", 999}, {"", 0},
               {"-", 0},  {"+", 0},   {".", 0},    {"1.5", 0}, {"--1", 0}, {"1-", 0},   {"+-1", 0}};
  for (const Case& c : cases) EXPECT_EQ(ConferenceNumber(c.text), c.number) << c.text;
}

// The field's text is written as all text is: its bell sounds at each of the
// prompt's writes (before editing, the editor's first and last redraw, after
// editing), its carriage return goes to column 1 of the field's row.
TEST_F(Prompt, ControlBytesInAFieldActAtEveryWrite) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\x07CD"
  // would be read as one escape.
  Assign(record.toName, "AB\x07" "CD\x0d" "XY");
  Keys({KeyEnter});
  ASSERT_TRUE(Run(KeyF1));
  EXPECT_EQ(Text(record.toName), "AB\x07" "CD\x0d" "XY");
  EXPECT_EQ(console->tones, std::vector<ToneRecord>(4, ToneRecord{896, 484}));
  EXPECT_EQ(RowText(5, 1, 2), "XY");
  EXPECT_EQ(CellAttr(screen, 1, 5), normal);  // the last write is in normalPair
  EXPECT_EQ(RowText(5, 21, 26), "ABCD  ");
  ExpectCommonEnd();
}

TEST_F(Prompt, TextPromptLinesAndColours) {
  struct Case {
    KeyCode key;
    const char* line;
    uint8_t row;
  } cases[] = {
      {KeyF1, "Enter the \"To\" username for this filter, or * for all users.", 5},
      {KeyF2, "Enter the \"From\" username for this filter, or * for all users.", 6},
      {KeyF3, "Enter the subject line for this filter, or * for any subject.", 7},
      {KeyF5, "Enter the QWK packet name ZV will search, or * for all packets.", 10},
  };
  for (const Case& c : cases) {
    console = &UseTestConsole();
    ASSERT_FALSE(Run(c.key));
    std::string line = c.line;
    EXPECT_EQ(RowText(20, 1, static_cast<int>(line.size())), line);
    size_t star = line.find('*');
    for (size_t i = 0; i < line.size(); ++i) {
      EXPECT_EQ(CellAttr(screen, static_cast<int>(i + 1), 20), i == star ? normal : highlight) << c.line << i;
    }
    EXPECT_EQ(CellAttr(screen, 21, c.row), highlight);  // the field being edited
    // Opening the field is enough to set the flag; no key has been read yet.
    EXPECT_TRUE(editor.changed);
  }
}

// Tab empties the field before the typing, so the old text neither stays in front of the new one
// nor uses up its length.
TEST_F(Prompt, TextFieldsEditInPlaceWithTheirModes) {
  Assign(record.toName, "SYSOP");
  Keys({KeyTab});
  Type("bob jones\r");
  ASSERT_TRUE(Run(KeyF1));
  EXPECT_EQ(Text(record.toName), "BOB JONES");
  EXPECT_EQ(RowText(5, 21, 29), "BOB JONES");
  EXPECT_EQ(CellAttr(screen, 21, 5), normal);
  ExpectCommonEnd();

  Keys({KeyTab});
  Type("Re: hello\r");
  ASSERT_TRUE(Run(KeyF3));
  EXPECT_EQ(Text(record.subject), "Re: hello");  // the subject keeps its case

  Keys({KeyTab});
  Type("mybbs12345\r");
  ASSERT_TRUE(Run(KeyF5));
  EXPECT_EQ(Text(record.packetName), "MYBBS1234");  // at most 9
}

// Only a subject that is exactly "*" sets the mode to MatchNotApplicable; "**" and " *" are
// ordinary texts. A real subject turns MatchNotApplicable into Exact but leaves a mode picked
// earlier alone, so "Hi" with Partial, changed to "There", stays Partial.
TEST_F(Prompt, SubjectDecidesTheMatchMode) {
  struct Case {
    const char* before;
    uint8_t matchBefore;
    const char* typed;
    uint8_t matchAfter;
  } cases[] = {
      {"*", MatchNotApplicable, "Hello", Exact},
      {"Hi", FromStart, "There", FromStart},
      {"Hi", Partial, "There", Partial},
      {"Hi", Exact, "*", MatchNotApplicable},
      {"*", MatchNotApplicable, "**", Exact},
      {"*", MatchNotApplicable, " *", Exact},
      {"*", MatchNotApplicable, "*", MatchNotApplicable},
  };
  for (const Case& c : cases) {
    console = &UseTestConsole();
    Assign(record.subject, c.before);
    record.subjectMatch = c.matchBefore;
    Keys({KeyTab});
    Type(std::string(c.typed) + "\r");
    ASSERT_TRUE(Run(KeyF3));
    EXPECT_EQ(record.subjectMatch, c.matchAfter) << c.before << " -> " << c.typed;
  }
}

// The default subject is "*", so there is no mode to pick: the prompt returns without asking for a
// key, after one tone that differs from the pick loop's {500, 200}.
TEST_F(Prompt, SubjectMatchRefusedForAnySubject) {
  ASSERT_TRUE(Run(KeyF4));
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>{{400, 200}}));
  EXPECT_EQ(record.subjectMatch, MatchNotApplicable);
  ExpectCommonEnd();
}

TEST_F(Prompt, SubjectMatchPickLoop) {
  Assign(record.subject, "Meeting");
  record.subjectMatch = Exact;
  // None of these three is on offer here, so each sounds one tone and the loop goes on waiting
  // until the script runs out.
  Keys({KeyF4, KeyF5, KeyEsc});
  ASSERT_FALSE(Run(KeyF4));
  EXPECT_EQ(RowText(20, 1, 61), "[ENTER] No change, [F1] Exact, [F2] From start, [F3] Partial.");
  EXPECT_EQ(CellAttr(screen, 1, 20), normal);   // [ENTER]
  EXPECT_EQ(CellAttr(screen, 8, 20), highlight);
  EXPECT_EQ(CellAttr(screen, 20, 20), normal);  // [F1]
  EXPECT_EQ(RowText(8, 21, 40), "Exact match         ");
  EXPECT_EQ(CellAttr(screen, 21, 8), highlight);
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>(3, {500, 200})));

  for (auto [key, match] : {std::pair{KeyF1, Exact}, {KeyF2, FromStart}, {KeyF3, Partial}}) {
    console = &UseTestConsole();
    Keys({key});
    ASSERT_TRUE(Run(KeyF4));
    EXPECT_EQ(record.subjectMatch, match);
    EXPECT_EQ(RowText(8, 21, 21 + static_cast<int>(matchNames[match].length) - 1), Text(matchNames[match]));
    EXPECT_EQ(CellAttr(screen, 21, 8), normal);
    ExpectCommonEnd();
  }
  console = &UseTestConsole();
  // The last pass of the loop above stored Partial, and Enter keeps it.
  Keys({KeyEnter});
  ASSERT_TRUE(Run(KeyF4));
  EXPECT_EQ(record.subjectMatch, Partial);
}

TEST_F(Prompt, ActionPickLoopRewritesItsWholeArea) {
  record.action = NotApplicable;
  Keys({KeyF6, KeyF7, KeyEsc, KeyEnter});
  ASSERT_TRUE(Run(KeyF6));
  EXPECT_EQ(record.action, NotApplicable);  // Enter keeps even 0
  EXPECT_EQ(console->tones, (std::vector<ToneRecord>(3, {500, 200})));
  EXPECT_EQ(RowText(12, 21, 40), "N/A                 ");
  for (uint8_t a = 1; a <= 5; ++a) {
    console = &UseTestConsole();
    // Function key codes run downwards, which the loop in AddRecord relies on too: for a = 3 this
    // is KeyF1 - 2, which is KeyF3, and the action becomes 3.
    Keys({static_cast<int>(KeyF1 - (a - 1))});
    ASSERT_TRUE(Run(KeyF6));
    EXPECT_EQ(record.action, a);
    EXPECT_EQ(RowText(20, 1, 79), std::string(79, ' '));
    std::string name(Text(actionNames[a]));
    // The prompt writes all 20 cells, so the padding is checked too. A name longer than 20 would
    // make the unsigned subtraction wrap.
    EXPECT_EQ(RowText(12, 21, 40), name + std::string(20 - name.size(), ' '));
    for (int column = 21; column <= 40; ++column) EXPECT_EQ(CellAttr(screen, column, 12), normal);
  }
  console = &UseTestConsole();
  ASSERT_FALSE(Run(KeyF6));
  EXPECT_EQ(RowText(20, 1, 78), "[ENTER] Same, [F1] Archive, [F2] Divert, [F3] Delete, [F4] Personal, [F5] A/P.");
}

TEST_F(Prompt, DamagedValuesInPickLoops) {
  record.action = 9;
  Keys({KeyEnter});
  ASSERT_TRUE(Run(KeyF6));
  EXPECT_EQ(record.action, 9);
  EXPECT_EQ(RowText(12, 21, 40), "Unknown (9)         ");
  Keys({KeyF2});
  ASSERT_TRUE(Run(KeyF6));
  EXPECT_EQ(record.action, Divert);

  // With "*" as the subject, F4 would be refused before its pick loop starts.
  Assign(record.subject, "Hi");
  record.subjectMatch = 200;
  Keys({KeyEnter});
  ASSERT_TRUE(Run(KeyF4));
  EXPECT_EQ(record.subjectMatch, 200);
  Keys({KeyF3});
  ASSERT_TRUE(Run(KeyF4));
  EXPECT_EQ(record.subjectMatch, Partial);
}

TEST_F(Prompt, ConferenceWalkOnAnEmptyList) {
  ASSERT_FALSE(Run(KeyF7));
  EXPECT_EQ(RowText(20, 1, 67), "Enter the conference NUMBERS (max 10) in which to filter (-1 ends).");
  EXPECT_EQ(CellAttr(screen, 59, 20), normal);  // "-1"
  EXPECT_EQ(CellAttr(screen, 60, 20), normal);
  EXPECT_EQ(CellAttr(screen, 61, 20), highlight);
  EXPECT_EQ(RowText(14, 21, 24), "-1  ");  // entry 1 offered as "-1"

  console = &UseTestConsole();
  Keys({KeyEnter});
  ASSERT_TRUE(Run(KeyF7));
  EXPECT_EQ(Conferences(), std::vector<int16_t>(10, -1));
  ExpectCommonEnd();

  console = &UseTestConsole();
  Keys({KeyTab});
  Type("5\r");
  ASSERT_FALSE(Run(KeyF7));
  // An entry being edited stands at the left of its four cells; once accepted it is written
  // right-aligned. Entry n starts at column 21 + 5 * (n - 1), so entry 2 is at 26 and entry 10 at
  // 66.
  EXPECT_EQ(RowText(14, 21, 24), "   5");
  EXPECT_EQ(CellAttr(screen, 24, 14), normal);
  EXPECT_EQ(RowText(14, 26, 27), "-1");  // entry 2 offered next
}

TEST_F(Prompt, ConferenceWalkEndsAtMinusOneAndLeavesTheRest) {
  for (int i = 1; i <= 10; ++i) SetConference(record, i, static_cast<int16_t>(10 * i));
  // An entry is offered as at most three characters, so Enter alone stores the cut number: -100
  // becomes -10 and 1234 becomes 123.
  SetConference(record, 3, -100);
  SetConference(record, 4, 1234);
  Keys({KeyEnter, KeyEnter, KeyEnter, KeyEnter});  // 10, 20, "-10", "123"
  Keys({KeyTab});
  // "-01" is the number -1 and ends the walk at entry 5, so entries 6 to 10 keep 60 to 100.
  Type("-01\r");
  ASSERT_TRUE(Run(KeyF7));
  EXPECT_EQ(Conferences(), (std::vector<int16_t>{10, 20, -10, 123, -1, 60, 70, 80, 90, 100}));
  EXPECT_EQ(RowText(14, 31, 44), " -10  123   -1");
}

// Zero is stored like any other number and the walk goes on; it is the -1 in entry 4 that ends it.
// A text that is no number gets no tone.
TEST_F(Prompt, ConferenceTextsThatAreNoNumberGiveZero) {
  Keys({KeyTab});
  Type("+\r");
  Keys({KeyTab});
  Type("1.5\r");
  Keys({KeyTab});
  Type("\r");
  Keys({KeyTab});
  Type("-1\r");
  ASSERT_TRUE(Run(KeyF7));
  EXPECT_EQ(Conferences(), (std::vector<int16_t>{0, 0, 0, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_TRUE(console->tones.empty());
}

TEST_F(Prompt, ConferenceWalkEndsAfterTheTenthEntry) {
  for (int i = 1; i <= 10; ++i) SetConference(record, i, static_cast<int16_t>(i));
  // Ten keys are the whole script, so a prompt that asked for an eleventh entry would make Run
  // return false.
  for (int i = 0; i < 10; ++i) Keys({KeyEnter});
  ASSERT_TRUE(Run(KeyF7));
  EXPECT_EQ(RowText(14, 66, 69), "  10");
  ExpectCommonEnd();
}

TEST_F(Prompt, AddWalkBringsInSubjectMatchOnlyForATypedSubject) {
  TempDir dir;
  Keys({KeyF8});
  Type("\r\r");    // To, From
  Keys({KeyTab});
  Type("Urgent\r");  // Subject: brings in F4
  ASSERT_EQ(RunEditorWith(dir.path.string()).stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(20, 1, 19), "[ENTER] No change, ");
  EXPECT_EQ(RowText(8, 21, 31), "Exact match");

  console = &UseTestConsole();
  Keys({KeyF8});
  Type("\r\r\r");  // the subject stays "*": F4 is skipped without a tone
  ASSERT_EQ(RunEditorWith(dir.path.string()).stop, EditorStop::WaitingForKey);
  EXPECT_EQ(RowText(20, 1, 45), "Enter the QWK packet name ZV will search, or ");
  EXPECT_TRUE(console->tones.empty());
}

}  // namespace
