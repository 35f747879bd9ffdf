// The Xlib driver: native windows for the core, X events translated into
// core_* reports, and the one wait of the message loop. This file holds the
// driver's table, start and end; the parts are beside it by concern.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "backend/x11/x11_internal.h"

namespace wf::x11 {

const char* const kAtomNames[kAtomCount] = {"UTF8_STRING",        "_NET_WM_NAME",        "_NET_WM_ICON",
                                            "_NET_WM_STATE",      "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN",
                                            "_NET_ACTIVE_WINDOW", "_NET_WM_PID"};
State* g_state = new State;

namespace {
bool available(const char** why) {
  State& s = S();
  if (s.dpy) return true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    *why = "cannot open display: DISPLAY is not set";
    return false;
  }
  s.dpy = XOpenDisplay(name);
  if (s.dpy) return true;
  static std::string reason;
  reason = std::string("cannot open display \"") + name + '"';
  *why = reason.c_str();
  return false;
}

void screen_size(int* w, int* h) {
  *w = S().screen_w;
  *h = S().screen_h;
}

void virtual_screen(RECT* bounds, int* monitors) {
  const MonitorRect& v = S().virtual_rect;
  *bounds = RECT{v.x, v.y, v.x + v.w, v.y + v.h};
  *monitors = S().monitor_count;
}

void screen_origin(int* x, int* y) {
  *x = S().origin_x;
  *y = S().origin_y;
}

bool query_pointer(int* x, int* y) {
  State& s = S();
  Window root_ret, child;
  int wx, wy;
  unsigned mask;
  int rx = 0, ry = 0;
  bool same_screen = XQueryPointer(s.dpy, s.root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  *x = rx - s.origin_x;
  *y = ry - s.origin_y;
  return same_screen;
}

bool warp_pointer(int x, int y) {
  State& s = S();
  XWarpPointer(s.dpy, None, s.root, 0, 0, 0, 0, x + s.origin_x, y + s.origin_y);
  XFlush(s.dpy);
  return true;
}

bool init() {
  State& s = S();
  if (s.ready) return true;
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
  read_layout();
  s.rootless = server_is_rootless();

  // llvmpipe spends most of a small frame synchronising its worker threads:
  // drawing in the calling thread cost 1.8 ms of CPU a 640x512 frame here
  // against 4.2 ms with the default threads. A user's own setting wins.
  setenv("LP_NUM_THREADS", "0", 0);
  s.visual = choose_visual(s.dpy, s.screen);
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
const Driver kX11Driver = {
    .name = "x11",
    .flags = kGtkDialogs | kForeignWindows,
    .gtk_backend = "x11",
    .available = x11::available,
    .init = x11::init,
    .shutdown = x11::shutdown,
    .screen_size = x11::screen_size,
    .query_pointer = x11::query_pointer,
    .warp_pointer = x11::warp_pointer,
    .virtual_screen = x11::virtual_screen,
    .screen_origin = x11::screen_origin,
    .create_window = x11::create_window,
    .destroy_window = x11::destroy_window,
    .move_window = x11::move_window,
    .show_window = x11::show_window,
    .raise_window = x11::raise_window,
    .focus_window = x11::focus_window,
    .set_title = x11::set_title,
    .set_cursor_hidden = x11::set_cursor_hidden,
    .set_icon = x11::set_icon,
    .foreign_exists = x11::foreign_exists,
    .adopt_foreign = x11::adopt_foreign,
    .find_foreign = x11::find_foreign,
    .boxes_answerable = x11::boxes_answerable,
    .pump = x11::pump,
    .wait = x11::wait,
    .wake = x11::wake,
    .message_box = nullptr,  // GTK's (kGtkDialogs)
    .pixel_format_count = x11::glx_pixel_format_count,
    .describe_pixel_format = x11::glx_describe_pixel_format,
    .gl_create = x11::glx_gl_create,
    .gl_destroy = x11::glx_gl_destroy,
    .gl_make_current = x11::glx_gl_make_current,
    .gl_swap = x11::glx_gl_swap,
};
}  // namespace wf::backend
