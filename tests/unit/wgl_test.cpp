// Pixel formats, rendering contexts and SwapBuffers on the headless backend.
#include <windows.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "backend/headless/headless_gl.h"
#include "gl_support.h"

namespace {
using wf::backend::PixelFormatInfo;

// Puts the WGL entry points through their paces on the headless backend and judges them by return
// values, current handles and pixels read back. The tests share one path: WindowDc makes a window
// and remembers it, a pixel format is set on the DC, a context is created and made current, GL
// clears the surface, and SwapBuffers hands the frame to the backend, where Shown or read_screen
// picks it up. That order matters, because a context needs a format and GL calls need a current
// context. Tests that swap the backend's format list rely on TearDown to put the default one back.
PixelFormatInfo Rgb(int color, int depth, int stencil, bool dbl) {
  // Filled by position, so the numbers must follow the member order of PixelFormatInfo. Here red,
  // green and blue have 8 bits at shifts 16, 8 and 0.
  PixelFormatInfo f{24, 8, 16, 8, 8, 8, 0, 0, depth, stencil, dbl, true, false, true, true};
  // The 5-6-5 layout: 5 bits of red at shift 11, 6 of green at 5, 5 of blue at 0. A color other
  // than 16 keeps the 24-bit layout above.
  if (color == 16) f = {16, 5, 11, 6, 5, 5, 0, 0, depth, stencil, dbl, true, false, true, true};
  return f;
}

PIXELFORMATDESCRIPTOR Request(DWORD flags, BYTE type, BYTE color, BYTE depth, BYTE stencil = 0) {
  PIXELFORMATDESCRIPTOR p;
  // Fields not set below must be zero, or stack garbage would ask for alpha, accumulation or
  // auxiliary buffers.
  std::memset(&p, 0, sizeof p);
  p.nSize = sizeof p;
  p.nVersion = 1;
  p.dwFlags = flags;
  p.iPixelType = type;
  p.cColorBits = color;
  p.cDepthBits = depth;
  p.cStencilBits = stencil;
  return p;
}

class WglTest : public wftest::HeadlessTest {
 protected:
  // The context is released first, while the window it draws to still exists. The format list
  // belongs to the backend, not to the fixture, so a list set by one test would otherwise be what
  // the next one sees.
  void TearDown() override {
    wglMakeCurrent(nullptr, nullptr);
    for (HWND w : windows_) DestroyWindow(w);
    wf::headless::reset_pixel_formats();
  }
  // Makes a new window per call, so two calls with the same size give two unrelated windows.
  // Callers that need the handle get it back through WindowFromDC.
  HDC WindowDc(int w, int h) {
    HWND hwnd = wftest::CreateTestWindow(w, h);
    windows_.push_back(hwnd);
    return GetDC(hwnd);
  }
  std::vector<HWND> windows_;
};

TEST_F(WglTest, DescribePixelFormatReportsWhatTheBackendHas) {
  HDC dc = WindowDc(8, 8);
  std::vector<PixelFormatInfo> formats = wf::headless::default_pixel_formats();
  int n = static_cast<int>(formats.size());
  // With a null descriptor the call just answers the number of formats, which is also the highest
  // valid index.
  EXPECT_EQ(DescribePixelFormat(dc, 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr), n);
  for (int i = 1; i <= n; i++) {
    SCOPED_TRACE("format " + std::to_string(i));
    // Format indices start at 1, the vector at 0.
    const PixelFormatInfo& f = formats[i - 1];
    PIXELFORMATDESCRIPTOR p;
    ASSERT_EQ(DescribePixelFormat(dc, i, sizeof p, &p), n);
    EXPECT_EQ(p.nSize, 40);
    EXPECT_EQ(p.nVersion, 1);
    EXPECT_EQ(p.iPixelType, PFD_TYPE_RGBA);
    EXPECT_EQ(p.cColorBits, f.color_bits);
    EXPECT_EQ(p.cRedBits, f.red_bits);
    EXPECT_EQ(p.cRedShift, f.red_shift);
    EXPECT_EQ(p.cGreenShift, f.green_shift);
    EXPECT_EQ(p.cBlueBits, f.blue_bits);
    EXPECT_EQ(p.cDepthBits, f.depth_bits);
    EXPECT_EQ(p.cStencilBits, f.stencil_bits);
    EXPECT_EQ((p.dwFlags & PFD_DOUBLEBUFFER) != 0, f.double_buffer);
    EXPECT_EQ(p.dwFlags & (PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL), DWORD(PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL));
    EXPECT_EQ(p.dwFlags & PFD_NEED_PALETTE, 0u);
  }
  PIXELFORMATDESCRIPTOR p;
  // Index 0, one past the end and a null DC are all answered with 0, which cannot be mistaken for
  // a count here.
  EXPECT_EQ(DescribePixelFormat(dc, 0, sizeof p, &p), 0);
  EXPECT_EQ(DescribePixelFormat(dc, n + 1, sizeof p, &p), 0);
  EXPECT_EQ(DescribePixelFormat(nullptr, 1, sizeof p, &p), 0);

  // Never more than nBytes are written.
  std::memset(&p, 0xAB, sizeof p);
  // Eight bytes cover nSize (2), nVersion (2) and dwFlags (4), so iPixelType at offset 8 is the
  // first byte that must keep its 0xAB. nSize still reports the full 40.
  EXPECT_EQ(DescribePixelFormat(dc, 1, 8, &p), n);
  EXPECT_EQ(p.nSize, 40);
  EXPECT_EQ(p.iPixelType, 0xAB);

  // The list is replaced while the window exists, and the same DC must answer from the new one:
  // the count drops to 1.
  wf::headless::set_pixel_formats({wf::headless::palette_332_format()});
  ASSERT_EQ(DescribePixelFormat(dc, 1, sizeof p, &p), 1);
  EXPECT_EQ(p.cColorBits, 8);
  EXPECT_EQ(p.cBlueShift, 6);
  EXPECT_NE(p.dwFlags & PFD_NEED_PALETTE, 0u);
}

TEST_F(WglTest, ChoosePixelFormatPicksTheClosestQualifyingFormat) {
  PixelFormatInfo index8 = Rgb(24, 16, 0, true);
  index8.rgba = false;
  index8.color_bits = 8;
  // The order is part of the test, since the wanted results are 1-based positions: 1 is 24-bit
  // colour with depth 24 and stencil 8, 2 has depth 16, 3 is like 1 but single buffered, 4 has no
  // depth, 5 is 16-bit colour, 6 is colour index.
  wf::headless::set_pixel_formats({Rgb(24, 24, 8, true), Rgb(24, 16, 0, true), Rgb(24, 24, 8, false),
                                   Rgb(24, 0, 0, true), Rgb(16, 16, 0, true), index8});
  HDC dc = WindowDc(8, 8);
  const DWORD win = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  // A want of 0 means that no format qualifies. Depth and colour are wishes: asking for depth 32
  // still yields format 1 with its 24 bits. GDI drawing, stereo and bitmap drawing are conditions,
  // so they end in 0. Without PFD_DEPTH_DONTCARE a depth of 0 still leads to format 2 rather than
  // 4. When buffering does not matter, formats 1 and 3 fit equally and the lower index is
  // expected.
  struct Case {
    const char* what;
    PIXELFORMATDESCRIPTOR req;
    int want;
  } cases[] = {
      {"exact depth 16", Request(win | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA, 24, 16), 2},
      {"depth 24", Request(win | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA, 24, 24), 1},
      {"more depth than any has", Request(win | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA, 24, 32), 1},
      {"stencil wanted", Request(win | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA, 24, 16, 8), 1},
      {"single buffered", Request(win, PFD_TYPE_RGBA, 24, 16), 3},
      {"no depth, don't care", Request(win | PFD_DOUBLEBUFFER | PFD_DEPTH_DONTCARE, PFD_TYPE_RGBA, 24, 0), 4},
      {"no depth asked, but depth required", Request(win | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA, 24, 0), 2},
      {"buffering don't care", Request(win | PFD_DOUBLEBUFFER_DONTCARE, PFD_TYPE_RGBA, 24, 24), 1},
      {"16-bit colour", Request(win | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA, 16, 16), 5},
      {"32-bit colour gets less", Request(win | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA, 32, 16), 2},
      {"colour index", Request(win | PFD_DOUBLEBUFFER, PFD_TYPE_COLORINDEX, 8, 16), 6},
      {"GDI drawing", Request(win | PFD_SUPPORT_GDI, PFD_TYPE_RGBA, 24, 16), 0},
      {"stereo", Request(win | PFD_DOUBLEBUFFER | PFD_STEREO, PFD_TYPE_RGBA, 24, 16), 0},
      {"bitmaps", Request(PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL, PFD_TYPE_RGBA, 24, 16), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ChoosePixelFormat(dc, &c.req), c.want) << c.what;
  EXPECT_EQ(ChoosePixelFormat(dc, nullptr), 0);
  EXPECT_EQ(ChoosePixelFormat(nullptr, &cases[0].req), 0);
}

TEST_F(WglTest, WindowFormatIsSetOnce) {
  HDC dc = WindowDc(8, 8);
  PIXELFORMATDESCRIPTOR p = Request(PFD_DRAW_TO_WINDOW, PFD_TYPE_RGBA, 24, 16);
  EXPECT_EQ(GetPixelFormat(dc), 0);
  // Refused indices must leave the window without a format, or setting 2 afterwards would fail as
  // a second, different choice.
  EXPECT_FALSE(SetPixelFormat(dc, 0, &p));
  EXPECT_FALSE(SetPixelFormat(dc, 99, &p));
  EXPECT_TRUE(SetPixelFormat(dc, 2, &p));
  EXPECT_EQ(GetPixelFormat(dc), 2);
  EXPECT_TRUE(SetPixelFormat(dc, 2, &p));  // the same again is harmless
  // A different index is refused and the first choice stays in force.
  EXPECT_FALSE(SetPixelFormat(dc, 1, &p));
  EXPECT_EQ(GetPixelFormat(dc), 2);

  // The format belongs to the window: another DC of it sees it, another window not.
  HDC again = GetDC(WindowFromDC(dc));
  EXPECT_EQ(GetPixelFormat(again), 2);
  EXPECT_EQ(GetPixelFormat(WindowDc(8, 8)), 0);
  // The screen DC has no application window that could carry a format.
  HDC screen = GetDC(nullptr);
  EXPECT_FALSE(SetPixelFormat(screen, 1, &p));
  ReleaseDC(nullptr, screen);
}

TEST_F(WglTest, ContextsAndCurrency) {
  HDC dc = WindowDc(16, 16);
  EXPECT_EQ(wglCreateContext(dc), nullptr) << "no pixel format yet";
  ASSERT_TRUE(SetPixelFormat(dc, 1, nullptr));
  HGLRC rc = wglCreateContext(dc);
  ASSERT_NE(rc, nullptr);
  // Creating a context does not make it current.
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  EXPECT_EQ(wglGetCurrentContext(), rc);
  EXPECT_EQ(wglGetCurrentDC(), dc);
  EXPECT_NE(glGetString(GL_VERSION), nullptr);

  // A failed call leaves no context current.
  EXPECT_FALSE(wglMakeCurrent(dc, reinterpret_cast<HGLRC>(0x1234)));
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(wglGetCurrentDC(), nullptr);
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  HDC other = WindowDc(16, 16);
  ASSERT_TRUE(SetPixelFormat(other, 2, nullptr));
  // The context was made for format 1 and this window has format 2. As with the bogus handle
  // above, the failure also drops the context that was current before the call.
  EXPECT_FALSE(wglMakeCurrent(other, rc)) << "a window of another format";
  EXPECT_EQ(wglGetCurrentContext(), nullptr);

  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
  EXPECT_EQ(wglGetCurrentContext(), nullptr);

  // Deleting the current context leaves none current.
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  EXPECT_TRUE(wglDeleteContext(rc));
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(wglGetCurrentDC(), nullptr);
  // The handle is dead after the first delete, so both calls must notice that instead of using it.
  EXPECT_FALSE(wglDeleteContext(rc));
  EXPECT_FALSE(wglMakeCurrent(dc, rc));
}

TEST_F(WglTest, ContextCurrentInAnotherThreadIsRefused) {
  HDC dc = WindowDc(16, 16);
  ASSERT_TRUE(SetPixelFormat(dc, 1, nullptr));
  HGLRC rc = wglCreateContext(dc);
  ASSERT_NE(rc, nullptr);
  std::mutex m;
  std::condition_variable cv;
  // The handshake: 1 means the other thread has tried to take the context, 2 means this thread has
  // finished its checks. In between the other thread waits with the context still current, which
  // is the state under test.
  int stage = 0;
  BOOL made = FALSE;
  std::thread other([&] {
    // Written before stage is set under the mutex, so this thread reads a finished value once its
    // wait returns.
    made = wglMakeCurrent(dc, rc);
    std::unique_lock<std::mutex> lock(m);
    stage = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return stage == 2; });
    // Releases the context before the thread ends, so that this thread can take it after the join.
    wglMakeCurrent(nullptr, nullptr);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage == 1; });
  }
  // EXPECT rather than ASSERT, since a return from here would destroy a joinable std::thread and
  // end the process.
  EXPECT_TRUE(made);
  EXPECT_FALSE(wglDeleteContext(rc));
  EXPECT_FALSE(wglMakeCurrent(dc, rc));
  {
    std::lock_guard<std::mutex> lock(m);
    stage = 2;
  }
  cv.notify_all();
  other.join();
  EXPECT_TRUE(wglMakeCurrent(dc, rc));
  EXPECT_TRUE(wglDeleteContext(rc));
}

