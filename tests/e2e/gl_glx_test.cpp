// GL on the X11 backend through GLX under the test Xvfb: the pixel format
// reports the window's visual truthfully, and a frame drawn there looks like
// the same frame on the headless backend.
#include <gtest/gtest.h>  // before the X headers, whose macros clash with it
#include <windows.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <thread>

#include "backend/backend.h"
#include "gl_support.h"
#include "saver.h"
#include "x11_support.h"

namespace {

class GlxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wftest::TestDisplay())
      GTEST_SKIP() << "WF_TEST_DISPLAY is not set: end-to-end tests need the Xvfb that scripts/run-tests starts";
    setenv("DISPLAY", wftest::TestDisplay(), 1);
    ASSERT_TRUE(wf::backend::select("x11")) << "the x11 backend cannot start on " << wftest::TestDisplay();
  }
  void TearDown() override { w_.Close(); }

  // Lets the platform handle what the X server sent (map, expose).
  static void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    MSG msg;
    while (std::chrono::steady_clock::now() < end) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  wftest::GlTestWindow w_;
};

TEST_F(GlxTest, PixelFormatDescribesTheWindowsVisual) {
  ASSERT_TRUE(w_.Open(64, 64, false));
  PIXELFORMATDESCRIPTOR p;
  int format = GetPixelFormat(w_.dc);
  ASSERT_EQ(DescribePixelFormat(w_.dc, format, sizeof p, &p), 1) << "one format: the visual every window has";

  wftest::XConnection x;
  ASSERT_TRUE(x);
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(x.get(), reinterpret_cast<Window>(w_.window), &wa));
  XVisualInfo tmpl{};
  tmpl.visualid = XVisualIDFromVisual(wa.visual);
  int n = 0;
  XVisualInfo* vi = XGetVisualInfo(x.get(), VisualIDMask, &tmpl, &n);
  ASSERT_NE(vi, nullptr);
  auto cfg = [&](int attr) {
    int v = 0;
    glXGetConfig(x.get(), vi, attr, &v);
    return v;
  };
  EXPECT_EQ(p.cRedBits, cfg(GLX_RED_SIZE));
  EXPECT_EQ(p.cGreenBits, cfg(GLX_GREEN_SIZE));
  EXPECT_EQ(p.cBlueBits, cfg(GLX_BLUE_SIZE));
  EXPECT_EQ(p.cColorBits, cfg(GLX_RED_SIZE) + cfg(GLX_GREEN_SIZE) + cfg(GLX_BLUE_SIZE));
  EXPECT_EQ(p.cRedShift, std::countr_zero(vi->red_mask));
  EXPECT_EQ(p.cBlueShift, std::countr_zero(vi->blue_mask));
  EXPECT_EQ(p.cDepthBits, cfg(GLX_DEPTH_SIZE));
  EXPECT_EQ(p.cStencilBits, cfg(GLX_STENCIL_SIZE));
  EXPECT_EQ((p.dwFlags & PFD_DOUBLEBUFFER) != 0, cfg(GLX_DOUBLEBUFFER) != 0);
  EXPECT_TRUE(cfg(GLX_DOUBLEBUFFER));
  EXPECT_GT(p.cDepthBits, 0);
  // A palette only where the visual's colormap can be written.
  bool writable = vi->c_class == PseudoColor || vi->c_class == GrayScale;
  EXPECT_EQ((p.dwFlags & PFD_NEED_PALETTE) != 0, writable);
  EXPECT_EQ(GlPalette, nullptr);
  XFree(vi);
}

// The lit cube of the headless reference, drawn through GLX and read back
// from the X server; the screenshot is left for a person to look at.
TEST_F(GlxTest, FrameMatchesTheHeadlessPicture) {
  ASSERT_TRUE(w_.Open(160, 160, true));
  SetupProjection(w_.window);
  wftest::CompileShape(BuildCube, true);
  Pump(100);
  for (int i = 0; i < 3; i++) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glRotatef(30.0f, 1, 0, 0);
    glRotatef(35.0f, 0, 1, 0);
    glRotatef(25.0f, 0, 0, 1);
    glCallList(1);
    glPopMatrix();
    glFinish();
    ASSERT_TRUE(SwapBuffers(wglGetCurrentDC()));
    Pump(50);
  }
  wftest::XConnection x;
  ASSERT_TRUE(x);
  XSync(x.get(), False);
  wftest::RgbPicture shown = x.Grab(reinterpret_cast<Window>(w_.window));
  ASSERT_EQ(shown.width, 160);
  ASSERT_EQ(shown.height, 160);

  std::string shot = wftest::TempDir() + "/glx-screen.png";
  ASSERT_TRUE(x.Screenshot(shot));
  wftest::KeepTempDir();
  std::printf("screenshot of the GLX frame: %s\n", shot.c_str());

  wftest::RgbPicture golden;
  ASSERT_TRUE(wftest::ReadPng(std::string(WF_SOURCE_DIR) + "/tests/golden/cube_lit.png", &golden));
  wftest::PictureDiff d = wftest::ComparePictures(shown, golden, 2);
  EXPECT_EQ(d.pixels_over, 0u) << "largest difference " << d.max_delta;
}

}  // namespace
