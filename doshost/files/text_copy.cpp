#include "doshost/files/text_copy.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "doshost/text/ascii.h"

// One line, the runs going from the one buffer straight into the other.
static void CopyTextLine(TextFile& from, TextFile& to, size_t maxLength, const Here& where) {
  size_t left = maxLength;
  while (HaveTextByte(from, where)) {
    size_t run = TextLineRun(from);
    size_t take = std::min(run, left);
    if (take > 0) WriteTextBytes(to, from.buffer + from.position, take, where);
    left -= take;
    from.position += run;
    if (from.position < from.textEnd) break;  // a CR ends the run
  }
  SkipTextLineEnd(from, where);
  WriteTextLineEnd(to, where);
}

// The CRs among the 16 bytes from block on, before end, as bits (the first
// byte the lowest). Compared all at once where the processor can, so that a
// span of many short lines costs no call per line.
constexpr size_t bitsBlock = 16;

static uint32_t CarriageReturnBits(const uint8_t* block, const uint8_t* end) {
  size_t count = static_cast<size_t>(end - block);
#if defined(__SSE2__)
  if (count >= bitsBlock) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(carriageReturn))));
  }
#endif
  uint32_t bits = 0;
  for (size_t i = 0; i < std::min(count, bitsBlock); ++i)
    if (block[i] == carriageReturn) bits |= uint32_t{1} << i;
  return bits;
}

// The buffered lines from the position on that come out as they stand: each
// no longer than maxLength and ended by CR LF within this fill. Returns
// their length in bytes; count is lowered by their number.
static size_t WholeLinesSpan(const TextFile& file, size_t maxLength, long& count) {
  const uint8_t* start = file.buffer + file.position;
  const uint8_t* end = file.buffer + file.textEnd;
  const uint8_t* at = start;
  const uint8_t* block = start;
  uint32_t bits = block < end ? CarriageReturnBits(block, end) : 0;
  while (count > 0) {
    while (bits == 0) {
      block += bitsBlock;
      if (block >= end) return static_cast<size_t>(at - start);
      bits = CarriageReturnBits(block, end);
    }
    const uint8_t* lineEnd = block + __builtin_ctz(bits);
    bits &= bits - 1;
    if (static_cast<size_t>(lineEnd - at) > maxLength) break;
    if (lineEnd + 1 >= end || lineEnd[1] != lineFeed) break;
    at = lineEnd + 2;
    --count;
  }
  return static_cast<size_t>(at - start);
}

// Most lines are copied as a span of many, which is what the line by line
// copy gives for them; the others (cut, ended by a CR alone, across a fill)
// go line by line.
void CopyTextLines(TextFile& from, TextFile& to, long lineCount, size_t maxLength, const Here& where) {
  while (lineCount > 0) {
    size_t span = HaveTextByte(from, where) ? WholeLinesSpan(from, maxLength, lineCount) : 0;
    if (span > 0) {
      WriteTextBytes(to, from.buffer + from.position, span, where);
      from.position += span;
    } else {
      CopyTextLine(from, to, maxLength, where);
      --lineCount;
    }
  }
}

