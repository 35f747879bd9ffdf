// GL through EGL, shared by the backends that draw with it (headless on
// Mesa's surfaceless platform, wayland on wl_egl windows): the display, the
// pixel formats, the config behind each, and the contexts. Each backend keeps
// its own surfaces and gives them to make_current.
#pragma once
#include <EGL/egl.h>

#include <vector>

#include "backend/backend.h"

namespace wf::backend::egl {
// Opens EGL on this platform and native display once (again after another
// one); false, with one line logged, when it cannot. Desktop OpenGL is bound.
bool open(EGLenum platform, void* native_display);
// Ends EGL with every context (a backend's shutdown).
void close();
EGLDisplay display();  // EGL_NO_DISPLAY until open succeeds

// Pixel formats, 1-based in DescribePixelFormat order. Tests may replace them
// (for example by an 8-bit palette format) before any window gets a format;
// GL renders RGBA underneath whatever they say.
int pixel_format_count();
bool describe_pixel_format(int index, PixelFormatInfo* out);
std::vector<PixelFormatInfo> default_pixel_formats();
void set_pixel_formats(const std::vector<PixelFormatInfo>& formats);
void reset_pixel_formats();
// The 8-bit format of a palette display: red 3 bits at 0, green 3 at 3,
// blue 2 at 6, PFD_NEED_PALETTE, double buffered, 16-bit depth.
PixelFormatInfo palette_332_format();

// A desktop-GL compatibility context for a pixel format, whose config can
// make surfaces of surface_type (EGL_PBUFFER_BIT, EGL_WINDOW_BIT); null when
// the format or EGL refuses.
GlContext* create_context(int pixel_format, EGLint surface_type);
void destroy_context(GlContext* ctx);  // made not current first
EGLConfig config_of(const GlContext* ctx);
EGLContext handle_of(const GlContext* ctx);

// Makes ctx current on surface (draw and read); ctx null, or a surface of
// EGL_NO_SURFACE, makes none current. False when EGL refuses (none is then).
bool make_current(GlContext* ctx, EGLSurface surface);
GlContext* current();
}  // namespace wf::backend::egl
