// The Xlib driver: native windows for the core, X events translated into
// core_* reports, and the one wait of the message loop.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/backend.h"
#include "backend/x11/keys.h"
#include "backend/x11/x11_gl.h"

namespace wf::x11 {
namespace {
using backend::NativeId;

// X resource ids have 29 significant bits; anything larger would be truncated
// on the wire and could name somebody else's window.
constexpr NativeId kMaxXid = 0x1FFFFFFF;

constexpr long kEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | EnterWindowMask | FocusChangeMask | ExposureMask |
                            StructureNotifyMask;

// Win32 defaults: double-click time and the rectangle (SM_CXDOUBLECLK 4).
constexpr Time kDoubleClickMs = 500;
constexpr int kDoubleClickHalf = 2;

struct Win {
  Window parent = 0;  // X parent for our own windows (root for top-level)
  bool foreign = false;
  bool fullscreen = false;
  bool mapped = false;
  bool focus_on_map = false;
  int x = 0, y = 0, w = 1, h = 1;     // last known geometry, parent coordinates
  unsigned long config_serial = 0;    // request serial of our last move/resize
};

enum AtomIndex {
  kUtf8String,
  kNetWmName,
  kNetWmIcon,
  kNetWmState,
  kNetWmStateAbove,
  kNetWmPid,
  kAtomCount
};
const char* const kAtomNames[kAtomCount] = {"UTF8_STRING",         "_NET_WM_NAME", "_NET_WM_ICON",
                                            "_NET_WM_STATE",       "_NET_WM_STATE_ABOVE",
                                            "_NET_WM_PID"};

struct State {
  Display* dpy = nullptr;
  bool ready = false;
  int screen = 0;
  Window root = 0;
  VisualChoice visual;
  Colormap colormap = 0;
  bool own_colormap = false;
  Cursor blank_cursor = 0;
  Atom atoms[kAtomCount] = {};
  unsigned alt_mask = Mod1Mask;
  int timer_fd = -1;
  bool autorepeat_detectable = false;
  std::unordered_map<Window, Win> wins;
  std::bitset<256> keys_down;
  // Double-click detection
  Window click_win = 0;
  int click_button = -1;
  Time click_time = 0;
  int click_x = 0, click_y = 0;
  // Last reported pointer position, so a crossing and a motion at the same
  // spot make one WM_MOUSEMOVE.
  Window motion_win = 0;
  int motion_x = -1, motion_y = -1;
  WPARAM motion_keys = 0;
  bool app_has_focus = false;  // one of our windows holds the X focus
  Window x_focus = 0;          // that window
};

// Never destroyed at exit: nothing may talk to X while the process ends.
State* g_state = new State;
State& S() { return *g_state; }

// Self-pipe: wake() writes to it, also from the core's SIGTERM/SIGINT handler.
int g_wake_rd = -1;
volatile sig_atomic_t g_wake_wr = -1;
// Set before each write, so that pumping between frames skips the read
// when nobody woke us.
std::atomic<bool> g_wake_pending{false};

// --- X errors: trapped, never fatal -------------------------------------

bool g_debug = false;  // $WHIRLFORM_X11_DEBUG: print the errors that are ignored
unsigned long g_trap_serial = 0;  // errors for requests from here on are trapped
bool g_trap_active = false;
int g_trap_error = 0;

int on_x_error(Display* dpy, XErrorEvent* e) {
  if (g_trap_active && e->serial >= g_trap_serial) {
    if (!g_trap_error) g_trap_error = e->error_code;
    return 0;
  }
  // Expected in normal running (a foreign parent died under a child, a GL
  // drawable went away): ignored.
  if (g_debug) {
    char text[128] = "";
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    std::fprintf(stderr, "whirlform: X error %s (request %d.%d, resource 0x%lx)\n", text, e->request_code,
                 e->minor_code, e->resourceid);
  }
  return 0;
}

int on_x_io_error(Display*) {
  std::fflush(stdout);  // what the program printed still reaches its reader
  wf::core::core_connection_lost("the connection to the X display was lost");
  // The core ends the process; never return into Xlib.
  _exit(1);
}

// Collects the errors of the requests issued while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy) : dpy_(dpy), saved_serial_(g_trap_serial), saved_active_(g_trap_active),
                                     saved_error_(g_trap_error) {
    g_trap_serial = NextRequest(dpy);
    g_trap_active = true;
    g_trap_error = 0;
  }
  ~ErrorTrap() {
    g_trap_serial = saved_serial_;
    g_trap_active = saved_active_;
    g_trap_error = saved_error_;
  }
  // Waits for the server to answer everything so far; true when any failed.
  bool failed() {
    XSync(dpy_, False);
    return g_trap_error != 0;
  }

