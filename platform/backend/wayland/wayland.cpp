// The Wayland driver: the connection, its globals and outputs, Win32's screen
// (one output), and the driver's table. Windows, input, the wait and GL are
// beside it by concern.
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/egl_gl.h"
#include "backend/wayland/wayland_internal.h"
#include "kernel/log.h"

namespace wf::wayland {

// Connects to the compositor, binds the globals it announces and keeps the list of outputs from
// which Win32's one screen is chosen. The driver needs available first, which opens the
// connection, then init, which collects globals and outputs and picks the screen; shutdown undoes
// both. Listener callbacks fill Output objects in the shared State, and an output counts only once
// its first done event has arrived. Outputs that come or go later pass through output_ready and
// output_gone, which keep the screen, the covers and the windows' output pointers in step.
State* g_state = new State;

namespace {
// --- outputs ---

void out_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                  int32_t) {
  // Once xdg-output has spoken, its logical position stands and this one is ignored.
  auto* o = static_cast<Output*>(data);
  if (!o->logical) {
    o->x = x;
    o->y = y;
  }
}
void out_mode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
  auto* o = static_cast<Output*>(data);
  // Only the current mode counts; an output may also list modes it merely supports.
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->mode_w = w;
    o->mode_h = h;
  }
}
// Ends a batch of output events. Without xdg-output the logical size is derived here, because mode
// and scale arrive as separate events: a 3840x2160 mode at scale 2 gives 1920x1080. The lower
// bound of 1 keeps the division defined.
void out_done(void* data, wl_output*) {
  auto* o = static_cast<Output*>(data);
  if (!o->logical) {
    int scale = std::max(1, o->scale);
    o->w = o->mode_w / scale;
    o->h = o->mode_h / scale;
  }
  // Later batches, such as a mode change, update the fields but do not announce the output again.
  bool first = !o->done;
  o->done = true;
  if (first) output_ready(o);
}
void out_scale(void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->scale = factor; }
void out_name(void* data, wl_output*, const char* name) {
  auto* o = static_cast<Output*>(data);
  // A name already set by xdg-output is kept, while xout_name overwrites whatever is there.
  if (o->name.empty()) o->name = name;
}
void out_description(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {out_geometry, out_mode, out_done, out_scale, out_name, out_description};

void xout_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->logical = true;
  o->x = x;
  o->y = y;
}
void xout_size(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto* o = static_cast<Output*>(data);
  o->logical = true;
  o->w = w;
  o->h = h;
}
void xout_done(void*, zxdg_output_v1*) {}
void xout_name(void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->name = name; }
void xout_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {xout_position, xout_size, xout_done, xout_name, xout_description};

// Called both when an output appears and when the manager does, since the registry may announce
// them in either order. The test of o->xdg makes a second call harmless.
void watch_output(Output* o) {
  State& s = S();
  if (!s.output_manager || o->xdg) return;
  o->xdg = zxdg_output_manager_v1_get_xdg_output(s.output_manager, o->output);
  zxdg_output_v1_add_listener(o->xdg, &kXdgOutputListener, o);
}

// A client that leaves pings unanswered may be treated as hung by the compositor.
void wm_ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {wm_ping};

// --- globals ---

void global(void*, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  State& s = S();
  // Binds at the lower of the offered version and the highest one used here. A seat offered at
  // version 9 is bound at 5, so no event arrives that its listener has no entry for; one offered
  // at 3 is bound at 3, as asking for more is a protocol error.
  auto bind = [&](const wl_interface* i, uint32_t most) {
    return wl_registry_bind(reg, name, i, std::min(version, most));
  };
  if (!std::strcmp(iface, wl_compositor_interface.name)) {
    s.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (!std::strcmp(iface, wl_subcompositor_interface.name)) {
    s.subcompositor = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
  } else if (!std::strcmp(iface, wl_shm_interface.name)) {
    s.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (!std::strcmp(iface, wl_seat_interface.name)) {
    // The first seat announced is the one used; further seats are ignored.
    if (!s.seat) seat_bind(static_cast<wl_seat*>(bind(&wl_seat_interface, 5)));
  } else if (!std::strcmp(iface, zwlr_layer_shell_v1_interface.name)) {
    // A switch for compositors whose layer shell misbehaves, and for tests of
    // the toplevel form.
    const char* off = std::getenv("WHIRLFORM_NO_LAYER_SHELL");
    // Unset, empty or "0" leaves the layer shell in use; any other value skips it, and xdg_wm_base
    // must then be present for init to succeed.
    if (!off || !*off || !std::strcmp(off, "0"))
      s.layer_shell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
  } else if (!std::strcmp(iface, xdg_wm_base_interface.name)) {
    s.wm_base = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 2));
    xdg_wm_base_add_listener(s.wm_base, &kWmBaseListener, nullptr);
  } else if (!std::strcmp(iface, zxdg_output_manager_v1_interface.name)) {
    s.output_manager = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
    // Catches up on outputs announced before the manager.
    for (auto& o : s.outputs) watch_output(o.get());
  } else if (!std::strcmp(iface, wl_output_interface.name)) {
    auto o = std::make_unique<Output>();
    o->global = name;
    o->output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    watch_output(o.get());
    // The listeners hold the raw Output pointer. Moving the unique_ptr, or growing the vector,
    // leaves the object itself where it is.
    s.outputs.push_back(std::move(o));
  }
}

