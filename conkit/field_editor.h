// The single-line field editor.
#pragma once
#include <cstdint>

#include "conkit/short_string.h"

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

template <size_t N>
void EditField(uint8_t column, uint8_t row, ShortString<N>& text, uint8_t maxLength, uint8_t mode) {
  String255 work{};
  Assign(work, Text(text));
  EditFieldText(column, row, work, maxLength, mode);
  Assign(text, Text(work));
}