 private:
  Display* dpy_;
  unsigned long saved_serial_;
  bool saved_active_;
  int saved_error_;
};

// --- the self-pipe -------------------------------------------------------

void drain_wake() {
  if (g_wake_rd < 0) return;
  g_wake_pending.store(false);
  unsigned char buf[64];
  while (read(g_wake_rd, buf, sizeof buf) > 0) {
  }
}

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// --- helpers -------------------------------------------------------------

Win* own(NativeId id) {
  auto it = S().wins.find(Window(id));
  return (it != S().wins.end() && !it->second.foreign) ? &it->second : nullptr;
}

bool valid_xid(NativeId id) { return id != 0 && id <= kMaxXid; }

// Forgets a window and every window of ours inside it (X destroys them with it).
void forget_tree(Window w) {
  auto& wins = S().wins;
  std::vector<Window> todo{w};
  while (!todo.empty()) {
    Window cur = todo.back();
    todo.pop_back();
    wins.erase(cur);
    for (auto& [id, info] : wins)
      if (info.parent == cur) todo.push_back(id);
  }
  if (S().motion_win && !wins.count(S().motion_win)) S().motion_win = 0;
  if (S().click_win && !wins.count(S().click_win)) S().click_win = 0;
  if (S().x_focus && !wins.count(S().x_focus)) S().x_focus = 0;
}

unsigned long channel(unsigned v8, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long max = mask >> shift;
  return ((v8 * max + 127) / 255) << shift;
}

unsigned long pixel_for(COLORREF c) {
  State& s = S();
  unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  Visual* v = s.visual.visual;
  if (v->c_class == TrueColor || v->c_class == DirectColor)
    return channel(r, v->red_mask) | channel(g, v->green_mask) | channel(b, v->blue_mask);
  XColor xc{};
  xc.red = static_cast<unsigned short>(r * 257);
  xc.green = static_cast<unsigned short>(g * 257);
  xc.blue = static_cast<unsigned short>(b * 257);
  xc.flags = DoRed | DoGreen | DoBlue;
  if (XAllocColor(s.dpy, s.colormap, &xc)) return xc.pixel;
  return (r + g + b) / 3 >= 128 ? WhitePixel(s.dpy, s.screen) : BlackPixel(s.dpy, s.screen);
}

bool is_ascii(const char* t) {
  for (; *t; ++t)
    if (static_cast<unsigned char>(*t) >= 0x80) return false;
  return true;
}

void set_title_props(Window w, const char* title) {
  State& s = S();
  if (!title) title = "";
  int len = static_cast<int>(std::strlen(title));
  const auto* data = reinterpret_cast<const unsigned char*>(title);
  XChangeProperty(s.dpy, w, XA_WM_NAME, is_ascii(title) ? XA_STRING : s.atoms[kUtf8String], 8, PropModeReplace,
                  data, len);
  XChangeProperty(s.dpy, w, s.atoms[kNetWmName], s.atoms[kUtf8String], 8, PropModeReplace, data, len);
}

void set_class_prop(Window w, const char* class_name) {
  // WM_CLASS: instance name (the program) then class name (the Win32 class).
  const char* inst = program_invocation_short_name;
  std::string value = std::string(inst ? inst : "") + '\0' + (class_name ? class_name : "") + '\0';
  XChangeProperty(S().dpy, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

WPARAM key_state(unsigned state) {
  WPARAM k = 0;
  if (state & Button1Mask) k |= MK_LBUTTON;
  if (state & Button3Mask) k |= MK_RBUTTON;
  if (state & Button2Mask) k |= MK_MBUTTON;
  if (state & ShiftMask) k |= MK_SHIFT;
  if (state & ControlMask) k |= MK_CONTROL;
  return k;
}

void update_modifier_masks() {
  State& s = S();
  s.alt_mask = 0;
  XModifierKeymap* map = XGetModifierMapping(s.dpy);
  if (!map) {
    s.alt_mask = Mod1Mask;
    return;
  }
  KeyCode alt_l = XKeysymToKeycode(s.dpy, XK_Alt_L), alt_r = XKeysymToKeycode(s.dpy, XK_Alt_R);
  for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod)
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
      if (kc && (kc == alt_l || kc == alt_r)) s.alt_mask |= 1u << mod;
    }
  XFreeModifiermap(map);
  if (!s.alt_mask) s.alt_mask = Mod1Mask;
}

void request_focus(Window w) {
  ErrorTrap trap(S().dpy);
  // Only a viewable window takes the focus; a refusal (BadMatch) is trapped.
  XSetInputFocus(S().dpy, w, RevertToParent, CurrentTime);
  XFlush(S().dpy);
}

// --- event translation ---------------------------------------------------

bool is_inside(Window inner, Window outer) {
  for (Window w = inner; w;) {
    if (w == outer) return true;
    Win* info = own(w);
    w = info ? info->parent : 0;
  }
  return false;
}

void on_key(XKeyEvent& ev) {
  State& s = S();
  if (!own(ev.window)) return;
  // X gives the key to the window under the pointer when that lies inside
  // the focus window; Win32 gives it to the focus window.
  Window target = (s.x_focus && is_inside(ev.window, s.x_focus)) ? s.x_focus : ev.window;
  bool release = ev.type == KeyRelease;
  unsigned kc = ev.keycode & 0xFF;
  if (release && !s.autorepeat_detectable && XEventsQueued(s.dpy, QueuedAfterReading)) {
    // Without detectable auto-repeat a held key sends release+press pairs
    // with one timestamp: treat the pair as one repeat.
    XEvent next;
    XPeekEvent(s.dpy, &next);
    if (next.type == KeyPress && next.xkey.keycode == ev.keycode && next.xkey.time == ev.time) return;
  }
  KeySym ks = XLookupKeysym(&ev, 0);
  if (is_keypad_keysym(ks)) {
    KeySym resolved = NoSymbol;
    char buf[8];
    XLookupString(&ev, buf, sizeof buf, &resolved, nullptr);
    if (is_keypad_keysym(resolved)) ks = resolved;
  }
  UINT vk = vk_from_keysym(ks);
  if (!vk) vk = kVkUnknown;
  bool was_down = s.keys_down.test(kc);
  s.keys_down.set(kc, !release);
  bool alt_key = ks == XK_Alt_L || ks == XK_Alt_R || ks == XK_Meta_L || ks == XK_Meta_R;
  bool alt_down = (ev.state & s.alt_mask) || (alt_key && !release);
  LPARAM lp = key_lparam(kc, is_extended_key(ks), alt_down, was_down, release);
  // The core makes WM_SYSKEY* of Alt combinations and F10.
  wf::core::core_key(target, !release, vk, lp, alt_down);
}

void on_button(XButtonEvent& ev) {
  State& s = S();
  if (!own(ev.window)) return;
  int button;
  WPARAM bit;
  switch (ev.button) {
    case Button1: button = 0, bit = MK_LBUTTON; break;
    case Button3: button = 1, bit = MK_RBUTTON; break;
    case Button2: button = 2, bit = MK_MBUTTON; break;
    default: return;  // wheel and extra buttons: no message
  }
  bool down = ev.type == ButtonPress;
  WPARAM keys = key_state(ev.state);
  keys = down ? (keys | bit) : (keys & ~bit);
  bool dbl = false;
  if (down) {
    dbl = s.click_win == ev.window && s.click_button == button && ev.time - s.click_time <= kDoubleClickMs &&
          std::abs(ev.x - s.click_x) <= kDoubleClickHalf && std::abs(ev.y - s.click_y) <= kDoubleClickHalf;
    if (dbl) {
      s.click_button = -1;  // a third click starts over
    } else {
      s.click_win = ev.window;
      s.click_button = button;
      s.click_time = ev.time;
      s.click_x = ev.x;
      s.click_y = ev.y;
    }
  }
  wf::core::core_button(ev.window, button, down, ev.x, ev.y, keys, dbl);
}

void report_motion(Window w, int x, int y, unsigned state) {
  State& s = S();
  WPARAM keys = key_state(state);
  if (w == s.motion_win && x == s.motion_x && y == s.motion_y && keys == s.motion_keys) return;
  s.motion_win = w;
  s.motion_x = x;
  s.motion_y = y;
  s.motion_keys = keys;
  wf::core::core_motion(w, x, y, keys);
}

void on_motion(XMotionEvent& ev) {
  State& s = S();
  if (!own(ev.window)) return;
  // Only the newest of a run of motions for one window matters.
  XEvent next;
  while (XEventsQueued(s.dpy, QueuedAlready)) {
    XPeekEvent(s.dpy, &next);
    if (next.type != MotionNotify || next.xmotion.window != ev.window) break;
    XNextEvent(s.dpy, &next);
    ev = next.xmotion;
  }
  report_motion(ev.window, ev.x, ev.y, ev.state);
}

void on_enter(XCrossingEvent& ev) {
  // A window appearing under the pointer, or the pointer coming in: Win32
  // sends a WM_MOUSEMOVE for it as well.
  if (!own(ev.window) || ev.mode != NotifyNormal) return;
  report_motion(ev.window, ev.x, ev.y, ev.state);
}

// A window of this process on another X connection (GTK's message boxes and
// dialogs) counts as ours: focus moving there is no switch to another program.
bool same_process(Window w) {
  State& s = S();
  if (w == None || w == PointerRoot) return false;
  ErrorTrap trap(s.dpy);
  for (int depth = 0; w && w != s.root && depth < 16; ++depth) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(s.dpy, w, s.atoms[kNetWmPid], 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      long pid = (type == XA_CARDINAL && format == 32 && count == 1) ? *reinterpret_cast<long*>(data) : -1;
      XFree(data);
      if (pid >= 0) return pid == long(getpid());
    }
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int nkids = 0;
    if (!XQueryTree(s.dpy, w, &root, &parent, &kids, &nkids)) return false;
    if (kids) XFree(kids);
    w = parent;
  }
  return false;
}

