// ScaleTextureImage against the real gluScaleImage, byte for byte: enlarging
// and reducing, odd sizes, single rows and columns, the texture tests' sizes
// and random sizes from a fixed seed; with and without vector instructions,
// on one thread and on several.
#include <windows.h>

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gl_support.h"
#include "saver.h"

namespace {

std::vector<BYTE> Noise(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> p(size_t(w) * h * 3);
  for (BYTE& b : p) b = BYTE(rng());
  // Extremes too, where rounding and the 16-bit range meet.
  if (p.size() >= 6) p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 0, p[4] = 0, p[5] = 0;
  return p;
}

std::vector<BYTE> Glu(const std::vector<BYTE>& in, int w, int h, int tw, int th) {
  std::vector<BYTE> out(size_t(tw) * th * 3, 0xCD);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  EXPECT_EQ(gluScaleImage(GL_RGB, w, h, GL_UNSIGNED_BYTE, in.data(), tw, th, GL_UNSIGNED_BYTE, out.data()), 0);
  return out;
}

std::vector<BYTE> Ours(const std::vector<BYTE>& in, int w, int h, int tw, int th) {
  std::vector<BYTE> out(size_t(tw) * th * 3, 0xAB);
  EXPECT_TRUE(ScaleTextureImage(in.data(), w, h, out.data(), tw, th));
  return out;
}

struct Size {
  int w, h, tw, th;
};

std::string Name(const Size& s) {
  return std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " + std::to_string(s.tw) + "x" + std::to_string(s.th);
}

size_t Differences(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  if (a.size() != b.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
  return n;
}

std::vector<Size> Table() {
  std::vector<Size> t = {
      // up to powers of two, as UploadTexture scales
      {100, 60, 128, 64},
      {300, 200, 512, 256},
      {129, 128, 256, 128},
      {64, 64, 64, 64},
      {1, 1, 1, 1},
      {2, 3, 2, 4},
      {1, 5, 1, 8},
      {3, 2, 4, 2},
      {1000, 1000, 1024, 1024},
      {16, 16, 16, 16},
      {5, 2, 8, 2},
      // single rows and columns
      {1, 37, 1, 64},
      {37, 1, 64, 1},
      {1, 300, 4, 512},
      {300, 1, 512, 4},
      {1, 1, 8, 8},
      // down, and exactly half
      {64, 64, 32, 32},
      {100, 60, 37, 21},
      {1000, 3, 7, 2},
      {3, 1000, 2, 7},
      {17, 33, 16, 16},
      {640, 480, 1, 1},
      // odd sizes both ways, and mixed (up one way, down the other)
      {7, 13, 11, 5},
      {513, 257, 1024, 512},
      {999, 1, 3, 1},
      {33, 17, 64, 8},
  };
  std::mt19937 rng(20240518);
  for (int i = 0; i < 40; i++) {
    int w = 1 + int(rng() % 700), h = 1 + int(rng() % 700);
    int tw = 1 + int(rng() % 1100), th = 1 + int(rng() % 1100);
    t.push_back({w, h, tw, th});
  }
  return t;
}

class ScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(w_.Open(16, 16, false));  // gluScaleImage reads the context's pixel-store state
  }
  void TearDown() override {
    ScaleVectorAllowed = TRUE;
    w_.Close();
  }
  wftest::GlTestWindow w_;
};

TEST_F(ScaleTest, EqualsGluScaleImageByteForByte) {
  unsigned seed = 1;
  for (const Size& s : Table()) {
    SCOPED_TRACE(Name(s));
    std::vector<BYTE> in = Noise(s.w, s.h, seed++);
    std::vector<BYTE> want = Glu(in, s.w, s.h, s.tw, s.th);
    for (BOOL vector : {TRUE, FALSE}) {
      ScaleVectorAllowed = vector;
      EXPECT_EQ(Differences(Ours(in, s.w, s.h, s.tw, s.th), want), 0u) << (vector ? "vector" : "scalar");
    }
  }
}

// Photo sizes go through several threads; every band must match.
TEST_F(ScaleTest, LargePicturesOnSeveralThreads) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
  for (const Size& s : {Size{4000, 3000, 4096, 4096}, Size{1920, 1080, 2048, 2048}, Size{3000, 4000, 4096, 4096}}) {
    SCOPED_TRACE(Name(s));
    std::vector<BYTE> in = Noise(s.w, s.h, 7);
    EXPECT_EQ(Differences(Ours(in, s.w, s.h, s.tw, s.th), Glu(in, s.w, s.h, s.tw, s.th)), 0u);
  }
}

}  // namespace
