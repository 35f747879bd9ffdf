// The platform's monotonic clock. Real (CLOCK_MONOTONIC) unless a test
// switches it to virtual time, which moves only when told to.
#pragma once
#include <cstdint>

#include "windows.h"

namespace wf::clock {
int64_t now_ns();
void set_virtual(bool on);  // entering virtual mode starts at the current real time
bool is_virtual();
void advance_ns(int64_t ns);       // virtual mode only
void advance_to(int64_t when_ns);  // virtual mode only; never goes back
// GetTickCount reports `value` at this moment from now on.
void set_tick_count(DWORD value);
void reset();  // real clock, no tick bias
}  // namespace wf::clock
