// What each failure of STOWMAIL means to its user, in words, and the words
// of its refusal when the reader is not active.
#pragma once
#include "doshost/process/failure_words.h"

// context: the run's StowmailRun.
void StowmailFailureWords(const void* context, const HostFailure& failure, FailureLine& line);

// The refusal on standard error, for a run whose banner no terminal shows.
void SayReaderNotActive();
