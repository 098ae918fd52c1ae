#include "qwkhandoff/archived_blocks.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "doshost/calls/host_io.h"
#include "doshost/files/safe_open.h"
#include "qwkhandoff/handoff_writer.h"

constexpr size_t separatorLength = 79;
// Past the texts' own widths STOWMAIL writes the second half of a line from
// column 39.
constexpr size_t halfLine = 38;

static std::string FilledTo38(std::string text) {
  if (text.size() < halfLine) text.append(halfLine - text.size(), ' ');
  return text;
}

// A hand-off line as STOWMAIL keeps it: cut to the width it reads.
static std::string HandoffField(const std::string& field, size_t width) { return HandoffSafe(field).substr(0, width); }

static std::string KeyOf(std::string_view fromHalf, std::string_view numberHalf, std::string_view subjectLine) {
  std::string key(fromHalf);
  key += '\r';
  key += numberHalf;
  key += '\r';
  key += subjectLine;
  return key;
}

std::string BlockKeyOf(const QwkMessage& message) {
  std::string conference = std::to_string(message.conference);
  conference.insert(0, 6 - conference.size(), ' ');
  std::string from = FilledTo38("From: " + HandoffField(message.fromName, 25)).substr(0, halfLine);
  std::string number =
      FilledTo38("Conf & Msg Num: " + conference + "/" + HandoffField(message.number, 7)).substr(0, halfLine);
  std::string subject = FilledTo38("Subject: " + HandoffField(message.subject, 25)) + "Posted: " +
                        HandoffField(message.date, 8) + " (" + HandoffField(message.time, 5) + ")";
  return KeyOf(from, number, subject);
}

// The line that starts at at (up to its CR); false when the piece ends first.
static bool LineAt(std::string_view bytes, size_t& at, std::string_view& line) {
  size_t end = bytes.find('\r', at);
  if (end == std::string_view::npos || end + 1 >= bytes.size() || bytes[end + 1] != '\n') return false;
  line = bytes.substr(at, end - at);
  at = end + 2;
  return true;
}

// The head after the separator that ends at at.
static void CollectHeadAt(std::string_view bytes, size_t at, BlockKeys& keys) {
  std::string_view from, number, subject;
  if (!LineAt(bytes, at, from) || !LineAt(bytes, at, number) || !LineAt(bytes, at, subject)) return;
  if (!from.starts_with("From: ") || from.size() < halfLine) return;
  if (!number.starts_with("Conf & Msg Num: ") || number.size() < halfLine) return;
  if (!subject.starts_with("Subject: ")) return;
  keys.insert(KeyOf(from.substr(0, halfLine), number.substr(0, halfLine), subject));
}

// Every run of 79 '=' holds exactly one position whose index leaves 78 when
// divided by 79, so looking at those alone finds every separator: the text
// of an archive is passed over 79 bytes a step.
void CollectBlockKeys(std::string_view bytes, bool atStart, BlockKeys& keys) {
  size_t n = bytes.size();
  size_t at = separatorLength - 1;
  while (at < n) {
    if (bytes[at] != '=') {
      at += separatorLength;
      continue;
    }
    size_t start = at;
    while (start > 0 && bytes[start - 1] == '=') --start;
    size_t end = at + 1;
    while (end < n && bytes[end] == '=') ++end;
    bool lineStart = start > 0 ? bytes[start - 1] == '\n' : atStart;
    if (end - start == separatorLength && lineStart && bytes.substr(end).starts_with("\r\n")) {
      CollectHeadAt(bytes, end + 2, keys);
    }
    // On to the first position of the step after this run.
    at += separatorLength * ((end - at + separatorLength - 1) / separatorLength);
  }
}

// The piece read a call, and what of it is read again with the next one, so
// that a head across the border lies whole in one of the two (a head is
// less than 400 bytes).
constexpr size_t pieceSize = 4u << 20;
constexpr size_t overlap = 1024;

int ReadBlockKeys(const std::string& hostPath, BlockKeys& keys) {
  // As STOWMAIL opens it: a planted link, FIFO or device is no archive.
  OpenRequest request;
  request.access = O_RDONLY;
  request.mustExist = false;
  OpenedName opened;
  HostFailure failure = OpenHostPath(hostPath, request, opened);
  if (failure.Failed()) return failure.hostErrno != 0 ? failure.hostErrno : EACCES;
  if (!opened.fd.IsOpen()) return 0;
  int fd = opened.fd.Release();
  std::vector<char> buffer(overlap + pieceSize);
  size_t kept = 0;
  off_t bufferOffset = 0;  // in the archive, of the buffer's first byte
  int fault = 0;
  for (;;) {
    ssize_t got = HostRead(fd, buffer.data() + kept, pieceSize);
    if (got < 0) {
      fault = errno;
      break;
    }
    size_t size = kept + static_cast<size_t>(got);
    CollectBlockKeys(std::string_view(buffer.data(), size), bufferOffset == 0, keys);
    if (got == 0) break;
    kept = size < overlap ? size : overlap;
    bufferOffset += static_cast<off_t>(size - kept);
    std::memmove(buffer.data(), buffer.data() + size - kept, kept);
  }
  HostClose(fd);
  return fault;
}
