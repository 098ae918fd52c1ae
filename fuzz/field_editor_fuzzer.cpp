// The field editor driven by random keys. After every key: 1 <= p <=
// maxLength + 1, p <= length + 1, length <= maxLength; only Enter ends the
// edit; a refused key changes nothing; the field is drawn on the screen model.
//
// Input: byte 0 maxLength (1..254), byte 1 the mode (0..5: 0 is no mode the
// editor knows), byte 2 the column, byte 3 the start text's length (cut to
// maxLength), that many text bytes; then one byte per key: 0..15 a control
// or extended key, 16..255 that character.
#include <cstring>

#include "conkit/field_editor.h"
#include "doshost/console/screen_model.h"
#include "tests/support/test_console.h"
#include "fuzz_support.h"

namespace {

const KeyCode specialKeys[16] = {
    KeyEnter, KeyBackspace, KeyDel, KeyLeft, KeyRight, KeyHome, KeyEnd, KeyIns,
    KeyTab,   KeyEsc,       KeyF1,  KeyUp,   KeyAltF10, 0,      -3,     -255,
};

void CheckState(const FieldEditState& state) {
  Require(state.p >= 1, "p below 1");
  Require(state.p <= state.maxLength + 1, "p right of the cell after the field");
  Require(state.p <= state.text.length + 1, "p right of the cell after the text");
  Require(state.text.length <= state.maxLength, "the text is longer than the field");
}

bool SameText(const String255& a, const String255& b) { return Text(a) == Text(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes input{data, size};
  auto maxLength = static_cast<uint8_t>(input.Byte() % 254 + 1);
  auto mode = static_cast<uint8_t>(input.Byte() % 6);
  auto column = static_cast<uint8_t>(input.Byte() % 80 + 1);
  size_t startLength = input.Byte();
  if (startLength > maxLength) startLength = maxLength;
  String255 start = MakeShortString(input.Take(startLength));

  UseTestConsole();
  FieldEditState state = StartFieldEdit(start, maxLength, mode);
  CheckState(state);
  Require(SameText(state.text, start) && SameText(state.saved, start), "the start text was not taken");
  bool insert = false;
  while (!input.Empty() && !state.done) {
    uint8_t byte = input.Byte();
    KeyCode key = byte < 16 ? specialKeys[byte] : static_cast<KeyCode>(byte);
    FieldEditState before = state;
    FieldKeyEffects effects = ApplyFieldKey(state, key, insert);
    CheckState(state);
    Require(state.done == (key == KeyEnter), "the edit ended on a key other than Enter");
    Require(SameText(state.saved, before.saved), "a key changed the text Esc brings back");
    if (effects.refused) {
      Require(mode == Numeric, "a key refused outside a numeric field");
      Require(SameText(state.text, before.text) && state.p == before.p, "a refused key changed the field");
    }
    if (key == KeyEsc) Require(SameText(state.text, state.saved), "Esc did not bring the text back");
    if (key == KeyTab) Require(state.text.length == 0 && state.p == 1, "Tab did not empty the field");
    if (effects.blank) Require(effects.blankCount == before.text.length, "the blanks do not cover the old text");
    if (effects.toggleInsert) insert = !insert;
    RedrawField(column, 12, state);
    Require(screen.cursorColumn >= 1 && screen.cursorColumn <= screenColumns && screen.cursorRow >= 1 &&
                screen.cursorRow <= screenRows,
            "the cursor left the screen");
  }
  return 0;
}
