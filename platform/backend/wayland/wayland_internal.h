// What the files of the Wayland driver share: the connection, the outputs,
// the windows and the functions one file gives another. Only backend/wayland
// includes it.
#pragma once
#include <EGL/egl.h>
#include <wayland-client.h>

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/wake_pipe.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

struct wl_egl_window;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace wf::wayland {
using backend::NativeId;

// The window of another copy of this program that holds the lock of a class
// and title (find_foreign's answer); our own windows come after it.
constexpr NativeId kOtherCopyId = backend::kFirstWaylandId;

// A black (or background-coloured) shared-memory buffer of one size.
struct Buffer {
  wl_buffer* buffer = nullptr;
  int w = 0, h = 0;
};

// The role that puts a top-level surface on the screen: a layer surface on
// the overlay layer, or where the compositor has no layer shell an xdg
// toplevel made full screen on its output (plain toplevel for windows that
// are not full screen).
struct Shell {
  zwlr_layer_surface_v1* layer = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  bool configured = false;
  bool closed = false;
  int w = 0, h = 0;  // the size the compositor gave (0: ours)
};

struct Output;

// A surface that keeps an output black while a full-screen window is shown.
struct Cover {
  wl_surface* surface = nullptr;
  Shell shell;
  Buffer buffer;
  Output* output = nullptr;
};

struct Output {
  uint32_t global = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;
  int x = 0, y = 0, w = 0, h = 0;  // logical, in the compositor's space
  int mode_w = 0, mode_h = 0, scale = 1;
  bool logical = false;  // x..h came from xdg-output
  bool done = false;
  std::unique_ptr<Cover> cover;
};

struct Win {
  NativeId id = 0;
  NativeId parent = 0;  // 0 for a top-level window
  bool fullscreen = false;
  bool mapped = false;
  bool cursor_hidden = false;
  bool has_background = false;
  uint32_t background = 0;         // XRGB
  int x = 0, y = 0, w = 1, h = 1;  // parent-client coordinates (screen for top-level)
  std::string title, class_name;
  wl_surface* surface = nullptr;
  wl_subsurface* subsurface = nullptr;
  Shell shell;
  Output* output = nullptr;  // top-level: the output it is placed on
  Buffer buffer;
  int lock_fd = -1;  // top-level: the single-instance lock of its class and title
  // GL: the EGL window, its surface, and the frame callback asked with the
  // last swap (the compositor answers it when it shows that frame).
  wl_egl_window* egl_window = nullptr;
  EGLSurface egl_surface = EGL_NO_SURFACE;
  wl_callback* frame = nullptr;
  bool moved = false;  // a subsurface's new position waits for its parent's commit
};

struct State {
  wl_display* display = nullptr;
  bool ready = false;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_subcompositor* subcompositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  zwlr_layer_shell_v1* layer_shell = nullptr;
  xdg_wm_base* wm_base = nullptr;
  zxdg_output_manager_v1* output_manager = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;  // in the order announced
  Output* screen = nullptr;                      // Win32's screen
  std::map<NativeId, Win> wins;
  NativeId next_id = kOtherCopyId + 1;
  int timer_fd = -1;
  bool lost = false;

  // Input.
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  wl_touch* touch = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* key_state = nullptr;
  std::bitset<1024> held;  // keys down, by evdev code
  wl_surface* key_focus = nullptr;
  bool had_key_focus = false;
  bool focus_lost_pending = false;
  wl_surface* pointer_surface = nullptr;
  uint32_t pointer_serial = 0;
  WPARAM buttons = 0;
  // The compositor tells where the pointer is only over our surfaces:
  // positions are reported shifted so that the first one it tells lands
  // where the pointer was taken to be before (the screen's centre).
  bool pointer_known = false;
  int offset_x = 0, offset_y = 0;
  int pointer_x = 0, pointer_y = 0;  // screen coordinates, as reported
};

extern State* g_state;
inline State& S() { return *g_state; }
extern backend::WakePipe g_wake;

Win* find(NativeId id);
// Commits a child window's parent, which applies the child's pending state.
void commit_parent(const Win& child);
// The window whose surface (or cover) this is, and its origin in screen
// coordinates; null when none of ours.
Win* window_of_surface(wl_surface* surface, int* origin_x, int* origin_y);
Win* shown_fullscreen();

// wayland.cpp: outputs and screen geometry.
void choose_screen();
void output_ready(Output* o);  // done: cover it where a full-screen window is shown
void output_gone(Output* o);

// window.cpp.
NativeId create_window(const backend::WindowParams& p);
void destroy_window(NativeId id);
void move_window(NativeId id, int x, int y, int w, int h);
void show_window(NativeId id, bool show);
void raise_window(NativeId id);
void focus_window(NativeId id);
void set_title(NativeId id, const char* title);
void set_cursor_hidden(NativeId id, bool hidden);
bool foreign_exists(NativeId id);
bool adopt_foreign(NativeId id, int* w, int* h);
NativeId find_foreign(const char* class_name, const char* title);
bool boxes_answerable();
void cover_output(Output* o);
void uncover_output(Output* o);
void destroy_all_windows();
void replace_closed_shells();  // after a batch of events
bool make_buffer(Buffer* b, int w, int h, uint32_t xrgb);
void drop_buffer(Buffer* b);

// input.cpp.
void seat_bind(wl_seat* seat);
void input_end();
void after_dispatch();  // reports what a whole batch of events decides (focus loss)

// wait.cpp.
void pump();
void wait(int64_t deadline_ns);
void wake();
bool any_frame_pending();
void check_connection();  // ends the process when the compositor is gone

// gl.cpp.
bool gl_open();
int gl_pixel_format_count();
bool gl_describe_pixel_format(int index, backend::PixelFormatInfo* out);
backend::GlContext* gl_create(NativeId window, HWND hwnd, int pixel_format);
void gl_destroy(backend::GlContext* ctx);
bool gl_make_current(backend::GlContext* ctx, NativeId window, HWND hwnd);
bool gl_swap(NativeId window, HWND hwnd);
void gl_window_resized(Win& w);
void gl_window_destroyed(Win& w);
}  // namespace wf::wayland
