// The single-line field editor.
#pragma once
#include <cstdint>

#include "conkit/kit.h"
#include "doshost/text/short_string.h"

enum FieldMode : uint8_t {
  Plain = 1,
  Upper = 2,
  Masked = 3,
  Hidden = 4,
  Numeric = 5,
};

// The characters a Numeric field accepts.
constexpr char numericChars[] = "+-.0123456789";

// Edits text in place at (column, row) in the current colours until Enter
// (or, with autoFinish, until a one-character field is filled). text is
// written only when editing ends. maxLength 1..254; the caller's text must
// hold maxLength characters and start at most that long.
template <size_t N>
void EditField(uint8_t column, uint8_t row, ShortString<N>& text, uint8_t maxLength, uint8_t mode);

// The editor itself works on a 255-character text.
void EditFieldText(uint8_t column, uint8_t row, String255& text, uint8_t maxLength, uint8_t mode);

// One editing call, split so that the key handling can be driven without a
// console. p is the 1-based cell under the cursor: 1 <= p <= maxLength + 1
// and p <= length + 1 after every key.
struct FieldEditState {
  String255 text;   // the working text
  String255 saved;  // the text at entry, brought back by Esc
  uint8_t maxLength;
  uint8_t mode;
  uint8_t p;
  bool done;
};

// What a key asks for beyond the redraw that follows every key.
struct FieldKeyEffects {
  bool refused = false;       // the refusal beep
  bool toggleInsert = false;  // flip insertMode and set its cursor shape
  bool blank = false;         // write blankCount blanks from the field's first cell
  uint8_t blankCount = 0;
};

FieldEditState StartFieldEdit(const String255& text, uint8_t maxLength, uint8_t mode);
// Acts on one key (insert tells insert from overwrite) and keeps p in the field.
// Touches neither screen, speaker nor switches: the effects say what is due.
FieldKeyEffects ApplyFieldKey(FieldEditState& state, KeyCode key, bool insert);
// Draws the field (and, with showInsertState, the insert state on row 25) and
// puts the cursor on p.
void RedrawField(uint8_t column, uint8_t row, const FieldEditState& state);

template <size_t N>
void EditField(uint8_t column, uint8_t row, ShortString<N>& text, uint8_t maxLength, uint8_t mode) {
  String255 work{};
  Assign(work, Text(text));
  EditFieldText(column, row, work, maxLength, mode);
  Assign(text, Text(work));
}
