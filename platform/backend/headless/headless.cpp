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
#include "kernel/log.h"
#include "kernel/process.h"

namespace wf::headless {
namespace {

using backend::NativeId;

// One process-wide record of what a display would hold: native windows by id, the pointer, the
// held buttons and the focus. The driver operations write it, and the inject functions and test
// accessors use the same copy. Ids are handed out from next_native upwards; 0 is never a window,
// so it serves as "no parent", "no focus" and "creation failed".
struct HeadlessState {
  int screen_w = 1280, screen_h = 1024;
  POINT cursor{0, 0};
  std::map<NativeId, NativeWindow> natives;
  NativeId next_native = backend::kFirstHeadlessId;
  NativeId focused = 0;
  std::function<void()> idle;
  WPARAM buttons = 0;
  std::vector<RecordedMessageBox> boxes;
  int answer = 0;
  backend::WakePipe pipe;
  bool warned_endless = false;
};

// The object is allocated once and never freed, so static destructors cannot take the state or its
// wake pipe away while the process is exiting.
HeadlessState& hs() {
  static auto* s = new HeadlessState;
  return *s;
}

// Removes a native window with all its descendants. The list grows while the index loop walks it:
// with A holding B and B holding C, it goes from {A} to {A, B} to {A, B, C}, so depth does not
// matter. An index is used because push_back may reallocate the vector.
void remove_native_tree(NativeId id) {
  auto& n = hs().natives;
  std::vector<NativeId> doomed{id};
  for (size_t i = 0; i < doomed.size(); ++i)
    for (auto& [cid, rec] : n)
      if (rec.parent == doomed[i]) doomed.push_back(cid);
  // Each id leaves the map before its GL surface is dropped, and focus never stays on an erased
  // window.
  for (NativeId d : doomed) {
    n.erase(d);
    if (hs().focused == d) hs().focused = 0;
    gl_native_destroyed(d);
  }
}

// --- driver operations ---

bool available(const char**) { return true; }

bool init() {
  HeadlessState& s = hs();
  return s.pipe.open();
}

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

// Records a window and returns its new id, or 0 when a parent is named that has no record. Foreign
// windows live in the same map, so they are accepted as parents. The record starts unmapped;
// show_window changes that.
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

// Null for an unknown id, which the operations below treat as nothing to do. The pointer is valid
// until that record is erased; adding other windows does not move map nodes.
NativeWindow* native(NativeId id) {
  auto it = hs().natives.find(id);
  return it == hs().natives.end() ? nullptr : &it->second;
}

void destroy_window(NativeId id) { remove_native_tree(id); }

// The new size is recorded before the GL side is told, as gl_native_resized requires. A pure move
// leaves the pbuffer alone.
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
  NativeWindow* n = native(id);
  if (!n) return;
  // Only the change from unmapped to mapped counts, so showing a visible window again reports no
  // second motion.
  bool appears = show && !n->mapped;
  n->mapped = show;
  // A full-screen window appearing under the pointer hears of it, as X
  // reports the crossing.
  POINT c = hs().cursor;
  // The right and bottom edges are exclusive: a window at x 0 with width 1280 contains pointer
  // column 1279 but not 1280. The motion is sent in the window's own coordinates.
  if (appears && n->popup_fullscreen && !n->parent && c.x >= n->x && c.x < n->x + n->w && c.y >= n->y &&
      c.y < n->y + n->h)
    core::core_motion(id, c.x - n->x, c.y - n->y, hs().buttons);
}

void raise_window(NativeId id) {
  if (NativeWindow* n = native(id)) ++n->raise_count;
}

// An unmapped window cannot take the focus; the request is dropped and the previous holder keeps
// it.
void focus_window(NativeId id) {
  if (NativeWindow* n = native(id); n && n->mapped) hs().focused = id;
}

void set_title(NativeId id, const char* title) {
  if (NativeWindow* n = native(id)) n->title = title ? title : "";
}

void set_cursor_hidden(NativeId id, bool hidden) {
  if (NativeWindow* n = native(id)) n->cursor_hidden = hidden;
}

// A zero or negative count leaves an empty icon.
void set_icon(NativeId id, const uint32_t* argb, int count) {
  if (NativeWindow* n = native(id)) n->icon.assign(argb, argb + (count > 0 ? count : 0));
}

bool foreign_exists(NativeId id) {
  NativeWindow* n = native(id);
  return n && n->foreign;
}

// Succeeds only for windows made by create_foreign_window; w and h are untouched on failure.
bool adopt_foreign(NativeId id, int* w, int* h) {
  NativeWindow* n = native(id);
  if (!n || !n->foreign) return false;
  *w = n->w;
  *h = n->h;
  return true;
}

// A null class or title matches anything. Only top-level foreign windows are considered, and with
// several matches the lowest id, the one created first, wins.
NativeId find_foreign(const char* cls, const char* title) {
  for (auto& [id, n] : hs().natives) {
    if (!n.foreign || n.parent) continue;
    if (cls && n.class_name != cls) continue;
    if (title && n.title != title) continue;
    return id;
  }
  return 0;
}

// Nothing to collect: the inject functions call the core directly, so no events queue up here.
void pump() {}

// Returns as soon as there may be work: ready messages, then whatever the idle hook produced, then
// a pending wake, then the deadline. A negative deadline means none.
void wait(int64_t deadline_ns) {
  HeadlessState& s = hs();
  // What the last calls reported (a window mapped under the pointer) is
  // handled before the idle hook runs.
  if (core::core_messages_ready()) return;
  if (s.idle) {
    s.idle();
    if (core::core_messages_ready()) return;
  }
  // Checked before the virtual clock moves, so a wake that already arrived ends the wait without
  // advancing time.
  if (s.pipe.drain()) return;  // woken (a signal)
  // Virtual time jumps to the deadline without sleeping. With no deadline there is nowhere to
  // jump, so even a virtual clock falls through to the real poll below.
  if (clock::is_virtual() && deadline_ns >= 0) {
    clock::advance_to(deadline_ns);
    return;
  }
  if (deadline_ns < 0 && !s.warned_endless) {
    s.warned_endless = true;
    log_line("headless backend: waiting with no timer and no input: only a signal ends this wait");
  }
  pollfd pfd{s.pipe.read_fd(), POLLIN, 0};
  if (deadline_ns < 0) {
    ppoll(&pfd, 1, nullptr, nullptr);
  } else {
    // A deadline already reached skips the poll. Otherwise the rest is split into seconds and
    // nanoseconds: 1500000000 ns becomes 1 s and 500000000 ns.
    int64_t left = deadline_ns - clock::now_ns();
    if (left > 0) {
      timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
      ppoll(&pfd, 1, &ts, nullptr);
    }
  }
  s.pipe.drain();
}

void wake() { hs().pipe.wake(); }

// Boxes are recorded, and answered as the test says (0: nobody answers).
int record_message_box(HWND owner, const char* text, const char* caption, UINT type) {
  hs().boxes.push_back(RecordedMessageBox{owner, text, caption, type});
  return hs().answer;
}

// Builds the lParam of a key message: bit 29 is Alt held, bits 30 and 31 mark a release. A plain
// press gives 1, a press with Alt 0x20000001. Bit 30 stays clear on every press, so none looks
// like auto-repeat.
LPARAM key_lparam(bool down, bool alt) {
  LPARAM lp = 1;  // repeat count
  if (alt) lp |= LPARAM(1) << 29;
  if (!down) lp |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
  return lp;
}

// The native window that a display would report an event at (x, y) in hwnd's
// client area for: hwnd's own or its nearest ancestor's, with (x, y) made
// that window's client coordinates. A window in no native window (a dialog,
// which a display shows through GTK) is named by its HWND.
NativeId event_window(HWND hwnd, int* x, int* y) {
  HWND desktop = GetDesktopWindow();
  for (HWND h = hwnd; h && h != desktop; h = GetAncestor(h, GA_PARENT)) {
    // The HWND's value doubles as the native id, so a lookup tells whether this window has a
    // native one. For a child without one at (10, 20) in its native parent, point (3, 4) becomes
    // (13, 24).
    NativeId id = reinterpret_cast<uintptr_t>(h);
    if (!native(id)) continue;
    POINT pt{*x, *y};
    MapWindowPoints(hwnd, h, &pt, 1);
    *x = pt.x;
    *y = pt.y;
    return id;
  }
  return reinterpret_cast<uintptr_t>(hwnd);
}

void move_cursor_to(HWND hwnd, int x, int y) {
  POINT pt{x, y};
  ClientToScreen(hwnd, &pt);
  hs().cursor = pt;
}

}  // namespace

