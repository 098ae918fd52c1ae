/*
 * Checks how a key decoder turns the bytes a terminal sends into PC keys: characters, scan codes
 * or a break. Time is passed in as plain milliseconds, so no test has to wait. A decoder carries
 * unfinished bytes from one read to the next: Feed hands over bytes and collects the keys they
 * complete, and Expire settles what is still waiting once the delay has passed. One table of byte
 * sequences is run twice, in a single read and byte by byte; the other tests set up their own
 * decoders for timing, locale, mouse reports and added sequences.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "doshost/terminal/key_decoder.h"

using namespace std::string_literals;

namespace {

// A key without a character has ch 0, and its scan code tells which key it is: Ext(59) is F1.
PcKey Ext(int scan) { return PcKey{0, static_cast<uint8_t>(scan)}; }
PcKey Chr(int ch) { return PcKey{static_cast<uint8_t>(ch), 0}; }
// Both codes are zero here, so the flag alone sets a break apart from Ext(0).
PcKey Break() {
  PcKey key{0, 0};
  key.ctrlBreak = true;
  return key;
}

// Keys are compared as text, so a failed check prints readable lists: F10 followed by 'a' gives
// "[scan 68, ch 97]". When ch is not zero the scan code is left out, and the comparison then
// covers the character only.
std::string Describe(const std::vector<PcKey>& keys) {
  std::string out;
  for (const PcKey& key : keys) {
    if (!out.empty()) out += ", ";
    // Tested before ch, because a break also has ch 0 and would otherwise read as "scan 0".
    if (key.ctrlBreak) {
      out += "break";
    } else if (key.ch == 0) {
      out += "scan " + std::to_string(key.scan);
    } else {
      out += "ch " + std::to_string(key.ch);
    }
  }
  return "[" + out + "]";
}

KeyDecoder NewDecoder() {
  KeyDecoder decoder;
  InitKeyDecoder(decoder);
  return decoder;
}

// Returns only the keys completed by this call; bytes that may still grow into a longer sequence
// stay in the decoder. The view carries its length, so a zero byte is passed on like any other.
std::vector<PcKey> Feed(KeyDecoder& decoder, std::string_view bytes, int64_t nowMs) {
  std::vector<PcKey> keys;
  FeedKeyBytes(decoder, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), nowMs, keys);
  return keys;
}

// Returns the keys that waiting bytes turn into at nowMs. The list is empty when the wait is not
// over, and also when the bytes are dropped without a key.
std::vector<PcKey> Expire(KeyDecoder& decoder, int64_t nowMs) {
  std::vector<PcKey> keys;
  ExpireKeyBytes(decoder, nowMs, keys);
  return keys;
}

void Append(std::vector<PcKey>& keys, const std::vector<PcKey>& more) { keys.insert(keys.end(), more.begin(), more.end()); }

struct KeyCase {
  const char* what;
  // A std::string rather than a char pointer, since the Ctrl-@ case is a single zero byte, written
  // with the s suffix to keep its length. Some literals are split, as in "\x1b" "a", because a hex
  // escape would take the following 'a' as one more digit.
  std::string bytes;
  std::vector<PcKey> keys;
};

// What real terminals send, and the PC key each must give.
const KeyCase kKeyCases[] = {
    // xterm (and VTE, and tmux with its xterm keys)
    {"xterm F1", "\x1bOP", {Ext(59)}},
    {"xterm F4", "\x1bOS", {Ext(62)}},
    {"xterm F5", "\x1b[15~", {Ext(63)}},
    {"xterm F6", "\x1b[17~", {Ext(64)}},
    {"xterm F10", "\x1b[21~", {Ext(68)}},
    {"xterm F11", "\x1b[23~", {Ext(133)}},
    {"xterm F12", "\x1b[24~", {Ext(134)}},
    {"xterm Shift-F1", "\x1b[1;2P", {Ext(84)}},
    {"xterm Ctrl-F2", "\x1b[1;5Q", {Ext(95)}},
    {"xterm Alt-F4", "\x1b[1;3S", {Ext(107)}},
    {"xterm Shift-F10", "\x1b[21;2~", {Ext(93)}},
    {"xterm Ctrl-F10", "\x1b[21;5~", {Ext(103)}},
    {"xterm Alt-F10", "\x1b[21;3~", {Ext(113)}},
    {"xterm Ctrl-Alt-F10, Alt wins", "\x1b[21;7~", {Ext(113)}},
    {"xterm Meta-F10 as Alt", "\x1b[21;9~", {Ext(113)}},
    {"xterm Shift-F11", "\x1b[23;2~", {Ext(135)}},
    {"xterm Ctrl-F12", "\x1b[24;5~", {Ext(138)}},
    {"xterm Alt-F12", "\x1b[24;3~", {Ext(140)}},
    {"xterm Up", "\x1b[A", {Ext(72)}},
    {"xterm Down", "\x1b[B", {Ext(80)}},
    {"xterm Right", "\x1b[C", {Ext(77)}},
    {"xterm Left", "\x1b[D", {Ext(75)}},
    {"xterm Up, application cursor", "\x1bOA", {Ext(72)}},
    {"xterm Left, application cursor", "\x1bOD", {Ext(75)}},
    {"xterm Home", "\x1b[H", {Ext(71)}},
    {"xterm End", "\x1b[F", {Ext(79)}},
    {"xterm Home, application cursor", "\x1bOH", {Ext(71)}},
    {"xterm End, application cursor", "\x1bOF", {Ext(79)}},
    {"xterm Ctrl-Right", "\x1b[1;5C", {Ext(116)}},
    {"xterm Ctrl-Left", "\x1b[1;5D", {Ext(115)}},
    {"xterm Ctrl-Up", "\x1b[1;5A", {Ext(141)}},
    {"xterm Ctrl-Home", "\x1b[1;5H", {Ext(119)}},
    {"xterm Ctrl-End", "\x1b[1;5F", {Ext(117)}},
    {"xterm Alt-Up", "\x1b[1;3A", {Ext(152)}},
    {"xterm Shift-Left is Left", "\x1b[1;2D", {Ext(75)}},
    {"xterm Ctrl-Alt-Left, Alt wins", "\x1b[1;7D", {Ext(155)}},
    {"xterm Ins", "\x1b[2~", {Ext(82)}},
    {"xterm Del", "\x1b[3~", {Ext(83)}},
    {"xterm PgUp", "\x1b[5~", {Ext(73)}},
    {"xterm PgDn", "\x1b[6~", {Ext(81)}},
    {"xterm Ctrl-Del", "\x1b[3;5~", {Ext(147)}},
    {"xterm Ctrl-PgUp", "\x1b[5;5~", {Ext(132)}},
    {"xterm Ctrl-PgDn", "\x1b[6;5~", {Ext(118)}},
    {"xterm Alt-PgDn", "\x1b[6;3~", {Ext(161)}},
    {"xterm Alt-Ins", "\x1b[2;3~", {Ext(162)}},
    {"xterm Shift-Tab", "\x1b[Z", {Ext(15)}},
    {"xterm keypad Enter", "\x1bOM", {Chr(13)}},
    {"xterm keypad plus", "\x1bOk", {Chr('+')}},
    // screen and tmux: VT220 Home and End, Alt as a leading Esc
    {"tmux Home", "\x1b[1~", {Ext(71)}},
    {"tmux End", "\x1b[4~", {Ext(79)}},
    {"screen Alt-F10", "\x1b\x1b[21~", {Ext(113)}},
    {"screen Alt-F1", "\x1b\x1bOP", {Ext(104)}},
    {"screen Alt-Up", "\x1b\x1b[A", {Ext(152)}},
    {"screen Alt-Del", "\x1b\x1b[3~", {Ext(163)}},
    {"screen Alt-Ctrl-Right", "\x1b\x1b[1;5C", {Ext(157)}},
    {"Alt-Q", "\x1b" "q", {Ext(16)}},
    {"Alt-P", "\x1b" "p", {Ext(25)}},
    {"Alt-A", "\x1b" "a", {Ext(30)}},
    {"Alt-L", "\x1b" "l", {Ext(38)}},
    {"Alt-Z", "\x1b" "z", {Ext(44)}},
    {"Alt-M", "\x1b" "m", {Ext(50)}},
    {"Alt-Shift-X is Alt-X", "\x1b" "X", {Ext(45)}},
    {"Alt-1", "\x1b" "1", {Ext(120)}},
    {"Alt-9", "\x1b" "9", {Ext(128)}},
    {"Alt-0", "\x1b" "0", {Ext(129)}},
    {"Alt-Backspace", "\x1b\x7f", {Ext(14)}},
    {"Alt-Enter", "\x1b\r", {Ext(28)}},
    {"Esc before a key without an Alt form", "\x1b\x01", {Chr(27), Chr(1)}},
    // rxvt
    {"rxvt F1", "\x1b[11~", {Ext(59)}},
    {"rxvt F2", "\x1b[12~", {Ext(60)}},
    {"rxvt Home", "\x1b[7~", {Ext(71)}},
    {"rxvt End", "\x1b[8~", {Ext(79)}},
    {"rxvt Shift-F3", "\x1b[25~", {Ext(86)}},
    {"rxvt Shift-F10", "\x1b[34~", {Ext(93)}},
    {"rxvt Shift-F11", "\x1b[23$", {Ext(135)}},
    {"rxvt Shift-Ins", "\x1b[2$", {Ext(82)}},
    {"rxvt Ctrl-F1", "\x1b[11^", {Ext(94)}},
    {"rxvt Ctrl-F12", "\x1b[24^", {Ext(138)}},
    {"rxvt Ctrl-Shift-F3 as Ctrl-F3", "\x1b[25^", {Ext(96)}},
    {"rxvt Ctrl-Del", "\x1b[3^", {Ext(147)}},
    {"rxvt Ctrl-Home", "\x1b[7^", {Ext(119)}},
    {"rxvt Ctrl-Left", "\x1bOd", {Ext(115)}},
    {"rxvt Ctrl-Right", "\x1bOc", {Ext(116)}},
    {"rxvt Shift-Up is Up", "\x1b[a", {Ext(72)}},
    {"rxvt Alt-Home", "\x1b\x1b[7~", {Ext(151)}},
    // the Linux console
    {"linux F1", "\x1b[[A", {Ext(59)}},
    {"linux F3", "\x1b[[C", {Ext(61)}},
    {"linux F5", "\x1b[[E", {Ext(63)}},
    {"linux F6", "\x1b[17~", {Ext(64)}},
    // st with the keypad in cursor mode
    {"st Del", "\x1b[P", {Ext(83)}},
    {"st Ins", "\x1b[4h", {Ext(82)}},
    {"st Shift-Ins", "\x1b[4l", {Ext(82)}},
    // ordinary bytes
    {"Enter", "\r", {Chr(13)}},
    {"Ctrl-J", "\n", {Chr(10)}},
    {"Backspace as DEL", "\x7f", {Chr(8)}},
    {"Backspace as BS", "\b", {Chr(8)}},
    {"Tab", "\t", {Chr(9)}},
    {"letters", "aZ~", {Chr('a'), Chr('Z'), Chr('~')}},
    {"Ctrl-A", "\x01", {Chr(1)}},
    {"Ctrl-C on a raw terminal", "\x03", {Break()}},
    {"Ctrl-@", "\0"s, {Ext(3)}},
    {"UTF-8 e acute", "\xc3\xa9", {Chr(0x82)}},
    {"UTF-8 superscript two", "\xc2\xb2", {Chr(0xFD)}},
    {"UTF-8 box corner", "\xe2\x95\x94", {Chr(0xC9)}},
    {"UTF-8 euro sign, not in the code page", "\xe2\x82\xac", {}},
    {"UTF-8 emoji, not in the code page", "\xf0\x9f\x98\x80", {}},
    {"UTF-8 left arrow would be Esc", "\xe2\x86\x90", {}},
    {"stray UTF-8 continuation byte", "\xa9" "a", {Chr('a')}},
    {"overlong UTF-8", "\xc0\xaf" "a", {Chr('a')}},
    {"UTF-8 broken off", "\xc3" "A", {Chr('A')}},
    // sequences nobody listed are dropped whole
    {"unknown VT220 key", "\x1b[99~", {}},
    {"bracketed paste marks", "\x1b[200~hi\x1b[201~", {Chr('h'), Chr('i')}},
    {"terminal answer", "\x1b[?1;2c", {}},
    {"linux keypad 5", "\x1b[G", {}},
    {"xterm keypad 5", "\x1b[E", {}},
    {"Alt of an unknown key", "\x1b\x1b[99~", {}},
    {"unknown key before text", "\x1b[99;5~x", {Chr('x')}},
    {"sequence broken off by Enter", "\x1b[2\r", {Chr(13)}},
    {"Alt-[ then Enter", "\x1b[\r", {Ext(26), Chr(13)}},
    // several keys in one read
    {"text around a cursor key", "ab\x1b[Ac", {Chr('a'), Chr('b'), Ext(72), Chr('c')}},
    {"F10 then Alt-F10", "\x1b[21~\x1b[21;3~", {Ext(68), Ext(113)}},
    {"Alt-F10 both ways", "\x1b\x1b[21~\x1b[21;3~", {Ext(113), Ext(113)}},
};

}  // namespace

// Every case must be complete by its last byte, without help from Expire. The timeout of -1 proves
// it: a decoder still holding bytes would report the time left instead.
TEST(KeyDecoder, SequencesInOneRead) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder = NewDecoder();
    EXPECT_EQ(Describe(Feed(decoder, c.bytes, 1000)), Describe(c.keys));
    EXPECT_EQ(KeyDecoderTimeoutMs(decoder, 1000), -1) << "bytes left waiting";
  }
}

// The same table with the slowest typing that still counts as one sequence. With a delay of d, the
// bytes of "\x1b[A" come at 1000, 1000+d-1 and 1000+2(d-1). The Expire call after '[' therefore
// runs later than a deadline counted from the Esc, for any d above 2, so the wait has to start
// again with each byte. Otherwise '[' would come out as Alt-[ and 'A' as a letter.
TEST(KeyDecoder, SequencesSplitIntoSingleBytes) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder = NewDecoder();
    std::vector<PcKey> keys;
    int64_t now = 1000;
    for (char byte : c.bytes) {
      Append(keys, Feed(decoder, std::string(1, byte), now));
      now += decoder.escDelayMs - 1;  // the next byte comes before the wait is over
      Append(keys, Expire(decoder, now));
    }
    EXPECT_EQ(Describe(keys), Describe(c.keys));
  }
}

TEST(KeyDecoder, LoneEscComesOnlyAfterTheDelay) {
  KeyDecoder decoder = NewDecoder();
  EXPECT_EQ(KeyDecoderTimeoutMs(decoder, 1000), -1);
  EXPECT_EQ(Describe(Feed(decoder, "\x1b", 1000)), "[]");
  // The whole delay is left at the moment the Esc arrives, and one millisecond before the end the
  // answer is 1.
  EXPECT_EQ(KeyDecoderTimeoutMs(decoder, 1000), decoder.escDelayMs);
  EXPECT_EQ(KeyDecoderTimeoutMs(decoder, 1000 + decoder.escDelayMs - 1), 1);
  EXPECT_EQ(Describe(Expire(decoder, 1000 + decoder.escDelayMs - 1)), "[]");
  // The deadline itself counts as over: nothing comes at delay - 1, the Esc comes at exactly the
  // delay.
  EXPECT_EQ(Describe(Expire(decoder, 1000 + decoder.escDelayMs)), Describe({Chr(27)}));
  EXPECT_EQ(KeyDecoderTimeoutMs(decoder, 1000 + decoder.escDelayMs), -1);
  // A key after the Esc was given out is a key of its own, not Alt of it.
  EXPECT_EQ(Describe(Feed(decoder, "x", 2000)), Describe({Chr('x')}));
}

TEST(KeyDecoder, TheDelayIsTheConfiguredOne) {
  KeyDecoder decoder = NewDecoder();
  // Set after InitKeyDecoder and before the Esc is fed. At 1299 the Esc has waited 299 of 300 ms,
  // so it is still held and the rest of the sequence makes it Alt-F10.
  decoder.escDelayMs = 300;
  Feed(decoder, "\x1b", 1000);
  EXPECT_EQ(Describe(Expire(decoder, 1299)), "[]");
  EXPECT_EQ(Describe(Feed(decoder, "[21;3~", 1299)), Describe({Ext(113)}));
}

// What the end of the wait makes of each kind of leftover. Prefixes that are also something a user
// can type become those keys: Esc, Esc twice, Alt-[ and Alt-O. Longer beginnings match no key and
// vanish, rather than spilling their bytes as text. One Expire call leaves nothing waiting.
TEST(KeyDecoder, BytesLeftWhenNothingMoreCame) {
  const KeyCase cases[] = {
      {"lone Esc", "\x1b", {Chr(27)}},
      {"Esc pressed twice", "\x1b\x1b", {Chr(27), Chr(27)}},
      {"Esc after a letter", "a\x1b", {Chr('a'), Chr(27)}},
      {"Alt-[", "\x1b[", {Ext(26)}},
      {"Alt-O", "\x1bO", {Ext(24)}},
      {"Linux F-key prefix alone", "\x1b[[", {}},
      {"sequence broken off", "\x1b[21;", {}},
      {"UTF-8 broken off", "\xc3", {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder decoder = NewDecoder();
    std::vector<PcKey> keys = Feed(decoder, c.bytes, 1000);
    Append(keys, Expire(decoder, 1000 + decoder.escDelayMs));
    EXPECT_EQ(Describe(keys), Describe(c.keys));
    EXPECT_EQ(KeyDecoderTimeoutMs(decoder, 1000 + decoder.escDelayMs), -1);
  }
}

TEST(KeyDecoder, CtrlCIsACharacterWhenNotRaw) {
  KeyDecoder decoder = NewDecoder();
  // With the flag on, as NewDecoder leaves it, the same byte is a break; see the raw terminal case
  // in the table.
  decoder.rawCtrlC = false;
  EXPECT_EQ(Describe(Feed(decoder, "\x03", 1000)), Describe({Chr(3)}));
}

TEST(KeyDecoder, HighBytesThatAreNoUtf8AreLatin1WithoutAUtf8Locale) {
  KeyDecoder decoder = NewDecoder();
  // 0xE9 could start a three-byte UTF-8 character, but the blank cannot continue it, so the byte
  // falls back to Latin-1 and the blank remains a key of its own.
  decoder.utf8 = false;
  // e acute (broken off by the blank), superscript two, a C1 control, the
  // currency sign (not in the code page)
  EXPECT_EQ(Describe(Feed(decoder, "\xe9 \xb2\x85\xa4", 1000)), Describe({Chr(0x82), Chr(' '), Chr(0xFD)}));
}

// LANG unset over ssh: the C locale on a UTF-8 terminal.
TEST(KeyDecoder, WellFormedUtf8IsUtf8InAnyLocale) {
  // The flag matters only for bytes that do not form valid UTF-8, so both settings must give the
  // same keys.
  for (bool utf8Locale : {true, false}) {
    KeyDecoder decoder = NewDecoder();
    decoder.utf8 = utf8Locale;
    // u umlaut, e acute, a box line, then u umlaut in two reads
    std::vector<PcKey> keys = Feed(decoder, "\xc3\xbc\xc3\xa9\xe2\x94\x82\xc3", 1000);
    // The 0xC3 that ended the first read was held back, and 0xBC completes it 5 ms later, within
    // the delay.
    Append(keys, Feed(decoder, "\xbc", 1005));
    EXPECT_EQ(Describe(keys), Describe({Chr(0x81), Chr(0x82), Chr(0xB3), Chr(0x81)})) << utf8Locale;
  }
}

TEST(KeyDecoder, ALeadByteWithNothingAfterItFollowsTheLocale) {
  KeyDecoder latin1 = NewDecoder();
  latin1.utf8 = false;
  // Even without a UTF-8 locale the byte is held, since a continuation byte might follow. Only the
  // expiry decides: Latin-1 gives a character, UTF-8 drops it.
  EXPECT_EQ(Describe(Feed(latin1, "\xc4", 1000)), "[]");
  EXPECT_EQ(Describe(Expire(latin1, 1000 + latin1.escDelayMs)), Describe({Chr(0x8E)}));  // A umlaut
  KeyDecoder utf8 = NewDecoder();
  Feed(utf8, "\xc4", 1000);
  EXPECT_EQ(Describe(Expire(utf8, 1000 + utf8.escDelayMs)), "[]");
}

TEST(KeyDecoder, MouseReportsAreDroppedWhole) {
  KeyDecoder decoder = NewDecoder();
  // X10 form (three raw bytes after ESC [ M), cut up; SGR form; then a key
  std::vector<PcKey> keys = Feed(decoder, "\x1b[M !", 1000);
  // The first read brought two of the three raw bytes, the blank and '!'. The quote is the third,
  // so the count has to survive between reads for 'a' to be a key again.
  Append(keys, Feed(decoder, "\"a\x1b[<0;12;5Mb", 1002));
  EXPECT_EQ(Describe(keys), Describe({Chr('a'), Chr('b')}));
  // A terminal whose F1 is ESC [ M keeps it.
  KeyDecoder cons25 = NewDecoder();
  // An added sequence goes before the mouse handling, so 'x' is typed text and not the first raw
  // byte of a report.
  AddKeySequence(cons25, "\x1b[M", Ext(59));
  EXPECT_EQ(Describe(Feed(cons25, "\x1b[Mx", 1000)), Describe({Ext(59), Chr('x')}));
}

TEST(KeyDecoder, TerminfoStringsWinOverBuiltIns) {
  // A terminal whose F13 (CSI 25~, Shift-F3 on rxvt) is its Shift-F1, and
  // whose keypad 7 (SS3 w) is Home: added before or after the built-ins.
  KeyDecoder before;
  AddKeySequence(before, "\x1b[25~", Ext(84));
  AddKeySequence(before, "\x1bOw", Ext(71));
  // Filling in the built-ins must not replace entries already present: CSI 25~ stays scan 84 here
  // instead of becoming 86.
  InitKeyDecoder(before);
  KeyDecoder after = NewDecoder();
  AddKeySequence(after, "\x1b[25~", Ext(84));
  AddKeySequence(after, "\x1bOw", Ext(71));
  for (KeyDecoder* decoder : {&before, &after}) {
    // CSI 26~ was not added by either decoder; its scan 87 shows that the other built-ins still
    // work beside the added entries.
    EXPECT_EQ(Describe(Feed(*decoder, "\x1b[25~\x1bOw\x1b[26~", 1000)), Describe({Ext(84), Ext(71), Ext(87)}));
  }
}

TEST(KeyDecoder, AnEntryWaitsWhileALongerOneCouldFollow) {
  KeyDecoder decoder = NewDecoder();
  // This makes one entry the prefix of another. After "\x1b[5" the decoder cannot choose yet: '~'
  // makes it PgUp, scan 73, while silence until the deadline gives the shorter entry, scan 76.
  AddKeySequence(decoder, "\x1b[5", Ext(76));  // the beginning of PgUp's CSI 5~
  EXPECT_EQ(Describe(Feed(decoder, "\x1b[5", 1000)), "[]");
  EXPECT_EQ(Describe(Feed(decoder, "~", 1010)), Describe({Ext(73)}));
  Feed(decoder, "\x1b[5", 2000);
  EXPECT_EQ(Describe(Expire(decoder, 2000 + decoder.escDelayMs)), Describe({Ext(76)}));
}

TEST(KeyDecoder, TerminfoStringsBeyondTheBuiltIns) {
  KeyDecoder decoder = NewDecoder();
  AddKeySequence(decoder, "\x1b[G", Ext(76));  // a keypad centre the built-ins drop
  // Because of this entry the '2' after "\x1b[[" has to be held instead of ending the sequence;
  // "5~" in the next read then completes it.
  AddKeySequence(decoder, "\x1b[[25~", Ext(87));  // longer than a complete CSI [
  std::vector<PcKey> keys = Feed(decoder, "\x1b[G\x1b[[2", 1000);
  EXPECT_EQ(Describe(keys), Describe({Ext(76)}));
  EXPECT_EQ(Describe(Feed(decoder, "5~", 1010)), Describe({Ext(87)}));
}
