// What each failure of ZVCONV means to its user, in words.
#pragma once
#include "doshost/process/failure_words.h"

void ZvconvFailureWords(const void*, const HostFailure& failure, FailureLine& line);
