// Monotonic time and sleeping, for the waits with a time limit in the tests.
#pragma once
#include <cstdint>

namespace wftest {
int64_t NowMs();
void SleepMs(int ms);
}  // namespace wftest
