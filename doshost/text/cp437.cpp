// Code page 437: the PC character set, as Unicode and back.
#include "doshost/text/cp437.h"

#include <iterator>

namespace {

// The glyph of every byte as the PC's character generator draws it. The
// control bytes have glyphs too: on the PC screen a 0x10 is a triangle.
const char32_t kGlyphs[256] = {
    // 0x00-0x1F: 0x00 draws nothing, so it is a blank.
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 0x20-0x7F: ASCII, with the house at 0x7F.
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 0x80-0xAF: accented letters, currency and punctuation.
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // 0xB0-0xDF: shades, box drawing and blocks.
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 0xE0-0xFF: Greek letters and mathematics; 0xFF is a no-break space.
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

// Characters a keyboard or another program may produce for a glyph that code
// page 437 draws with a look-alike (0xE1 served as both ß and β on the PC).
struct GlyphAlias {
  char32_t ch;
  uint8_t byte;
};
const GlyphAlias kAliases[] = {
    {U'β', 0xE1},  // Greek beta
    {U'μ', 0xE6},  // Greek mu
    {U'Ω', 0xEA},  // ohm sign
    {U'∅', 0xED},  // empty set
    {U'ϕ', 0xED},  // phi symbol
    {U'∈', 0xEE},  // element of
};

// Readable ASCII for every byte on terminals that cannot show the glyphs:
// lines become - | +, blocks and shades #, letters lose their accents.
const char kAscii[256 + 1] =
    // 0x00-0x1F: ☺☻♥♦♣♠•◘○◙♂♀♪♫☼ ►◄↕‼¶§▬↨↑↓→←∟↔▲▼
    " oo****o#o#....*><|!..-|^v><L-^v"
    // 0x20-0x7F: ASCII; the house at 0x7F is a caret.
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmnopqrstuvwxyz{|}~^"
    // 0x80-0xAF: ÇüéâäàåçêëèïîìÄÅ ÉæÆôöòûùÿÖÜ¢£¥₧ƒ áíóúñÑªº¿⌐¬½¼¡«»
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--?\?!<>"
    // 0xB0-0xDF: ░▒▓│┤╡╢╖╕╣║╗╝╜╛┐ └┴┬├─┼╞╟╚╔╩╦╠═╬╧ ╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀
    "###|++++++|+++++"
    "++++-++++++++-++"
    "+++++++++++#####"
    // 0xE0-0xFF: αßΓπΣσµτΦΘΩδ∞φε∩ ≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ and the no-break space
    "asGpSsutFOOd8oen"
    "=+><||/~o..vn2# ";

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return kGlyphs[byte]; }

bool UnicodeToCp437(char32_t ch, uint8_t& byte) {
  if (ch >= 0x20 && ch < 0x7F) {
    byte = static_cast<uint8_t>(ch);
    return true;
  }
  // The blank is 0x20 above; 0x00 shows as one but is never typed as one.
  for (int b = 1; b < 256; ++b) {
    if (kGlyphs[b] == ch) {
      byte = static_cast<uint8_t>(b);
      return true;
    }
  }
  for (const GlyphAlias& alias : kAliases) {
    if (alias.ch == ch) {
      byte = alias.byte;
      return true;
    }
  }
  return false;
}

char Cp437ToAscii(uint8_t byte) {
  static_assert(std::size(kAscii) == 256 + 1, "one stand-in per byte");
  return kAscii[byte];
}

int Cp437ToUtf8(uint8_t byte, char* out) {
  // Every glyph of the table lies in the Basic Multilingual Plane.
  const char32_t ch = kGlyphs[byte];
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch < 0x800) {
    out[0] = static_cast<char>(0xC0 | (ch >> 6));
    out[1] = static_cast<char>(0x80 | (ch & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (ch >> 12));
  out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (ch & 0x3F));
  return 3;
}
