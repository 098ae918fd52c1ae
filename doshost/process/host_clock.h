// The clock the console waits by.
#pragma once
#include <cstdint>

// Milliseconds of a clock that never goes back.
int64_t MonotonicMs();
// Sleeps for milliseconds, signals or not.
void SleepMs(unsigned milliseconds);
