#include "backend/backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wf::backend {
namespace {
Driver* g_driver = nullptr;
const PollHook* g_poll_hook = nullptr;

Driver* pick(const char* name) {
  if (!std::strcmp(name, "x11")) return x11_driver();
  if (!std::strcmp(name, "headless")) return headless_driver();
  return nullptr;
}

bool start(Driver* d) {
  if (!d || !d->available() || !d->init()) return false;
  g_driver = d;
  return true;
}
}  // namespace

Driver* active_driver() { return g_driver; }

// The headless backend runs only when asked for: where X can't be opened a
// user must hear so, not get an invisible saver.
Driver* try_current() {
  if (g_driver) return g_driver;
  const char* want = std::getenv("WHIRLFORM_BACKEND");
  if (want && *want && std::strcmp(want, "x11") != 0) {
    if (start(pick(want))) return g_driver;
    std::fprintf(stderr, "whirlform: backend \"%s\" could not start\n", want);
    std::fflush(stderr);
    std::exit(kExitPlatformFailure);
  }
  start(x11_driver());
  return g_driver;
}

Driver& current() {
  if (Driver* d = try_current()) return *d;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name)
    std::fprintf(stderr, "whirlform: cannot open display: DISPLAY is not set\n");
  else
    std::fprintf(stderr, "whirlform: cannot open display \"%s\"\n", name);
  std::fflush(stderr);
  std::exit(kExitNoDisplay);
}

bool select(const char* name) {
  if (g_driver) {
    if (!std::strcmp(g_driver->name, name)) return true;
    g_driver->shutdown();
    g_driver = nullptr;
  }
  return start(pick(name));
}

void set_poll_hook(const PollHook* hook) { g_poll_hook = hook; }
const PollHook* poll_hook() { return g_poll_hook; }
}  // namespace wf::backend
