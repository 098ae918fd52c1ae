// ShortString: a length byte and N character bytes, packed, in code page 437.
// Assigning keeps the first N characters; joining keeps the first 255. The
// bytes behind the text are never cleared.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <size_t N>
struct ShortString {
  static_assert(N >= 1 && N <= 255);
  uint8_t length;
  uint8_t chars[N];
};
static_assert(sizeof(ShortString<25>) == 26);
static_assert(alignof(ShortString<25>) == 1);

using String255 = ShortString<255>;

// The text's length as it may be used: a damaged length byte above N counts as N.
template <size_t N>
inline size_t TextLength(const ShortString<N>& s) { return std::min<size_t>(s.length, N); }

template <size_t N>
inline std::string_view Text(const ShortString<N>& s) {
  return std::string_view(reinterpret_cast<const char*>(s.chars), TextLength(s));
}

template <size_t N>
inline void Assign(ShortString<N>& dst, std::string_view src) {
  size_t n = std::min(src.size(), N);
  std::memmove(dst.chars, src.data(), n);
  dst.length = static_cast<uint8_t>(n);
}

template <size_t N, size_t M>
inline void Assign(ShortString<N>& dst, const ShortString<M>& src) { Assign(dst, Text(src)); }

template <size_t N = 255>
inline ShortString<N> MakeShortString(std::string_view src) {
  ShortString<N> s{};
  Assign(s, src);
  return s;
}

// Appends src, keeping at most N characters.
template <size_t N>
inline void Append(ShortString<N>& dst, std::string_view src) {
  size_t len = TextLength(dst);
  size_t n = std::min(src.size(), N - len);
  std::memmove(dst.chars + len, src.data(), n);
  dst.length = static_cast<uint8_t>(len + n);
}

template <size_t N>
inline void AppendChar(ShortString<N>& dst, uint8_t ch) {
  char c = static_cast<char>(ch);
  Append(dst, std::string_view(&c, 1));
}

inline std::string_view AsView(std::string_view s) { return s; }
template <size_t N>
inline std::string_view AsView(const ShortString<N>& s) { return Text(s); }

// Joins texts (ShortStrings or plain texts) into a text of at most 255.
template <typename... Parts>
inline String255 Join(const Parts&... parts) {
  String255 out{};
  out.length = 0;
  (Append(out, AsView(parts)), ...);
  return out;
}

template <size_t N>
inline bool IsText(const ShortString<N>& s, std::string_view text) { return Text(s) == text; }

template <size_t N>
inline std::string ToStdString(const ShortString<N>& s) { return std::string(Text(s)); }
