// The one place the tests and the fuzzer bring the platform back to its state
// at process start, so a change to how the platform resets lands here only.
#pragma once

namespace wftest {
// A fresh platform on the headless backend; with virtual_clock, time stands
// still until a wait moves it (see wf::headless::use_virtual_clock).
void ResetPlatform(bool virtual_clock = false);
}  // namespace wftest