void global_remove(void*, wl_registry*, uint32_t name) {
  State& s = S();
  for (auto it = s.outputs.begin(); it != s.outputs.end(); ++it) {
    Output* o = it->get();
    if (o->global != name) continue;
    // Pointers to the output are cleared while it still exists; the erase below frees it.
    output_gone(o);
    if (o->xdg) zxdg_output_v1_destroy(o->xdg);
    wl_output_destroy(o->output);
    s.outputs.erase(it);
    // The erase invalidated the iterator, so the loop must not go on.
    return;
  }
}
const wl_registry_listener kRegistryListener = {global, global_remove};

// --- the driver's entries ---

bool available(const char** why) {
  State& s = S();
  if (s.display) return true;
  // Only a session that names its compositor: libwayland would otherwise try
  // "wayland-0" of whatever runtime folder is set.
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) {
    *why = "cannot connect to a Wayland compositor: WAYLAND_DISPLAY is not set";
    return false;
  }
  s.display = wl_display_connect(nullptr);
  if (!s.display) {
    // Static, because the caller receives a pointer into it after this function has returned.
    static std::string reason;
    reason = std::string("cannot connect to the Wayland compositor \"") + name + '"';
    *why = reason.c_str();
    return false;
  }
  return true;
}

bool init() {
  State& s = S();
  if (s.ready) return true;
  // Needs the display that available opened. The first roundtrip below delivers the globals, and
  // the objects bound during it send their own events by the end of the second.
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &kRegistryListener, nullptr);
  // Globals, then what each output and the seat say about themselves.
  if (wl_display_roundtrip(s.display) < 0 || wl_display_roundtrip(s.display) < 0) return false;
  if (!s.compositor || !s.shm || !s.subcompositor || (!s.layer_shell && !s.wm_base)) {
    log_line("the Wayland compositor lacks what a window needs (wl_compositor, wl_subcompositor, wl_shm and a shell)");
    return false;
  }
  choose_screen();
  // llvmpipe spends most of a small frame synchronising its worker threads
  // (see the x11 driver); a user's own setting wins.
  setenv("LP_NUM_THREADS", "0", 0);
  if (!g_wake.open()) return false;
  // An earlier init that failed may have left a timer, which is reused.
  if (s.timer_fd < 0) s.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s.timer_fd < 0) return false;
  s.ready = true;
  return true;
}

void shutdown() {
  State& s = S();
  if (!s.display) return;
  destroy_all_windows();
  backend::egl::close();  // before the connection it draws through goes
  input_end();
  // The destroy requests made above may still be queued in the client; this sends them before the
  // socket closes.
  wl_display_flush(s.display);
  wl_display_disconnect(s.display);
  if (s.timer_fd >= 0) close(s.timer_fd);
  // The self-pipe stays: a signal handler may still write to it.
  delete g_state;
  // A fresh State lets available connect again. g_wake lives outside it and so survives.
  g_state = new State;
}

void screen_size(int* w, int* h) {
  State& s = S();
  *w = s.screen ? s.screen->w : 0;
  *h = s.screen ? s.screen->h : 0;
}

