#include "doshost/files/text_copy.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "doshost/files/locked_append.h"
#include "doshost/text/ascii.h"

// Where a copy's bytes go: a text file's buffer, or the block an append
// gathers.
static void PutBytes(TextFile& to, const void* bytes, size_t count, const Here& where) {
  WriteTextBytes(to, bytes, count, where);
}
static void PutBytes(LockedAppend& to, const void* bytes, size_t count, const Here& where) {
  AddToBlock(to, bytes, count, where);
}
static void PutLineEnd(TextFile& to, const Here& where) { WriteTextLineEnd(to, where); }
static void PutLineEnd(LockedAppend& to, const Here& where) { AddLineEndToBlock(to, where); }

// One line, the runs going from the one buffer straight into the other.
template <typename Sink>
static void CopyTextLine(TextFile& from, Sink& to, size_t maxLength, const Here& where) {
  size_t left = maxLength;
  while (HaveTextByte(from, where)) {
    size_t run = TextLineRun(from);
    size_t take = std::min(run, left);
    if (take > 0) PutBytes(to, from.buffer + from.position, take, where);
    left -= take;
    from.position += run;
    if (from.position < from.textEnd) break;  // a CR ends the run
  }
  SkipTextLineEnd(from, where);
  PutLineEnd(to, where);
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

#if defined(__SSE2__)
// Whole blocks of 64 bytes from start on whose lines all come out as they
// stand, tested a block at a time with no step a line: every CR followed by
// its LF (the byte after the block included), and no two blocks in a row
// without a CR, so that no line is longer than 190 bytes. Taken only while
// count allows the most lines a block can hold (32). Returns where the line after the last
// one counted starts; the rest goes line by line.
constexpr size_t wideBlock = 64;

static const uint8_t* WholeLineBlocks(const uint8_t* start, const uint8_t* end, size_t maxLength, long& count) {
  if (maxLength < 3 * wideBlock) return start;
  const __m128i cr = _mm_set1_epi8(carriageReturn);
  const __m128i lf = _mm_set1_epi8(lineFeed);
  const __m128i zero = _mm_setzero_si128();
  __m128i lines = zero;  // the CRs so far, in the two halves
  const uint8_t* lastCrBlock = nullptr;  // the last block with a CR
  bool noCrBefore = false;
  long room = count / 32;
  for (const uint8_t* block = start; room > 0 && end - block > static_cast<ptrdiff_t>(wideBlock); block += wideBlock) {
    __m128i bad = zero;
    __m128i any = zero;
    __m128i perLane = zero;  // the CRs of the block, by byte lane
#pragma GCC unroll 4
    for (size_t i = 0; i < wideBlock; i += 16) {
      __m128i crs = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), cr);
      __m128i lfAfter = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 1)), lf);
      bad = _mm_or_si128(bad, _mm_andnot_si128(lfAfter, crs));
      any = _mm_or_si128(any, crs);
      perLane = _mm_sub_epi8(perLane, crs);
    }
    if (_mm_movemask_epi8(bad) != 0) break;
    if (_mm_movemask_epi8(any) == 0) {
      if (noCrBefore) break;
      noCrBefore = true;
      continue;
    }
    noCrBefore = false;
    lines = _mm_add_epi64(lines, _mm_sad_epu8(perLane, zero));
    lastCrBlock = block;
    --room;
  }
  if (lastCrBlock == nullptr) return start;
  count -= _mm_cvtsi128_si32(lines) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(lines, lines));
  const uint8_t* lastCr = lastCrBlock + wideBlock - 1;
  while (*lastCr != carriageReturn) --lastCr;
  return lastCr + 2;
}
#else
static const uint8_t* WholeLineBlocks(const uint8_t* start, const uint8_t*, size_t, long&) { return start; }
#endif

// The buffered lines from the position on that come out as they stand: each
// no longer than maxLength and ended by CR LF within this fill. Returns
// their length in bytes; count is lowered by their number.
static size_t WholeLinesSpan(const TextFile& file, size_t maxLength, long& count) {
  const uint8_t* start = file.buffer + file.position;
  const uint8_t* end = file.buffer + file.textEnd;
  const uint8_t* at = WholeLineBlocks(start, end, maxLength, count);
  const uint8_t* block = at;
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
template <typename Sink>
static void CopyLines(TextFile& from, Sink& to, long lineCount, size_t maxLength, const Here& where) {
  while (lineCount > 0) {
    size_t span = HaveTextByte(from, where) ? WholeLinesSpan(from, maxLength, lineCount) : 0;
    if (span > 0) {
      PutBytes(to, from.buffer + from.position, span, where);
      from.position += span;
    } else {
      CopyTextLine(from, to, maxLength, where);
      --lineCount;
    }
  }
}


void CopyTextLines(TextFile& from, TextFile& to, long lineCount, size_t maxLength, const Here& where) {
  CopyLines(from, to, lineCount, maxLength, where);
}

void CopyTextLines(TextFile& from, LockedAppend& to, long lineCount, size_t maxLength, const Here& where) {
  CopyLines(from, to, lineCount, maxLength, where);
}