// The core is reset while the native records still exist, so windows being destroyed can find
// theirs; only then is the map cleared. next_native keeps counting, so an id from before a reset
// never names a later window.
void reset() {
  backend::select("headless");
  core::core_reset();
  reset_pixel_formats();
  HeadlessState& s = hs();
  s.screen_w = 1280;
  s.screen_h = 1024;
  s.cursor = POINT{0, 0};
  s.natives.clear();
  s.focused = 0;
  s.idle = nullptr;
  s.buttons = 0;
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
  int x = 0, y = 0;
  core::core_key(event_window(hwnd, &x, &y), down, vk, key_lparam(down, alt), alt);
}

void inject_button(HWND hwnd, int button, bool down, int x, int y) {
  static const WPARAM kMask[] = {MK_LBUTTON, MK_RBUTTON, MK_MBUTTON};
  if (button < 0 || button > 2 || !IsWindow(hwnd)) return;
  HeadlessState& s = hs();
  // Must precede event_window, which rewrites x and y into the native window's coordinates while
  // this call needs them relative to hwnd.
  move_cursor_to(hwnd, x, y);
  // The key state of a button message includes the button after a press.
  if (down)
    s.buttons |= kMask[button];
  else
    s.buttons &= ~kMask[button];
  NativeId id = event_window(hwnd, &x, &y);
  core::core_button(id, button, down, x, y, s.buttons, GetTickCount());
}