// Whether a window of this process sits at w or in the few levels below it
// (a window manager's frame holds the client one level down).
bool holds_same_process(Window w, int depth) {
  if (same_process(w)) return true;
  if (depth == 0) return false;
  State& s = S();
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int nkids = 0;
  ErrorTrap trap(s.dpy);
  if (!XQueryTree(s.dpy, w, &root, &parent, &kids, &nkids)) return false;
  bool found = false;
  for (unsigned int i = 0; i < nkids && !found; ++i) found = holds_same_process(kids[i], depth - 1);
  if (kids) XFree(kids);
  return found;
}

// The full-screen window is obscured: by another program (rise again), or only
// by our own boxes and dialogs on GTK's connection (they must stay visible).
bool covered_by_another_program(Window ours) {
  State& s = S();
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int nkids = 0;
  ErrorTrap trap(s.dpy);
  if (!XQueryTree(s.dpy, s.root, &root, &parent, &kids, &nkids)) return true;
  bool above = false, foreign = false;
  for (unsigned int i = 0; i < nkids && !foreign; ++i) {  // bottom to top
    if (kids[i] == ours) {
      above = true;
      continue;
    }
    if (!above) continue;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(s.dpy, kids[i], &wa) || wa.map_state != IsViewable || wa.c_class == InputOnly) continue;
    if (!own(kids[i]) && !holds_same_process(kids[i], 2)) foreign = true;
  }
  if (kids) XFree(kids);
  return foreign;
}