// The result of the read is not checked here; a picture left empty fails in AllOf.
wftest::RgbPicture Shown(HWND hwnd) {
  wftest::RgbPicture pic;
  wf::headless::read_window_pixels(hwnd, &pic.width, &pic.height, &pic.rgb);
  return pic;
}

// Compares three bytes per pixel. An empty picture answers false, so a missing frame cannot pass
// as a uniform one.
bool AllOf(const wftest::RgbPicture& pic, uint8_t r, uint8_t g, uint8_t b) {
  for (size_t i = 0; i < pic.rgb.size(); i += 3)
    if (pic.rgb[i] != r || pic.rgb[i + 1] != g || pic.rgb[i + 2] != b) return false;
  return !pic.rgb.empty();
}

TEST_F(WglTest, SwapBuffersKeepsTheFrameTheWindowShows) {
  HDC dc = WindowDc(30, 20);
  HWND hwnd = WindowFromDC(dc);
  ASSERT_TRUE(SetPixelFormat(dc, 1, nullptr));
  HGLRC rc = wglCreateContext(dc);
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  // Null outputs are enough to ask whether there is a frame at all.
  EXPECT_FALSE(wf::headless::read_window_pixels(hwnd, nullptr, nullptr, nullptr)) << "nothing shown yet";

  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(SwapBuffers(dc));
  wftest::RgbPicture pic = Shown(hwnd);
  EXPECT_EQ(pic.width, 30);
  EXPECT_EQ(pic.height, 20);
  EXPECT_TRUE(AllOf(pic, 255, 0, 0));

  // Drawing without a swap does not show; the next swap does.
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_TRUE(AllOf(Shown(hwnd), 255, 0, 0));
  ASSERT_TRUE(SwapBuffers(dc));
  EXPECT_TRUE(AllOf(Shown(hwnd), 0, 255, 0));
  // Two swaps so far; the clear between them did not count.
  EXPECT_EQ(wf::headless::swap_count(hwnd), 2u);

  // Top row first: a scissored band at the bottom of GL's picture is the last row.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // GL counts rows from the bottom, so this one-pixel band at y 0 is row 19 of the 20 rows stored
  // top first. Row 18 must stay black.
  glScissor(0, 0, 30, 1);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  ASSERT_TRUE(SwapBuffers(dc));
  pic = Shown(hwnd);
  EXPECT_EQ(pic.at(0, 19)[2], 255);
  EXPECT_EQ(pic.at(0, 18)[2], 0);
  // The application's pixel-store state is left as it was.
  GLint align = 0;
  // 4 is GL's initial value and the test never sets it, so another number would have come from the
  // swap.
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  EXPECT_EQ(align, 4);

  EXPECT_FALSE(SwapBuffers(WindowDc(4, 4))) << "a window without a format";
  wglDeleteContext(rc);
}

