// Monotonic time and sleeping, for the waits with a time limit in the tests.
#pragma once
#include <cstdint>
#include <functional>

namespace wftest {
int64_t NowMs();
void SleepMs(int ms);
// Asks `done` every step_ms until it says yes or timeout_ms has passed; its
// last answer.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms, int step_ms = 10);
}  // namespace wftest