void on_focus(XFocusChangeEvent& ev) {
  State& s = S();
  if (!own(ev.window)) return;
  // Only the focus window itself counts: the virtual details go to the
  // windows between, the pointer details follow the pointer (noise).
  if (ev.detail != NotifyAncestor && ev.detail != NotifyInferior && ev.detail != NotifyNonlinear) return;
  if (ev.mode == NotifyGrab || ev.mode == NotifyUngrab) return;  // a grab, not a focus change
  bool gained = ev.type == FocusIn;
  bool other_app;
  if (gained) {
    other_app = !s.app_has_focus;
    s.app_has_focus = true;
    s.x_focus = ev.window;
  } else {
    // X sends FocusOut before FocusIn: ask where the focus went.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(s.dpy, &focus, &revert);
    other_app = !own(focus) && !same_process(focus);
    if (other_app) {
      s.app_has_focus = false;
      s.keys_down.reset();  // releases elsewhere are not seen: no stale repeat bits
    }
    if (s.x_focus == ev.window) s.x_focus = 0;
  }
  wf::core::core_focus(ev.window, gained, other_app);
}

void on_configure(XConfigureEvent& ev) {
  State& s = S();
  auto it = s.wins.find(ev.window);
  if (it == s.wins.end() || ev.window != ev.event) return;
  Win& w = it->second;
  int x = ev.x, y = ev.y;
  if (!w.foreign && w.parent == s.root && !ev.send_event) {
    // A reparenting window manager reports frame-relative positions.
    Window child;
    XTranslateCoordinates(s.dpy, ev.window, s.root, 0, 0, &x, &y, &child);
  }
  if (!w.foreign) {
    if (ev.serial < w.config_serial) return;  // an older request of ours, superseded
    if (x == w.x && y == w.y && ev.width == w.w && ev.height == w.h) return;  // ours
  } else if (x == w.x && y == w.y && ev.width == w.w && ev.height == w.h) {
    return;
  }
  w.x = x;
  w.y = y;
  w.w = ev.width;
  w.h = ev.height;
  wf::core::core_configure(ev.window, x, y, ev.width, ev.height);
}