TEST_F(WglTest, SurfaceFollowsTheClientSize) {
  HDC dc = WindowDc(30, 20);
  HWND hwnd = WindowFromDC(dc);
  ASSERT_TRUE(SetPixelFormat(dc, 1, nullptr));
  HGLRC rc = wglCreateContext(dc);
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  MoveWindow(hwnd, 0, 0, 50, 40, FALSE);
  // GL does not adjust the viewport when a window is resized, so the application has to. The frame
  // size checked below comes from the window.
  glViewport(0, 0, 50, 40);
  glClearColor(1, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(SwapBuffers(dc));
  wftest::RgbPicture pic = Shown(hwnd);
  EXPECT_EQ(pic.width, 50);
  EXPECT_EQ(pic.height, 40);
  EXPECT_TRUE(AllOf(pic, 255, 255, 0));
  wglDeleteContext(rc);
}

TEST_F(WglTest, ScreenShowsEachWindowsFrameAtItsPlace) {
  HWND top = wftest::CreateTestWindow(200, 150);
  windows_.push_back(top);
  // Not put in windows_, because destroying the parent destroys its child too.
  HWND child = CreateWindowExA(0, "WfGlTestWindow", "child", WS_CHILD | WS_VISIBLE, 30, 20, 50, 40, top, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(child, nullptr);
  HDC dc = GetDC(child);
  ASSERT_TRUE(SetPixelFormat(dc, 1, nullptr));
  HGLRC rc = wglCreateContext(dc);
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(SwapBuffers(dc));

  wftest::RgbPicture screen;
  ASSERT_TRUE(wf::headless::read_screen(top, &screen.width, &screen.height, &screen.rgb));
  ASSERT_EQ(screen.width, 200);
  ASSERT_EQ(screen.height, 150);
  int wrong = 0;
  for (int y = 0; y < 150; y++)
    for (int x = 0; x < 200; x++) {
      // Child at 30,20 with size 50x40: columns 30 to 79 and rows 20 to 59 are red, the rest
      // black.
      bool inside = x >= 30 && x < 80 && y >= 20 && y < 60;
      // Mismatches are counted so that a misplaced frame gives one failure instead of up to 30000.
      wrong += screen.at(x, y)[0] != (inside ? 255 : 0);
    }
  EXPECT_EQ(wrong, 0);

  // A hidden window shows nothing.
  ShowWindow(child, SW_HIDE);
  ASSERT_TRUE(wf::headless::read_screen(top, &screen.width, &screen.height, &screen.rgb));
  EXPECT_TRUE(AllOf(screen, 0, 0, 0));
  wglDeleteContext(rc);
}

}  // namespace
