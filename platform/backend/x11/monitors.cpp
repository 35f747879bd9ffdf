// Several monitors on one X screen (RandR 1.5): the Win32 screen is the
// primary monitor, and while the full-screen window is shown every other
// monitor is covered by a black window of ours that counts as part of it.
// RandR sends no event when monitors are added or removed, so the list is
// read again every half second while the blanking is up.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>

#include "backend/x11/x11_internal.h"

namespace wf::x11 {
namespace {
constexpr int64_t kMonitorCheckNs = 500'000'000;

// Active monitors, the primary first: the one marked primary, else the one at
// the origin, else the first. Empty without RandR 1.5.
std::vector<MonitorRect> read_monitors() {
  State& s = S();
  std::vector<MonitorRect> out;
  if (!s.randr_monitors) return out;
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(s.dpy, s.root, True, &n);
  if (!m) return out;
  int primary = -1, at_origin = -1;
  for (int i = 0; i < n; ++i) {
    if (m[i].width <= 0 || m[i].height <= 0) continue;
    if (m[i].primary && primary < 0) primary = int(out.size());
    if (m[i].x == 0 && m[i].y == 0 && at_origin < 0) at_origin = int(out.size());
    out.push_back(MonitorRect{m[i].x, m[i].y, m[i].width, m[i].height});
  }
  XRRFreeMonitors(m);
  int first = primary >= 0 ? primary : at_origin >= 0 ? at_origin : 0;
  if (!out.empty()) std::rotate(out.begin(), out.begin() + first, out.begin() + first + 1);
  return out;
}

bool inside(const MonitorRect& m, const Win& w) {
  return m.x >= w.x && m.y >= w.y && m.x + m.w <= w.x + w.w && m.y + m.h <= w.y + w.h;
}

Window make_blanker(const MonitorRect& m, Window fullscreen) {
  State& s = S();
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = BlackPixel(s.dpy, s.screen);
  a.border_pixel = 0;
  a.cursor = s.blank_cursor;
  // No focus or exposure: the keyboard stays with the full-screen window and
  // the server paints the black itself.
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 EnterWindowMask | StructureNotifyMask | VisibilityChangeMask;
  Window w =
      XCreateWindow(s.dpy, s.root, m.x, m.y, unsigned(m.w), unsigned(m.h), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWCursor | CWEventMask, &a);
  // Ours, for the stacking rule that never rises over this process's windows.
  set_window_pid(w);
  Win info;
  info.parent = s.root;
  info.fullscreen = true;  // raised when covered, put back when moved
  info.blanks = fullscreen;
  info.x = m.x;
  info.y = m.y;
  info.w = m.w;
  info.h = m.h;
  s.wins[w] = info;
  XMapRaised(s.dpy, w);
  return w;
}

// Every monitor not inside the full-screen window gets one blanker; those
// that still fit stay, so nothing flashes.
void update_blankers() {
  State& s = S();
  Win* fs = own(s.blanked);
  if (!fs) return;
  std::vector<MonitorRect> want;
  for (const MonitorRect& m : read_monitors())
    if (!inside(m, *fs) && std::find(want.begin(), want.end(), m) == want.end()) want.push_back(m);
  std::vector<Window> keep, drop;
  for (Window b : s.blankers) {
    Win* info = own(b);
    if (!info) continue;
    MonitorRect r{info->x, info->y, info->w, info->h};
    auto it = std::find(want.begin(), want.end(), r);
    if (it != want.end()) {
      want.erase(it);
      keep.push_back(b);
    } else {
      drop.push_back(b);
    }
  }
  Window fullscreen = s.blanked;
  for (const MonitorRect& m : want) keep.push_back(make_blanker(m, fullscreen));
  ErrorTrap trap(s.dpy);
  for (Window b : drop) {
    s.wins.erase(b);
    XDestroyWindow(s.dpy, b);
  }
  // A new blanker overlapping the full-screen window must stay below it.
  if (!want.empty() && own(fullscreen) && own(fullscreen)->mapped) XRaiseWindow(s.dpy, fullscreen);
  s.blankers = std::move(keep);
  XFlush(s.dpy);
}
}  // namespace

void read_layout() {
  State& s = S();
  s.screen_w = DisplayWidth(s.dpy, s.screen);
  s.screen_h = DisplayHeight(s.dpy, s.screen);
  s.origin_x = s.origin_y = 0;
  s.virtual_rect = MonitorRect{0, 0, s.screen_w, s.screen_h};
  s.monitor_count = 1;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  s.randr_monitors = XRRQueryExtension(s.dpy, &event_base, &error_base) && XRRQueryVersion(s.dpy, &major, &minor) &&
                     (major > 1 || (major == 1 && minor >= 5));
  std::vector<MonitorRect> mons = read_monitors();
  if (mons.empty()) return;
  const MonitorRect& p = mons[0];
  s.origin_x = p.x;
  s.origin_y = p.y;
  s.screen_w = p.w;
  s.screen_h = p.h;
  int left = p.x, top = p.y, right = p.x + p.w, bottom = p.y + p.h;
  for (const MonitorRect& m : mons) {
    left = std::min(left, m.x);
    top = std::min(top, m.y);
    right = std::max(right, m.x + m.w);
    bottom = std::max(bottom, m.y + m.h);
  }
  s.virtual_rect = MonitorRect{left - p.x, top - p.y, right - left, bottom - top};
  s.monitor_count = int(mons.size());
}

bool server_is_rootless() {
  State& s = S();
  int op = 0, ev = 0, err = 0;
  // Xwayland 23.1 and later have an extension of their own; every version
  // names its RandR outputs XWAYLAND<n>.
  if (XQueryExtension(s.dpy, "XWAYLAND", &op, &ev, &err)) return true;
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(s.dpy, &event_base, &error_base)) return false;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(s.dpy, s.root);
  if (!res) return false;
  bool found = false;
  for (int i = 0; i < res->noutput && !found; ++i) {
    XRROutputInfo* o = XRRGetOutputInfo(s.dpy, res, res->outputs[i]);
    if (!o) continue;
    found = o->name && std::strncmp(o->name, "XWAYLAND", 8) == 0;
    XRRFreeOutputInfo(o);
  }
  XRRFreeScreenResources(res);
  return found;
}

