// The headless driver: native windows are records, input comes from tests,
// waiting honours a virtual clock.
#include "backend/headless/headless.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "backend/headless/headless_gl.h"
#include "backend/wake_pipe.h"
#include "kernel/clock.h"
#include "kernel/process.h"
#include "user/core.h"

namespace wf::headless {
namespace {

using backend::NativeId;

struct HeadlessState {
  int screen_w = 1280, screen_h = 1024;
  POINT cursor{0, 0};
  std::map<NativeId, NativeWindow> natives;
  NativeId next_native = 0x60000000;  // above every X id, below the core's own range
  NativeId focused = 0;
  std::function<void()> idle;
  WPARAM buttons = 0;
  std::vector<RecordedMessageBox> boxes;
  int answer = 0;
  struct {
    HWND hwnd = nullptr;
    int button = -1;
    DWORD time = 0;
    POINT pt{0, 0};
  } last_press;
  backend::WakePipe pipe;
  bool warned_endless = false;
};

HeadlessState& hs() {
  static auto* s = new HeadlessState;
  return *s;
}

void remove_native_tree(NativeId id) {
  auto& n = hs().natives;
  std::vector<NativeId> doomed{id};
  for (size_t i = 0; i < doomed.size(); ++i)
    for (auto& [cid, rec] : n)
      if (rec.parent == doomed[i]) doomed.push_back(cid);
  for (NativeId d : doomed) {
    n.erase(d);
    if (hs().focused == d) hs().focused = 0;
    gl_native_destroyed(d);
  }
}

// --- driver operations ---

bool available() { return true; }

backend::Driver* self();

bool init() {
  HeadlessState& s = hs();
  if (!s.pipe.open()) return false;
  install_gl(*self());
  return true;
}

void shutdown() {}

void screen_size(int* w, int* h) {
  *w = hs().screen_w;
  *h = hs().screen_h;
}

bool query_pointer(int* x, int* y) {
  *x = hs().cursor.x;
  *y = hs().cursor.y;
  return true;
}

bool warp_pointer(int x, int y) {
  hs().cursor = POINT{x, y};
  return true;
}

NativeId create_window(const backend::WindowParams& p) {
  HeadlessState& s = hs();
  if (p.parent && !s.natives.count(p.parent)) return 0;
  NativeWindow n;
  n.id = s.next_native++;
  n.parent = p.parent;
  n.x = p.x;
  n.y = p.y;
  n.w = p.w;
  n.h = p.h;
  n.popup_fullscreen = p.popup_fullscreen;
  n.topmost = p.topmost;
  n.has_background = p.has_background;
  n.background = p.background;
  n.title = p.title ? p.title : "";
  n.class_name = p.class_name ? p.class_name : "";
  s.natives[n.id] = n;
  return n.id;
}

NativeWindow* native(NativeId id) {
  auto it = hs().natives.find(id);
  return it == hs().natives.end() ? nullptr : &it->second;
}

void destroy_window(NativeId id) { remove_native_tree(id); }

void move_window(NativeId id, int x, int y, int w, int h) {
  if (NativeWindow* n = native(id)) {
    bool resized = n->w != w || n->h != h;
    n->x = x;
    n->y = y;
    n->w = w;
    n->h = h;
    if (resized) gl_native_resized(id);
  }
}

void show_window(NativeId id, bool show) {
  if (NativeWindow* n = native(id)) n->mapped = show;
}

void raise_window(NativeId id) {
  if (NativeWindow* n = native(id)) ++n->raise_count;
}

void focus_window(NativeId id) {
  if (NativeWindow* n = native(id); n && n->mapped) hs().focused = id;
}

void set_title(NativeId id, const char* title) {
  if (NativeWindow* n = native(id)) n->title = title ? title : "";
}

void set_cursor_hidden(NativeId id, bool hidden) {
  if (NativeWindow* n = native(id)) n->cursor_hidden = hidden;
}

void set_icon(NativeId id, const uint32_t* argb, int count) {
  if (NativeWindow* n = native(id)) n->icon.assign(argb, argb + (count > 0 ? count : 0));
}

bool foreign_exists(NativeId id) {
  NativeWindow* n = native(id);
  return n && n->foreign;
}

bool adopt_foreign(NativeId id, int* w, int* h) {
  NativeWindow* n = native(id);
  if (!n || !n->foreign) return false;
  *w = n->w;
  *h = n->h;
  return true;
}

NativeId find_foreign(const char* cls, const char* title) {
  for (auto& [id, n] : hs().natives) {
    if (!n.foreign || n.parent) continue;
    if (cls && n.class_name != cls) continue;
    if (title && n.title != title) continue;
    return id;
  }
  return 0;
}

void pump() {}

void wait(int64_t deadline_ns) {
  HeadlessState& s = hs();
  if (s.idle) {
    s.idle();
    if (user::queue_ready()) return;
  }
  if (s.pipe.drain()) return;  // woken (a signal)
  if (clock::is_virtual() && deadline_ns >= 0) {
    clock::advance_to(deadline_ns);
    return;
  }
  if (deadline_ns < 0 && !s.warned_endless) {
    s.warned_endless = true;
    std::fprintf(stderr, "headless: waiting with no timer and no input: only a signal ends this wait\n");
  }
  pollfd pfd{s.pipe.read_fd(), POLLIN, 0};
  if (deadline_ns < 0) {
    ppoll(&pfd, 1, nullptr, nullptr);
  } else {
    int64_t left = deadline_ns - clock::now_ns();
    if (left > 0) {
      timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
      ppoll(&pfd, 1, &ts, nullptr);
    }
  }
  s.pipe.drain();
}

void wake() { hs().pipe.wake(); }

backend::Driver make_driver() {
  backend::Driver d{};
  d.name = "headless";
  d.available = available;
  d.init = init;
  d.shutdown = shutdown;
  d.screen_size = screen_size;
  d.query_pointer = query_pointer;
  d.warp_pointer = warp_pointer;
  d.create_window = create_window;
  d.destroy_window = destroy_window;
  d.move_window = move_window;
  d.show_window = show_window;
  d.raise_window = raise_window;
  d.focus_window = focus_window;
  d.set_title = set_title;
  d.set_cursor_hidden = set_cursor_hidden;
  d.set_icon = set_icon;
  d.foreign_exists = foreign_exists;
  d.adopt_foreign = adopt_foreign;
  d.find_foreign = find_foreign;
  d.pump = pump;
  d.wait = wait;
  d.wake = wake;
  return d;
}

backend::Driver* self() { return backend::headless_driver(); }

LPARAM key_lparam(bool down, bool alt) {
  LPARAM lp = 1;  // repeat count
  if (alt) lp |= LPARAM(1) << 29;
  if (!down) lp |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
  return lp;
}

void move_cursor_to(HWND hwnd, int x, int y) {
  POINT o = user::client_origin(hwnd);
  hs().cursor = POINT{o.x + x, o.y + y};
}

}  // namespace

void reset() {
  backend::select("headless");
  user::destroy_for_reset();
  user::reset_queue();
  user::reset_input();
  user::reset_classes();
  user::imm_reset();
  user::reset_misc();
  clock::reset();
  kernel::reset_modules();
  reset_pixel_formats();
  WfSetPlatformId(VER_PLATFORM_WIN32_NT);
  HeadlessState& s = hs();
  s.screen_w = 1280;
  s.screen_h = 1024;
  s.cursor = POINT{0, 0};
  s.natives.clear();
  s.focused = 0;
  s.idle = nullptr;
  s.buttons = 0;
  s.last_press.hwnd = nullptr;
  s.boxes.clear();
  s.answer = 0;
  s.pipe.drain();
}

void set_screen_size(int w, int h) {
  hs().screen_w = w;
  hs().screen_h = h;
}

void set_cursor_pos(int x, int y) { hs().cursor = POINT{x, y}; }
POINT cursor_pos() { return hs().cursor; }

void use_virtual_clock(bool on) { clock::set_virtual(on); }
int64_t now_ns() { return clock::now_ns(); }
void advance_clock_ns(int64_t ns) { clock::advance_ns(ns); }
void set_tick_count(DWORD value) { clock::set_tick_count(value); }

void inject_key(HWND hwnd, UINT vk, bool down, bool alt) {
  user::input_key(hwnd, down, vk, key_lparam(down, alt), alt);
}

void inject_button(HWND hwnd, int button, bool down, int x, int y, bool dbl) {
  static const WPARAM kMask[] = {MK_LBUTTON, MK_RBUTTON, MK_MBUTTON};
  if (button < 0 || button > 2 || !user::find_window(hwnd)) return;
  HeadlessState& s = hs();
  move_cursor_to(hwnd, x, y);
  if (down && !dbl) {
    // Like a display: a second press of one button on one window within the
    // double-click time and a 4x4 pixel box is a double click; a third is not.
    DWORD now = GetTickCount();
    auto& last = s.last_press;
    if (last.hwnd == hwnd && last.button == button && now - last.time <= GetDoubleClickTime() &&
        std::abs(s.cursor.x - last.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
        std::abs(s.cursor.y - last.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2) {
      dbl = true;
      last.hwnd = nullptr;
    } else {
      last.hwnd = hwnd;
      last.button = button;
      last.time = now;
      last.pt = s.cursor;
    }
  }
  // The key state of a button message includes the button after a press.
  if (down) s.buttons |= kMask[button];
  else s.buttons &= ~kMask[button];
  user::input_button(hwnd, button, down, x, y, s.buttons, dbl);
}

void inject_motion(HWND hwnd, int x, int y) {
  if (!user::find_window(hwnd)) return;
  move_cursor_to(hwnd, x, y);
  user::input_motion(hwnd, x, y, hs().buttons);
}

void inject_focus_loss(HWND hwnd, bool other_app) {
  hs().focused = 0;
  user::input_focus(hwnd, false, other_app);
}

void inject_focus_gain(HWND hwnd) { user::input_focus(hwnd, true, false); }

void inject_expose(HWND hwnd, const RECT& rc) {
  if (user::Window* w = user::find_window(hwnd)) user::invalidate(w, &rc, true);
}

void inject_configure(HWND hwnd, int x, int y, int w, int h) {
  user::Window* rec = user::find_window(hwnd);
  if (!rec || !rec->native) return;
  move_window(rec->native, x, y, w, h);
  core::core_configure(rec->native, x, y, w, h);
}

void set_idle_hook(std::function<void()> hook) { hs().idle = std::move(hook); }

backend::NativeId create_foreign_window(int w, int h, const char* class_name, const char* title) {
  HeadlessState& s = hs();
  NativeWindow n;
  n.id = s.next_native++;
  n.w = w;
  n.h = h;
  n.mapped = true;
  n.foreign = true;
  n.class_name = class_name ? class_name : "";
  n.title = title ? title : "";
  s.natives[n.id] = n;
  return n.id;
}

void destroy_foreign_window(backend::NativeId id) {
  NativeWindow* n = native(id);
  if (!n || !n->foreign) return;
  remove_native_tree(id);  // our native windows inside go with it
  core::core_native_destroyed(id);
}

const NativeWindow* native_window(backend::NativeId id) { return native(id); }
backend::NativeId focused_native() { return hs().focused; }

std::vector<RecordedMessageBox>& message_boxes() { return hs().boxes; }
void set_message_box_answer(int answer) { hs().answer = answer; }
int message_box_answer() { return hs().answer; }

}  // namespace wf::headless

namespace wf::backend {
Driver* headless_driver() {
  static Driver d = headless::make_driver();
  return &d;
}
}  // namespace wf::backend
