// What the files of the Xlib driver share: the connection's state, the
// windows it knows, the error trap and the functions one file gives another.
// Only backend/x11 includes it.
#pragma once
#include <X11/Xlib.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/backend.h"
#include "backend/wake_pipe.h"
#include "backend/x11/x11_gl.h"

namespace wf::x11 {
using backend::NativeId;

using backend::kMaxXid;

constexpr long kEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | FocusChangeMask | ExposureMask | StructureNotifyMask;

struct Win {
  Window parent = 0;  // X parent for our own windows (root for top-level)
  bool foreign = false;
  bool fullscreen = false;
  // A full-screen window that the compositor manages (rootless server): it
  // places, stacks and focuses it, so none of that is fought here.
  bool managed = false;
  bool mapped = false;
  bool focus_on_map = false;
  // A full-screen window without Expose events: another window covered part
  // of it, so becoming unobscured again repaints it.
  bool no_expose = false;
  bool obscured = false;
  int x = 0, y = 0, w = 1, h = 1;   // last known geometry, parent coordinates
  unsigned long config_serial = 0;  // request serial of our last move/resize
  Window blanks = 0;                // a blanking window: the full-screen window it belongs to
};

// A monitor's rectangle in root coordinates.
struct MonitorRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const MonitorRect&) const = default;
};

enum AtomIndex {
  kUtf8String,
  kNetWmName,
  kNetWmIcon,
  kNetWmState,
  kNetWmStateAbove,
  kNetWmStateFullscreen,
  kNetActiveWindow,
  kNetWmPid,
  kAtomCount
};
extern const char* const kAtomNames[kAtomCount];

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
  // The connection is read only when the last wait saw it readable, or when
  // a caller pumps again without waiting (a PeekMessage loop): a read that
  // finds nothing costs a system call each time.
  bool x_readable = true;
  bool pumped_since_wait = false;
  bool autorepeat_detectable = false;
  std::unordered_map<Window, Win> wins;
  std::bitset<256> keys_down;
  // Last reported pointer position, so a crossing and a motion at the same
  // spot make one WM_MOUSEMOVE.
  Window motion_win = 0;
  int motion_x = -1, motion_y = -1;
  WPARAM motion_keys = 0;
  bool app_has_focus = false;  // one of our windows holds the X focus
  Window x_focus = 0;          // that window
  // The Win32 screen is the primary monitor: its top-left is screen (0,0), so
  // top-level positions are root positions minus the origin.
  bool randr_monitors = false;  // the server has RandR 1.5 monitors
  int origin_x = 0, origin_y = 0, screen_w = 0, screen_h = 0;
  MonitorRect virtual_rect;  // all monitors, in screen coordinates
  int monitor_count = 1;
  // While a full-screen window is shown, black windows cover the other monitors.
  Window blanked = 0;
  std::vector<Window> blankers;
  int64_t next_monitor_check_ns = 0;
  // The server runs rootless inside a Wayland compositor (Xwayland): an
  // override-redirect window there gets the keyboard only by chance, so the
  // full-screen window is a managed one in the full-screen state.
  bool rootless = false;
  // A managed full-screen window that lost the X focus to no window: the
  // compositor settles its focus in steps (a full-screen switch, a new
  // window) and may give it back. Until the deadline that is no loss.
  Window focus_settling = 0;
  int64_t focus_settle_ns = 0;
};

// Never destroyed at exit: nothing may talk to X while the process ends.
extern State* g_state;
inline State& S() { return *g_state; }

// Our own window (not an adopted foreign one), or null.
inline Win* own(NativeId id) {
  auto it = S().wins.find(Window(id));
  return (it != S().wins.end() && !it->second.foreign) ? &it->second : nullptr;
}

// wake() writes to it, also from the core's SIGTERM/SIGINT handler.
extern backend::WakePipe g_wake;

// error.cpp: X errors are trapped, never fatal.
extern bool g_debug;  // $WHIRLFORM_X11_DEBUG: print the errors that are ignored
int on_x_error(Display* dpy, XErrorEvent* e);
int on_x_io_error(Display*);
// Collects the errors of the requests issued while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  // Waits for the server to answer everything so far; true when any failed.
  bool failed();

 private:
  Display* dpy_;
  unsigned long saved_serial_;
  bool saved_active_;
  int saved_error_;
};

// window.cpp: native windows.
bool valid_xid(NativeId id);
void forget_tree(Window w);  // and every window of ours inside it
void request_focus(Window w);
// An EWMH client message about w to the window manager (through the root).
void send_to_manager(Window w, Atom type, long l0, long l1, long l3);
NativeId create_window(const backend::WindowParams& p);
void destroy_window(NativeId id);
void move_window(NativeId id, int x, int y, int w, int h);
void show_window(NativeId id, bool show);
void raise_window(NativeId id);
void focus_window(NativeId id);
void set_cursor_hidden(NativeId id, bool hidden);
bool foreign_exists(NativeId id);
bool adopt_foreign(NativeId id, int* w, int* h);

// property.cpp: window properties.
void set_title_props(Window w, const char* title);
void set_class_prop(Window w, const char* class_name);
void set_title(NativeId id, const char* title);
void set_icon(NativeId id, const uint32_t* argb, int count);
NativeId find_foreign(const char* class_name, const char* title);
void set_client_machine(Window w);  // WM_CLIENT_MACHINE: this host
void set_window_pid(Window w);      // _NET_WM_PID: this process
long window_pid(Window w);          // _NET_WM_PID, or -1 where it is missing

// event.cpp: X events into core_* reports.
void update_modifier_masks();
void handle(XEvent& ev);
void settle_focus();                          // from pump: a focus loss whose time to come back ran out
int64_t focus_deadline(int64_t deadline_ns);  // wait no later than that

// stacking.cpp: whose windows are whose, and who covers the full-screen window.
bool same_process(Window w);
// Restacks every mapped full-screen window by that rule; run when it is
// mapped, obscured, or another top-level window is mapped or restacked.
void keep_fullscreen_placed();
bool boxes_answerable();
bool focus_parked(Window w);

// monitors.cpp: the monitors, and black windows over all but the primary one.
void read_layout();         // at start; the layout stays for the connection's life
bool server_is_rootless();  // Xwayland: its own extension, or its outputs' names
void blank_others(Window fullscreen);
void unblank();
// An event on a blanking window becomes one on its full-screen window, at
// the same place on the screen; false when w is no blanking window.
bool as_fullscreen_event(Window* w, int* x, int* y, int x_root, int y_root);
void blanker_destroyed(Window w);               // by another client: made again on the next check
void poll_monitors();                           // from pump: monitors come and go without an event
int64_t monitor_deadline(int64_t deadline_ns);  // wait no later than the next check

// wait.cpp: the one wait of the message loop.
// CLOCK_MONOTONIC, on which the core gives its deadlines (never virtual here).
int64_t now_ns();
void pump();
void wait(int64_t deadline_ns);
void wake();
}  // namespace wf::x11
