#include "zvconfig/field_prompts.h"

#include <charconv>
#include <cstdio>

#include "conkit/console.h"
#include "conkit/field_editor.h"
#include "zvconfig/editor_screen.h"

struct TextPrompt {
  KeyCode key;
  uint8_t row;
  uint8_t maxLength;
  uint8_t mode;
  const char* lead;
  const char* closing;
};

// PromptField picks these by position, so the order matters: index 3 is the F5 prompt, since F4 is
// a pick and has no entry. Each maxLength has to fit the record field paired with it there.
static constexpr TextPrompt textPrompts[] = {
    {KeyF1, 5, 25, Upper, "Enter the \"To\" username for this filter, or ", "for all users."},
    {KeyF2, 6, 25, Upper, "Enter the \"From\" username for this filter, or ", "for all users."},
    {KeyF3, 7, 25, Plain, "Enter the subject line for this filter, or ", "for any subject."},
    {KeyF5, 10, 9, Upper, "Enter the QWK packet name ZV will search, or ", "for all packets."},
};

struct PickHint {
  const char* text;
  uint8_t keyLength;
};

static constexpr PickHint matchHints[] = {
    {"[ENTER] No change, ", 7}, {"[F1] Exact, ", 4}, {"[F2] From start, ", 4}, {"[F3] Partial.", 4},
};
// PickLoop returns the number of the F key as the value to store, so these must follow the order
// of the action values, F1 for 1 to F5 for 5.
static constexpr PickHint actionHints[] = {
    {"[ENTER] Same, ", 7}, {"[F1] Archive, ", 4}, {"[F2] Divert, ", 4},
    {"[F3] Delete, ", 4},  {"[F4] Personal, ", 4}, {"[F5] A/P.", 4},
};

static void EndPrompt() {
  ConsoleMoveTo(1, 20);
  SetColors(highlightPair());
  ConsoleWrite(Spaces(79));
  SetColors(normalPair());
}

template <size_t N>
static void PromptText(const TextPrompt& prompt, ShortString<N>& field) {
  ConsoleMoveTo(1, 20);
  SetColors(highlightPair());
  ConsoleWrite(prompt.lead);
  WriteKeyedPrompt("* ", 1);
  ConsoleWrite(prompt.closing);
  ConsoleMoveTo(21, prompt.row);
  SetColors(highlightPair());
  ConsoleWrite(field);
  EditField(21, prompt.row, field, prompt.maxLength, prompt.mode);
  ConsoleMoveTo(21, prompt.row);
  SetColors(normalPair());
  ConsoleWrite(field);
}

// The subject and its match mode go together: "*" matches any subject.
static void KeepSubjectMatch(FilterRecord& record) {
  if (IsText(record.subject, "*")) {
    record.subjectMatch = MatchNotApplicable;
  } else if (record.subjectMatch == MatchNotApplicable) {
    // Only a subject that was "*" before gets here; a mode already chosen survives a change from
    // one real subject to another.
    record.subjectMatch = Exact;
  }
}

static void WriteHints(const PickHint* hints, size_t count) {
  ConsoleMoveTo(1, 20);
  for (size_t i = 0; i < count; ++i) WriteKeyedPrompt(hints[i].text, hints[i].keyLength);
}

// Shows value at (21, row) in highlightPair until a picking key (F1..F<picks>)
// or Enter; any other key is refused with a tone. Returns the value picked.
static uint8_t PickLoop(uint8_t value, uint8_t row, int picks, ShortString<20> (*nameOf)(uint8_t)) {
  for (;;) {
    ConsoleMoveTo(21, row);
    SetColors(highlightPair());
    ConsoleWrite(Spaces(20));
    ConsoleMoveTo(21, row);
    ConsoleWrite(nameOf(value));
    KeyCode key = WaitForCommandKey();
    if (key == KeyEnter) return value;
    int pick = KeyF1 - key + 1;  // F1 is 1, F2 is 2, ...
    if (key < 0 && pick >= 1 && pick <= picks) return static_cast<uint8_t>(pick);
    RefusalTone(500, 200);
  }
}

static void PromptSubjectMatch(FilterRecord& record) {
  if (IsText(record.subject, "*")) {
    RefusalTone(400, 200);
    return;
  }
  WriteHints(matchHints, std::size(matchHints));
  record.subjectMatch = PickLoop(record.subjectMatch, 8, 3, MatchName);
  ConsoleMoveTo(21, 8);
  SetColors(normalPair());
  ConsoleWrite(MatchName(record.subjectMatch));
}

static void PromptAction(FilterRecord& record) {
  WriteHints(actionHints, std::size(actionHints));
  record.action = PickLoop(record.action, 12, 5, ActionName);
  ConsoleMoveTo(21, 12);
  SetColors(normalPair());
  ShortString<20> name = ActionName(record.action);
  ConsoleWrite(name);
  // PickLoop leaves 20 highlighted cells on this row; after a name of 7 letters, 13 spaces turn
  // the rest back to normalPair.
  ConsoleWrite(Spaces(static_cast<uint8_t>(20 - name.length)));
}

// "-12" is built as 1, then 12, and negated at the end; an empty text or a lone sign gives 0
// before any digit is looked at. PromptConferences passes at most three characters, so its values
// stay well inside int16_t.
int16_t ConferenceNumber(std::string_view text) {
  size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start == text.size()) return 0;
  int value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
  }
  return static_cast<int16_t>(text[0] == '-' ? -value : value);
}

static void PromptConferences(FilterRecord& record) {
  ConsoleMoveTo(1, 20);
  SetColors(highlightPair());
  ConsoleWrite(Spaces(79));
  ConsoleMoveTo(1, 20);
  ConsoleWrite("Enter the conference NUMBERS (max 10) in which to filter (");
  WriteKeyedPrompt("-1 ", 2);
  ConsoleWrite("ends).");
  for (int i = 1; i <= conferenceSlots; ++i) {
    char digits[8];
    int length = std::snprintf(digits, sizeof digits, "%d", Conference(record, i));
    ShortString<3> entry = MakeShortString<3>(std::string_view(digits, static_cast<size_t>(length)));
    // Four cells and a gap for each slot: slot 1 starts at column 21, slot 10 at column 66.
    uint8_t column = static_cast<uint8_t>(21 + 5 * (i - 1));
    ConsoleMoveTo(column, 14);
    ConsoleWrite(Spaces(4));
    EditField(column, 14, entry, 3, Numeric);
    SetConference(record, i, ConferenceNumber(Text(entry)));
    ConsoleMoveTo(column, 14);
    SetColors(normalPair());
    WriteNumber(Conference(record, i), 4);
    SetColors(highlightPair());
    if (Conference(record, i) == -1) break;
  }
}

void PromptField(FilterRecord& record, KeyCode key, bool& changed) {
  changed = true;
  switch (key) {
    case KeyF1: PromptText(textPrompts[0], record.toName); break;
    case KeyF2: PromptText(textPrompts[1], record.fromName); break;
    case KeyF3:
      PromptText(textPrompts[2], record.subject);
      KeepSubjectMatch(record);
      break;
    case KeyF4: PromptSubjectMatch(record); break;
    case KeyF5: PromptText(textPrompts[3], record.packetName); break;
    case KeyF6: PromptAction(record); break;
    case KeyF7: PromptConferences(record); break;
    default: break;
  }
  EndPrompt();
}
