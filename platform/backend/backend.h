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
  NativeId parent;        // native parent, 0 for a top-level window
  int x, y, w, h;         // parent-client coordinates (screen for top-level)
  bool popup_fullscreen;  // WS_POPUP top-level: override-redirect, raised
  bool topmost;           // WS_EX_TOPMOST
  bool has_background;    // class brush present
  COLORREF background;    // its colour
  const char* title;      // UTF-8
  const char* class_name;
};

// Pixel format as the backend really has it (DescribePixelFormat reports it).
struct PixelFormatInfo {
  int color_bits, red_bits, red_shift, green_bits, green_shift, blue_bits, blue_shift;
  int alpha_bits, depth_bits, stencil_bits;
  bool double_buffer, rgba, need_palette, draw_to_window, support_opengl;
};

struct GlContext;  // backend-owned

// HWND values. A native window's id is its HWND, so the ranges must not meet.
constexpr NativeId kMaxXid = 0x1FFFFFFF;           // X ids have 29 bits; larger ones are truncated on the wire
constexpr NativeId kFirstHeadlessId = 0x60000000;  // headless native ids: above every X id
constexpr NativeId kFirstWaylandId = 0x70000000;   // wayland native ids: above the headless ones
constexpr uintptr_t kFirstCoreHwnd = 0x7F000000;   // windows without a native window: above both
constexpr uint64_t kMaxHwnd = 0xFFFFFFFF;          // HWNDs are 32-bit values (what /p ID can name)

// What a backend offers beyond the entries (Driver::flags).
enum DriverFlag : unsigned {
  // Started only when $WHIRLFORM_BACKEND names it, never as a fallback.
  kOnRequestOnly = 1u << 0,
  // Dialog windows, message boxes and file choosers are shown by the GTK
  // module on this backend's display. Without it a message box goes to
  // message_box and the open-file dialog takes the answers queued by tests.
  kGtkDialogs = 1u << 1,
  // Windows of other programs can be named by id and drawn into (a preview's
  // parent). A backend without it is never chosen where the first thing
  // asked of the display is such a window.
  kForeignWindows = 1u << 2,
};

// Each backend declares one const table of these with designated
// initialisers. Required entries must be set. Optional entries may be left
// null: start() fills them once with defaults that do nothing and report
// failure (false, 0, null), so callers never check for null.
struct Driver {
  const char* name;  // as $WHIRLFORM_BACKEND names it
  unsigned flags;    // DriverFlag bits
  // With kGtkDialogs: GDK's backend for the same display ("x11", "wayland").
  const char* gtk_backend;

  // Required. available: can this backend run here (e.g. can X be opened)?
  // When not, *why says why in one line ("cannot open display \":9\"").
  bool (*available)(const char** why);
  bool (*init)();
  // Optional: ends the backend (ExitProcess calls it for the started one).
  void (*shutdown)();

  // Screen and pointer (required; warp_pointer optional).
  void (*screen_size)(int* w, int* h);
  bool (*query_pointer)(int* x, int* y);  // screen coordinates
  bool (*warp_pointer)(int x, int y);
  // Optional (default: one monitor, the screen): all monitors' bounding
  // box in screen coordinates, whose (0,0) is the primary's top-left, and
  // their count. screen_size is the primary monitor's size.
  void (*virtual_screen)(RECT* bounds, int* monitors);
  // Optional (default: 0,0): where screen (0,0) lies in the native root's
  // coordinates, for windows another toolkit places (GTK's dialogs and boxes).
  void (*screen_origin)(int* x, int* y);

  // Native windows (required up to focus_window). create returns the native
  // id (0 on failure, e.g. a dead foreign parent); that id becomes the HWND
  // value, so it lies in the backend's range above.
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
  // Optional from here to find_foreign.
  void (*set_title)(NativeId id, const char* title);
  void (*set_cursor_hidden)(NativeId id, bool hidden);
  void (*set_icon)(NativeId id, const uint32_t* argb, int count);  // _NET_WM_ICON data
  // A window of another program: does it exist, and what is its client size?
  // adopt also starts watching it (its destruction is reported). x11 refuses
  // ids above kMaxXid.
  bool (*foreign_exists)(NativeId id);
  bool (*adopt_foreign)(NativeId id, int* w, int* h);
  // A top-level window of another live copy of this program on this host
  // with this class (WM_CLASS) and title, either may be null = any; 0 when
  // none. FindWindowA asks it (the single-instance check of a second saver):
  // a copy's window counts from its creation, shown or not yet; other
  // clients' lookalikes and windows of processes that have gone do not.
  NativeId (*find_foreign)(const char* class_name, const char* title);
  // Optional (default: yes): can a person answer a box shown now? No
  // while another client holds the keyboard (a screen locker's blanking), or
  // while our own overlay covers every output (wayland);
  // MessageBoxA then writes the box to stderr and takes its default answer.
  bool (*boxes_answerable)();

