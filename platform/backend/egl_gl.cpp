// One EGL display per process, its configs chosen by pixel format, and the
// contexts the backends hand out as GlContext.
#include "backend/egl_gl.h"

#include <EGL/eglext.h>

#include <algorithm>
#include <memory>

#include "kernel/log.h"

namespace wf::backend {
// Owned by the state's contexts list; callers hold a bare pointer that stays valid until
// destroy_context() or close() frees the entry. The config is kept so that a surface can later be
// made from the very one the context was created with.
struct GlContext {
  EGLContext context = EGL_NO_CONTEXT;
  EGLConfig config = nullptr;
  int format = 0;
};
}  // namespace wf::backend

namespace wf::backend::egl {
namespace {
struct State {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLenum platform = 0;
  void* native = nullptr;
  // Filled before any display is opened, so formats can be counted and described without EGL;
  // close() leaves the list as it is.
  std::vector<PixelFormatInfo> formats = default_pixel_formats();
  // Held by pointer so that a GlContext keeps its address while the vector grows.
  std::vector<std::unique_ptr<GlContext>> contexts;
  GlContext* current = nullptr;
};

State& state() {
  static State* s = new State;  // EGL objects live until exit
  return *s;
}

EGLint attrib(EGLDisplay d, EGLConfig c, EGLint name) {
  // Stays 0 when the query fails, so such a config drops out of the 8-8-8 test below.
  EGLint v = 0;
  eglGetConfigAttrib(d, c, name, &v);
  return v;
}

// The EGL config behind a pixel format: 8-8-8 colour whatever the format
// says, and the depth and stencil sizes nearest to the format's (never fewer).
EGLConfig config_for(const PixelFormatInfo& f, EGLint surface_type) {
  EGLDisplay d = state().display;
  if (d == EGL_NO_DISPLAY) return nullptr;
  // EGL treats these sizes as minimums, so 10-bit colour configs can match too; the loop below
  // drops them.
  const EGLint want[] = {EGL_SURFACE_TYPE,
                         surface_type,
                         EGL_RENDERABLE_TYPE,
                         EGL_OPENGL_BIT,
                         EGL_RED_SIZE,
                         8,
                         EGL_GREEN_SIZE,
                         8,
                         EGL_BLUE_SIZE,
                         8,
                         EGL_DEPTH_SIZE,
                         f.depth_bits,
                         EGL_STENCIL_SIZE,
                         f.stencil_bits,
                         EGL_NONE};
  EGLint n = 0;
  if (!eglChooseConfig(d, want, nullptr, 0, &n) || n <= 0) return nullptr;
  std::vector<EGLConfig> configs(n);
  eglChooseConfig(d, want, configs.data(), n, &n);
  EGLConfig best = nullptr;
  long best_score = 0;
  for (EGLint i = 0; i < n; i++) {
    EGLConfig c = configs[i];
    if (attrib(d, c, EGL_RED_SIZE) != 8 || attrib(d, c, EGL_GREEN_SIZE) != 8 || attrib(d, c, EGL_BLUE_SIZE) != 8)
      continue;
    // The surplus over the request, lowest wins: for depth 16 and stencil 0, a 24/8 config without
    // alpha scores 16*8 + 4*8 = 160, while a 16/0 one with 8 alpha bits scores 8 and is taken. On
    // a tie the earlier config in EGL's order stays.
    long score = 16L * (attrib(d, c, EGL_DEPTH_SIZE) - f.depth_bits) +
                 4L * (attrib(d, c, EGL_STENCIL_SIZE) - f.stencil_bits) + attrib(d, c, EGL_ALPHA_SIZE);
    if (!best || score < best_score) {
      best = c;
      best_score = score;
    }
  }
  return best;
}
}  // namespace

// Opening the same platform and native display again keeps the existing contexts. Any other pair
// closes the old display first, which frees every GlContext handed out.
bool open(EGLenum platform, void* native_display) {
  State& s = state();
  if (s.display != EGL_NO_DISPLAY && s.platform == platform && s.native == native_display) return true;
  close();
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) {
    log_line("EGL has no eglGetPlatformDisplayEXT");
    return false;
  }
  EGLDisplay d = get_platform_display(platform, native_display, nullptr);
  EGLint major = 0, minor = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
    log_line("the EGL display cannot be opened (0x%x)", eglGetError());
    return false;
  }
  // EGL starts out bound to OpenGL ES; without this call eglCreateContext would not make desktop
  // contexts.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    log_line("EGL offers no desktop OpenGL");
    eglTerminate(d);
    return false;
  }
  // Recorded only after every step has worked, so a failed open leaves EGL_NO_DISPLAY and
  // create_context() then returns null.
  s.display = d;
  s.platform = platform;
  s.native = native_display;
  return true;
}

