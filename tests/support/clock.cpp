/*
 * Reads the monotonic clock in whole milliseconds and builds two polling loops on it, which put
 * their question before they look at the deadline.
 */
#include "clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace wftest {

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool WaitUntil(const std::function<bool()>& done, int timeout_ms, int step_ms) {
  const int64_t end = NowMs() + timeout_ms;
  for (;;) {
    if (done()) return true;
    // Checked after the question, so a timeout of 0 still asks once.
    if (NowMs() >= end) return false;
    SleepMs(step_ms);
  }
}

bool HoldsFor(const std::function<bool()>& holds, int ms, int step_ms) {
  const int64_t end = NowMs() + ms;
  for (;;) {
    if (!holds()) return false;
    if (NowMs() >= end) return true;
    SleepMs(step_ms);
  }
}

}  // namespace wftest
