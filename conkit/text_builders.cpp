/*
 * Builds each text as a String255 returned by value; blanks are a repeated character.
 */
#include "conkit/text_builders.h"

#include "doshost/text/ascii.h"

String255 UpperCase(std::string_view text) {
  String255 out = MakeShortString(text);
  for (size_t i = 0; i < out.length; ++i) out.chars[i] = AsciiUpper(out.chars[i]);
  return out;
}

String255 Replicate(uint8_t ch, uint8_t count) {
  String255 out{};
  out.length = 0;
  // A uint8_t count cannot exceed the 255 characters that fit; 0 gives an empty text.
  for (int i = 0; i < count; ++i) AppendChar(out, ch);
  return out;
}

String255 Spaces(uint8_t count) { return Replicate(' ', count); }
