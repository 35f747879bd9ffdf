// GL on Wayland: the shared EGL module on the Wayland platform, one EGL
// window surface per window that draws. Each swap asks the compositor for a
// frame callback, so that the wait can hold the frames of a window that
// nobody sees.
#include "backend/egl_gl.h"

#include <EGL/eglext.h>
#include <wayland-egl.h>

#include "backend/wayland/wayland_internal.h"
#include "kernel/log.h"

namespace wf::wayland {
namespace egl = backend::egl;

namespace {
void frame_done(void* data, wl_callback* cb, uint32_t) {
  Win* w = find(NativeId(reinterpret_cast<uintptr_t>(data)));
  if (w && w->frame == cb) w->frame = nullptr;
  wl_callback_destroy(cb);
}
const wl_callback_listener kFrameListener = {frame_done};

EGLConfig g_surface_config = nullptr;  // all surfaces are made for one config at a time
}  // namespace

bool gl_open() { return egl::open(EGL_PLATFORM_WAYLAND_KHR, S().display); }

int gl_pixel_format_count() { return egl::pixel_format_count(); }
bool gl_describe_pixel_format(int index, backend::PixelFormatInfo* out) {
  return egl::describe_pixel_format(index, out);
}

backend::GlContext* gl_create(NativeId, HWND, int pixel_format) {
  if (!gl_open()) return nullptr;
  return egl::create_context(pixel_format, EGL_WINDOW_BIT);
}

void gl_destroy(backend::GlContext* ctx) { egl::destroy_context(ctx); }

bool gl_make_current(backend::GlContext* ctx, NativeId window, HWND) {
  if (!ctx) return egl::make_current(nullptr, EGL_NO_SURFACE);
  Win* w = find(window);
  if (!w || !w->surface) return false;
  EGLConfig config = egl::config_of(ctx);
  if (w->egl_surface != EGL_NO_SURFACE && g_surface_config != config) gl_window_destroyed(*w);
  if (w->egl_surface == EGL_NO_SURFACE) {
    if (!w->egl_window) w->egl_window = wl_egl_window_create(w->surface, w->w, w->h);
    if (!w->egl_window) return false;
    w->egl_surface =
        eglCreateWindowSurface(egl::display(), config, reinterpret_cast<EGLNativeWindowType>(w->egl_window), nullptr);
    if (w->egl_surface == EGL_NO_SURFACE) {
      log_line("no EGL surface for a %dx%d window (0x%x)", w->w, w->h, eglGetError());
      return false;
    }
    g_surface_config = config;
  }
  if (!egl::make_current(ctx, w->egl_surface)) return false;
  // The frame callbacks pace the swaps, not EGL's own wait.
  eglSwapInterval(egl::display(), 0);
  return true;
}

bool gl_swap(NativeId window, HWND) {
  Win* w = find(window);
  if (!w || w->egl_surface == EGL_NO_SURFACE || eglGetCurrentSurface(EGL_DRAW) != w->egl_surface) return false;
  if (!w->frame) {
    w->frame = wl_surface_frame(w->surface);
    wl_callback_add_listener(w->frame, &kFrameListener, reinterpret_cast<void*>(uintptr_t(w->id)));
  }
  // A move first: EGL's flush then takes it with the frame, in one write.
  if (w->subsurface && w->moved) commit_parent(*w);
  w->moved = false;
  return eglSwapBuffers(egl::display(), w->egl_surface) == EGL_TRUE;
}

void gl_window_resized(Win& w) {
  if (w.egl_window) wl_egl_window_resize(w.egl_window, w.w, w.h, 0, 0);
}

void gl_window_destroyed(Win& w) {
  if (w.frame) wl_callback_destroy(w.frame);
  w.frame = nullptr;
  if (w.egl_surface != EGL_NO_SURFACE) {
    if (eglGetCurrentSurface(EGL_DRAW) == w.egl_surface) egl::make_current(nullptr, EGL_NO_SURFACE);
    eglDestroySurface(egl::display(), w.egl_surface);
    w.egl_surface = EGL_NO_SURFACE;
  }
  if (w.egl_window) wl_egl_window_destroy(w.egl_window);
  w.egl_window = nullptr;
}
}  // namespace wf::wayland
