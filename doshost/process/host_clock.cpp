/*
 * Gives a millisecond clock for measuring waits, and a sleep that handled signals do not shorten,
 * since nanosleep hands back the time left.
 */
#include "doshost/process/host_clock.h"

#include <cerrno>
#include <ctime>

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
