#include "zvconfig/editor_screen.h"

#include <cstdio>
#include <string>

#include "conkit/console.h"
#include "zvconfig/editor.h"

// Initialised data, not constants: the values must be read from the program
// file at run time so that patching them changes the colours.
ColorBlock colorBlock = {6, {'C', 'O', 'L', 'O', 'R', 'S'}, {15, 0}, {14, 0}, {11, 0}};

static void WriteSplit(std::string_view text, uint8_t n, ColorPair first, ColorPair rest) {
  // A count beyond the end is cut to the text's length. The second pair is set even when no text
  // is left for it, because callers rely on it being current afterwards.
  size_t split = n < text.size() ? n : text.size();
  SetColors(first);
  ConsoleWrite(text.substr(0, split));
  SetColors(rest);
  if (split < text.size()) ConsoleWrite(text.substr(split));
}

void WriteKeyedText(std::string_view text, uint8_t n) { WriteSplit(text, n, highlightPair(), normalPair()); }

void WriteKeyedPrompt(std::string_view text, uint8_t n) { WriteSplit(text, n, normalPair(), highlightPair()); }

void WriteNumber(int value, int width) {
  char digits[16];
  // The width is a minimum, so 1234 in width 3 still takes four cells. It must stay below the
  // buffer's 16, as snprintf returns the length it needed and the view below would otherwise run
  // past the array.
  int length = std::snprintf(digits, sizeof digits, "%*d", width, value);
  ConsoleWrite(std::string_view(digits, static_cast<size_t>(length)));
}

struct FieldLabel {
  uint8_t row;
  const char* text;
};

static constexpr FieldLabel fieldLabels[] = {
    {5, "[F1]            To: "}, {6, "[F2]          From: "}, {7, "[F3]       Subject: "},
    {8, "[F4] Subject match: "}, {10, "[F5]    QWK packet: "}, {12, "[F6]          Type: "},
    {14, "[F7]   Conferences: "},
};

struct KeyedPiece {
  const char* text;
  uint8_t keyLength;
};

static constexpr KeyedPiece helpLine1[] = {
    {"[F1] - ", 4}, {"[F7], ", 4}, {"[Left] Previous, ", 6}, {"[Right] Next, ", 7}, {"[F8] Add, ", 4}, {"[F9] Delete.", 4},
};
static constexpr KeyedPiece helpLine2[] = {{"[F10] Quit/save, ", 5}, {"[Alt-F10] Quit/no save.", 9}};

void ShowRecordsKeptBeyondSlots(size_t count) {
  if (count == 0) return;
  ConsoleWrite(" (" + std::to_string(count) + (count == 1 ? " more record" : " more records") + " kept unchanged)");
}

void DrawFixedScreen() {
  for (const FieldLabel& label : fieldLabels) {
    ConsoleMoveTo(1, label.row);
    WriteKeyedText(label.text, 4);
  }
  ConsoleMoveTo(1, 18);
  for (const KeyedPiece& piece : helpLine1) WriteKeyedText(piece.text, piece.keyLength);
  ConsoleNewLine();
  for (const KeyedPiece& piece : helpLine2) WriteKeyedText(piece.text, piece.keyLength);
  ConsoleNewLine();
}

// Clears width cells at column 21 of row and writes the value there.
static void ShowValue(uint8_t row, uint8_t width, std::string_view value) {
  // Blanking first removes the remains of a longer value; writing the blanks moves the cursor,
  // hence the second move. A value wider than the field is not cut.
  ConsoleMoveTo(21, row);
  ConsoleWrite(Spaces(width));
  ConsoleMoveTo(21, row);
  ConsoleWrite(value);
}

void ShowRecord(const EditorState& editor) {
  const FilterRecord& record = *editor.records[editor.currentRecord];
  ConsoleMoveTo(1, 16);
  ConsoleWrite("Record ");
  WriteNumber(editor.currentRecord, 3);
  ConsoleWrite(" of ");
  WriteNumber(editor.recordCount, 3);
  ConsoleMoveTo(21, 16);
  ConsoleWrite(Spaces(7));
  if (editor.deleted[editor.currentRecord]) {
    ConsoleMoveTo(21, 16);
    SetColors(highlightPair());
    ConsoleWrite("DELETED");
    SetColors(normalPair());
  }
  ShowValue(5, 25, Text(record.toName));
  ShowValue(6, 25, Text(record.fromName));
  ShowValue(7, 25, Text(record.subject));
  ShowValue(8, 20, Text(MatchName(record.subjectMatch)));
  ShowValue(10, 9, Text(record.packetName));
  ShowValue(12, 20, Text(ActionName(record.action)));
  // The width of ten entries. Numbers wider than four (ZVCONV copies them
  // from a first-version file) run on past it, and stay there until drawn over.
  ShowValue(14, 50, "");
  for (int i = 1; i <= conferenceSlots; ++i) {
    int16_t entry = Conference(record, i);
    if (entry == -1) continue;
    WriteNumber(entry, 4);
    ConsoleWrite(" ");
  }
}
