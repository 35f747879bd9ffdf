#include "backend/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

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

Driver& current() {
  if (g_driver) return *g_driver;
  const char* want = std::getenv("WHIRLFORM_BACKEND");
  if (want && *want) {
    if (start(pick(want))) return *g_driver;
    std::fprintf(stderr, "whirlform: backend '%s' is not available, falling back\n", want);
  }
  if (!start(x11_driver()) && !start(headless_driver())) {
    // A display connection, a timer and a pipe: without descriptors for them
    // nothing runs. 255, not 1, which would read as the dialog's OK.
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool no_fds = probe < 0 && errno == EMFILE;
    if (probe >= 0) close(probe);
    std::fprintf(stderr, "whirlform: no backend could start%s\n", no_fds ? ": too few free file descriptors" : "");
    std::exit(255);
  }
  return *g_driver;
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