void blank_others(Window fullscreen) {
  State& s = S();
  if (!s.randr_monitors) return;
  if (s.blanked != fullscreen) unblank();
  s.blanked = fullscreen;
  update_blankers();
  s.next_monitor_check_ns = now_ns() + kMonitorCheckNs;
}

void unblank() {
  State& s = S();
  if (!s.blanked && s.blankers.empty()) return;
  ErrorTrap trap(s.dpy);
  for (Window b : s.blankers) {
    if (!own(b)) continue;
    s.wins.erase(b);
    XDestroyWindow(s.dpy, b);
  }
  s.blankers.clear();
  s.blanked = 0;
  XFlush(s.dpy);
}

bool as_fullscreen_event(Window* w, int* x, int* y, int x_root, int y_root) {
  Win* b = own(*w);
  if (!b || !b->blanks) return false;
  Win* fs = own(b->blanks);
  if (!fs) return false;
  *w = b->blanks;
  *x = x_root - fs->x;
  *y = y_root - fs->y;
  return true;
}

void blanker_destroyed(Window w) {
  State& s = S();
  s.wins.erase(w);
  s.blankers.erase(std::remove(s.blankers.begin(), s.blankers.end(), w), s.blankers.end());
  s.next_monitor_check_ns = 0;
}

void poll_monitors() {
  State& s = S();
  if (!s.blanked) return;
  int64_t now = now_ns();
  if (now < s.next_monitor_check_ns) return;
  s.next_monitor_check_ns = now + kMonitorCheckNs;
  update_blankers();
}

int64_t monitor_deadline(int64_t deadline_ns) {
  State& s = S();
  if (!s.blanked) return deadline_ns;
  return deadline_ns < 0 ? s.next_monitor_check_ns : std::min(deadline_ns, s.next_monitor_check_ns);
}
}  // namespace wf::x11
