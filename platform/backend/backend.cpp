#include "backend/backend.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/log.h"
#include "kernel/process.h"

namespace wf::backend {
namespace {

// Where $WHIRLFORM_BACKEND does not choose, the first that can run and is not
// kOnRequestOnly.
// Wayland first: where a compositor answers, its native surfaces are the
// ones a person sees; X there is a compatibility layer.
const Driver* const kBackends[] = {&kWaylandDriver, &kX11Driver, &kHeadlessDriver};

// The started driver: a copy of its table with the optional entries filled.
Driver g_active{};
bool g_started = false;
const PollHook* g_poll_hook = nullptr;

// The defaults of the optional entries (see backend.h).
void no_shutdown() {}
bool no_warp(int, int) { return false; }
void one_monitor(RECT* bounds, int* monitors) {
  int w = 0, h = 0;
  g_active.screen_size(&w, &h);
  *bounds = RECT{0, 0, w, h};
  *monitors = 1;
}
void no_title(NativeId, const char*) {}
void no_cursor(NativeId, bool) {}
void no_icon(NativeId, const uint32_t*, int) {}
void root_origin(int* x, int* y) { *x = *y = 0; }
bool no_foreign(NativeId) { return false; }
bool no_adopt(NativeId, int*, int*) { return false; }
NativeId no_find(const char*, const char*) { return 0; }
bool answerable() { return true; }
int no_box(HWND, const char*, const char*, UINT) { return 0; }
int no_formats() { return 0; }
bool no_describe(int, PixelFormatInfo*) { return false; }
GlContext* no_gl_create(NativeId, HWND, int) { return nullptr; }
void no_gl_destroy(GlContext*) {}
bool no_gl_make_current(GlContext*, NativeId, HWND) { return false; }
bool no_gl_swap(NativeId, HWND) { return false; }

template <typename F>
void fill(F*& entry, F* fallback) {
  if (!entry) entry = fallback;
}

Driver with_defaults(const Driver& table) {
  Driver d = table;
  fill(d.shutdown, no_shutdown);
  fill(d.warp_pointer, no_warp);
  fill(d.virtual_screen, one_monitor);
  fill(d.screen_origin, root_origin);
  fill(d.set_title, no_title);
  fill(d.set_cursor_hidden, no_cursor);
  fill(d.set_icon, no_icon);
  fill(d.foreign_exists, no_foreign);
  fill(d.adopt_foreign, no_adopt);
  fill(d.find_foreign, no_find);
  fill(d.boxes_answerable, answerable);
  fill(d.message_box, no_box);
  fill(d.pixel_format_count, no_formats);
  fill(d.describe_pixel_format, no_describe);
  fill(d.gl_create, no_gl_create);
  fill(d.gl_destroy, no_gl_destroy);
  fill(d.gl_make_current, no_gl_make_current);
  fill(d.gl_swap, no_gl_swap);
  return d;
}

const Driver* find(const char* name) {
  for (const Driver* d : kBackends)
    if (!std::strcmp(d->name, name)) return d;
  return nullptr;
}

// A display connection, the GL driver's files, a timer and a pipe: with
// fewer free than this nothing starts (4 were enough here with X and llvmpipe).
constexpr int kDescriptorsToStart = 4;
bool g_short_of_descriptors = false;

bool start(const Driver* table, const char** why) {
  const int free_now = count_free_descriptors(kDescriptorsToStart);
  if (free_now < kDescriptorsToStart) {
    static std::string reason;
    struct rlimit rl {};
    getrlimit(RLIMIT_NOFILE, &rl);
    reason = "too few free file descriptors (" + std::to_string(free_now) + " free, limit " +
             std::to_string(static_cast<unsigned long long>(rl.rlim_cur)) + "); nothing can be drawn";
    *why = reason.c_str();
    g_short_of_descriptors = true;
    return false;
  }
  if (!table->available(why)) return false;
  g_active = with_defaults(*table);
  if (!g_active.init()) {
    *why = "the display cannot be used";
    return false;
  }
  g_started = true;
  // ExitProcess closes the display through it.
  kernel::set_exit_hook([] {
    if (Driver* d = active_driver()) d->shutdown();
  });
  return true;
}

// Starts the requested backend, else the first that can run; null with *why
// when none can.
Driver* choose(const char** why, unsigned need) {
  const char* want = std::getenv("WHIRLFORM_BACKEND");
  if (want && *want) {
    const Driver* table = find(want);
    if (!table) {
      static std::string reason;
      reason = std::string("no backend named \"") + want + "\" (WHIRLFORM_BACKEND)";
      *why = reason.c_str();
      return nullptr;
    }
    return start(table, why) ? &g_active : nullptr;
  }
  *why = "no backend can run here";
  for (const Driver* table : kBackends) {
    if ((table->flags & kOnRequestOnly) || (table->flags & need) != need) continue;
    if (start(table, why)) return &g_active;
  }
  return nullptr;
}
}  // namespace

Driver* active_driver() { return g_started ? &g_active : nullptr; }

Driver* try_current() {
  if (g_started) return &g_active;
  const char* why = "";
  return choose(&why, 0);
}

Driver& current(unsigned need) {
  if (g_started) return g_active;
  const char* why = "";
  if (!choose(&why, need)) {
    log_line("%s", why);
    // A backend started only on request (headless) needs no display; it, one
    // asked for by name that is unknown, or a process short of descriptors
    // failed otherwise.
    const char* want = std::getenv("WHIRLFORM_BACKEND");
    const Driver* named = want && *want ? find(want) : nullptr;
    bool display_backend = !want || !*want || (named && !(named->flags & kOnRequestOnly));
    std::exit(display_backend && !g_short_of_descriptors ? kExitNoDisplay : kExitPlatformFailure);
  }
  return g_active;
}

bool select(const char* name) {
  if (g_started) {
    if (!std::strcmp(g_active.name, name)) return true;
    g_active.shutdown();
    g_started = false;
  }
  const Driver* table = find(name);
  const char* why = "";
  return table && start(table, &why);
}

int count_free_descriptors(int up_to) {
  int fds[64];
  if (up_to > 64) up_to = 64;
  int n = 0;
  while (n < up_to && (fds[n] = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) ++n;
  for (int i = 0; i < n; ++i) close(fds[i]);
  return n;
}

void set_poll_hook(const PollHook* hook) { g_poll_hook = hook; }
const PollHook* poll_hook() { return g_poll_hook; }
}  // namespace wf::backend
