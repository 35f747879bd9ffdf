// Native windows on Wayland. A top-level window is a surface with a shell
// role: the full-screen window an overlay layer surface on Win32's screen
// (an xdg toplevel made full screen where there is no layer shell), with a
// black cover on every other output while it is shown. A child window is a
// subsurface of its parent that lets input fall through to it, so that
// pointer events always come at a top-level surface.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/wayland/wayland_internal.h"
#include "kernel/log.h"

namespace wf::wayland {
namespace {

// --- buffers ---

uint32_t xrgb(COLORREF c) { return (uint32_t(c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// --- shells ---

void layer_configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t w, uint32_t h);
void layer_closed(void* data, zwlr_layer_surface_v1*);
const zwlr_layer_surface_v1_listener kLayerListener = {layer_configure, layer_closed};

void toplevel_configure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*);
void toplevel_close(void*, xdg_toplevel*) {}  // a saver is ended by input, not by the window's close
void toplevel_bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevel_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {toplevel_configure, toplevel_close, toplevel_bounds,
                                                 toplevel_capabilities};
void xsurface_configure(void* data, xdg_surface* xs, uint32_t serial);
const xdg_surface_listener kXdgSurfaceListener = {xsurface_configure};

// What a configured shell shows: its buffer attached at the size given.
struct Target {
  wl_surface* surface;
  Shell* shell;
  Buffer* buffer;
  uint32_t colour;
  Win* win;        // null for a cover
  Output* output;  // where it goes full screen, or null
};

// Each shell's listener data: kept in a list that lives as long as the
// process (a few per run), so no callback ever sees a freed one.
std::vector<std::unique_ptr<Target>>& targets() {
  static auto* t = new std::vector<std::unique_ptr<Target>>;
  return *t;
}

Target* new_target(wl_surface* surface, Shell* shell, Buffer* buffer, uint32_t colour, Win* win, Output* o) {
  targets().push_back(std::make_unique<Target>(Target{surface, shell, buffer, colour, win, o}));
  return targets().back().get();
}

void drop_target(Shell* shell) {
  for (auto& t : targets())
    if (t->shell == shell) t->shell = nullptr;  // a late event finds nothing to do
}

void cover_all();

void show_configured(Target* t, int w, int h) {
  t->shell->configured = true;
  if (w <= 0 || h <= 0) {  // ours to choose: the output's for a full-screen surface, else the window's
    bool full = t->output && t->output->w > 0 && (!t->win || t->win->fullscreen);
    w = full ? t->output->w : t->win ? t->win->w : 1;
    h = full ? t->output->h : t->win ? t->win->h : 1;
  }
  t->shell->w = w;
  t->shell->h = h;
  if (t->buffer->w != w || t->buffer->h != h) make_buffer(t->buffer, w, h, t->colour);
  if (t->buffer->buffer) {
    wl_surface_attach(t->surface, t->buffer->buffer, 0, 0);
    wl_surface_damage(t->surface, 0, 0, w, h);
    // Opaque all over: the compositor need draw nothing beneath (sway then
    // draws the overlay layer alone).
    wl_region* all = wl_compositor_create_region(S().compositor);
    wl_region_add(all, 0, 0, w, h);
    wl_surface_set_opaque_region(t->surface, all);
    wl_region_destroy(all);
  }
  wl_surface_commit(t->surface);
  // The covers come once the window is up: a compositor that maps toplevels
  // in turn then has the window's output settled first.
  if (t->win && t->win->fullscreen && t->win->mapped) cover_all();
  if (t->win && (t->win->w != w || t->win->h != h)) {
    t->win->w = w;
    t->win->h = h;
    core::core_configure(t->win->id, t->win->x, t->win->y, w, h);
  }
}

void layer_configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t w, uint32_t h) {
  auto* t = static_cast<Target*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  if (t->shell) show_configured(t, int(w), int(h));
}

void layer_closed(void* data, zwlr_layer_surface_v1*) {
  auto* t = static_cast<Target*>(data);
  if (t->shell) t->shell->closed = true;
}

void toplevel_configure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
  auto* t = static_cast<Target*>(data);
  if (!t->shell) return;
  t->shell->w = w;
  t->shell->h = h;
}

void xsurface_configure(void* data, xdg_surface* xs, uint32_t serial) {
  auto* t = static_cast<Target*>(data);
  xdg_surface_ack_configure(xs, serial);
  if (t->shell) show_configured(t, t->shell->w, t->shell->h);
}

// Gives the surface its role on output o (null: the compositor's choice).
// keyboard: it takes the keyboard while shown (the full-screen window).
void make_shell(wl_surface* surface, Shell* shell, Buffer* buffer, uint32_t colour, Win* win, Output* o,
                bool fullscreen, bool keyboard, const char* title) {
  State& s = S();
  *shell = Shell{};
  Target* t = new_target(surface, shell, buffer, colour, win, fullscreen ? o : nullptr);
  if (fullscreen && s.layer_shell) {
    shell->layer = zwlr_layer_shell_v1_get_layer_surface(s.layer_shell, surface, o ? o->output : nullptr,
                                                         ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "whirlform");
    zwlr_layer_surface_v1_add_listener(shell->layer, &kLayerListener, t);
    zwlr_layer_surface_v1_set_size(shell->layer, 0, 0);
    zwlr_layer_surface_v1_set_anchor(shell->layer,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // -1: no zone of its own, and over the panels that keep one.
    zwlr_layer_surface_v1_set_exclusive_zone(shell->layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(shell->layer,
                                                     keyboard ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                                                              : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  } else if (s.wm_base) {
    shell->xsurface = xdg_wm_base_get_xdg_surface(s.wm_base, surface);
    xdg_surface_add_listener(shell->xsurface, &kXdgSurfaceListener, t);
    shell->toplevel = xdg_surface_get_toplevel(shell->xsurface);
    xdg_toplevel_add_listener(shell->toplevel, &kToplevelListener, t);
    if (title) xdg_toplevel_set_title(shell->toplevel, title);
    xdg_toplevel_set_app_id(shell->toplevel, "whirlform");
    if (fullscreen) xdg_toplevel_set_fullscreen(shell->toplevel, o ? o->output : nullptr);
  }
  wl_surface_commit(surface);
}

void drop_shell(Shell* shell) {
  drop_target(shell);
  if (shell->layer) zwlr_layer_surface_v1_destroy(shell->layer);
  if (shell->toplevel) xdg_toplevel_destroy(shell->toplevel);
  if (shell->xsurface) xdg_surface_destroy(shell->xsurface);
  *shell = Shell{};
}

// --- the single-instance locks ---

// One lock file per display, class and title in the runtime folder: a shown
// top-level window of ours holds it, so another copy can tell it runs.
std::string lock_path(const std::string& class_name, const std::string& title) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!dir || !*dir || !display) return "";
  std::string key = std::string(display[0] == '/' ? "" : dir) + "/" + display + '\n' + class_name + '\n' + title;
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "/whirlform-%016llx.lock", static_cast<unsigned long long>(h));
  return dir + std::string(name);
}

// The lock's descriptor when we got it, -1 when another process holds it
// (*held) or it cannot be made.
int take_lock(const std::string& path, bool* held) {
  *held = false;
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *held = errno == EWOULDBLOCK;
    close(fd);
    return -1;
  }
  return fd;
}

