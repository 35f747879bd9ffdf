// State and helpers shared by the files of platform/user (and the headless
// backend's reset). Not for other modules: they use window.h.
#pragma once
#include <csignal>
#include <memory>
#include <unordered_map>
#include <vector>

#include "user/window.h"

namespace wf::user {

struct State {
  std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
  std::vector<HWND> top_levels;  // z-order, top first
  uintptr_t next_id = backend::kFirstCoreHwnd;

  std::vector<std::unique_ptr<WindowClass>> app_classes;
  std::vector<std::unique_ptr<WindowClass>> system_classes;
  ATOM next_atom = 0xC000;

  HWND active = nullptr;  // our active top-level window
  HWND focus = nullptr;
  HWND capture = nullptr;
  bool app_active = false;

  const WindowObserver* observer = nullptr;
};
State& state();

backend::Driver& driver();
// The driver when one has been started, else null (never starts one).
backend::Driver* driver_if_started();

inline HWND to_hwnd(uintptr_t v) { return reinterpret_cast<HWND>(v); }
inline uintptr_t hwnd_value(HWND h) { return reinterpret_cast<uintptr_t>(h); }

LRESULT send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// class.cpp
void reset_classes();
// Colour of a class brush: a GDI brush or a system colour index + 1.
bool brush_color(HBRUSH brush, COLORREF* color);

// window.cpp
void destroy_for_reset();
void destroy_foreign(HWND hwnd);  // the foreign window vanished: our windows inside go
void native_gone(HWND hwnd);      // our own native window vanished from outside
Window* adopt_foreign(backend::NativeId id);

// winpos.cpp
BOOL show_window(HWND hwnd, int cmd);          // ShowWindow
void hide_window(HWND hwnd, bool destroying);  // a top-level being destroyed only leaves the screen
void leave_subtree(HWND hwnd);                 // focus, activation and capture inside hwnd move elsewhere
void set_window_rect(Window* w, const RECT& rc, bool from_outside);

// queue.cpp
void post_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool input);
void drop_messages_for(HWND hwnd);
void kill_timers_for(HWND hwnd);
bool queue_ready();  // a message could be retrieved now without waiting
void install_signal_handlers();
void reset_queue();
extern volatile std::sig_atomic_t g_quit_signal;

// paint.cpp
void invalidate(Window* w, const RECT* rc, bool erase);  // client coordinates
void invalidate_tree(Window* w, bool erase);             // the window and its visible children
bool paint_window(HWND filter, HWND* out);

// input.cpp
void activate(HWND top, bool from_native);
void deactivate_app();
void forget_window(HWND hwnd);  // clears focus/active/capture references
void apply_cursor(Window* w);   // gives a new native window the current cursor
void reset_input();
void note_cursor(POINT screen_pt);
POINT last_cursor();
void update_key_state(const MSG& m);
void input_key(HWND hint, bool down, UINT vk, LPARAM lp, bool alt);
void input_button(HWND hwnd, int button, bool down, int x, int y, WPARAM keystate, bool dbl);
void input_motion(HWND hwnd, int x, int y, WPARAM keystate);
void input_focus(HWND hwnd, bool gained, bool other_app);

// imm.cpp
void imm_forget(HWND hwnd);
void imm_reset();

// misc.cpp
void reset_misc();

}  // namespace wf::user
