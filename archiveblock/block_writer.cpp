#include "archiveblock/block_writer.h"

struct StatusText {
  uint8_t status;
  const char* saveType;
};

static constexpr StatusText statusTexts[] = {
    {' ', "Public/Unread"},   {'-', "Public/Read"},    {'*', "Private/Unread"},
    {'+', "Private/Read"},    {'~', "Comment/Unread"}, {'`', "Comment/Unread"},
    {'%', "SPasswd/Unread"},  {'^', "SPasswd/Read"},   {'!', "GPasswd/Unread"},
    {'#', "GPasswd/Read"},    {'$', "GPasswd/ALL"},
};

std::string SaveTypeText(uint8_t status) {
  for (const StatusText& entry : statusTexts) {
    if (entry.status == status) return entry.saveType;
  }
  return std::string("Unknown [") + static_cast<char>(status) + "]";
}

std::string CleanConferenceNumber(std::string_view number) {
  while (!number.empty() && (number.back() < '0' || number.back() > '9')) number.remove_suffix(1);
  std::string cleaned(number.size() < 6 ? 6 - number.size() : 0, ' ');
  cleaned.append(number);
  return cleaned;
}

std::string FilledTo38(std::string_view text) {
  std::string filled(text);
  if (filled.size() < 38) filled.append(38 - filled.size(), ' ');
  return filled;
}

static void AppendLine(std::string& out, std::string_view text) {
  out.append(text);
  out.append(blockLineEnd);
}

static std::string Joined(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined.append(b);
  return joined;
}

void AppendBlockHead(std::string& out, const BlockHead& head) {
  AppendLine(out, FilledTo38(Joined("From: ", head.fromUser)) + "To: " + std::string(head.toUser));
  std::string numbers = "Conf & Msg Num: " + CleanConferenceNumber(head.conferenceNumber) + "/";
  AppendLine(out, FilledTo38(Joined(numbers, head.messageNumber)) + "Refer Num: " + std::string(head.referNumber));
  AppendLine(out, FilledTo38(Joined("Subject: ", head.subjectLine)) + "Posted: " + std::string(head.postedDate) +
                      " (" + std::string(head.postedTime) + ")");
  AppendLine(out, Joined("Save type: DeLuxe\xFD ", SaveTypeText(head.status)));
}

void AppendRuleLine(std::string& out, char ch) { AppendLine(out, std::string(blockRuleLength, ch)); }

void AppendBlockTextLine(std::string& out, std::string_view line) { AppendLine(out, line.substr(0, blockTextWidth)); }

void AppendArchiveHeader(std::string& out, std::string_view sourceName, std::string_view sourceDetail) {
  AppendLine(out, archiveTitle);
  AppendRuleLine(out, '-');
  AppendLine(out, Joined(Joined(Joined("Source: ", sourceName), " ("), Joined(sourceDetail, ").")));
  AppendRuleLine(out, '=');
}