// --- windows ---

void forget(Win& w) {
  State& s = S();
  gl_window_destroyed(w);
  if (w.subsurface) wl_subsurface_destroy(w.subsurface);
  drop_shell(&w.shell);
  if (w.surface) {
    if (s.pointer_surface == w.surface) s.pointer_surface = nullptr;
    if (s.key_focus == w.surface) s.key_focus = nullptr;
    wl_surface_destroy(w.surface);
  }
  drop_buffer(&w.buffer);
  if (w.lock_fd >= 0) close(w.lock_fd);  // closing drops the lock
}

void cover_all() {
  State& s = S();
  for (auto& o : s.outputs)
    if (o->done && o.get() != s.screen) cover_output(o.get());
}

void uncover_all() {
  for (auto& o : S().outputs) uncover_output(o.get());
}
}  // namespace

bool make_buffer(Buffer* b, int w, int h, uint32_t colour) {
  State& s = S();
  drop_buffer(b);
  if (w <= 0 || h <= 0) return false;
  size_t size = size_t(w) * size_t(h) * 4;
  int fd = memfd_create("whirlform-black", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (ftruncate(fd, off_t(size)) != 0) {
    close(fd);
    return false;
  }
  // A new file reads as zeros: black costs no pages until the compositor reads it.
  if (colour) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      auto* px = static_cast<uint32_t*>(p);
      for (size_t i = 0; i < size / 4; ++i) px[i] = colour;
      munmap(p, size);
    }
  }
  wl_shm_pool* pool = wl_shm_create_pool(s.shm, fd, int32_t(size));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  b->w = w;
  b->h = h;
  return b->buffer != nullptr;
}

