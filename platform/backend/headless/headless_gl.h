// GL through EGL for the headless backend (filled in by gl_egl.cpp): Mesa
// without a display, one pbuffer of the client size per window, and every
// SwapBuffers keeps the frame so that tests can read what the window shows.
#pragma once
#include <cstdint>
#include <vector>

#include "backend/backend.h"

namespace wf::headless {
// The driver's pixel-format and gl_* entries.
int egl_pixel_format_count();
bool egl_describe_pixel_format(int index, backend::PixelFormatInfo* out);
backend::GlContext* egl_gl_create(backend::NativeId window, HWND hwnd, int pixel_format);
void egl_gl_destroy(backend::GlContext* ctx);
bool egl_gl_make_current(backend::GlContext* ctx, backend::NativeId window, HWND hwnd);
bool egl_gl_swap(backend::NativeId window, HWND hwnd);

// The driver's window hooks, by native id: a native window's size changed
// (call after recording the new size), or it is gone. Without them a
// surface follows its window's client size only at the next wglMakeCurrent
// or SwapBuffers, one frame late, and a dead window's surface lives until
// the next GL call notices.
void gl_native_resized(backend::NativeId id);
void gl_native_destroyed(backend::NativeId id);

// Pixel formats the backend offers, 1-based in DescribePixelFormat order.
// Tests may replace them (for example by an 8-bit palette format) before
// any window gets a format; GL renders RGBA underneath whatever they say.
std::vector<backend::PixelFormatInfo> default_pixel_formats();
void set_pixel_formats(const std::vector<backend::PixelFormatInfo>& formats);
void reset_pixel_formats();
// The 8-bit format of a palette display: red 3 bits at 0, green 3 at 3,
// blue 2 at 6, PFD_NEED_PALETTE, double buffered, 16-bit depth.
backend::PixelFormatInfo palette_332_format();

// The frame the window showed at its last SwapBuffers, top row first, three
// bytes per pixel. False when the window never swapped.
bool read_window_pixels(HWND hwnd, int* w, int* h, std::vector<uint8_t>* rgb);
// What the screen shows inside `top`: its client area in black with the last
// frame of every visible GL window among it and its descendants at its place.
bool read_screen(HWND top, int* w, int* h, std::vector<uint8_t>* rgb);
// How many SwapBuffers calls kept a frame of this window.
uint64_t swap_count(HWND hwnd);
}  // namespace wf::headless
