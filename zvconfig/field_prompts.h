// The field prompts behind F1 to F7: the one way a record's contents change.
#pragma once
#include "conkit/kit.h"
#include "filterstore/filter_record.h"

// Edits the field of key (F1..F7) in record, in place. Sets changed, leaves
// the prompt line blank and normalPair current.
void PromptField(FilterRecord& record, KeyCode key, bool& changed);

// The number a conference text denotes: an optional sign and one or more
// digits; anything else is 0.
int16_t ConferenceNumber(std::string_view text);
