// Pixel formats and GL rendering contexts over the backend's GL surfaces.
// A window's pixel format is set once; a context is current in at most one
// thread, drawing on the window of the DC it was made current with.
#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "backend/backend.h"
#include "gdi/objects.h"
#include "user/window.h"

namespace {
using wf::backend::PixelFormatInfo;

// A rendering context as its handle finds it. The format is the one its window had at creation,
// and wglMakeCurrent accepts only windows of that same format. The thread id means something only
// while current is true.
struct Context {
  wf::backend::GlContext* native = nullptr;
  int format = 0;
  bool current = false;
  std::thread::id thread;  // where it is current
};

struct State {
  std::unordered_map<uintptr_t, Context> contexts;
  // Handles are this counter's values: 0x30010, then 0x30014 and so on. It only counts up, so a
  // deleted context's handle does not come to mean a newer one.
  uintptr_t next_context = 0x30010;
  std::unordered_map<HWND, int> window_formats;
};

State& state() {
  // Allocated on first use and not freed, so it stays usable while other statics are destroyed at
  // exit.
  static State* s = new State;
  return *s;
}

// This thread's side of the binding, which must agree with the flag in Context: other threads see
// the flag, while this thread reports and releases by the pair.
thread_local HGLRC t_context = nullptr;
thread_local HDC t_dc = nullptr;

// The pointer leads into the map: adding other contexts leaves it valid, erasing this one does
// not.
Context* find_context(HGLRC h) {
  auto& c = state().contexts;
  auto it = c.find(reinterpret_cast<uintptr_t>(h));
  return it == c.end() ? nullptr : &it->second;
}

// The window behind a window DC, when the window still exists.
wf::user::Window* dc_window(HDC hdc) {
  wf::gdi::Dc* dc = wf::gdi::find_dc(hdc);
  if (!dc || dc->kind != wf::gdi::DcKind::Window || !dc->hwnd) return nullptr;
  return wf::user::find_window(dc->hwnd);
}

// 0 stands for no format set, which works because valid formats count from 1.
int window_format(HWND hwnd) {
  auto& f = state().window_formats;
  auto it = f.find(hwnd);
  return it == f.end() ? 0 : it->second;
}

// Formats of windows that are gone would otherwise stay set for a later
// window that happens to get the same handle.
void forget_dead_windows() {
  std::erase_if(state().window_formats, [](const auto& e) { return !wf::user::find_window(e.first); });
}

bool describe(int index, PixelFormatInfo* out) {
  auto& d = wf::backend::current();
  return d.describe_pixel_format(index, out);
}

int format_count() {
  auto& d = wf::backend::current();
  return d.pixel_format_count();
}

// Does nothing when the thread has no context, so failure paths can call it unconditionally. The
// map entry stays, so a caller's Context pointer is still good afterwards.
void drop_current() {
  if (!t_context) return;
  if (Context* c = find_context(t_context)) c->current = false;
  auto& d = wf::backend::current();
  d.gl_make_current(nullptr, 0, nullptr);
  t_context = nullptr;
  t_dc = nullptr;
}

// The hard requirements; bit counts that merely differ are left to distance.
bool qualifies(const PixelFormatInfo& f, const PIXELFORMATDESCRIPTOR& r) {
  DWORD flags = r.dwFlags;
  if ((flags & PFD_DRAW_TO_WINDOW) && !f.draw_to_window) return false;
  if ((flags & PFD_SUPPORT_OPENGL) && !f.support_opengl) return false;
  // No format of ours draws to bitmaps, supports GDI drawing or stereo.
  if (flags & (PFD_DRAW_TO_BITMAP | PFD_SUPPORT_GDI)) return false;
  if (!(flags & PFD_STEREO_DONTCARE) && (flags & PFD_STEREO)) return false;
  // Has to match both ways: a request without PFD_DOUBLEBUFFER turns down double-buffered formats
  // too.
  if (!(flags & PFD_DOUBLEBUFFER_DONTCARE) && ((flags & PFD_DOUBLEBUFFER) != 0) != f.double_buffer) return false;
  // Without the don't-care flag a depth buffer is demanded even if cDepthBits is 0.
  if (!(flags & PFD_DEPTH_DONTCARE) && f.depth_bits == 0) return false;
  // Any pixel type other than PFD_TYPE_COLORINDEX counts as RGBA here.
  return (r.iPixelType == PFD_TYPE_COLORINDEX) == !f.rgba;
}

// Lower is closer: first what a format lacks, then what it has in excess.
std::array<int, 8> distance(const PixelFormatInfo& f, const PIXELFORMATDESCRIPTOR& r) {
  auto lack = [](int want, int have) { return std::max(0, want - have); };
  auto excess = [](int want, int have) { return std::max(0, have - want); };
  // Arrays compare element by element, so an earlier entry outweighs all later ones. For 24 colour
  // and 24 depth bits, a 32/24 format gives 8 in the fifth place and a 24/16 format 8 in the
  // second; the 32/24 one wins.
  return {lack(r.cColorBits, f.color_bits),       lack(r.cDepthBits, f.depth_bits),
          lack(r.cStencilBits, f.stencil_bits),   lack(r.cAlphaBits, f.alpha_bits),
          excess(r.cColorBits, f.color_bits),     excess(r.cDepthBits, f.depth_bits),
          excess(r.cStencilBits, f.stencil_bits), excess(r.cAlphaBits, f.alpha_bits)};
}
}  // namespace