void on_destroy(XDestroyWindowEvent& ev) {
  State& s = S();
  if (ev.window != ev.event || !s.wins.count(ev.window)) return;  // destroyed by us: already forgotten
  forget_tree(ev.window);
  wf::core::core_native_destroyed(ev.window);
}

void on_map(XMapEvent& ev) {
  State& s = S();
  Win* w = own(ev.window);
  if (!w || ev.window != ev.event) return;
  w->mapped = true;
  bool focus = w->focus_on_map;
  bool raise = w->fullscreen;
  w->focus_on_map = false;
  if (raise) XRaiseWindow(s.dpy, ev.window);
  // Before MapNotify the server refuses the focus (BadMatch).
  if (focus) request_focus(ev.window);
}

void handle(XEvent& ev) {
  switch (ev.type) {
    case KeyPress:
    case KeyRelease: on_key(ev.xkey); break;
    case ButtonPress:
    case ButtonRelease: on_button(ev.xbutton); break;
    case MotionNotify: on_motion(ev.xmotion); break;
    case EnterNotify: on_enter(ev.xcrossing); break;
    case FocusIn:
    case FocusOut: on_focus(ev.xfocus); break;
    case Expose:
      if (own(ev.xexpose.window)) {
        RECT rc{ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width, ev.xexpose.y + ev.xexpose.height};
        wf::core::core_expose(ev.xexpose.window, rc);
      }
      break;
    case ConfigureNotify: on_configure(ev.xconfigure); break;
    case DestroyNotify: on_destroy(ev.xdestroywindow); break;
    case MapNotify: on_map(ev.xmap); break;
    case VisibilityNotify:
      if (Win* w = own(ev.xvisibility.window); w && w->fullscreen && ev.xvisibility.state != VisibilityUnobscured &&
                                                 covered_by_another_program(ev.xvisibility.window))
        XRaiseWindow(S().dpy, ev.xvisibility.window);
      break;
    case UnmapNotify:
      if (Win* w = own(ev.xunmap.window); w && ev.xunmap.event == ev.xunmap.window) w->mapped = false;
      break;
    case MappingNotify:
      XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.xmapping.request == MappingModifier || ev.xmapping.request == MappingKeyboard) update_modifier_masks();
      break;
    default: break;
  }
}

