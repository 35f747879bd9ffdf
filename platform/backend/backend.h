// The one interface between the platform core and a native backend.
// A backend only translates: the core owns the window tree, the queue, the
// timers and all state; a backend creates native windows on request and
// reports what happened through the core_* functions at the bottom.
// The clock is not here: the core reads CLOCK_MONOTONIC (headless can switch
// to a virtual clock) and wait() gets its deadlines on that clock.
#pragma once
#include <cstdint>

#include "windows.h"

namespace wf::backend {

// Native window id as other programs see it (the X window id on x11).
using NativeId = uint64_t;

struct WindowParams {
  NativeId parent;       // native parent, 0 for a top-level window
  int x, y, w, h;        // parent-client coordinates (screen for top-level)
  bool popup_fullscreen; // WS_POPUP top-level: override-redirect, raised
  bool topmost;          // WS_EX_TOPMOST
  bool has_background;   // class brush present
  COLORREF background;   // its colour
  const char* title;     // UTF-8
  const char* class_name;
};

// Pixel format as the backend really has it (DescribePixelFormat reports it).
struct PixelFormatInfo {
  int color_bits, red_bits, red_shift, green_bits, green_shift, blue_bits, blue_shift;
  int alpha_bits, depth_bits, stencil_bits;
  bool double_buffer, rgba, need_palette, draw_to_window, support_opengl;
};

struct GlContext;  // backend-owned

struct Driver {
  const char* name;
  bool (*available)();  // can this backend run here (e.g. can X be opened)?
  bool (*init)();
  void (*shutdown)();

  // Screen and pointer
  void (*screen_size)(int* w, int* h);
  bool (*query_pointer)(int* x, int* y);  // screen coordinates
  bool (*warp_pointer)(int x, int y);

  // Native windows. create returns the native id (0 on failure, e.g. a dead
  // foreign parent); on x11 that id becomes the HWND value.
  NativeId (*create_window)(const WindowParams& p);
  // Called once for the topmost native window of a destroyed subtree: the
  // backend destroys the native children with it (XDestroyWindow does). Never
  // called for windows inside a foreign window reported by
  // core_native_destroyed (they are gone already). On a foreign id it only
  // stops watching.
  void (*destroy_window)(NativeId id);
  void (*move_window)(NativeId id, int x, int y, int w, int h);
  void (*show_window)(NativeId id, bool show);
  // Raising and focusing also act on adopted foreign windows (a second saver
  // process brings the first one to the front).
  void (*raise_window)(NativeId id);
  void (*focus_window)(NativeId id);
  void (*set_title)(NativeId id, const char* title);
  void (*set_cursor_hidden)(NativeId id, bool hidden);
  void (*set_icon)(NativeId id, const uint32_t* argb, int count);  // _NET_WM_ICON data
  // A window of another program: does it exist, and what is its client size?
  // adopt also starts watching it (its destruction is reported). x11 refuses
  // ids above 29 bits (they would be truncated on the wire).
  bool (*foreign_exists)(NativeId id);
  bool (*adopt_foreign)(NativeId id, int* w, int* h);
  // Optional (may be null): a top-level window of another program with this
  // class (WM_CLASS) and title, either may be null = any; 0 when none.
  // FindWindowA asks it (the single-instance check of a second saver).
  NativeId (*find_foreign)(const char* class_name, const char* title);
  // Optional (may be null = yes): can a person answer a box shown now? No
  // while another client holds the keyboard (a screen locker's blanking);
  // MessageBoxA then writes the box to stderr and takes its default answer.
  bool (*boxes_answerable)();

  // Events: pump translates every pending native event into core_* calls and
  // returns without blocking. wait blocks until a native event may be pending,
  // a signal arrived, or the monotonic deadline (ns, <0 = none) passed.
  void (*pump)();
  void (*wait)(int64_t deadline_ns);
  // A backend installs no signal handlers: the core's handler calls wake().
  void (*wake)();  // makes a concurrent or upcoming wait return (signal-safe)

  // GL. wgl calls gl_make_current(nullptr, 0, nullptr) to make no context
  // current; gl_create and gl_swap get the window's native id and its HWND.
  int (*pixel_format_count)();
  bool (*describe_pixel_format)(int index, PixelFormatInfo* out);  // 1-based
  GlContext* (*gl_create)(NativeId window, HWND hwnd, int pixel_format);
  void (*gl_destroy)(GlContext* ctx);
  bool (*gl_make_current)(GlContext* ctx, NativeId window, HWND hwnd);  // ctx null: none current
  bool (*gl_swap)(NativeId window, HWND hwnd);
};

// Each backend folder defines its driver.
Driver* x11_driver();
Driver* headless_driver();

// The driver when one has been started, else null (never starts one).
Driver* active_driver();
// The driver in use (chosen on first use: $WHIRLFORM_BACKEND = x11|headless,
// default x11). Where X can't be opened it prints one line and ends the
// process with kExitNoDisplay.
Driver& current();
// The same, but null where no display can be opened (a message box then
// becomes a line on stderr instead of ending the process).
Driver* try_current();

// Exit statuses of the platform's own ends (the program's are 0-3 and 255).
constexpr int kExitNoDisplay = 4;        // X could not be opened, or the connection was lost
constexpr int kExitPlatformFailure = 5;  // any other platform failure that ends the process
// Tests pick a backend explicitly before the first window.
bool select(const char* name);

// Extra descriptors to wait on (GLib's when GTK is loaded): the gtk module
// registers a hook that is given the poll set before and after poll().
struct PollHook {
  // Fill up to max pollfds, return the count and lower *timeout_ns if needed;
  // *timeout_ns is the time left to the deadline (relative, -1 none).
  int (*prepare)(void* fds /* struct pollfd* */, int max, int64_t* timeout_ns);
  void (*check)(void* fds, int count);
};
void set_poll_hook(const PollHook* hook);
const PollHook* poll_hook();

}  // namespace wf::backend

// What backends report to the core, by native id of the window the event is
// for (the core maps it to its HWND; on x11 they are the same value).
namespace wf::core {
// Keyboard: vk is the Win32 virtual key, lparam the Win32 key lParam (repeat
// count, scan code, extended bit, context bit for Alt, previous state, transition).
// win is the window that has the keyboard focus where the native system gave
// the key to one of our windows inside it; alt = Alt held (lparam has bit 29
// then); the core picks WM_SYSKEY* (Alt or F10). Keys without a virtual key
// arrive as vk 0xFF.
void core_key(backend::NativeId win, bool down, UINT vk, LPARAM lparam, bool alt);
void core_button(backend::NativeId win, int button /*0 L,1 R,2 M*/, bool down, int x, int y, WPARAM keystate, bool dbl);
void core_motion(backend::NativeId win, int x, int y, WPARAM keystate);  // client coordinates
void core_focus(backend::NativeId win, bool gained, bool other_app);
void core_expose(backend::NativeId win, const RECT& rc);  // client coordinates
void core_configure(backend::NativeId win, int x, int y, int w, int h);  // changed from outside
void core_native_destroyed(backend::NativeId id);  // a watched or own native window vanished
// The display is gone: the core ends the process and never returns (x11
// calls it from Xlib's IO error handler).
void core_connection_lost(const char* why);
}  // namespace wf::core
