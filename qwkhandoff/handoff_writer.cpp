#include "qwkhandoff/handoff_writer.h"

#include <vector>

std::string PacketIdOf(const QwkControl& control, const std::string& packetPath) {
  // STOWMAIL keeps the first 8 characters of line 7; so does the summary.
  if (!control.bbsId.empty()) return control.bbsId.substr(0, 8);
  // For "/mail/BOARD.QWK/" the end slash goes first, then the directories, then the extension,
  // leaving "BOARD". A dot at the front is kept, so ".qwk" stays whole. A path of "/" gives an
  // empty name, which PacketIdIsUsable turns down.
  std::string name = packetPath;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name.substr(0, 8);
}

bool PacketIdIsUsable(std::string_view id) {
  if (id.empty() || id.size() > 8) return false;
  for (char c : id) {
    // Compared as unsigned, bytes from 0x80 up pass; as a signed char they would be negative and
    // count as control characters.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '/' || byte == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::string HandoffSafe(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    if (c == '\r' || c == '\x1A') c = ' ';
  }
  return safe;
}

void AppendHandoffLines(std::string_view qwkLine, std::vector<std::string>& lines) {
  std::string safe = HandoffSafe(qwkLine);
  size_t at = 0;
  // The body runs once even for an empty line, which keeps blank lines in the message. A line of
  // 600 characters gives pieces of 255, 255 and 90; one of exactly 255 gives a single piece.
  do {
    lines.push_back(safe.substr(at, handoffLineWidth));
    at += handoffLineWidth;
  } while (at < safe.size());
}

// A status that STOWMAIL would read as a line end or the end of the text
// becomes one it shows as unknown.
static char HandoffStatus(uint8_t status) {
  if (status == '\r' || status == 0x1A) return '?';
  return static_cast<char>(status);
}

static void AddLine(std::string& out, std::string_view line) {
  out.append(line);
  out.append("\r\n");
}

HandoffText BuildHandoff(const QwkControl& control, const std::string& packetId, const QwkMessage& message) {
  std::vector<std::string> text;
  for (const std::string& line : message.lines) {
    AppendHandoffLines(line, text);
    if (text.size() > maxHandoffTextLines) break;
  }
  HandoffText result{};
  result.cut = text.size() > maxHandoffTextLines;
  if (result.cut) text.resize(maxHandoffTextLines);
  result.textLines = text.size();

  std::string detail = control.city;
  if (!control.phone.empty()) detail += ", " + control.phone;

  std::string& out = result.bytes;
  AddLine(out, "QWKHANDOFF 2.00 message hand-off");
  AddLine(out, HandoffSafe(control.bbsName));
  AddLine(out, HandoffSafe("Sysop: " + control.sysop));
  AddLine(out, HandoffSafe(detail));
  AddLine(out, "-");
  AddLine(out, "-");
  AddLine(out, HandoffSafe(packetId));
  AddLine(out, std::to_string(message.conference));
  AddLine(out, HandoffSafe(message.number));
  AddLine(out, std::string(1, HandoffStatus(message.status)));
  AddLine(out, HandoffSafe(message.date));
  AddLine(out, HandoffSafe(message.time));
  // The hand-off file's fields are 25 wide, whatever the packet holds.
  AddLine(out, HandoffSafe(message.toName.substr(0, handoffFieldWidth)));
  AddLine(out, HandoffSafe(message.fromName.substr(0, handoffFieldWidth)));
  AddLine(out, HandoffSafe(message.subject.substr(0, handoffFieldWidth)));
  AddLine(out, HandoffSafe(message.referNumber));
  AddLine(out, std::to_string(text.size()));
  for (const std::string& line : text) AddLine(out, line);
  return result;
}