  // Events (required): pump translates every pending native event into core_*
  // calls and returns without blocking. wait blocks until a native event may
  // be pending, a signal arrived, or the monotonic deadline (ns, <0 = none)
  // passed. A backend installs no signal handlers: the core's handler calls
  // wake(), which makes a concurrent or upcoming wait return (signal-safe).
  // While every window that draws waits for the compositor to show its last
  // frame (wayland's frame callbacks), wait may sleep past the deadline: an
  // output that is off then costs no drawing, and timers run late.
  void (*pump)();
  void (*wait)(int64_t deadline_ns);
  void (*wake)();

  // Optional, used where kGtkDialogs is not set: shows (or records) a message
  // box and returns the button pressed, 0 when nobody answered (the core then
  // prints the box on stderr and takes its default button).
  int (*message_box)(HWND owner, const char* text, const char* caption, UINT type);

  // GL (optional: without them there is no pixel format). wgl calls
  // gl_make_current(nullptr, 0, nullptr) to make no context current;
  // gl_create and gl_swap get the window's native id and its HWND.
  int (*pixel_format_count)();
  bool (*describe_pixel_format)(int index, PixelFormatInfo* out);  // 1-based
  GlContext* (*gl_create)(NativeId window, HWND hwnd, int pixel_format);
  void (*gl_destroy)(GlContext* ctx);
  bool (*gl_make_current)(GlContext* ctx, NativeId window, HWND hwnd);  // ctx null: none current
  bool (*gl_swap)(NativeId window, HWND hwnd);
};

// The backends, in order of preference (each folder defines its table).
extern const Driver kWaylandDriver;
extern const Driver kX11Driver;
extern const Driver kHeadlessDriver;

// The driver when one has been started, else null (never starts one).
Driver* active_driver();
// The driver in use, chosen on first use from the backend table:
// $WHIRLFORM_BACKEND names one, else the first that is not kOnRequestOnly
// and can run here. When none can, prints one line saying why and ends the
// process with kExitNoDisplay (kExitPlatformFailure when the backend named
// is not one that needs a display, or too few descriptors were free). need:
// DriverFlag bits the chosen backend must have when this call chooses it.
Driver& current(unsigned need = 0);
// Like current(), but returns null instead of ending the process.
Driver* try_current();
// Starts the named backend (ending another one that runs); false when it
// cannot run here. Tests and tools pick headless this way.
bool select(const char* name);

// How many descriptors could still be opened, counted up to up_to (at most 64).
int count_free_descriptors(int up_to);

// Exit statuses of the platform's own ends (the program's are 0-3 and 255).
constexpr int kExitNoDisplay = 4;        // no display could be opened, or the connection was lost
constexpr int kExitPlatformFailure = 5;  // any other platform failure that ends the process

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
// for (the core maps it to its HWND; they are the same value). Input, focus
// and expose reports may also name a window that is in no native window (a
// dialog that a display realises through GTK) by its HWND: that is how the
// headless backend reports input to dialogs.
namespace wf::core {
// Keyboard: vk is the Win32 virtual key, lparam the Win32 key lParam (repeat
// count, scan code, extended bit, context bit for Alt, previous state, transition).
// win is the window that has the keyboard focus where the native system gave
// the key to one of our windows inside it; alt = Alt held (lparam has bit 29
// then); the core picks WM_SYSKEY* (Alt or F10). Keys without a virtual key
// arrive as vk 0xFF.
void core_key(backend::NativeId win, bool down, UINT vk, LPARAM lparam, bool alt);
// A button (0 L, 1 R, 2 M) at client coordinates; time is the event's time
// in ms (any clock, wrapping at 32 bits): the core tells double clicks from it.
void core_button(backend::NativeId win, int button, bool down, int x, int y, WPARAM keystate, DWORD time);
// A motion, or a window appearing under the pointer (x11 reports EnterNotify
// as one); repeated reports of one position are dropped by the backend.
void core_motion(backend::NativeId win, int x, int y, WPARAM keystate);  // client coordinates
void core_focus(backend::NativeId win, bool gained, bool other_app);
void core_expose(backend::NativeId win, const RECT& rc);                 // client coordinates
void core_configure(backend::NativeId win, int x, int y, int w, int h);  // changed from outside
void core_native_destroyed(backend::NativeId id);                        // a watched or own native window vanished
// The display is gone: the core ends the process and never returns (x11
// calls it from Xlib's IO error handler).
void core_connection_lost(const char* why);
// A message could be retrieved now without waiting (a backend's wait may
// return at once then, e.g. after the headless idle hook posted one).
bool core_messages_ready();
// Back to a fresh platform for the next test (headless::reset calls it):
// every window destroyed with its messages, queues, timers, classes, input
// state, the clock and loaded modules as at the start.
void core_reset();
}  // namespace wf::core
