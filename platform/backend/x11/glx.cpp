// GLX for the x11 backend. X fixes a window's visual at creation while Win32
// sets a pixel format later, so one GLX visual is chosen when the display
// opens, every window is created with it, and it is the one pixel format.
#include "backend/x11/x11_gl.h"
#include "kernel/log.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

#include <bit>
#include <compare>
#include <cstdio>
#include <cstdlib>

namespace wf::backend {
struct GlContext {
  GLXContext context = nullptr;
};
}  // namespace wf::backend

namespace wf::x11 {
namespace {
using backend::GlContext;
using backend::PixelFormatInfo;

struct State {
  Display* dpy = nullptr;
  bool have_gl = false;
  XVisualInfo visual{};
  PixelFormatInfo format{};
};
State g;

int config(Display* dpy, XVisualInfo* vi, int attr) {
  int v = 0;
  return glXGetConfig(dpy, vi, attr, &v) == 0 ? v : 0;
}

// Usable for the saver: GL, RGBA, double buffered, with a depth buffer, main plane.
bool qualifies(Display* dpy, XVisualInfo* vi) {
  return config(dpy, vi, GLX_USE_GL) && config(dpy, vi, GLX_RGBA) && config(dpy, vi, GLX_DOUBLEBUFFER) &&
         config(dpy, vi, GLX_DEPTH_SIZE) > 0 && config(dpy, vi, GLX_LEVEL) == 0 && !config(dpy, vi, GLX_STEREO);
}

// The visual that gives the saver's format at the least cost, compared key by
// key: true colour with 24 colour bits first; then no stencil, accumulation or
// multisample buffers, which the saver never asks for and which cost every
// clear (llvmpipe takes a slower masked path for a depth clear beside a
// stencil); then a 24-bit depth buffer; then the screen's depth, and the
// default visual itself, which saves a colormap.
struct VisualCost {
  int true_colour, colour, no_stencil, no_accum, no_samples, depth, screen_depth, is_default;
  auto operator<=>(const VisualCost&) const = default;
};

VisualCost visual_cost(Display* dpy, int screen, XVisualInfo* vi) {
  int colour = config(dpy, vi, GLX_RED_SIZE) + config(dpy, vi, GLX_GREEN_SIZE) + config(dpy, vi, GLX_BLUE_SIZE);
  int depth = config(dpy, vi, GLX_DEPTH_SIZE);
  VisualCost c{};
  c.true_colour = vi->c_class == TrueColor;
  c.colour = colour > 24 ? 24 - (colour - 24) : colour;
  c.no_stencil = config(dpy, vi, GLX_STENCIL_SIZE) == 0;
  c.no_accum = config(dpy, vi, GLX_ACCUM_RED_SIZE) == 0;
  c.no_samples = config(dpy, vi, GLX_SAMPLES) == 0;
  c.depth = depth > 24 ? 24 - (depth - 24) : depth;
  c.screen_depth = vi->depth == DefaultDepth(dpy, screen);
  c.is_default = vi->visualid == XVisualIDFromVisual(DefaultVisual(dpy, screen));
  return c;
}

int mask_shift(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }

PixelFormatInfo describe(Display* dpy, XVisualInfo* vi) {
  PixelFormatInfo f{};
  f.red_bits = config(dpy, vi, GLX_RED_SIZE);
  f.green_bits = config(dpy, vi, GLX_GREEN_SIZE);
  f.blue_bits = config(dpy, vi, GLX_BLUE_SIZE);
  f.color_bits = f.red_bits + f.green_bits + f.blue_bits;
  f.red_shift = mask_shift(vi->red_mask);
  f.green_shift = mask_shift(vi->green_mask);
  f.blue_shift = mask_shift(vi->blue_mask);
  f.alpha_bits = config(dpy, vi, GLX_ALPHA_SIZE);
  f.depth_bits = config(dpy, vi, GLX_DEPTH_SIZE);
  f.stencil_bits = config(dpy, vi, GLX_STENCIL_SIZE);
  f.double_buffer = config(dpy, vi, GLX_DOUBLEBUFFER) != 0;
  f.rgba = config(dpy, vi, GLX_RGBA) != 0;
  // Only a visual with a writable colormap needs a logical palette.
  f.need_palette = vi->c_class == PseudoColor || vi->c_class == GrayScale;
  f.draw_to_window = true;
  f.support_opengl = true;
  return f;
}
}  // namespace

int glx_pixel_format_count() { return g.have_gl ? 1 : 0; }

bool glx_describe_pixel_format(int index, PixelFormatInfo* out) {
  if (!g.have_gl || index != 1) return false;
  if (out) *out = g.format;
  return true;
}

GlContext* glx_gl_create(backend::NativeId, HWND, int pixel_format) {
  if (!g.have_gl || pixel_format != 1) return nullptr;
  GLXContext c = glXCreateContext(g.dpy, &g.visual, nullptr, True);
  if (!c) return nullptr;
  return new GlContext{c};
}

void glx_gl_destroy(GlContext* ctx) {
  if (!ctx) return;
  if (glXGetCurrentContext() == ctx->context) glXMakeCurrent(g.dpy, None, nullptr);
  glXDestroyContext(g.dpy, ctx->context);
  delete ctx;
}

bool glx_gl_make_current(GlContext* ctx, backend::NativeId window, HWND) {
  if (!g.dpy) return false;
  if (!ctx) return glXMakeCurrent(g.dpy, None, nullptr) == True;
  if (!window) return false;
  if (glXMakeCurrent(g.dpy, static_cast<GLXDrawable>(window), ctx->context) == True) return true;
  glXMakeCurrent(g.dpy, None, nullptr);
  return false;
}

bool glx_gl_swap(backend::NativeId window, HWND) {
  if (!g.have_gl || !window) return false;
  glXSwapBuffers(g.dpy, static_cast<GLXDrawable>(window));
  return true;
}

VisualChoice choose_visual(Display* dpy, int screen) {
  g = State{};
  g.dpy = dpy;
  VisualChoice choice;
  choice.visual = DefaultVisual(dpy, screen);
  choice.depth = DefaultDepth(dpy, screen);

  int error_base = 0, event_base = 0;
  if (!glXQueryExtension(dpy, &error_base, &event_base)) {
    // X servers such as Xvfb offer GLX only on screens of 15 bits and more.
    if (DefaultDepth(dpy, screen) < 15)
      log_line("the X server offers no GLX on this %d-bit screen; nothing can be drawn", DefaultDepth(dpy, screen));
    else
      log_line("the X server has no GLX; nothing can be drawn");
    return choice;
  }
  XVisualInfo tmpl{};
  tmpl.screen = screen;
  int n = 0;
  XVisualInfo* list = XGetVisualInfo(dpy, VisualScreenMask, &tmpl, &n);
  XVisualInfo* pick = nullptr;
  VisualCost best{};
  for (int i = 0; i < n; i++) {
    if (!qualifies(dpy, &list[i])) continue;
    VisualCost c = visual_cost(dpy, screen, &list[i]);
    if (!pick || c > best) {
      pick = &list[i];
      best = c;
    }
  }
  bool is_default = pick && best.is_default;
  if (!pick) {
    log_line("no double-buffered RGBA GLX visual with depth; nothing can be drawn");
    if (list) XFree(list);
    return choice;
  }
  g.visual = *pick;
  g.format = describe(dpy, pick);
  g.have_gl = true;
  choice.visual = pick->visual;
  choice.depth = pick->depth;
  if (!is_default) choice.colormap = XCreateColormap(dpy, RootWindow(dpy, screen), pick->visual, AllocNone);
  XFree(list);
  return choice;
}
}  // namespace wf::x11
