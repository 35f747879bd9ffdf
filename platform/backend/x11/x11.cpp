// The Xlib driver: native windows for the core, X events translated into
// core_* reports, and the one wait of the message loop. This file holds the
// driver's table, start and end; the parts are beside it by concern.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdlib>

#include "backend/x11/x11_internal.h"

namespace wf::x11 {

const char* const kAtomNames[kAtomCount] = {"UTF8_STRING",         "_NET_WM_NAME", "_NET_WM_ICON",
                                            "_NET_WM_STATE",       "_NET_WM_STATE_ABOVE",
                                            "_NET_WM_PID"};
State* g_state = new State;

namespace {
bool available() {
  State& s = S();
  if (s.dpy) return true;
  s.dpy = XOpenDisplay(nullptr);
  return s.dpy != nullptr;
}

bool init();
void shutdown();

void screen_size(int* w, int* h) {
  State& s = S();
  *w = DisplayWidth(s.dpy, s.screen);
  *h = DisplayHeight(s.dpy, s.screen);
}

bool query_pointer(int* x, int* y) {
  State& s = S();
  Window root_ret, child;
  int wx, wy;
  unsigned mask;
  int rx = 0, ry = 0;
  bool same_screen = XQueryPointer(s.dpy, s.root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  *x = rx;
  *y = ry;
  return same_screen;
}

bool warp_pointer(int x, int y) {
  State& s = S();
  XWarpPointer(s.dpy, None, s.root, 0, 0, 0, 0, x, y);
  XFlush(s.dpy);
  return true;
}

backend::Driver& driver() {
  static backend::Driver d = [] {
    backend::Driver v{};
    v.name = "x11";
    v.available = available;
    v.init = init;
    v.shutdown = shutdown;
    v.screen_size = screen_size;
    v.query_pointer = query_pointer;
    v.warp_pointer = warp_pointer;
    v.create_window = create_window;
    v.destroy_window = destroy_window;
    v.move_window = move_window;
    v.show_window = show_window;
    v.raise_window = raise_window;
    v.focus_window = focus_window;
    v.set_title = set_title;
    v.set_cursor_hidden = set_cursor_hidden;
    v.set_icon = set_icon;
    v.foreign_exists = foreign_exists;
    v.adopt_foreign = adopt_foreign;
    v.find_foreign = find_foreign;
    v.boxes_answerable = boxes_answerable;
    v.pump = pump;
    v.wait = wait;
    v.wake = wake;
    return v;
  }();
  return d;
}

bool init() {
  State& s = S();
  if (s.ready) return true;
  if (!available()) return false;
  g_debug = std::getenv("WHIRLFORM_X11_DEBUG") != nullptr;
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_x_io_error);
  s.screen = DefaultScreen(s.dpy);
  s.root = RootWindow(s.dpy, s.screen);
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(s.dpy, True, &detectable);
  s.autorepeat_detectable = detectable;
  XInternAtoms(s.dpy, const_cast<char**>(kAtomNames), kAtomCount, False, s.atoms);
  update_modifier_masks();

  // llvmpipe spends most of a small frame synchronising its worker threads:
  // drawing in the calling thread cost 1.8 ms of CPU a 640x512 frame here
  // against 4.2 ms with the default threads. A user's own setting wins.
  setenv("LP_NUM_THREADS", "0", 0);
  s.visual = install_gl(s.dpy, s.screen, driver());
  if (!s.visual.visual) {
    s.visual.visual = DefaultVisual(s.dpy, s.screen);
    s.visual.depth = DefaultDepth(s.dpy, s.screen);
  }
  if (s.visual.colormap) {
    s.colormap = s.visual.colormap;
  } else if (s.visual.visual == DefaultVisual(s.dpy, s.screen)) {
    s.colormap = DefaultColormap(s.dpy, s.screen);
  } else {
    s.colormap = XCreateColormap(s.dpy, s.root, s.visual.visual, AllocNone);
    s.own_colormap = true;
  }

  // The blank cursor: a 1x1 pixmap cursor whose mask is empty.
  static const char empty[1] = {0};
  Pixmap bits = XCreateBitmapFromData(s.dpy, s.root, empty, 1, 1);
  XColor black{};
  s.blank_cursor = XCreatePixmapCursor(s.dpy, bits, bits, &black, &black, 0, 0);
  XFreePixmap(s.dpy, bits);

  if (!g_wake.open()) return false;
  if (s.timer_fd < 0) s.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s.timer_fd < 0) return false;
  s.ready = true;
  return true;
}

void shutdown() {
  State& s = S();
  if (!s.dpy) return;
  for (auto& [id, info] : s.wins) {
    if (!info.foreign && info.parent == s.root) XDestroyWindow(s.dpy, id);
  }
  s.wins.clear();
  if (s.blank_cursor) XFreeCursor(s.dpy, s.blank_cursor);
  if (s.own_colormap) XFreeColormap(s.dpy, s.colormap);
  XSync(s.dpy, False);
  XCloseDisplay(s.dpy);
  if (s.timer_fd >= 0) close(s.timer_fd);
  // The self-pipe stays: a signal handler may still write to it.
  delete g_state;
  g_state = new State;
}
}  // namespace
}  // namespace wf::x11

namespace wf::backend {
Driver* x11_driver() { return &wf::x11::driver(); }
}  // namespace wf::backend