void drop_buffer(Buffer* b) {
  if (b->buffer) wl_buffer_destroy(b->buffer);
  *b = Buffer{};
}

void commit_parent(const Win& child) {
  if (Win* p = find(child.parent)) wl_surface_commit(p->surface);
}

Win* find(NativeId id) {
  auto it = S().wins.find(id);
  return it == S().wins.end() ? nullptr : &it->second;
}

Win* shown_fullscreen() {
  for (auto& [id, w] : S().wins)
    if (w.fullscreen && w.mapped && !w.parent) return &w;
  return nullptr;
}

Win* window_of_surface(wl_surface* surface, int* ox, int* oy) {
  State& s = S();
  if (!surface) return nullptr;
  for (auto& [id, w] : s.wins)
    if (w.surface == surface) {
      int x = w.x, y = w.y;
      for (Win* p = find(w.parent); p; p = find(p->parent)) {
        x += p->x;
        y += p->y;
      }
      *ox = x;
      *oy = y;
      return &w;
    }
  for (auto& o : s.outputs)
    if (o->cover && o->cover->surface == surface) {
      Win* f = shown_fullscreen();
      if (!f) return nullptr;
      *ox = s.screen ? o->x - s.screen->x : o->x;
      *oy = s.screen ? o->y - s.screen->y : o->y;
      return f;
    }
  return nullptr;
}

void cover_output(Output* o) {
  State& s = S();
  if (o->cover || !o->done) return;
  auto c = std::make_unique<Cover>();
  c->output = o;
  c->surface = wl_compositor_create_surface(s.compositor);
  make_shell(c->surface, &c->shell, &c->buffer, 0, nullptr, o, true, false, "");
  o->cover = std::move(c);
}

void uncover_output(Output* o) {
  if (!o->cover) return;
  drop_shell(&o->cover->shell);
  wl_surface_destroy(o->cover->surface);
  drop_buffer(&o->cover->buffer);
  o->cover.reset();
}

NativeId create_window(const backend::WindowParams& p) {
  State& s = S();
  Win* parent = nullptr;
  if (p.parent) {
    parent = find(p.parent);
    if (!parent) return 0;
  }
  Win w;
  w.id = s.next_id++;
  w.parent = p.parent;
  w.fullscreen = !p.parent && p.popup_fullscreen;
  w.x = p.x;
  w.y = p.y;
  w.w = std::max(1, p.w);
  w.h = std::max(1, p.h);
  w.has_background = p.has_background;
  w.background = p.has_background ? xrgb(p.background) : 0;
  w.title = p.title ? p.title : "";
  w.class_name = p.class_name ? p.class_name : "";
  w.surface = wl_compositor_create_surface(s.compositor);
  if (!w.surface) return 0;
  if (parent) {
    w.subsurface = wl_subcompositor_get_subsurface(s.subcompositor, w.surface, parent->surface);
    // Desynchronised: a frame shows with its own commit. A move is the
    // parent's state; a window that draws has its parent committed just
    // before its swap, so that the move and the new frame leave in one write
    // and the compositor composes once for both.
    wl_subsurface_set_desync(w.subsurface);
    wl_subsurface_set_position(w.subsurface, w.x, w.y);
    // Input falls through to the top-level surface, whose window the core
    // maps it to.
    wl_region* none = wl_compositor_create_region(s.compositor);
    wl_surface_set_input_region(w.surface, none);
    wl_region_destroy(none);
    wl_surface_commit(w.surface);
  } else {
    w.output = w.fullscreen ? s.screen : nullptr;
    bool held = false;
    w.lock_fd = take_lock(lock_path(w.class_name, w.title), &held);
  }
  NativeId id = w.id;
  s.wins.emplace(id, std::move(w));
  return id;
}

void destroy_window(NativeId id) {
  State& s = S();
  if (id == kOtherCopyId) return;
  std::vector<NativeId> doomed{id};
  for (size_t i = 0; i < doomed.size(); ++i)
    for (auto& [cid, w] : s.wins)
      if (w.parent == doomed[i]) doomed.push_back(cid);
  bool was_cover_owner = false;
  // Children first: a subsurface goes before the surface it belongs to.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    Win* w = find(*it);
    if (!w) continue;
    if (w->fullscreen && w->mapped) was_cover_owner = true;
    forget(*w);
    s.wins.erase(*it);
  }
  if (was_cover_owner && !shown_fullscreen()) uncover_all();
  wl_display_flush(s.display);
}