// --- driver operations ---------------------------------------------------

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

NativeId create_window(const backend::WindowParams& p) {
  State& s = S();
  if (p.parent && !valid_xid(p.parent)) return 0;
  Window parent = p.parent ? Window(p.parent) : s.root;
  bool top = parent == s.root;
  XSetWindowAttributes a{};
  unsigned long mask = CWColormap | CWBorderPixel | CWEventMask;
  // Our visual may differ from the parent's (a foreign parent especially):
  // always give the colormap and border pixel, or X answers BadMatch.
  a.colormap = s.colormap;
  a.border_pixel = 0;
  a.event_mask = kEventMask;
  if (p.has_background) {
    // The class brush as X background: uncovered parts are filled by the
    // server at once, so a moved child leaves the brush colour behind.
    a.background_pixel = pixel_for(p.background);
    mask |= CWBackPixel;
  } else {
    a.background_pixmap = None;
    mask |= CWBackPixmap;
  }
  bool fullscreen = top && p.popup_fullscreen;
  if (fullscreen) {
    a.override_redirect = True;
    mask |= CWOverrideRedirect;
    // A window manager raising another window would cover it: see that and rise again.
    a.event_mask |= VisibilityChangeMask;
  }
  int w = p.w > 0 ? p.w : 1, h = p.h > 0 ? p.h : 1;
  ErrorTrap trap(s.dpy);
  Window win = XCreateWindow(s.dpy, parent, p.x, p.y, unsigned(w), unsigned(h), 0, s.visual.depth, InputOutput,
                             s.visual.visual, mask, &a);
  set_title_props(win, p.title);
  set_class_prop(win, p.class_name);
  if (top) {
    long pid = getpid();
    XChangeProperty(s.dpy, win, s.atoms[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (p.topmost) {
      long above = long(s.atoms[kNetWmStateAbove]);
      XChangeProperty(s.dpy, win, s.atoms[kNetWmState], XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&above), 1);
    }
  }
  if (trap.failed()) {
    // The parent is gone (a stale foreign id) or the request was refused.
    ErrorTrap cleanup(s.dpy);
    XDestroyWindow(s.dpy, win);
    cleanup.failed();
    return 0;
  }
  Win info;
  info.parent = parent;
  info.fullscreen = fullscreen;
  info.x = p.x;
  info.y = p.y;
  info.w = w;
  info.h = h;
  s.wins[win] = info;
  return win;
}

void destroy_window(NativeId id) {
  State& s = S();
  auto it = s.wins.find(Window(id));
  if (it == s.wins.end()) return;
  bool foreign = it->second.foreign;
  forget_tree(Window(id));
  ErrorTrap trap(s.dpy);
  if (foreign) {
    XSelectInput(s.dpy, Window(id), NoEventMask);  // not ours to destroy: stop watching
  } else {
    XDestroyWindow(s.dpy, Window(id));
  }
  XFlush(s.dpy);
}

void move_window(NativeId id, int x, int y, int w, int h) {
  State& s = S();
  Win* win = own(id);
  if (!win) return;
  // X has no empty windows; the smallest is 1x1.
  w = w > 0 ? w : 1;
  h = h > 0 ? h : 1;
  win->x = x;
  win->y = y;
  win->w = w;
  win->h = h;
  win->config_serial = NextRequest(s.dpy);
  XMoveResizeWindow(s.dpy, Window(id), x, y, unsigned(w), unsigned(h));
  // No flush: a frame moves its window just before the swap, which sends
  // it, and waiting for the next message flushes too.
}

void show_window(NativeId id, bool show) {
  State& s = S();
  Win* win = own(id);
  if (!win) return;
  if (show) {
    if (win->fullscreen) {
      win->focus_on_map = true;
      XMapRaised(s.dpy, Window(id));
    } else {
      XMapWindow(s.dpy, Window(id));
    }
  } else {
    XUnmapWindow(s.dpy, Window(id));
    win->mapped = false;
  }
  XFlush(s.dpy);
}

// Raising and focusing also serve another program's window (a second
// saver process brings the first one to the front).
void raise_window(NativeId id) {
  State& s = S();
  if (!s.wins.count(Window(id))) return;
  ErrorTrap trap(s.dpy);
  XRaiseWindow(s.dpy, Window(id));
  XFlush(s.dpy);
}

void focus_window(NativeId id) {
  State& s = S();
  auto it = s.wins.find(Window(id));
  if (it == s.wins.end()) return;
  if (it->second.foreign || it->second.mapped)
    request_focus(Window(id));
  else
    it->second.focus_on_map = true;
}

void set_title(NativeId id, const char* title) {
  if (!own(id)) return;
  set_title_props(Window(id), title);
  XFlush(S().dpy);
}

void set_cursor_hidden(NativeId id, bool hidden) {
  State& s = S();
  if (!own(id)) return;
  if (hidden)
    XDefineCursor(s.dpy, Window(id), s.blank_cursor);
  else
    XUndefineCursor(s.dpy, Window(id));
  XFlush(s.dpy);
}

void set_icon(NativeId id, const uint32_t* argb, int count) {
  State& s = S();
  if (!own(id)) return;
  if (!argb || count < 3) {
    XDeleteProperty(s.dpy, Window(id), s.atoms[kNetWmIcon]);
  } else {
    // Format 32 properties travel as longs in Xlib.
    std::vector<long> data(argb, argb + count);
    XChangeProperty(s.dpy, Window(id), s.atoms[kNetWmIcon], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), count);
  }
  XFlush(s.dpy);
}

