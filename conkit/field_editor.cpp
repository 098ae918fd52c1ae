#include "conkit/field_editor.h"

#include <cstring>
#include <string_view>

#include "conkit/console.h"
#include "conkit/kit.h"
#include "doshost/text/ascii.h"

static constexpr uint16_t refusalHertz = 300;
static constexpr uint16_t refusalMilliseconds = 50;

// Removes the character at 1-based place at (1..length); the rest moves left.
static void DeleteCharAt(String255& text, int at) {
  int length = text.length;
  // The ranges overlap, hence memmove: for ABCD and at 2, two characters move down and ACD
  // remains.
  std::memmove(text.chars + at - 1, text.chars + at, static_cast<size_t>(length - at));
  text.length = static_cast<uint8_t>(length - 1);
}

// Puts c at 1-based place at (1..length + 1); the rest moves right. The
// caller makes sure the text has room.
static void InsertCharAt(String255& text, int at, uint8_t c) {
  int length = text.length;
  // With at equal to length + 1 nothing moves, and c is simply appended.
  std::memmove(text.chars + at, text.chars + at - 1, static_cast<size_t>(length - at + 1));
  text.chars[at - 1] = c;
  text.length = static_cast<uint8_t>(length + 1);
}

// The field is full: the whole text moves one cell left and c goes last.
static void DropFirstAppend(String255& text, uint8_t c) {
  int length = text.length;
  // An empty text has no first character to drop, and length - 1 below would be negative.
  if (length == 0) {
    text.chars[0] = c;
    text.length = 1;
    return;
  }
  std::memmove(text.chars, text.chars + 1, static_cast<size_t>(length - 1));
  text.chars[length - 1] = c;
}

// The character as the mode enters it, or false when the mode refuses it.
static bool FilterChar(uint8_t mode, uint8_t& c) {
  if (mode == Upper) c = AsciiUpper(c);
  if (mode == Numeric) return std::string_view(numericChars).find(static_cast<char>(c)) != std::string_view::npos;
  return true;
}

// The cursor starts on the last character, not after it: ABC gives 3, so overwriting at once
// replaces the C.
static uint8_t StartPosition(const String255& text) { return text.length == 0 ? 1 : text.length; }

FieldEditState StartFieldEdit(const String255& text, uint8_t maxLength, uint8_t mode) {
  FieldEditState state{};
  Assign(state.text, Text(text));
  Assign(state.saved, Text(text));
  state.maxLength = maxLength;
  state.mode = mode;
  state.p = StartPosition(state.text);
  state.done = false;
  return state;
}

static void EnterChar(FieldEditState& state, uint8_t c, bool insert, FieldKeyEffects& effects) {
  if (!FilterChar(state.mode, c)) {
    effects.refused = true;
    return;
  }
  int length = state.text.length;
  int p = state.p;
  if (insert) {
    if (length < state.maxLength) {
      InsertCharAt(state.text, p, c);
      state.p = static_cast<uint8_t>(p + 1);
    } else {
      // p stays where it is while the text slides under it: with maxLength 3, typing D into ABC
      // gives BCD.
      DropFirstAppend(state.text, c);
    }
    return;
  }
  // Overwrite: past the end the text grows, but never past the field; a
  // character typed on the cell right of a full field is lost.
  if (p <= length) {
    state.text.chars[p - 1] = c;
  } else if (p <= state.maxLength) {
    state.text.chars[p - 1] = c;
    state.text.length = static_cast<uint8_t>(length + 1);
  }
  // Held at 255 because 256 would wrap to 0 in a uint8_t; the clamp at the end of ApplyFieldKey
  // then limits p to maxLength + 1.
  state.p = static_cast<uint8_t>(p < 255 ? p + 1 : 255);
}

static void BlankAndSet(FieldEditState& state, FieldKeyEffects& effects, const String255& to) {
  effects.blank = true;
  // Taken before the text is replaced, since the blanks have to cover the old one.
  effects.blankCount = state.text.length;
  Assign(state.text, Text(to));
  state.p = StartPosition(state.text);
}

