// Headless GL: Mesa through the shared EGL module on the surfaceless
// platform, one pbuffer per window sized like its client area.
#include "backend/headless/headless_gl.h"

#include "backend/egl_gl.h"

#include "user/window.h"
#include "kernel/log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

namespace wf::headless {
namespace {
using backend::GlContext;
using backend::PixelFormatInfo;
namespace egl = backend::egl;

struct Surface {
  backend::NativeId native = 0;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLConfig config = nullptr;
  int w = 0, h = 0;                   // client size the surface was made for
  GlContext* last_context = nullptr;  // to read the surface back outside of wglMakeCurrent
  std::vector<uint8_t> frame;         // last kept frame, top row first
  int frame_w = 0, frame_h = 0;
  bool has_frame = false;
  uint64_t swaps = 0;
};

struct State {
  bool tried = false;
  std::map<HWND, Surface> surfaces;
  // Current in Win32 terms: it stays so while its window has no surface.
  GlContext* current = nullptr;
  HWND current_window = nullptr;
};

State& state() {
  static State* s = new State;  // EGL objects live until exit
  return *s;
}

EGLDisplay display() {
  State& s = state();
  if (!s.tried) {
    s.tried = true;
    egl::open(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
  }
  return egl::display();
}

bool client_size(HWND hwnd, int* w, int* h) {
  RECT rc{};
  if (!GetClientRect(hwnd, &rc)) return false;
  *w = std::max<LONG>(0, rc.right - rc.left);
  *h = std::max<LONG>(0, rc.bottom - rc.top);
  return true;
}

// Makes sure the window has a pbuffer of its client size for this config.
Surface* surface_for(HWND hwnd, EGLConfig config) {
  State& s = state();
  int w = 0, h = 0;
  if (!client_size(hwnd, &w, &h)) return nullptr;
  Surface& surf = s.surfaces[hwnd];
  if (surf.surface != EGL_NO_SURFACE && surf.config == config && surf.w == w && surf.h == h) return &surf;
  // EGL has no empty pbuffer; a zero-sized client area draws into one pixel.
  const EGLint size[] = {EGL_WIDTH, std::max(1, w), EGL_HEIGHT, std::max(1, h), EGL_NONE};
  EGLSurface made = eglCreatePbufferSurface(display(), config, size);
  if (made == EGL_NO_SURFACE) {
    log_line("no %dx%d pbuffer (0x%x)", w, h, eglGetError());
    return nullptr;
  }
  EGLSurface old = surf.surface;
  bool was_current = old != EGL_NO_SURFACE && eglGetCurrentSurface(EGL_DRAW) == old;
  surf.surface = made;
  surf.config = config;
  surf.w = w;
  surf.h = h;
  if (was_current && s.current) egl::make_current(s.current, made);
  if (old != EGL_NO_SURFACE) eglDestroySurface(display(), old);  // deferred by EGL while current
  return &surf;
}
}  // namespace

int egl_pixel_format_count() { return egl::pixel_format_count(); }

bool egl_describe_pixel_format(int index, PixelFormatInfo* out) { return egl::describe_pixel_format(index, out); }

GlContext* egl_gl_create(backend::NativeId, HWND, int pixel_format) {
  if (display() == EGL_NO_DISPLAY) return nullptr;
  return egl::create_context(pixel_format, EGL_PBUFFER_BIT);
}

void egl_gl_destroy(GlContext* ctx) {
  State& s = state();
  if (!ctx) return;
  if (s.current == ctx) {
    egl::make_current(nullptr, EGL_NO_SURFACE);
    s.current = nullptr;
    s.current_window = nullptr;
  }
  for (auto& [hwnd, surf] : s.surfaces)
    if (surf.last_context == ctx) surf.last_context = nullptr;
  egl::destroy_context(ctx);
}

namespace {
void destroy_surface(std::map<HWND, Surface>::iterator it) {
  State& s = state();
  if (s.current_window == it->first) {
    egl::make_current(nullptr, EGL_NO_SURFACE);
    // The context stays current in Win32 terms; it simply has nothing to draw on.
    s.current_window = nullptr;
  }
  if (it->second.surface != EGL_NO_SURFACE) eglDestroySurface(display(), it->second.surface);
  s.surfaces.erase(it);
}

// Surfaces of windows that no longer exist.
void forget_dead_windows() {
  auto& surfaces = state().surfaces;
  for (auto it = surfaces.begin(); it != surfaces.end();) {
    // destroy_surface erases the entry, which invalidates its iterator, so the following position
    // is taken first.
    auto next = std::next(it);
    if (!user::find_window(it->first)) destroy_surface(it);
    it = next;
  }
}
}  // namespace

bool egl_gl_make_current(GlContext* ctx, backend::NativeId native, HWND hwnd) {
  State& s = state();
  if (!ctx) {
    egl::make_current(nullptr, EGL_NO_SURFACE);
    s.current = nullptr;
    s.current_window = nullptr;
    return true;
  }
  forget_dead_windows();
  Surface* surf = surface_for(hwnd, egl::config_of(ctx));
  if (surf) surf->native = native;
  if (!surf || !egl::make_current(ctx, surf->surface)) {
    egl::make_current(nullptr, EGL_NO_SURFACE);
    s.current = nullptr;
    s.current_window = nullptr;
    return false;
  }
  surf->last_context = ctx;
  s.current = ctx;
  s.current_window = hwnd;
  return true;
}

// Reads the surface's colour into its kept frame without disturbing the
// application's pixel-store or read-buffer state.
namespace {
void keep_frame(Surface& surf) {
  int w = surf.w, h = surf.h;
  surf.frame.assign(static_cast<size_t>(w) * h * 3, 0);
  if (w > 0 && h > 0) {
    std::vector<uint8_t> bottom_up(surf.frame.size());
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPushAttrib(GL_PIXEL_MODE_BIT);
    // Rows must be packed tightly. At the default alignment of 4, a 5 pixel row would take 16
    // bytes instead of 15, skewing the image and running past the end of bottom_up.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    glPopAttrib();
    glPopClientAttrib();
    const size_t row = static_cast<size_t>(w) * 3;
    // GL returns the bottom row first and the kept frame starts at the top: with h = 4, row 0 is
    // copied from row 3.
    for (int y = 0; y < h; y++)
      std::memcpy(&surf.frame[static_cast<size_t>(y) * row], &bottom_up[static_cast<size_t>(h - 1 - y) * row], row);
  }
  surf.frame_w = w;
  surf.frame_h = h;
  surf.has_frame = true;
  surf.swaps++;
}
}  // namespace

bool egl_gl_swap(backend::NativeId, HWND hwnd) {
  State& s = state();
  auto it = s.surfaces.find(hwnd);
  if (it == s.surfaces.end() || it->second.surface == EGL_NO_SURFACE) return false;
  Surface& surf = it->second;
  bool borrowed = false;
  if (eglGetCurrentSurface(EGL_DRAW) != surf.surface) {
    // Swapping a window whose context is not current: borrow its last context.
    if (!surf.last_context || !egl::make_current(surf.last_context, surf.surface)) return false;
    borrowed = true;
  }
  keep_frame(surf);
  if (borrowed) {
    if (s.current && s.current_window) {
      auto cur = s.surfaces.find(s.current_window);
      EGLSurface back = cur != s.surfaces.end() ? cur->second.surface : EGL_NO_SURFACE;
      egl::make_current(s.current, back);
    } else {
      egl::make_current(nullptr, EGL_NO_SURFACE);
    }
  } else if (s.current) {
    surface_for(hwnd, surf.config);  // follow a size change for the next frame
  }
  return true;
}

std::vector<PixelFormatInfo> default_pixel_formats() { return egl::default_pixel_formats(); }
PixelFormatInfo palette_332_format() { return egl::palette_332_format(); }
void set_pixel_formats(const std::vector<PixelFormatInfo>& formats) { egl::set_pixel_formats(formats); }
void reset_pixel_formats() { egl::reset_pixel_formats(); }

void gl_native_resized(backend::NativeId id) {
  State& s = state();
  if (!id) return;
  for (auto& [hwnd, surf] : s.surfaces) {
    // Only the current window's pbuffer can be remade right away; others follow
    // when they are next made current.
    if (surf.native == id && s.current && s.current_window == hwnd && surf.surface != EGL_NO_SURFACE) {
      surface_for(hwnd, surf.config);
      return;
    }
  }
}

void gl_native_destroyed(backend::NativeId id) {
  if (!id) return;
  auto& surfaces = state().surfaces;
  for (auto it = surfaces.begin(); it != surfaces.end(); ++it)
    if (it->second.native == id) {
      destroy_surface(it);
      return;
    }
}

// Copies the frame kept by the last swap, not what has been drawn since, and returns false before
// the first swap. Its size may lag behind the window's. Null outputs are skipped.
bool read_window_pixels(HWND hwnd, int* w, int* h, std::vector<uint8_t>* rgb) {
  auto& surfaces = state().surfaces;
  auto it = surfaces.find(hwnd);
  if (it == surfaces.end() || !it->second.has_frame) return false;
  if (w) *w = it->second.frame_w;
  if (h) *h = it->second.frame_h;
  if (rgb) *rgb = it->second.frame;
  return true;
}

// Lays the kept frames of top and its descendants, where visible, over a black picture of top's
// client area, so parts that no frame covers stay black.
bool read_screen(HWND top, int* w, int* h, std::vector<uint8_t>* rgb) {
  int tw = 0, th = 0;
  if (!client_size(top, &tw, &th)) return false;
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  std::vector<uint8_t> out(static_cast<size_t>(tw) * th * 3, 0);
  for (auto& [hwnd, surf] : state().surfaces) {
    if (!surf.has_frame || !IsWindowVisible(hwnd) || (hwnd != top && !IsChild(top, hwnd))) continue;
    POINT at{0, 0};
    ClientToScreen(hwnd, &at);
    // Offsets are relative to top's client corner. A child at 110,70 under a top at 100,50 starts
    // at 10,20; pixels outside the picture are skipped.
    int ox = at.x - origin.x, oy = at.y - origin.y;
    for (int y = 0; y < surf.frame_h; y++) {
      int sy = oy + y;
      if (sy < 0 || sy >= th) continue;
      for (int x = 0; x < surf.frame_w; x++) {
        int sx = ox + x;
        if (sx < 0 || sx >= tw) continue;
        std::memcpy(&out[(static_cast<size_t>(sy) * tw + sx) * 3],
                    &surf.frame[(static_cast<size_t>(y) * surf.frame_w + x) * 3], 3);
      }
    }
  }
  if (w) *w = tw;
  if (h) *h = th;
  if (rgb) *rgb = std::move(out);
  return true;
}

// Gives 0 for a window without an entry, and counting starts again from 0 if the entry is dropped
// and made anew.
uint64_t swap_count(HWND hwnd) {
  auto& surfaces = state().surfaces;
  auto it = surfaces.find(hwnd);
  return it == surfaces.end() ? 0 : it->second.swaps;
}
}  // namespace wf::headless
