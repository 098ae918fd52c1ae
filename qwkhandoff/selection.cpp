#include "qwkhandoff/selection.h"

#include <strings.h>

static bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

static std::string WithoutLeadingZeros(const std::string& digits) {
  // Zeros alone leave one of them: "000" becomes "0", not an empty text.
  size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

static bool ParseName(const std::string& text, Selection& selection) {
  if (text.empty() || text.front() == '/' || text.back() == '/') return false;
  selection = Selection{};
  selection.byName = true;
  selection.text = text;
  return true;
}

bool ParseSelection(const std::string& text, Selection& selection) {
  if (!text.empty() && (text[0] < '0' || text[0] > '9')) return ParseName(text, selection);
  selection.byName = false;
  size_t slash = text.find('/');
  std::string conference = text.substr(0, slash);
  if (!AllDigits(conference) || WithoutLeadingZeros(conference).size() > 5) return false;
  unsigned long value = std::stoul(conference);
  if (value > 65535) return false;
  selection.conference = static_cast<uint16_t>(value);
  selection.wholeConference = slash == std::string::npos;
  selection.number = selection.wholeConference ? std::string() : text.substr(slash + 1);
  selection.text = text;
  return selection.wholeConference || !selection.number.empty();
}

static const QwkConference* ConferenceNamed(const std::vector<QwkConference>& conferences, const std::string& name) {
  for (const QwkConference& conference : conferences) {
    if (strcasecmp(conference.name.c_str(), name.c_str()) == 0) return &conference;
  }
  return nullptr;
}

bool ResolveConferenceNames(const std::vector<QwkConference>& conferences, std::vector<Selection>& selections,
                            std::string& unknown) {
  for (Selection& selection : selections) {
    if (!selection.byName) continue;
    const QwkConference* whole = ConferenceNamed(conferences, selection.text);
    size_t slash = selection.text.rfind('/');
    const QwkConference* part =
        whole != nullptr || slash == std::string::npos ? nullptr : ConferenceNamed(conferences, selection.text.substr(0, slash));
    if (whole == nullptr && part == nullptr) {
      unknown = selection.text;
      return false;
    }
    selection.conference = whole != nullptr ? whole->number : part->number;
    selection.wholeConference = whole != nullptr;
    selection.number = whole != nullptr ? std::string() : selection.text.substr(slash + 1);
  }
  return true;
}

// Message numbers are compared as numbers where both are, so 7 names 007.
static bool SameNumber(const std::string& given, const std::string& number) {
  if (AllDigits(given) && AllDigits(number)) return WithoutLeadingZeros(given) == WithoutLeadingZeros(number);
  return given == number;
}

bool SelectionNames(const Selection& selection, const QwkMessage& message) {
  if (message.conference != selection.conference) return false;
  if (selection.wholeConference) return !IsDeleted(message);
  return SameNumber(selection.number, message.number);
}

std::vector<size_t> ChooseMessages(const std::vector<QwkMessage>& messages, const std::vector<Selection>& selections) {
  std::vector<size_t> chosen;
  // Going through the messages outside and the selections inside gives packet order, and takes a
  // message named by both 5 and 5/12 once.
  for (size_t i = 0; i < messages.size(); ++i) {
    bool take = selections.empty() && !IsDeleted(messages[i]);
    for (const Selection& selection : selections) take = take || SelectionNames(selection, messages[i]);
    if (take) chosen.push_back(i);
  }
  return chosen;
}
