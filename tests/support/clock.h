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
// The window in which nothing may happen: asks `holds` every step_ms for
// ms; false as soon as it says no (a process ended, a window went away),
// true when it said yes all the time.
bool HoldsFor(const std::function<bool()>& holds, int ms, int step_ms = 10);
}  // namespace wftest