int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* ppfd) {
  if (!wf::gdi::find_dc(hdc) || !ppfd) {
    SetLastError(!ppfd ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  int best = 0;
  std::array<int, 8> best_distance{};
  int n = format_count();
  for (int i = 1; i <= n; i++) {
    PixelFormatInfo f{};
    if (!describe(i, &f) || !qualifies(f, *ppfd)) continue;
    auto dist = distance(f, *ppfd);
    // A strict comparison, so among equally close formats the lowest index wins. While best is 0,
    // best_distance holds nothing real and must not be compared.
    if (!best || dist < best_distance) {
      best = i;
      best_distance = dist;
    }
  }
  if (!best) SetLastError(ERROR_INVALID_PIXEL_FORMAT);
  return best;
}

// The descriptor is ignored; the index alone decides.
BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR*) {
  wf::user::Window* w = dc_window(hdc);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (format < 1 || format > format_count()) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  // Has to come before the lookup, or a new window with a reused handle would be refused for its
  // predecessor's format.
  forget_dead_windows();
  int set = window_format(w->hwnd);
  // A window's format is set once; asking again for the same one is harmless.
  if (set) {
    if (set == format) return TRUE;
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  state().window_formats[w->hwnd] = format;
  return TRUE;
}

// A DC without a live window gives the same result and error as a window with no format set.
int GetPixelFormat(HDC hdc) {
  wf::user::Window* w = dc_window(hdc);
  int f = w ? window_format(w->hwnd) : 0;
  if (!f) SetLastError(ERROR_INVALID_PIXEL_FORMAT);
  return f;
}

int DescribePixelFormat(HDC hdc, int iPixelFormat, UINT nBytes, LPPIXELFORMATDESCRIPTOR ppfd) {
  if (!wf::gdi::find_dc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  int n = format_count();
  // A null descriptor just asks for the number of formats, so the index is not checked.
  if (!ppfd) return n;
  PixelFormatInfo f{};
  if (iPixelFormat < 1 || iPixelFormat > n || !describe(iPixelFormat, &f)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  PIXELFORMATDESCRIPTOR pfd;
  std::memset(&pfd, 0, sizeof pfd);
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = (f.draw_to_window ? PFD_DRAW_TO_WINDOW : 0) | (f.support_opengl ? PFD_SUPPORT_OPENGL : 0) |
                (f.double_buffer ? PFD_DOUBLEBUFFER : 0) | (f.need_palette ? PFD_NEED_PALETTE : 0);
  pfd.iPixelType = f.rgba ? PFD_TYPE_RGBA : PFD_TYPE_COLORINDEX;
  pfd.cColorBits = static_cast<BYTE>(f.color_bits);
  pfd.cRedBits = static_cast<BYTE>(f.red_bits);
  pfd.cRedShift = static_cast<BYTE>(f.red_shift);
  pfd.cGreenBits = static_cast<BYTE>(f.green_bits);
  pfd.cGreenShift = static_cast<BYTE>(f.green_shift);
  pfd.cBlueBits = static_cast<BYTE>(f.blue_bits);
  pfd.cBlueShift = static_cast<BYTE>(f.blue_shift);
  pfd.cAlphaBits = static_cast<BYTE>(f.alpha_bits);
  pfd.cDepthBits = static_cast<BYTE>(f.depth_bits);
  pfd.cStencilBits = static_cast<BYTE>(f.stencil_bits);
  pfd.iLayerType = PFD_MAIN_PLANE;
  // A short buffer gets only the leading bytes, though nSize still tells the full size.
  std::memcpy(ppfd, &pfd, std::min<size_t>(nBytes, sizeof pfd));
  return n;
}

BOOL SwapBuffers(HDC hdc) {
  wf::user::Window* w = dc_window(hdc);
  if (!w || !window_format(w->hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& d = wf::backend::current();
  return d.gl_swap(w->native, w->hwnd) ? TRUE : FALSE;
}

HGLRC wglCreateContext(HDC hdc) {
  wf::user::Window* w = dc_window(hdc);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  int format = window_format(w->hwnd);
  auto& d = wf::backend::current();
  if (!format) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return nullptr;
  }
  wf::backend::GlContext* native = d.gl_create(w->native, w->hwnd, format);
  // The last error is not set here when the backend fails.
  if (!native) return nullptr;
  State& s = state();
  uintptr_t h = s.next_context;
  s.next_context += 4;
  s.contexts[h] = Context{native, format, false, {}};
  return reinterpret_cast<HGLRC>(h);
}

// Every failure below also leaves the thread with no current context, so a caller cannot go on
// drawing with the previous one.
BOOL wglMakeCurrent(HDC hdc, HGLRC hglrc) {
  if (!hglrc) {
    drop_current();
    return TRUE;
  }
  Context* c = find_context(hglrc);
  if (!c) {
    drop_current();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only the calling thread's binding is dropped; the thread that holds the context keeps it.
  if (c->current && c->thread != std::this_thread::get_id()) {
    drop_current();
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  wf::user::Window* w = dc_window(hdc);
  // A window with no format yields 0, which matches no context, since none is created without a
  // format.
  if (!w || window_format(w->hwnd) != c->format) {
    drop_current();
    SetLastError(w ? ERROR_INVALID_PIXEL_FORMAT : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Comes after the checks, so a repeated call still fails once the window is gone.
  if (t_context == hglrc && t_dc == hdc) return TRUE;
  // Frees the old context for other threads. With the same context on another DC the flag stays
  // set.
  if (t_context && t_context != hglrc)
    if (Context* old = find_context(t_context)) old->current = false;
  auto& d = wf::backend::current();
  if (!d.gl_make_current(c->native, w->native, w->hwnd)) {
    t_context = nullptr;
    t_dc = nullptr;
    // The context may have been current here on another DC, so its flag is cleared along with the
    // thread's pair.
    c->current = false;
    d.gl_make_current(nullptr, 0, nullptr);
    return FALSE;
  }
  c->current = true;
  c->thread = std::this_thread::get_id();
  t_context = hglrc;
  t_dc = hdc;
  return TRUE;
}

BOOL wglDeleteContext(HGLRC hglrc) {
  Context* c = find_context(hglrc);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (c->current) {
    if (c->thread != std::this_thread::get_id()) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    drop_current();
  }
  auto& d = wf::backend::current();
  // The native context goes before the erase, because c points into the entry being erased.
  d.gl_destroy(c->native);
  state().contexts.erase(reinterpret_cast<uintptr_t>(hglrc));
  return TRUE;
}

HGLRC wglGetCurrentContext(void) { return t_context; }
HDC wglGetCurrentDC(void) { return t_dc; }
