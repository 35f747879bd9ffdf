// The headless backend's test interface: no display; tests inject input, set
// the clock, the cursor and the screen size, and look at the native state a
// display would show. Include as "backend/headless/headless.h".
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "windows.h"

namespace wf::headless {

// Selects the headless backend (if not selected yet) and brings the platform
// back to a fresh state: destroys every window (they get their destruction
// messages), drops queued messages, the quit flag and timers, unregisters the
// application's window classes, clears focus, activation, capture, key state,
// recorded message boxes and injected state; the real clock, a 1280x1024
// screen and the cursor at (0, 0). System classes stay registered.
void reset();

// Screen and cursor (screen coordinates).
void set_screen_size(int w, int h);
void set_cursor_pos(int x, int y);
POINT cursor_pos();

// Clock. Real by default (CLOCK_MONOTONIC). In virtual mode time stands still
// until a wait or Sleep moves it: a wait jumps straight to its deadline, so
// timer tests run fast and exactly.
void use_virtual_clock(bool on);
int64_t now_ns();
void advance_clock_ns(int64_t ns);  // virtual mode only
// Makes GetTickCount report `value` now (e.g. just below the 32-bit wrap).
void set_tick_count(DWORD value);

// Input, reported through the core_* calls as a display reports it: at the
// native window of hwnd or of its nearest ancestor that has one, in that
// window's client coordinates (a window in no native window, such as a
// dialog, by its own HWND). Coordinates given here are hwnd's client
// coordinates. A press moves the cursor there and carries GetTickCount() as
// its time (the core tells double clicks from the times).
void inject_key(HWND hwnd, UINT vk, bool down, bool alt = false);
void inject_button(HWND hwnd, int button /*0 L, 1 R, 2 M*/, bool down, int x, int y);
// Moves the cursor to the point (so GetCursorPos sees it) and reports motion.
void inject_motion(HWND hwnd, int x, int y);
// The application loses activation (other_app: to another program).
void inject_focus_loss(HWND hwnd, bool other_app = true);
void inject_focus_gain(HWND hwnd);
void inject_expose(HWND hwnd, const RECT& rc);
// A native window resized or moved from outside (x, y in the parent's client coordinates).
void inject_configure(HWND hwnd, int x, int y, int w, int h);

// Called each time the core is about to block waiting for events (the queue
// has nothing ready). A hook that injects input or posts messages makes the
// wait return at once. Pass an empty function to remove it.
void set_idle_hook(std::function<void()> hook);

// Windows of "another program": exist for IsWindow, can be adopted as a parent.
// class_name and title are what FindWindowA can match.
backend::NativeId create_foreign_window(int w, int h, const char* class_name = "", const char* title = "");
// The other program destroys its window: the core hears about it.
void destroy_foreign_window(backend::NativeId id);

// What a display would show of a native window.
struct NativeWindow {
  backend::NativeId id = 0;
  backend::NativeId parent = 0;
  int x = 0, y = 0, w = 0, h = 0;  // parent-client coordinates
  bool mapped = false;
  bool popup_fullscreen = false;
  bool topmost = false;
  bool has_background = false;
  COLORREF background = 0;
  bool cursor_hidden = false;
  bool foreign = false;
  int raise_count = 0;
  std::string title;
  std::string class_name;
  std::vector<uint32_t> icon;  // _NET_WM_ICON data: w, h, pixels, ...
};
const NativeWindow* native_window(backend::NativeId id);  // null when none
backend::NativeId focused_native();

// Message boxes on the headless backend are recorded, not shown.
struct RecordedMessageBox {
  HWND owner;
  std::string text, caption;
  UINT type;
};
std::vector<RecordedMessageBox>& message_boxes();
// The button the next boxes answer with; 0 (the default) means "the box's
// default button".
void set_message_box_answer(int answer);

}  // namespace wf::headless
