// Which messages a command names: CONF/NUMBER is one message, CONF every
// message of a conference, and a conference may be named by its name from
// CONTROL.DAT instead of its number. Deleted messages are taken only when
// named one by one.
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
  // Named by the conference's name: conference is known only once the
  // packet's list of conferences is read (ResolveConferenceNames).
  bool byName = false;
};

// False when text is neither form: a text that begins with a digit must be
// CONF or CONF/NUMBER; any other (not empty, not beginning or ending with
// "/") names a conference, "NAME" or "NAME/NUMBER".
bool ParseSelection(const std::string& text, Selection& selection);

// Each selection by name given its conference's number: the whole text as
// a name first (a name may hold "/"), else the part before the last "/",
// without regard to case. False when one names no conference; unknown
// then holds it as given.
bool ResolveConferenceNames(const std::vector<QwkConference>& conferences, std::vector<Selection>& selections,
                            std::string& unknown);

bool SelectionNames(const Selection& selection, const QwkMessage& message);

// The indexes of the messages chosen, in packet order, each once. No
// selection at all takes every message that is not deleted.
std::vector<size_t> ChooseMessages(const std::vector<QwkMessage>& messages, const std::vector<Selection>& selections);