FieldKeyEffects ApplyFieldKey(FieldEditState& state, KeyCode key, bool insert) {
  FieldKeyEffects effects{};
  int length = state.text.length;
  int p = state.p;
  switch (key) {
    case KeyEnter:
      state.done = true;
      break;
    case KeyBackspace:
      if (p >= 2) {
        DeleteCharAt(state.text, p - 1);
        state.p = static_cast<uint8_t>(p - 1);
      }
      break;
    case KeyDel:
      if (p <= state.maxLength) {
        if (p <= length) DeleteCharAt(state.text, p);
        // Deleting the last character leaves p past the end, so it steps back: ABC with p 3
        // becomes AB with p 2. Just past a text that does not fill the field, Del removes nothing
        // but still steps back.
        if (p > state.text.length && p > 1) state.p = static_cast<uint8_t>(p - 1);
      }
      break;
    case KeyLeft:
      if (p > 1) state.p = static_cast<uint8_t>(p - 1);
      break;
    case KeyRight:
      if (p <= length) state.p = static_cast<uint8_t>(p + 1);
      break;
    case KeyHome:
      state.p = 1;
      break;
    case KeyEnd:
      state.p = static_cast<uint8_t>(length + 1);
      break;
    case KeyIns:
      effects.toggleInsert = true;
      break;
    case KeyTab: {
      String255 empty{};
      BlankAndSet(state, effects, empty);
      break;
    }
    case KeyEsc:
      BlankAndSet(state, effects, state.saved);
      break;
    default:
      // Other control codes and extended keys have no action.
      if (key >= 32 && key <= 255) EnterChar(state, static_cast<uint8_t>(key), insert, effects);
      break;
  }
  if (state.p > state.maxLength + 1) state.p = static_cast<uint8_t>(state.maxLength + 1);
  return effects;
}

void RedrawField(uint8_t column, uint8_t row, const FieldEditState& state) {
  if (kitSwitches.showInsertState) {
    ConsoleMoveTo(1, 25);
    ConsoleWrite("Insert: ");
    ConsoleWrite(kitSwitches.insertMode ? "On " : "Off");
  }
  ConsoleMoveTo(column, row);
  // The full width is blanked first, so a text that became shorter leaves no old characters
  // behind.
  ConsoleWrite(Spaces(state.maxLength));
  ConsoleMoveTo(column, row);
  switch (state.mode) {
    case Plain:
    case Upper:
    case Numeric:
      ConsoleWrite(state.text);
      break;
    case Masked:
      ConsoleWrite(Replicate('*', state.text.length));
      break;
    default:
      // Hidden, and any mode the editor does not know, shows nothing.
      break;
  }
  // Summed as an int: column 10 with p 3 gives 12, while a sum above 255 would wrap to a wrong
  // column and is skipped.
  int cursorColumn = column + state.p - 1;
  if (cursorColumn <= 255) ConsoleMoveTo(static_cast<uint8_t>(cursorColumn), row);
}

void EditFieldText(uint8_t column, uint8_t row, String255& text, uint8_t maxLength, uint8_t mode) {
  FieldEditState state = StartFieldEdit(text, maxLength, mode);
  RedrawField(column, row, state);
  while (!state.done) {
    KeyCode key = WaitForKeyCode();
    FieldKeyEffects effects = ApplyFieldKey(state, key, kitSwitches.insertMode);
    if (effects.blank) {
      ConsoleMoveTo(column, row);
      ConsoleWrite(Spaces(effects.blankCount));
    }
    if (effects.refused) RefusalTone(refusalHertz, refusalMilliseconds);
    if (effects.toggleInsert) {
      kitSwitches.insertMode = !kitSwitches.insertMode;
      CursorShape shape = kitSwitches.insertMode ? insertCursor : overwriteCursor;
      SetCursorShape(shape.firstLine, shape.lastLine);
    }
    RedrawField(column, row, state);
    if (kitSwitches.autoFinish && maxLength == 1 && state.text.length == 1) state.done = true;
  }
  Assign(text, Text(state.text));
}
