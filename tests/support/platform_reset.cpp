/*
 * Resets the headless backend first, then sets the clock mode on it.
 */
#include "platform_reset.h"

#include "backend/headless/headless.h"

namespace wftest {
void ResetPlatform(bool virtual_clock) {
  wf::headless::reset();
  wf::headless::use_virtual_clock(virtual_clock);
}
}  // namespace wftest