void close() {
  State& s = state();
  if (s.display == EGL_NO_DISPLAY) return;
  // Released first, because EGL puts off destroying a context that is still current.
  eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  for (auto& c : s.contexts) eglDestroyContext(s.display, c->context);
  s.contexts.clear();
  s.current = nullptr;
  eglTerminate(s.display);
  s.display = EGL_NO_DISPLAY;
}

EGLDisplay display() { return state().display; }

int pixel_format_count() { return static_cast<int>(state().formats.size()); }

// Indexes are 1-based: with the four default formats 1 to 4 are valid, 0 and 5 are refused. A null
// out only asks whether the index exists.
bool describe_pixel_format(int index, PixelFormatInfo* out) {
  const auto& f = state().formats;
  if (index < 1 || index > static_cast<int>(f.size())) return false;
  if (out) *out = f[index - 1];
  return true;
}

std::vector<PixelFormatInfo> default_pixel_formats() {
  // color, r, rs, g, gs, b, bs, alpha, depth, stencil, double, rgba, palette, window, opengl
  return {
      {24, 8, 16, 8, 8, 8, 0, 0, 24, 8, true, true, false, true, true},
      {24, 8, 16, 8, 8, 8, 0, 0, 16, 0, true, true, false, true, true},
      {24, 8, 16, 8, 8, 8, 0, 0, 24, 8, false, true, false, true, true},
      {24, 8, 16, 8, 8, 8, 0, 0, 0, 0, true, true, false, true, true},
  };
}

// Red lies in bits 0-2, green in 3-5 and blue in 6-7. A context for it still gets an 8-8-8 config,
// with at least 16 depth bits.
PixelFormatInfo palette_332_format() { return {8, 3, 0, 3, 3, 2, 6, 0, 16, 0, true, true, true, true, true}; }

// Contexts that already exist keep their own config; only later lookups see the new list.
void set_pixel_formats(const std::vector<PixelFormatInfo>& formats) { state().formats = formats; }
void reset_pixel_formats() { state().formats = default_pixel_formats(); }

GlContext* create_context(int pixel_format, EGLint surface_type) {
  State& s = state();
  PixelFormatInfo info{};
  if (!describe_pixel_format(pixel_format, &info) || !info.support_opengl) return nullptr;
  EGLConfig config = config_for(info, surface_type);
  if (!config) return nullptr;
  const EGLint attrs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext c = eglCreateContext(s.display, config, EGL_NO_CONTEXT, attrs);
  if (c == EGL_NO_CONTEXT) {
    log_line("eglCreateContext failed (0x%x)", eglGetError());
    return nullptr;
  }
  auto ctx = std::make_unique<GlContext>();
  ctx->context = c;
  ctx->config = config;
  ctx->format = pixel_format;
  s.contexts.push_back(std::move(ctx));
  return s.contexts.back().get();
}

void destroy_context(GlContext* ctx) {
  State& s = state();
  if (!ctx) return;
  // Must come before the erase, or the current pointer would be left pointing at freed memory.
  if (s.current == ctx) make_current(nullptr, EGL_NO_SURFACE);
  eglDestroyContext(s.display, ctx->context);
  std::erase_if(s.contexts, [ctx](const auto& p) { return p.get() == ctx; });
}

EGLConfig config_of(const GlContext* ctx) { return ctx ? ctx->config : nullptr; }
EGLContext handle_of(const GlContext* ctx) { return ctx ? ctx->context : EGL_NO_CONTEXT; }

bool make_current(GlContext* ctx, EGLSurface surface) {
  State& s = state();
  if (!ctx || surface == EGL_NO_SURFACE) {
    if (s.display != EGL_NO_DISPLAY) eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    s.current = nullptr;
    // Releasing counts as success only when no context was asked for; a context without a surface
    // is also released but reports false.
    return !ctx;
  }
  if (!eglMakeCurrent(s.display, surface, surface, ctx->context)) {
    // A failed switch leaves the previous context bound in EGL, so it is released to agree with
    // the null recorded next.
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    s.current = nullptr;
    return false;
  }
  s.current = ctx;
  return true;
}

GlContext* current() { return state().current; }
}  // namespace wf::backend::egl
