/*
 * Takes the head of a hand-off from a text stream in one forward pass, field by field, into a
 * HandoffMessage. Nothing seeks back, so a field is found only by how many lines were consumed
 * before it, and the line count must come last because the message text is copied from where it
 * stops. The file has to be opened here first, which puts the size bound in place.
 */
#include "stowmail/handoff_file.h"

#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_args.h"
#include "doshost/process/program_end.h"

#include <string>

void OpenHandoffFile(TextFile& file, const Here& where) {
  file.readLimit = maxHandoffBytes;
  ResetTextFile(file, where);
}

uint8_t ReadHandoffStatus(TextFile& file) {
  // Tested first because the read below gives 0 for an empty line as well, and the two cases need
  // different answers.
  if (TextFileAtEnd(file)) return endOfTextStatus;
  uint8_t status = ' ';
  if (ReadTextLine(file, &status, 1) == 0) return ' ';
  return status;
}

static int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int16_t ReadHandoffLineCount(TextFile& file) {
  int c = PeekTextByte(file);
  while (c >= 0 && c <= 32) {
    ReadTextByte(file);
    c = PeekTextByte(file);
  }
  if (c < 0) return 0;

  // The run is taken whole, then judged. Arithmetic on 16 unsigned bits
  // keeps exactly the low 16 bits of any value, however long the run.
  uint16_t value = 0;
  bool negative = false;
  bool hexadecimal = false;
  bool valid = true;
  int digits = 0;
  int position = 0;
  std::string run;  // its start, for the words of a failure
  while (c > 32) {
    ReadTextByte(file);
    if (run.size() < 20) run.push_back(static_cast<char>(c));
    int digit = hexadecimal ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    // A sign counts only as the first character and "$" only before any digit, so "-$10" gives -16
    // while "$-10" is refused.
    if (position == 0 && (c == '+' || c == '-')) {
      negative = c == '-';
    } else if (digits == 0 && !hexadecimal && c == '$') {
      hexadecimal = true;
    } else if (digit >= 0) {
      // The cast drops the overflow at each digit: "65537" goes from 6553 to 65537, kept as 1.
      value = static_cast<uint16_t>(value * (hexadecimal ? 16u : 10u) + static_cast<unsigned>(digit));
      ++digits;
    } else {
      valid = false;
    }
    ++position;
    c = PeekTextByte(file);
  }
  // The digit count catches a lone "-" or "$", which breaks no rule inside the loop.
  if (!valid || digits == 0) {
    bool cut = static_cast<size_t>(position) > run.size();
    std::string found = "line 17 holds \"" + PrintableWord(run) + (cut ? "...\"" : "\"") + ", not a number of lines";
    ReportFailure(Refused(ErrInvalidNumber, file.name.empty() ? "standard input" : file.name, found));
  }
  // The loop only peeked at the byte that ended the run, so the line end is still unread here.
  SkipTextLine(file);
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

void ReadHandoffHead(TextFile& file, HandoffMessage& message) {
  SkipTextLine(file);  // 1
  ReadHandoffText(file, message.sourceName);
  SkipTextLine(file);  // 3
  ReadHandoffText(file, message.sourceDetail);
  SkipTextLine(file);  // 5
  SkipTextLine(file);  // 6
  ReadHandoffText(file, message.packetId);
  ReadHandoffText(file, message.conferenceNumber);
  ReadHandoffText(file, message.messageNumber);
  message.status = ReadHandoffStatus(file);
  ReadHandoffText(file, message.postedDate);
  ReadHandoffText(file, message.postedTime);
  ReadHandoffText(file, message.toUser);
  ReadHandoffText(file, message.fromUser);
  ReadHandoffText(file, message.subjectLine);
  ReadHandoffText(file, message.referNumber);
  message.lineCount = ReadHandoffLineCount(file);
}
