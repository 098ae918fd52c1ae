// The editor's colours, the fixed screen and the record view.
#pragma once
#include <cstddef>
#include <cstdint>

#include "conkit/kit.h"
#include "doshost/text/short_string.h"

// The colours live in the program file behind the marker "COLORS", where a
// user can patch them.
struct ColorBlock {
  uint8_t markerLength;
  char marker[6];
  ColorPair highlightPair;
  ColorPair normalPair;
  ColorPair bannerPair;
};
static_assert(sizeof(ColorBlock) == 13);

extern ColorBlock colorBlock;

inline ColorPair highlightPair() { return colorBlock.highlightPair; }
inline ColorPair normalPair() { return colorBlock.normalPair; }
inline ColorPair bannerPair() { return colorBlock.bannerPair; }

// The first n characters in highlightPair, the rest in normalPair; leaves normalPair current.
void WriteKeyedText(std::string_view text, uint8_t n);
// The first n characters in normalPair, the rest in highlightPair; leaves highlightPair current.
void WriteKeyedPrompt(std::string_view text, uint8_t n);
// A number in decimal, right-aligned in width cells (wider numbers take what they need).
void WriteNumber(int value, int width);

// Behind the file message on row 2: how many records of a file of more than
// 100 are kept, unchanged and unshown, to be saved after the others.
void ShowRecordsKeptBeyondSlots(size_t count);
void DrawFixedScreen();
struct EditorState;
void ShowRecord(const EditorState& editor);