void move_window(NativeId id, int x, int y, int w, int h) {
  Win* win = find(id);
  if (!win) return;
  bool resized = win->w != w || win->h != h;
  bool moved = win->x != x || win->y != y;
  win->x = x;
  win->y = y;
  win->w = std::max(1, w);
  win->h = std::max(1, h);
  if (win->subsurface && moved) {
    wl_subsurface_set_position(win->subsurface, x, y);
    // The position applies with the parent's commit, which a window that
    // draws makes with its next frame.
    if (win->egl_surface == EGL_NO_SURFACE)
      commit_parent(*win);
    else
      win->moved = true;
  }
  if (resized) gl_window_resized(*win);
}

void show_window(NativeId id, bool show) {
  State& s = S();
  Win* w = find(id);
  if (!w || w->mapped == show) return;
  w->mapped = show;
  if (w->parent) {
    if (!show) {
      wl_surface_attach(w->surface, nullptr, 0, 0);
      wl_surface_commit(w->surface);
      commit_parent(*w);
    }
    return;  // shown again by its next frame
  }
  if (show) {
    if (w->fullscreen && !w->output) w->output = s.screen;
    if (!w->shell.layer && !w->shell.toplevel)
      make_shell(w->surface, &w->shell, &w->buffer, w->background, w, w->output, w->fullscreen, w->fullscreen,
                 w->title.c_str());
    else
      wl_surface_commit(w->surface);  // asks for a new configure
  } else {
    // A null buffer unmaps; showing again starts with a new configure.
    wl_surface_attach(w->surface, nullptr, 0, 0);
    wl_surface_commit(w->surface);
    w->shell.configured = false;
    if (w->fullscreen && !shown_fullscreen()) uncover_all();
  }
  wl_display_flush(s.display);
}

// The compositor stacks and focuses: our overlay is above everything already.
void raise_window(NativeId) {}
void focus_window(NativeId) {}

void set_title(NativeId id, const char* title) {
  Win* w = find(id);
  if (!w) return;
  w->title = title ? title : "";
  if (w->shell.toplevel) xdg_toplevel_set_title(w->shell.toplevel, w->title.c_str());
}

void set_cursor_hidden(NativeId id, bool hidden) {
  State& s = S();
  Win* w = find(id);
  if (!w) return;
  w->cursor_hidden = hidden;
  int ox = 0, oy = 0;
  if (hidden && s.pointer && s.pointer_surface && window_of_surface(s.pointer_surface, &ox, &oy) == w)
    wl_pointer_set_cursor(s.pointer, s.pointer_serial, nullptr, 0, 0);
}

bool foreign_exists(NativeId id) { return id == kOtherCopyId; }

bool adopt_foreign(NativeId id, int* w, int* h) {
  if (id != kOtherCopyId) return false;
  State& s = S();
  *w = s.screen ? s.screen->w : 1;
  *h = s.screen ? s.screen->h : 1;
  return true;
}

// There is no list of other clients' windows: another copy is known by the
// lock its window of this class and title holds.
NativeId find_foreign(const char* class_name, const char* title) {
  if (!class_name || !title) return 0;
  for (auto& [id, w] : S().wins)
    if (!w.parent && w.class_name == class_name && w.title == title) return 0;  // ours
  bool held = false;
  int fd = take_lock(lock_path(class_name, title), &held);
  if (fd >= 0) close(fd);
  return held ? kOtherCopyId : 0;
}

// Our overlay covers every output once a full-screen window is there (shown
// now or about to be): a box under it could be neither seen nor answered.
bool boxes_answerable() {
  for (auto& [id, w] : S().wins)
    if (w.fullscreen && !w.parent) return false;
  return true;
}

void destroy_all_windows() {
  State& s = S();
  for (auto& [id, w] : s.wins) forget(w);
  s.wins.clear();
  uncover_all();
}

// A full-screen window whose output went away is placed again on Win32's
// screen as it now is.
void replace_closed_shells() {
  State& s = S();
  Win* f = shown_fullscreen();
  if (!f || !f->shell.closed) return;
  drop_shell(&f->shell);
  uncover_all();
  choose_screen();
  f->output = s.screen;
  if (!s.screen) return;
  wl_surface_attach(f->surface, nullptr, 0, 0);
  wl_surface_commit(f->surface);
  make_shell(f->surface, &f->shell, &f->buffer, f->background, f, f->output, true, true, f->title.c_str());
  cover_all();
}
}  // namespace wf::wayland