bool foreign_exists(NativeId id) {
  State& s = S();
  if (!valid_xid(id)) return false;
  if (s.wins.count(Window(id))) return true;
  ErrorTrap trap(s.dpy);
  XWindowAttributes wa;
  Status ok = XGetWindowAttributes(s.dpy, Window(id), &wa);
  return !trap.failed() && ok;
}

bool adopt_foreign(NativeId id, int* w, int* h) {
  State& s = S();
  if (!valid_xid(id)) return false;
  if (auto it = s.wins.find(Window(id)); it != s.wins.end()) {
    *w = it->second.w;
    *h = it->second.h;
    return true;
  }
  ErrorTrap trap(s.dpy);
  XWindowAttributes wa;
  if (!XGetWindowAttributes(s.dpy, Window(id), &wa) || trap.failed()) return false;
  // Watch it: its DestroyNotify and ConfigureNotify reach us.
  XSelectInput(s.dpy, Window(id), StructureNotifyMask);
  if (trap.failed()) return false;
  Win info;
  info.foreign = true;
  info.mapped = wa.map_state != IsUnmapped;
  info.x = wa.x;
  info.y = wa.y;
  info.w = wa.width;
  info.h = wa.height;
  s.wins[Window(id)] = info;
  *w = wa.width;
  *h = wa.height;
  return true;
}

bool read_text_prop(Window w, Atom prop, std::string* out) {
  State& s = S();
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(s.dpy, w, prop, 0, 4096, False, AnyPropertyType, &type, &format, &n, &after, &data) !=
          Success ||
      !data) {
    return false;
  }
  bool ok = format == 8;
  if (ok) out->assign(reinterpret_cast<char*>(data), n);
  XFree(data);
  return ok;
}

bool window_matches(Window w, const char* class_name, const char* title) {
  State& s = S();
  std::string value;
  if (class_name) {
    // WM_CLASS holds "instance\0class\0"; the Win32 class is the second.
    if (!read_text_prop(w, XA_WM_CLASS, &value)) return false;
    size_t nul = value.find('\0');
    std::string cls = nul == std::string::npos ? std::string() : value.substr(nul + 1);
    if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    if (cls != class_name) return false;
  }
  if (title) {
    if (!read_text_prop(w, s.atoms[kNetWmName], &value) && !read_text_prop(w, XA_WM_NAME, &value)) return false;
    if (value != title) return false;
  }
  return true;
}