void inject_motion(HWND hwnd, int x, int y) {
  if (!IsWindow(hwnd)) return;
  move_cursor_to(hwnd, x, y);
  NativeId id = event_window(hwnd, &x, &y);
  core::core_motion(id, x, y, hs().buttons);
}

// The focus record is cleared first, so focused_native already gives 0 while the core handles the
// loss.
void inject_focus_loss(HWND hwnd, bool other_app) {
  hs().focused = 0;
  int x = 0, y = 0;
  core::core_focus(event_window(hwnd, &x, &y), false, other_app);
}

void inject_focus_gain(HWND hwnd) {
  int x = 0, y = 0;
  core::core_focus(event_window(hwnd, &x, &y), true, false);
}

// Only the top left corner is mapped; width and height carry over. With hwnd offset by (5, 5), the
// rectangle (10, 20, 30, 50) is reported as (15, 25, 35, 55).
void inject_expose(HWND hwnd, const RECT& rc) {
  int x = rc.left, y = rc.top;
  NativeId id = event_window(hwnd, &x, &y);
  core::core_expose(id, RECT{x, y, x + (rc.right - rc.left), y + (rc.bottom - rc.top)});
}

// Ignored unless hwnd itself has a native window; no ancestor stands in. The record is updated
// before the core hears of it, so queries made while handling it see the new geometry.
void inject_configure(HWND hwnd, int x, int y, int w, int h) {
  NativeId id = reinterpret_cast<uintptr_t>(hwnd);
  if (!native(id)) return;
  move_window(id, x, y, w, h);
  core::core_configure(id, x, y, w, h);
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

// The records go first, so foreign_exists is already false when the core is told. The record
// pointer dangles after the removal; only the id is used from there.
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

}  // namespace wf::headless

namespace wf::backend {
// Designated initializers must keep the order in which Driver declares its fields, so a new entry
// goes in at its matching place.
const Driver kHeadlessDriver = {
    .name = "headless",
    .flags = kOnRequestOnly | kForeignWindows,
    .gtk_backend = nullptr,
    .available = headless::available,
    .init = headless::init,
    .shutdown = nullptr,
    .screen_size = headless::screen_size,
    .query_pointer = headless::query_pointer,
    .warp_pointer = headless::warp_pointer,
    .virtual_screen = nullptr,  // one monitor, the screen
    .screen_origin = nullptr,
    .create_window = headless::create_window,
    .destroy_window = headless::destroy_window,
    .move_window = headless::move_window,
    .show_window = headless::show_window,
    .raise_window = headless::raise_window,
    .focus_window = headless::focus_window,
    .set_title = headless::set_title,
    .set_cursor_hidden = headless::set_cursor_hidden,
    .set_icon = headless::set_icon,
    .foreign_exists = headless::foreign_exists,
    .adopt_foreign = headless::adopt_foreign,
    .find_foreign = headless::find_foreign,
    .boxes_answerable = nullptr,  // a test answers every box
    .pump = headless::pump,
    .wait = headless::wait,
    .wake = headless::wake,
    .message_box = headless::record_message_box,
    .pixel_format_count = headless::egl_pixel_format_count,
    .describe_pixel_format = headless::egl_describe_pixel_format,
    .gl_create = headless::egl_gl_create,
    .gl_destroy = headless::egl_gl_destroy,
    .gl_make_current = headless::egl_gl_make_current,
    .gl_swap = headless::egl_gl_swap,
};
}  // namespace wf::backend
