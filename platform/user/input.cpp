// Input, activation, focus, capture and the cursor; the core_* callbacks
// through which backends report what happened.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/log.h"
#include "kernel/process.h"
#include "user/core.h"

namespace wf::user {
namespace {

// One byte per virtual key: 0x80 while the key is down, 0x01 as the toggle that flips with each
// press.
BYTE g_keys[256];
// Null after a SetCursor call means hidden; g_cursor_set tells this apart from the initial null.
HCURSOR g_cursor = nullptr;
bool g_cursor_set = false;  // before the first SetCursor the arrow shows
int g_show_count = 0;
// The state last handed to the native windows, so that the driver is called only when it changes.
bool g_hidden_applied = false;
POINT g_last_cursor{0, 0};

// The press that a second one may make a double click of.
struct Press {
  // Null when no press is waiting for a second one.
  HWND hwnd = nullptr;
  int button = -1;
  DWORD time = 0;
  POINT pt{0, 0};
};
Press g_last_press;

// A second press of one button on one window within the double-click time
// and a SM_CXDOUBLECLK x SM_CYDOUBLECLK box is a double click; a third press
// starts over.
bool is_double_click(HWND hwnd, int button, int x, int y, DWORD time) {
  Press& last = g_last_press;
  // The times are unsigned, so the difference holds across a wrap of the clock: from 0xFFFFFF00 to
  // 0x50 is 336 ms. With a limit of 500, a press at 1500 still pairs with one at 1000, and one at
  // 1501 does not.
  if (last.hwnd == hwnd && last.button == button && time - last.time <= GetDoubleClickTime() &&
      std::abs(x - last.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
      std::abs(y - last.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2) {
    last.hwnd = nullptr;
    return true;
  }
  last = Press{hwnd, button, time, POINT{x, y}};
  return false;
}

// The low 16 bits are zero, so OR-ing in a cursor id keeps the handles distinct: id 32512 (0x7F00)
// gives 0x00C17F00.
constexpr uintptr_t kCursorBase = 0x00C10000;

// Two independent reasons hide the cursor: a null cursor set by the program, or more hides than
// shows in ShowCursor.
bool cursor_hidden() { return (g_cursor_set && !g_cursor) || g_show_count < 0; }

void apply_cursor_everywhere() {
  bool hide = cursor_hidden();
  if (hide == g_hidden_applied) return;
  g_hidden_applied = hide;
  backend::Driver* d = driver_if_started();
  if (!d) return;
  for (auto& [id, w] : state().windows)
    if (w->native && !w->foreign) d->set_cursor_hidden(w->native, hide);
}

// A disabled or dying ancestor blocks input to the windows below it, so the whole parent chain is
// walked. An unknown handle is refused by the last line.
bool input_allowed(HWND hwnd) {
  for (Window* w = find_window(hwnd); w; w = find_window(w->parent)) {
    if (!w->enabled() || w->destroying) return false;
    if (!w->parent) break;
  }
  return find_window(hwnd) != nullptr;
}

// The deepest visible child under a client point; the point becomes that
// window's client coordinates.
HWND hit_test(HWND hwnd, int* x, int* y) {
  Window* w = find_window(hwnd);
  while (w) {
    Window* next = nullptr;
    // The first child in list order that contains the point wins, so that order decides overlaps.
    // Disabled children are hit as well; input_allowed then drops the event instead of passing it
    // to the parent.
    for (HWND c : w->children) {
      Window* cw = find_window(c);
      if (!cw || !cw->visible() || cw->destroying) continue;
      if (*x >= cw->rect.left && *x < cw->rect.right && *y >= cw->rect.top && *y < cw->rect.bottom) {
        next = cw;
        break;
      }
    }
    if (!next) break;
    *x -= next->rect.left + next->client.left;
    *y -= next->rect.top + next->client.top;
    w = next;
  }
  return w ? w->hwnd : nullptr;
}

// Mouse input goes to the capture window when there is one.
HWND mouse_target(HWND hwnd, int* x, int* y, POINT* screen) {
  // The screen point is taken before x and y are rewritten for the target. With capture the result
  // may be negative: x 5 in a window at 100 is screen 105, which is -45 for a capture window at
  // 150.
  POINT o = client_origin(hwnd);
  *screen = POINT{o.x + *x, o.y + *y};
  State& s = state();
  if (s.capture && find_window(s.capture)) {
    POINT co = client_origin(s.capture);
    *x = screen->x - co.x;
    *y = screen->y - co.y;
    return s.capture;
  }
  return hit_test(hwnd, x, y);
}

void focus_changed(HWND hwnd, bool gained) {
  State& s = state();
  // Callers send WM_KILLFOCUS or WM_SETFOCUS first, and the handler may have destroyed the window,
  // so it is looked up again.
  if (Window* w = find_window(hwnd); w && s.observer && s.observer->focused) s.observer->focused(w, gained);
}

}  // namespace

void note_cursor(POINT pt) { g_last_cursor = pt; }
POINT last_cursor() { return g_last_cursor; }

// Covers a window that had no native counterpart when apply_cursor_everywhere ran, since that
// function does nothing while the state is unchanged. It only hides, never shows.
void apply_cursor(Window* w) {
  if (!w->native || w->foreign || !cursor_hidden()) return;
  if (backend::Driver* d = driver_if_started(); d) d->set_cursor_hidden(w->native, true);
}

// Key state follows the messages given to this function, not the moment the backend reports a key:
// input_key posts without touching g_keys.
void update_key_state(const MSG& m) {
  bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  bool up = m.message == WM_KEYUP || m.message == WM_SYSKEYUP;
  if (!down && !up) return;
  auto set = [down](UINT vk) {
    BYTE& k = g_keys[vk & 0xFF];
    if (down) {
      // Auto-repeat sends more downs without an up, and these must not flip the toggle. Two full
      // presses take the byte through 0x81, 0x01, 0x80 and 0x00.
      if (!(k & 0x80)) k ^= 0x01;  // toggles on each press
      k |= 0x80;
    } else {
      k &= BYTE(~0x80);
    }
  };
  UINT vk = UINT(m.wParam) & 0xFF;
  set(vk);
  // Generic and sided modifier keys follow each other.
  switch (vk) {
    case VK_SHIFT: set(VK_LSHIFT); break;
    case VK_CONTROL: set(VK_LCONTROL); break;
    case VK_MENU: set(VK_LMENU); break;
    case VK_LSHIFT:
    case VK_RSHIFT: set(VK_SHIFT); break;
    case VK_LCONTROL:
    case VK_RCONTROL: set(VK_CONTROL); break;
    case VK_LMENU:
    case VK_RMENU: set(VK_MENU); break;
  }
}

// Makes a top-level window of this program active and sends the messages for it: the old window's
// first, then WM_ACTIVATEAPP, then the new window's. Handlers run in between and may activate or
// destroy windows, so state is checked again after them. from_native means the display already
// moved the focus, so it is not requested again. Whether top is enabled is left to the callers,
// and the keyboard focus is not given to it here.
void activate(HWND top, bool from_native) {
  State& s = state();
  Window* w = find_window(top);
  if (!w || w->parent || w->foreign || w->destroying) return;
  HWND old = s.active;
  if (old == top && s.app_active) {
    if (!from_native && w->native && w->visible()) driver().focus_window(w->native);
    return;
  }
  bool app_was_active = s.app_active;
  // Set before any message goes out, so a handler that asks for the active window sees the new
  // one.
  s.active = top;
  if (old && old != top && find_window(old)) {
    // The deactivated window hears it first.
    send(old, WM_NCACTIVATE, FALSE, 0);
    send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top));
    if (s.focus && (s.focus == old || is_descendant(old, s.focus))) {
      HWND f = s.focus;
      // Cleared before the message, so GetFocus returns null inside the WM_KILLFOCUS handler.
      s.focus = nullptr;
      send(f, WM_KILLFOCUS, 0, 0);
      focus_changed(f, false);
    }
  }
  if (!app_was_active) {
    s.app_active = true;
    // Every top-level window of the program hears of the switch (layer choice).
    for (HWND h : std::vector<HWND>(s.top_levels)) {
      Window* t = find_window(h);
      if (t && !t->foreign && !t->destroying) send(h, WM_ACTIVATEAPP, TRUE, 0);
    }
  }
  // If a handler activated another window, that nested call has sent its own messages, and
  // carrying on would report the wrong window as active.
  if (s.active != top || !find_window(top)) return;
  send(top, WM_NCACTIVATE, TRUE, 0);
  if (s.active != top || !find_window(top)) return;
  w = find_window(top);
  send(top, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, (w->style & WS_MINIMIZE) ? 1 : 0),
       reinterpret_cast<LPARAM>(old == top ? nullptr : old));
  w = find_window(top);
  if (!from_native && w && w->native && w->visible()) driver().focus_window(w->native);
}

