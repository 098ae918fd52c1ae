// The message hand-off file that DeLuxe² writes: a DOS text file read
// strictly by line number. Lines 1 to 17 are the message's head; the message
// text follows.
#pragma once
#include <cstdint>

#include "doshost/text/short_string.h"
#include "doshost/files/text_file.h"

struct HandoffMessage {
  ShortString<255> sourceName;    // line 2
  ShortString<255> sourceDetail;  // line 4
  ShortString<8> packetId;        // line 7
  ShortString<6> conferenceNumber;  // line 8
  ShortString<7> messageNumber;   // line 9
  uint8_t status;                 // line 10, one character
  ShortString<8> postedDate;      // line 11
  ShortString<5> postedTime;      // line 12
  ShortString<25> toUser;         // line 13
  ShortString<25> fromUser;       // line 14
  ShortString<25> subjectLine;    // line 15
  ShortString<7> referNumber;     // line 16
  int16_t lineCount;              // line 17
};

// The status of a hand-off file that ended before line 10: what reading a
// character at the end of a DOS text gives.
constexpr uint8_t endOfTextStatus = 0x1A;

// Reads the current line into text, cut to its maximum; the rest of the line
// is skipped. At the end of the text: an empty text.
template <size_t N>
void ReadHandoffText(TextFile& file, ShortString<N>& text, const Here& where = Here::current()) {
  text.length = static_cast<uint8_t>(ReadTextLine(file, text.chars, N, where));
}

// The first character of the current line, the rest skipped. An empty line
// gives a blank, so that the lines after it keep their meaning; the end of
// the text gives 0x1A.
uint8_t ReadHandoffStatus(TextFile& file);

// Skips codes 0 to 32 (line ends too), then reads the run of codes above 32
// as an integer: optional sign, decimal digits or "$" and hexadecimal ones;
// the low 16 bits are kept. A run that is no integer ends the program with
// error 106; the end of the text before any run gives 0. The rest of the
// line that held the number is skipped.
int16_t ReadHandoffLineCount(TextFile& file);

// The largest hand-off a message can have: a QWK message is at most
// 999,999 blocks of 128 bytes (about 122 MiB), and its head lines fit in the
// rest. A hand-off that goes on beyond it (a FIFO fed without end, a link to
// a device) ends the run with error 100.
constexpr uint64_t maxHandoffBytes = 128u << 20;

// Opens the hand-off file named by file's name for reading (a FIFO too: a
// reader may pipe it; its writer is waited for), bounded by
// maxHandoffBytes; an empty name is standard input. In a directory others
// can write, a hand-off of anybody but the user or the directory's owner is
// refused with error 5. One that is no regular file (a pipe, a FIFO) is
// read whole at once, before any archive is locked. Returns its size (0
// for one that has none: a pipe or a FIFO read whole is its text's size).
size_t OpenHandoffFile(TextFile& file, const Here& where = Here::current());

// Lines 1 to 17, from the start of the file.
void ReadHandoffHead(TextFile& file, HandoffMessage& message);
