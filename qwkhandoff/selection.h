// Which messages a command names: CONF/NUMBER is one message, CONF every
// message of a conference. Deleted messages are taken only when named one
// by one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qwkhandoff/qwk_packet.h"

struct Selection {
  uint16_t conference;
  bool wholeConference;
  std::string number;  // when one message is named
  std::string text;    // as given, for messages
};

// False when text is neither form.
bool ParseSelection(const std::string& text, Selection& selection);

bool SelectionNames(const Selection& selection, const QwkMessage& message);

// The indexes of the messages chosen, in packet order, each once. No
// selection at all takes every message that is not deleted.
std::vector<size_t> ChooseMessages(const std::vector<QwkMessage>& messages, const std::vector<Selection>& selections);