// Called when the focus goes to another program. State is cleared before the messages, and a
// second report with nothing active returns at once, so no window hears it twice.
void deactivate_app() {
  State& s = state();
  HWND old = s.active;
  bool was_active = s.app_active;
  if (!old && !was_active) return;
  s.active = nullptr;
  s.app_active = false;
  if (old && find_window(old)) {
    send(old, WM_NCACTIVATE, FALSE, 0);
    send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
  }
  if (was_active) {
    for (HWND h : std::vector<HWND>(s.top_levels)) {
      Window* t = find_window(h);
      if (t && !t->foreign) send(h, WM_ACTIVATEAPP, FALSE, 0);
    }
  }
  // Read only now, because the handlers above may have moved or dropped the focus.
  if (s.focus) {
    HWND f = s.focus;
    s.focus = nullptr;
    send(f, WM_KILLFOCUS, 0, 0);
    focus_changed(f, false);
  }
}

// Drops the references without sending WM_KILLFOCUS or WM_CAPTURECHANGED. The last press is
// cleared too, so it cannot pair with a later one.
void forget_window(HWND hwnd) {
  State& s = state();
  if (s.active == hwnd) s.active = nullptr;
  if (s.focus == hwnd) s.focus = nullptr;
  if (s.capture == hwnd) s.capture = nullptr;
  if (g_last_press.hwnd == hwnd) g_last_press.hwnd = nullptr;
}

