/*
 * Checks the code page 437 conversions in both directions, to Unicode, UTF-8 and plain ASCII.
 * Printable bytes and UTF-8 forms are compared with what iconv makes of them, and those tests are
 * skipped where it lacks the converter. Control bytes, look-alikes and fallbacks are held against
 * literal tables instead, and the last test runs the ASCII fallback over lines of a fixture file.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doshost/text/cp437.h"

namespace {

// The C library's converter is an independent reading of code page 437 for
// the printable bytes (it takes 0x00-0x1F and 0x7F as controls, which the PC
// screen draws as glyphs). Returns false when the converter is not installed.
bool SystemConvert(const char* from, const std::string& bytes, std::u32string& out) {
  // The byte order is named in the encoding, so iconv puts no byte order mark in front of the
  // first character.
  iconv_t cd = iconv_open("UTF-32LE", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Neither encoding used here yields more than one character per input byte, and each character
  // takes four bytes in UTF-32; the 16 are spare.
  std::vector<char> buffer(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  // iconv returns the size_t form of -1 on failure. The inLeft test also demands that the whole
  // input was consumed.
  const bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
  iconv_close(cd);
  out.clear();
  // iconv has moved outPtr past the last byte it wrote, so the unused tail of the buffer is not
  // read.
  for (const char* p = buffer.data(); p + 4 <= outPtr; p += 4) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // Put together low byte first, whatever the host's byte order; the unsigned view keeps bytes
    // from 0x80 up from being sign-extended.
    out.push_back(static_cast<char32_t>(u[0] | u[1] << 8 | u[2] << 16 | u[3] << 24));
  }
  return ok;
}

std::string Utf8Of(uint8_t byte) {
  char out[4] = {};
  const int n = Cp437ToUtf8(byte, out);
  // The length comes from the converter's return value, not from a terminating zero.
  return std::string(out, static_cast<size_t>(n));
}

std::vector<std::string> FixtureLines(const char* name) {
  // Opened as binary so that the CR LF pairs reach the search unchanged. A file that cannot be
  // opened gives no lines at all, which the caller has to check.
  std::ifstream file(std::string(SHARED_FIXTURE_DIR) + "/" + name, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text that ends in CR LF becomes a line: "a\r\nb" gives just "a".
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace

TEST(Cp437, PrintableBytesAgreeWithTheSystemConverter) {
  std::string bytes;
  for (int b = 0x20; b < 0x100; ++b) {
    if (b != 0x7F) bytes.push_back(static_cast<char>(b));
  }
  std::u32string expected;
  if (!SystemConvert("IBM437", bytes, expected)) GTEST_SKIP() << "no IBM437 converter";
  // One character per byte is what lets the loop use the same index for both strings.
  ASSERT_EQ(expected.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    EXPECT_EQ(Cp437ToUnicode(byte), expected[i]) << "byte " << std::hex << int(byte);
  }
}

TEST(Cp437, ControlBytesShowTheirPcGlyphs) {
  std::string row;
  for (int b = 0x01; b < 0x20; ++b) row += Utf8Of(static_cast<uint8_t>(b));
  EXPECT_EQ(row, "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(Utf8Of(0x7F), "⌂");
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
  EXPECT_EQ(Utf8Of(0xFD), "\xC2\xB2");
}

TEST(Cp437, EveryGlyphMapsBackToItsOwnByte) {
  // Starts at 1 because 0x00 shares its blank with 0x20, and the way back can give only one of
  // them.
  for (int b = 1; b < 0x100; ++b) {
    uint8_t back = 0;
    ASSERT_TRUE(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b)), back)) << b;
    EXPECT_EQ(back, b);
  }
  uint8_t blank = 0;
  ASSERT_TRUE(UnicodeToCp437(U' ', blank));
  EXPECT_EQ(blank, 0x20);  // not 0x00, whose glyph is also a blank
}

TEST(Cp437, TypedCharacters) {
  struct Case {
    char32_t ch;
    int byte;  // -1: code page 437 has no such character
  };
  // U+0003 is not found although byte 0x03 shows a heart: the heart is U+2665, and the control
  // character itself has no byte.
  const Case cases[] = {
      {U'é', 0x82}, {U'²', 0xFD}, {U'A', 0x41}, {U'~', 0x7E}, {U'Ü', 0x9A}, {U'╔', 0xC9},
      {U'\u00A0', 0xFF}, {U'β', 0xE1}, {U'μ', 0xE6},  // look-alikes the PC drew with ß and µ
      {U'€', -1}, {U'¤', -1}, {U'À', -1}, {U'😀', -1}, {U'\u0000', -1}, {U'\u0003', -1}, {U'\u0085', -1},
  };
  for (const Case& c : cases) {
    uint8_t byte = 0;
    const bool found = UnicodeToCp437(c.ch, byte);
    EXPECT_EQ(found, c.byte >= 0) << "U+" << std::hex << uint32_t(c.ch);
    if (found) {
      EXPECT_EQ(byte, c.byte) << "U+" << std::hex << uint32_t(c.ch);
    }
  }
}

TEST(Cp437, Utf8FormOfEveryByteDecodesToItsGlyph) {
  for (int b = 0; b < 0x100; ++b) {
    const std::string utf8 = Utf8Of(static_cast<uint8_t>(b));
    std::u32string decoded;
    if (!SystemConvert("UTF-8", utf8, decoded)) GTEST_SKIP() << "no UTF-8 converter";
    EXPECT_EQ(decoded, std::u32string(1, Cp437ToUnicode(static_cast<uint8_t>(b)))) << "byte " << b;
  }
}

TEST(Cp437, AsciiFallbackIsPrintableForEveryByte) {
  for (int b = 0; b < 0x100; ++b) {
    const char c = Cp437ToAscii(static_cast<uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << b << " gives " << int(c);
    if (b >= 0x20 && b <= 0x7E) {
      EXPECT_EQ(c, b);
    }
  }
  for (int b = 0xB3; b <= 0xDA; ++b) {  // every box-drawing piece
    EXPECT_NE(std::string("+-|").find(Cp437ToAscii(static_cast<uint8_t>(b))), std::string::npos) << b;
  }
}

TEST(Cp437, AsciiFallbackKeepsLettersAndShades) {
  const uint8_t bytes[] = {0x80, 0x82, 0x8E, 0x9A, 0xA4, 0xA5, 0x98, 0xB0, 0xB1, 0xB2, 0xDB, 0x00, 0xFF};
  std::string ascii;
  for (uint8_t byte : bytes) ascii += Cp437ToAscii(byte);
  EXPECT_EQ(ascii, "CeAUnNy####  ");
}

TEST(Cp437, AsciiFallbackOfARealDosTable) {
  const std::vector<std::string> lines = FixtureLines("KORPIC.TXT");
  ASSERT_GE(lines.size(), 6u);
  auto ascii = [](const std::string& line) {
    // One character comes out for each byte, so the table's columns stay aligned: the border is 8
    // + 44 + 1 = 53 characters, and the text row is 23 + 29 + 1 = 53 as well.
    std::string out;
    for (char c : line) out += Cp437ToAscii(static_cast<uint8_t>(c));
    return out;
  };
  EXPECT_EQ(ascii(lines[3]), "   +---+" + std::string(44, '-') + "+");
  EXPECT_EQ(ascii(lines[4]), "   | 1 | Circle anomals" + std::string(29, ' ') + "|");
  EXPECT_EQ(ascii(lines.back()), "   +---+" + std::string(44, '-') + "+");
}
