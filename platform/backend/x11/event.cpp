// X events translated into core_* reports.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

#include "backend/x11/keys.h"
#include "backend/x11/x11_internal.h"
#include "kernel/log.h"

namespace wf::x11 {
namespace {
WPARAM key_state(unsigned state) {
  WPARAM k = 0;
  if (state & Button1Mask) k |= MK_LBUTTON;
  if (state & Button3Mask) k |= MK_RBUTTON;
  if (state & Button2Mask) k |= MK_MBUTTON;
  if (state & ShiftMask) k |= MK_SHIFT;
  if (state & ControlMask) k |= MK_CONTROL;
  return k;
}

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
  as_fullscreen_event(&ev.window, &ev.x, &ev.y, ev.x_root, ev.y_root);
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
  if (!own(ev.window)) return;
  as_fullscreen_event(&ev.window, &ev.x, &ev.y, ev.x_root, ev.y_root);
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
  // The server's time: the core tells double clicks from it.
  wf::core::core_button(ev.window, button, down, ev.x, ev.y, keys, DWORD(ev.time));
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
  as_fullscreen_event(&ev.window, &ev.x, &ev.y, ev.x_root, ev.y_root);
  report_motion(ev.window, ev.x, ev.y, ev.state);
}

void on_enter(XCrossingEvent& ev) {
  // A window appearing under the pointer, or the pointer coming in: Win32
  // sends a WM_MOUSEMOVE for it as well.
  if (!own(ev.window) || ev.mode != NotifyNormal) return;
  // A rootless server learns where the pointer is only when the compositor
  // sends it over one of its windows: before that, a crossing at the map
  // names a stale place. Its motion that follows is the first true one.
  for (Win* w = own(ev.window); w; w = own(w->parent))
    if (w->managed) return;
  as_fullscreen_event(&ev.window, &ev.x, &ev.y, ev.x_root, ev.y_root);
  report_motion(ev.window, ev.x, ev.y, ev.state);
}

constexpr int64_t kFocusSettleNs = 600'000'000;

void lose_focus(Window w) {
  State& s = S();
  s.app_has_focus = false;
  s.keys_down.reset();  // releases elsewhere are not seen: no stale repeat bits
  if (s.x_focus == w) s.x_focus = 0;
  wf::core::core_focus(w, false, true);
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
    s.focus_settling = 0;
    other_app = !s.app_has_focus;
    s.app_has_focus = true;
    s.x_focus = ev.window;
  } else {
    // X sends FocusOut before FocusIn: ask where the focus went.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(s.dpy, &focus, &revert);
    other_app = !own(focus) && !same_process(focus);
    if (g_debug) log_line("focus out of 0x%lx to 0x%lx", ev.window, focus);
    if (other_app && focus_parked(focus)) {
      // A window manager parks the focus when ours went (a box closed): no
      // program took it, so the full-screen window takes it back. Not where
      // the compositor manages it: there no X focus means that a window of
      // the compositor's own has the keyboard.
      auto it = s.wins.find(ev.window);
      if (it != s.wins.end() && it->second.fullscreen && !it->second.managed && it->second.mapped) {
        request_focus(ev.window);
        return;
      }
      if (it != s.wins.end() && it->second.managed && it->second.mapped) {
        s.focus_settling = ev.window;
        s.focus_settle_ns = now_ns() + kFocusSettleNs;
        return;
      }
    }
    if (other_app) return lose_focus(ev.window);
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
    if (ev.serial < w.config_serial) return;                                  // an older request of ours, superseded
    if (x == w.x && y == w.y && ev.width == w.w && ev.height == w.h) return;  // ours
    if (w.fullscreen && !w.managed) {
      // No window manager configures an override-redirect window: another
      // client moved or resized it. It goes back to where we put it.
      w.config_serial = NextRequest(s.dpy);
      XMoveResizeWindow(s.dpy, ev.window, w.x, w.y, unsigned(w.w), unsigned(w.h));
      XFlush(s.dpy);
      return;
    }
  } else if (x == w.x && y == w.y && ev.width == w.w && ev.height == w.h) {
    return;
  }
  w.x = x;
  w.y = y;
  w.w = ev.width;
  w.h = ev.height;
  if (!w.foreign && w.parent == s.root) {  // root to screen
    x -= s.origin_x;
    y -= s.origin_y;
  }
  wf::core::core_configure(ev.window, x, y, ev.width, ev.height);
}

void on_destroy(XDestroyWindowEvent& ev) {
  State& s = S();
  if (ev.window != ev.event || !s.wins.count(ev.window)) return;  // destroyed by us: already forgotten
  if (Win* w = own(ev.window); w && w->blanks) return blanker_destroyed(ev.window);
  if (ev.window == s.blanked) unblank();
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
  if (w->managed) {
    // A manager may drop the state given before the map: ask for it again
    // as a client of a managed window does (EWMH _NET_WM_STATE message).
    send_to_manager(ev.window, s.atoms[kNetWmState], 1 /* add */, long(s.atoms[kNetWmStateFullscreen]),
                    1 /* from an application */);
    raise = false;
  }
  if (raise) {
    // Other top-level windows coming and going restack it (our boxes among them).
    XSelectInput(s.dpy, s.root, SubstructureNotifyMask);
    keep_fullscreen_placed();
  }
  // Before MapNotify the server refuses the focus (BadMatch).
  if (focus) request_focus(ev.window);
}
}  // namespace

void settle_focus() {
  State& s = S();
  if (!s.focus_settling || now_ns() < s.focus_settle_ns) return;
  Window w = s.focus_settling;
  s.focus_settling = 0;
  if (!own(w)) return;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(s.dpy, &focus, &revert);
  if (!own(focus) && !same_process(focus)) lose_focus(w);
}

int64_t focus_deadline(int64_t deadline_ns) {
  State& s = S();
  if (!s.focus_settling) return deadline_ns;
  return deadline_ns < 0 ? s.focus_settle_ns : std::min(deadline_ns, s.focus_settle_ns);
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
    case ConfigureNotify:
      if (ev.xconfigure.event == S().root && !own(ev.xconfigure.window)) keep_fullscreen_placed();
      on_configure(ev.xconfigure);
      break;
    case DestroyNotify: on_destroy(ev.xdestroywindow); break;
    case MapNotify:
      if (ev.xmap.event == S().root && !own(ev.xmap.window)) keep_fullscreen_placed();
      on_map(ev.xmap);
      break;
    case VisibilityNotify:
      if (Win* w = own(ev.xvisibility.window); w && w->fullscreen) {
        bool unobscured = ev.xvisibility.state == VisibilityUnobscured;
        if (!unobscured) keep_fullscreen_placed();
        if (w->no_expose && unobscured && w->obscured)
          wf::core::core_expose(ev.xvisibility.window, RECT{0, 0, w->w, w->h});
        w->obscured = !unobscured;
      }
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
}  // namespace wf::x11