void reset_input() {
  State& s = state();
  s.active = s.focus = s.capture = nullptr;
  s.app_active = false;
  std::memset(g_keys, 0, sizeof g_keys);
  g_cursor = nullptr;
  g_cursor_set = false;
  g_show_count = 0;
  g_hidden_applied = false;
  g_last_cursor = POINT{0, 0};
  g_last_press = Press{};
}

// Keys go to the focus window whichever window reported them; hint matters only when there is
// neither a focus nor an active window.
void input_key(HWND hint, bool down, UINT vk, LPARAM lp, bool alt) {
  State& s = state();
  HWND target = s.focus;
  bool sys = alt || vk == VK_MENU || vk == VK_F10;
  if (!target) {
    // Without a focus window keys go to the active window as system keys.
    target = s.active ? s.active : root_window(hint);
    sys = true;
  }
  if (!target || !input_allowed(target)) return;
  // Bit 29 of lParam says that Alt is held. F10 alone, or a key sent without a focus window, is a
  // system key with this bit left clear.
  if (alt) lp |= LPARAM(1) << 29;
  UINT msg = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  post_message(target, msg, WPARAM(vk), lp, true);
}

void input_button(HWND hwnd, int button, bool down, int x, int y, WPARAM keystate, bool dbl) {
  if (!find_window(hwnd) || button < 0 || button > 2) return;
  POINT screen;
  HWND target = mouse_target(hwnd, &x, &y, &screen);
  // Noted before the target is checked, so GetCursorPos follows the pointer over disabled windows
  // too.
  note_cursor(screen);
  if (!target || !input_allowed(target)) return;
  // The backend tells double clicks; only classes with CS_DBLCLKS get them.
  Window* w = find_window(target);
  // The class tested is that of the final target, which may be a child or the capture window.
  // Without CS_DBLCLKS the second press arrives as an ordinary button-down.
  if (dbl && !(w->cls && (w->cls->style & CS_DBLCLKS))) dbl = false;
  static const UINT kDown[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT kUp[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  static const UINT kDbl[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
  UINT msg = down ? (dbl ? kDbl[button] : kDown[button]) : kUp[button];
  post_message(target, msg, keystate, MAKELPARAM(x, y), true);
}

void input_motion(HWND hwnd, int x, int y, WPARAM keystate) {
  if (!find_window(hwnd)) return;
  POINT screen;
  HWND target = mouse_target(hwnd, &x, &y, &screen);
  note_cursor(screen);
  if (!target || !input_allowed(target)) return;
  post_message(target, WM_MOUSEMOVE, keystate, MAKELPARAM(x, y), true);
}

// A loss to another window of this program changes nothing here; the gaining window's own report
// makes the switch. A disabled top-level window is not activated.
void input_focus(HWND hwnd, bool gained, bool other_app) {
  if (gained) {
    HWND top = root_window(hwnd);
    Window* t = find_window(top);
    if (t && !t->foreign && t->enabled()) activate(top, true);
  } else if (other_app) {
    deactivate_app();
  }
}

}  // namespace wf::user

using namespace wf::user;
namespace backend = wf::backend;

namespace {
// The window a report by id is for: the one whose native window it is, or a
// window in no native window at all (a dialog that a display shows through
// GTK) named by its HWND, whose value lies above every native id.
Window* event_window(backend::NativeId id) {
  if (Window* w = find_native(id)) return w;
  if (id < backend::kFirstCoreHwnd) return nullptr;
  // The handle is refused if it or an ancestor has a native window, or if its chain ends at the
  // desktop window.
  for (Window* w = find_window(to_hwnd(uintptr_t(id))); w; w = find_window(w->parent))
    if (w->native || (!w->parent && w->hwnd == GetDesktopWindow())) return nullptr;
  return find_window(to_hwnd(uintptr_t(id)));
}
}  // namespace

namespace wf::core {
// An unknown window does not drop the key, unlike the mouse reports, because the focus window
// decides where it goes.
void core_key(backend::NativeId win, bool down, UINT vk, LPARAM lparam, bool alt) {
  Window* w = event_window(win);
  input_key(w ? w->hwnd : nullptr, down, vk, lparam, alt);
}

void core_button(backend::NativeId win, int button, bool down, int x, int y, WPARAM keystate, DWORD time) {
  Window* w = event_window(win);
  if (!w) return;
  // Releases skip the test, so they leave the remembered press alone. The point is in the
  // reporting window's coordinates, before any capture or child is applied.
  bool dbl = down && is_double_click(w->hwnd, button, x, y, time);
  input_button(w->hwnd, button, down, x, y, keystate, dbl);
}

void core_motion(backend::NativeId win, int x, int y, WPARAM keystate) {
  if (Window* w = event_window(win)) input_motion(w->hwnd, x, y, keystate);
}

void core_focus(backend::NativeId win, bool gained, bool other_app) {
  if (Window* w = event_window(win)) {
    // Even when the window is no longer known, a loss to another program must still deactivate
    // this one.
    input_focus(w->hwnd, gained, other_app);
  } else if (!gained && other_app) {
    deactivate_app();
  }
}

void core_expose(backend::NativeId win, const RECT& rc) {
  if (Window* w = event_window(win)) invalidate(w, &rc, true);
}

void core_configure(backend::NativeId win, int x, int y, int w, int h) {
  Window* rec = find_native(win);
  if (!rec) return;
  // For another program's window only the record is updated; a window of our own goes through
  // set_window_rect.
  if (rec->foreign) {
    rec->rect = RECT{x, y, x + w, y + h};
    rec->client = RECT{0, 0, w, h};
    return;
  }
  set_window_rect(rec, RECT{x, y, x + w, y + h}, true);
}

void core_native_destroyed(backend::NativeId id) {
  if (Window* w = find_native(id)) native_gone(w->hwnd);
}

void core_connection_lost(const char* why) {
  // Nothing can be sent to the display any more; end here, without exit handlers.
  log_line("display connection lost: %s", why ? why : "unknown reason");
  _exit(backend::kExitNoDisplay);
}
}  // namespace wf::core

// Returns the previous focus window, or null when hwnd cannot take the focus. Activation comes
// first, since its messages may themselves move the focus or destroy hwnd.
HWND SetFocus(HWND hwnd) {
  State& s = state();
  HWND old = s.focus;
  if (!hwnd) {
    if (old) {
      s.focus = nullptr;
      send(old, WM_KILLFOCUS, 0, 0);
      focus_changed(old, false);
    }
    return old;
  }
  Window* w = find_window(hwnd);
  if (!w || w->foreign || w->destroying || !input_allowed(hwnd)) return nullptr;
  if (hwnd == old) return old;
  HWND top = root_window(hwnd);
  Window* t = find_window(top);
  if (t && !t->foreign && s.active != top) {
    activate(top, false);
    if (!find_window(hwnd)) return nullptr;
    // A handler run during activation has already focused hwnd; going on would send WM_SETFOCUS
    // twice.
    if (s.focus == hwnd) return old;
  }
  // Read again rather than taken from old, because activation may have cleared or moved the focus.
  HWND prev = s.focus;
  s.focus = hwnd;
  if (prev) {
    send(prev, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    focus_changed(prev, false);
  }
  // The WM_KILLFOCUS handler may have set another focus or destroyed hwnd, and then WM_SETFOCUS
  // must not follow.
  if (s.focus == hwnd && find_window(hwnd)) {
    send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(prev), 0);
    focus_changed(hwnd, true);
  }
  return old;
}

HWND GetFocus(void) { return state().focus; }

HWND GetActiveWindow(void) { return state().active; }

// A child window is refused, where SetForegroundWindow would take its root, and the window is not
// raised.
HWND SetActiveWindow(HWND hwnd) {
  HWND old = state().active;
  Window* w = find_window(hwnd);
  if (!w || w->parent || w->foreign || !w->enabled()) return nullptr;
  activate(hwnd, false);
  return old;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  Window* w = find_window(root_window(hwnd));
  if (!w) return FALSE;
  if (w->foreign) {
    // Another program's window: raised and given the input focus natively.
    backend::Driver& d = driver();
    d.raise_window(w->native);
    d.focus_window(w->native);
    return TRUE;
  }
  if (w->destroying || !w->enabled()) return FALSE;
  if (w->native && w->visible()) driver().raise_window(w->native);
  activate(w->hwnd, false);
  return TRUE;
}

HWND GetForegroundWindow(void) {
  State& s = state();
  return s.app_active ? s.active : nullptr;
}

HWND SetCapture(HWND hwnd) {
  State& s = state();
  HWND old = s.capture;
  if (!find_window(hwnd)) return nullptr;
  s.capture = hwnd;
  // Sent after the new capture is in place, and not when the same window captures again.
  if (old && old != hwnd) send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture(void) {
  State& s = state();
  HWND old = s.capture;
  // Cleared first, so GetCapture already returns null in the WM_CAPTURECHANGED handler.
  s.capture = nullptr;
  if (old) send(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture(void) { return state().capture; }

SHORT GetKeyState(int vk) {
  BYTE k = g_keys[vk & 0xFF];
  // The down bit becomes the sign bit of the SHORT, so callers can test for a value below 0. A
  // stored 0x81 returns 0x8001.
  return SHORT((k & 0x80 ? 0x8000 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int vk) { return SHORT(g_keys[vk & 0xFF] & 0x80 ? 0x8000 : 0); }

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = g_cursor_set ? g_cursor : LoadCursorA(nullptr, IDC_ARROW);
  g_cursor = cursor;
  g_cursor_set = true;
  apply_cursor_everywhere();
  return old;
}

HCURSOR GetCursor(void) { return g_cursor_set ? g_cursor : LoadCursorA(nullptr, IDC_ARROW); }

// Hides nest: after two hides the count is -2, and two shows are needed before the cursor appears
// again.
int ShowCursor(BOOL show) {
  g_show_count += show ? 1 : -1;
  apply_cursor_everywhere();
  return g_show_count;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
  // Only the system's cursors exist; each is a distinct handle.
  if (!IS_INTRESOURCE(name)) return nullptr;
  WORD id = WORD(reinterpret_cast<uintptr_t>(name));
  if (id < 32512 || id > 32651) return nullptr;
  return reinterpret_cast<HCURSOR>(kCursorBase | id);
}

BOOL GetCursorPos(LPPOINT pt) {
  if (!pt) return FALSE;
  int x = 0, y = 0;
  backend::Driver& d = driver();
  // The query is optional and may fail; the position noted from the latest input event or warp
  // then serves instead.
  if (d.query_pointer && d.query_pointer(&x, &y)) note_cursor(POINT{x, y});
  *pt = last_cursor();
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  backend::Driver& d = driver();
  if (!d.warp_pointer(x, y)) return FALSE;
  // Noted at once, so GetCursorPos has the new position without waiting for a motion report.
  note_cursor(POINT{x, y});
  return TRUE;
}

UINT GetDoubleClickTime(void) { return 500; }
