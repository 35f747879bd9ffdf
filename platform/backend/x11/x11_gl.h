// GLX for the x11 backend (glx.cpp): the driver's pixel-format and gl_*
// entries, and the one visual every window is created with.
#pragma once
#include <X11/Xlib.h>

#include "backend/backend.h"

namespace wf::x11 {
// Called once the display is open: picks the one visual every window is
// created with (and so the one pixel format). Returns the visual, depth and
// colormap to create windows with.
struct VisualChoice {
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;  // 0: the default colormap fits
};
VisualChoice choose_visual(Display* dpy, int screen);

int glx_pixel_format_count();
bool glx_describe_pixel_format(int index, backend::PixelFormatInfo* out);
backend::GlContext* glx_gl_create(backend::NativeId window, HWND hwnd, int pixel_format);
void glx_gl_destroy(backend::GlContext* ctx);
bool glx_gl_make_current(backend::GlContext* ctx, backend::NativeId window, HWND hwnd);
bool glx_gl_swap(backend::NativeId window, HWND hwnd);
}  // namespace wf::x11