NativeId find_foreign(const char* class_name, const char* title) {
  State& s = S();
  ErrorTrap trap(s.dpy);  // windows may vanish while we look
  Window root_ret, parent_ret, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(s.dpy, s.root, &root_ret, &parent_ret, &children, &n)) return 0;
  std::vector<Window> tops(children, children + n);
  if (children) XFree(children);
  NativeId found = 0;
  // Top first; a window manager's frame holds the client one level down.
  for (auto it = tops.rbegin(); it != tops.rend() && !found; ++it) {
    std::vector<Window> candidates{*it};
    Window* inner = nullptr;
    unsigned m = 0;
    if (XQueryTree(s.dpy, *it, &root_ret, &parent_ret, &inner, &m) && inner) {
      candidates.insert(candidates.end(), inner, inner + m);
      XFree(inner);
    }
    for (Window w : candidates) {
      if (s.wins.count(w) && !s.wins[w].foreign) continue;  // ours
      if (window_matches(w, class_name, title)) {
        found = w;
        break;
      }
    }
  }
  return found;
}

void pump() {
  State& s = S();
  if (g_wake_pending.load()) drain_wake();
  while (XPending(s.dpy)) {
    XEvent ev;
    XNextEvent(s.dpy, &ev);
    handle(ev);
  }
}

void wait(int64_t deadline_ns) {
  State& s = S();
  // Events Xlib already read during a round trip would not wake poll().
  if (XPending(s.dpy)) return;
  constexpr int kMaxFds = 64;
  pollfd fds[kMaxFds];
  int n = 0;
  fds[n++] = {ConnectionNumber(s.dpy), POLLIN, 0};
  fds[n++] = {g_wake_rd, POLLIN, 0};
  int64_t deadline = deadline_ns;
  int64_t now = now_ns();
  const backend::PollHook* hook = backend::poll_hook();
  int hook_first = n, hook_count = 0;
  if (hook) {
    int64_t timeout = deadline < 0 ? -1 : (deadline > now ? deadline - now : 0);
    hook_count = hook->prepare(&fds[n], kMaxFds - n - 1, &timeout);
    if (hook_count < 0) hook_count = 0;
    n += hook_count;
    if (timeout >= 0 && (deadline < 0 || now + timeout < deadline)) deadline = now + timeout;
  }
  int poll_timeout = -1;
  int timer_index = -1;
  if (deadline >= 0) {
    if (deadline <= now) {
      poll_timeout = 0;
    } else {
      // poll's millisecond timeout is too coarse for a 33 ms frame timer.
      itimerspec its{};
      its.it_value.tv_sec = deadline / 1000000000;
      its.it_value.tv_nsec = deadline % 1000000000;
      if (timerfd_settime(s.timer_fd, TFD_TIMER_ABSTIME, &its, nullptr) == 0) {
        timer_index = n;
        fds[n++] = {s.timer_fd, POLLIN, 0};
      } else {
        poll_timeout = int((deadline - now + 999999) / 1000000);
      }
    }
  }
  int r = poll(fds, nfds_t(n), poll_timeout);
  if (r < 0)
    for (int i = 0; i < n; ++i) fds[i].revents = 0;
  if (timer_index >= 0) {
    uint64_t expirations;
    // Left armed when something else woke us: the next arming replaces the
    // deadline and clears any expiration that came meanwhile.
    if (fds[timer_index].revents & POLLIN) (void)!read(s.timer_fd, &expirations, sizeof expirations);
  }
  if (hook) hook->check(&fds[hook_first], hook_count);
  if (fds[1].revents & POLLIN) drain_wake();
}

void wake() {
  unsigned char b = 0;
  g_wake_pending.store(true);
  if (g_wake_wr >= 0) (void)!write(g_wake_wr, &b, 1);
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

  if (g_wake_rd < 0) {
    int p[2];
    if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    g_wake_rd = p[0];
    g_wake_wr = p[1];
  }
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