// Bounds of all usable outputs, relative to the chosen screen, whose top left corner is 0,0. With
// the screen at x 1920 and a 1920 wide output at x 0 to its left, that output spans -1920 to 0, so
// left becomes negative.
void virtual_screen(RECT* bounds, int* monitors) {
  State& s = S();
  int n = 0;
  RECT r{0, 0, 0, 0};
  int ox = s.screen ? s.screen->x : 0, oy = s.screen ? s.screen->y : 0;
  for (auto& o : s.outputs) {
    if (!o->done || o->w <= 0 || o->h <= 0) continue;
    RECT m{o->x - ox, o->y - oy, o->x - ox + o->w, o->y - oy + o->h};
    // The first output replaces the empty start rectangle, which would otherwise pull 0,0 into the
    // union.
    if (n++ == 0) {
      r = m;
    } else {
      r.left = std::min(r.left, m.left);
      r.top = std::min(r.top, m.top);
      r.right = std::max(r.right, m.right);
      r.bottom = std::max(r.bottom, m.bottom);
    }
  }
  if (n == 0) {
    int w = 0, h = 0;
    screen_size(&w, &h);
    r = RECT{0, 0, w, h};
  }
  *bounds = r;
  *monitors = std::max(1, n);
}

// report_motion calls this on the first pointer event to work out its offset. On a 1920x1080
// screen the guess is 960,540; a first event at 100,200 then gives offsets 860,340, and the
// reported position stays at 960,540.
bool query_pointer(int* x, int* y) {
  State& s = S();
  if (!s.pointer_known) {
    // Where the pointer is taken to be until the compositor says (see State).
    int w = 0, h = 0;
    screen_size(&w, &h);
    s.pointer_x = w / 2;
    s.pointer_y = h / 2;
  }
  *x = s.pointer_x;
  *y = s.pointer_y;
  return true;
}
}  // namespace

// Considers only outputs that are done, as the others have no settled size or name. Without a
// match for the wanted name, the first one announced is taken.
void choose_screen() {
  State& s = S();
  s.screen = nullptr;
  const char* want = std::getenv("WHIRLFORM_OUTPUT");
  if (want && *want) {
    for (auto& o : s.outputs)
      if (o->done && o->name == want) s.screen = o.get();
    if (!s.screen) log_line("no output named \"%s\" (WHIRLFORM_OUTPUT): using the first", want);
  }
  if (!s.screen)
    for (auto& o : s.outputs)
      if (o->done) {
        s.screen = o.get();
        break;
      }
}

void output_ready(Output* o) {
  State& s = S();
  if (!s.ready) return;  // init chooses the screen once every output has spoken
  if (!s.screen) choose_screen();
  // The screen itself carries the full-screen window, so only the other outputs get a cover.
  if (shown_fullscreen() && o != s.screen) cover_output(o);
}

// Must run before the Output is freed: its cover, the windows and the screen all refer to it by
// plain pointer.
void output_gone(Output* o) {
  State& s = S();
  uncover_output(o);
  for (auto& [id, w] : s.wins)
    if (w.output == o) w.output = nullptr;
  if (s.screen == o) s.screen = nullptr;
}
}  // namespace wf::wayland

namespace wf::backend {
// The entries defined in the unnamed namespace above are reached from outside through this table;
// report_motion, for one, calls query_pointer by way of it.
const Driver kWaylandDriver = {
    .name = "wayland",
    // GTK's windows are its own toplevels: the compositor places them, so a
    // dialog's position is a hint only.
    .flags = kGtkDialogs,
    .gtk_backend = "wayland",
    .available = wayland::available,
    .init = wayland::init,
    .shutdown = wayland::shutdown,
    .screen_size = wayland::screen_size,
    .query_pointer = wayland::query_pointer,
    .warp_pointer = nullptr,  // clients cannot move the pointer
    .virtual_screen = wayland::virtual_screen,
    .screen_origin = nullptr,
    .create_window = wayland::create_window,
    .destroy_window = wayland::destroy_window,
    .move_window = wayland::move_window,
    .show_window = wayland::show_window,
    .raise_window = wayland::raise_window,
    .focus_window = wayland::focus_window,
    .set_title = wayland::set_title,
    .set_cursor_hidden = wayland::set_cursor_hidden,
    .set_icon = nullptr,
    .foreign_exists = wayland::foreign_exists,
    .adopt_foreign = wayland::adopt_foreign,
    .find_foreign = wayland::find_foreign,
    .boxes_answerable = wayland::boxes_answerable,
    .pump = wayland::pump,
    .wait = wayland::wait,
    .wake = wayland::wake,
    .message_box = nullptr,  // nobody answers: stderr and the default button
    .pixel_format_count = wayland::gl_pixel_format_count,
    .describe_pixel_format = wayland::gl_describe_pixel_format,
    .gl_create = wayland::gl_create,
    .gl_destroy = wayland::gl_destroy,
    .gl_make_current = wayland::gl_make_current,
    .gl_swap = wayland::gl_swap,
};
}  // namespace wf::backend
