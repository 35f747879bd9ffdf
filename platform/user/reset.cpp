// The platform back to its state at start, for the next test.
#include "kernel/clock.h"
#include "kernel/process.h"
#include "user/core.h"

namespace wf::core {

bool core_messages_ready() { return user::queue_ready(); }

void core_reset() {
  user::destroy_for_reset();
  user::reset_queue();
  user::reset_input();
  user::reset_classes();
  user::imm_reset();
  user::reset_misc();
  clock::reset();
  kernel::reset_modules();
  WfSetPlatformId(VER_PLATFORM_WIN32_NT);
}

}  // namespace wf::core
