// UploadTexture: power-of-two sizes, rows packed without pad bytes, the
// texture state, failed loads, and textured shapes as they look.
#include <windows.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "clock.h"
#include "process.h"
#include "headless_test.h"
#include "gl_support.h"
#include "saver.h"

namespace {

using wftest::RgbPicture;

// A picture whose every pixel differs from its neighbours.
RgbPicture Pattern(int w, int h) {
  RgbPicture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<uint8_t>(x * 37 + y * 11);
      px[1] = static_cast<uint8_t>(y * 53 + 7);
      px[2] = static_cast<uint8_t>(x * 5 + y * 91 + 3);
    }
  return p;
}

// Rows bottom first, as GL and RgbImage hold them.
std::vector<uint8_t> BottomUp(const RgbPicture& p) {
  std::vector<uint8_t> out;
  for (int y = p.height - 1; y >= 0; y--) out.insert(out.end(), p.at(0, y), p.at(0, y) + p.width * 3);
  return out;
}

std::vector<uint8_t> TextureLevel0(int* w, int* h) {
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
  std::vector<uint8_t> texels(static_cast<size_t>(*w) * *h * 3);
  if (!texels.empty()) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
  return texels;
}

class TextureTest : public wftest::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    wf::headless::message_boxes().clear();
  }
  void TearDown() override { w_.Close(); }
  std::string Bitmap(const std::string& name, const RgbPicture& pic) {
    std::string path = wftest::TempDir() + "/" + name;
    EXPECT_TRUE(wftest::WriteBmp24(path, pic));
    return path;
  }
  wftest::GlTestWindow w_;
};

TEST_F(TextureTest, SidesBecomePowersOfTwo) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{100, 60, 128, 64}, {300, 200, 512, 256}, {129, 128, 256, 128}, {64, 64, 64, 64},
               {1, 1, 1, 1},       {2, 3, 2, 4},         {1, 5, 1, 8},         {3, 2, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ASSERT_TRUE(w_.Open(32, 32, false));
    RgbPicture pic = Pattern(c.w, c.h);
    UploadTexture(Bitmap("pattern.bmp", pic).c_str());
    ASSERT_NE(TextureImage, nullptr);
    int tw = 0, th = 0;
    std::vector<uint8_t> texels = TextureLevel0(&tw, &th);
    EXPECT_EQ(tw, c.tw);
    EXPECT_EQ(th, c.th);
    // The record keeps the scaled picture GL was given, and says its size.
    EXPECT_EQ(TextureImage->width, c.tw);
    EXPECT_EQ(TextureImage->height, c.th);
    ASSERT_EQ(texels.size(), static_cast<size_t>(c.tw) * c.th * 3);
    EXPECT_EQ(0, std::memcmp(TextureImage->pixels, texels.data(), texels.size()));
    // A picture that needs no scaling arrives unchanged.
    if (c.w == c.tw && c.h == c.th) {
      EXPECT_EQ(texels, BottomUp(pic));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    w_.Close();
  }
}

// Narrow pictures: rows of 3 or 6 bytes read and written without pad bytes.
// Each column has its own colour, so a row read with pad bytes would shear it.
TEST_F(TextureTest, NarrowRowsArePacked) {
  for (int width : {1, 2}) {
    for (int height : {2, 3, 5}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      ASSERT_TRUE(w_.Open(16, 16, false));
      RgbPicture pic;
      pic.width = width;
      pic.height = height;
      for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
          const uint8_t col[2][3] = {{200, 10, 30}, {20, 180, 240}};
          pic.rgb.insert(pic.rgb.end(), col[x], col[x] + 3);
        }
      UploadTexture(Bitmap("narrow.bmp", pic).c_str());
      int tw = 0, th = 0;
      std::vector<uint8_t> texels = TextureLevel0(&tw, &th);
      ASSERT_EQ(tw, width);
      int wrong = 0;
      for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++)
          wrong += std::memcmp(&texels[(static_cast<size_t>(y) * tw + x) * 3], pic.at(x, 0), 3) != 0;
      EXPECT_EQ(wrong, 0);
      w_.Close();
    }
  }
}

void ExpectTextureState() {
  GLint v = 0;
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
  EXPECT_EQ(v, GL_MODULATE);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  const struct {
    GLenum pname;
    GLint want;
  } params[] = {{GL_TEXTURE_WRAP_S, GL_REPEAT},
                {GL_TEXTURE_WRAP_T, GL_REPEAT},
                {GL_TEXTURE_MAG_FILTER, GL_NEAREST},
                {GL_TEXTURE_MIN_FILTER, GL_NEAREST}};
  for (const auto& p : params) {
    glGetTexParameteriv(GL_TEXTURE_2D, p.pname, &v);
    EXPECT_EQ(v, p.want) << std::hex << p.pname;
  }
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &v);
  EXPECT_EQ(v, 1);
}

TEST_F(TextureTest, TextureStateAfterUpload) {
  ASSERT_TRUE(w_.Open(16, 16, false));
  UploadTexture(Bitmap("state.bmp", Pattern(8, 8)).c_str());
  ExpectTextureState();
  GLint pack = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  EXPECT_EQ(pack, 1);
  EXPECT_TRUE(wf::headless::message_boxes().empty());
}

// A broken file: the loader's one message, no image, the state set all the
// same, and the shape drawn untextured (white while unlit).
TEST_F(TextureTest, BrokenFileLeavesTheShapeUntextured) {
  ASSERT_TRUE(w_.Open(160, 160, false));
  std::string path = wftest::TempDir() + "/broken.bmp";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("BM this is not a bitmap at all", f);
  std::fclose(f);
  UploadTexture(path.c_str());
  EXPECT_EQ(TextureImage, nullptr);
  ASSERT_EQ(wf::headless::message_boxes().size(), 1u);
  EXPECT_EQ(wf::headless::message_boxes()[0].caption, "Error");
  ExpectTextureState();
  int tw = -1, th = -1;
  TextureLevel0(&tw, &th);
  EXPECT_EQ(tw, 0);

  SetupProjection(w_.window);
  wftest::CompileShape(BuildCube, true);
  RgbPicture pic = wftest::DrawList(w_, {});
  EXPECT_EQ(pic.at(80, 80)[0], 255);
  EXPECT_EQ(pic.at(80, 80)[1], 255);
  EXPECT_EQ(pic.at(80, 80)[2], 255);
}

// Four quadrants, counter-clockwise from the bottom left: the image's origin
// texel (0, 0) is red.
const uint8_t kQuadrant[4][3] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}};

RgbPicture Quadrants(int size) {
  RgbPicture p;
  p.width = p.height = size;
  for (int y = 0; y < size; y++)  // top row first
    for (int x = 0; x < size; x++) {
      bool right = x >= size / 2, top = y < size / 2;
      int q = top ? (right ? 2 : 3) : (right ? 1 : 0);
      p.rgb.insert(p.rgb.end(), kQuadrant[q], kQuadrant[q] + 3);
    }
  return p;
}

int QuadrantOf(const uint8_t* px) {
  for (int q = 0; q < 4; q++)
    if (std::abs(px[0] - kQuadrant[q][0]) <= 1 && std::abs(px[1] - kQuadrant[q][1]) <= 1 &&
        std::abs(px[2] - kQuadrant[q][2]) <= 1)
      return q;
  return -1;
}

// Each cube face turned toward the viewer shows the whole image once, not
// mirrored: its quadrants appear in their counter-clockwise order, turned by
// a whole number of quarters (none on the sides and the top, two on the bottom).
TEST_F(TextureTest, EachCubeFaceShowsTheWholeImageUnmirrored) {
  ASSERT_TRUE(w_.Open(160, 160, false));
  UploadTexture(Bitmap("quadrants.bmp", Quadrants(64)).c_str());
  ASSERT_NE(TextureImage, nullptr);
  SetupProjection(w_.window);
  wftest::CompileShape(BuildCube, true);
  struct Face {
    const char* name;
    std::vector<wftest::Turn> turn;
    int quarter_turns;
  } faces[] = {
      {"+Z", {}, 0},
      {"-Z", {{180, 0, 1, 0}}, 0},
      {"+X", {{-90, 0, 1, 0}}, 0},
      {"-X", {{90, 0, 1, 0}}, 0},
      {"+Y", {{90, 1, 0, 0}}, 0},
      {"-Y", {{-90, 1, 0, 0}}, 2},
  };
  // Screen spots of the face's quadrants, counter-clockwise from the bottom left (y down).
  const int spots[4][2] = {{67, 93}, {93, 93}, {93, 67}, {67, 67}};
  for (const Face& f : faces) {
    SCOPED_TRACE(f.name);
    RgbPicture pic = wftest::DrawList(w_, f.turn);
    int seen[4];
    for (int i = 0; i < 4; i++) {
      seen[i] = QuadrantOf(pic.at(spots[i][0], spots[i][1]));
      ASSERT_GE(seen[i], 0) << "spot " << i << " shows no colour of the image";
    }
    for (int i = 0; i < 4; i++) EXPECT_EQ(seen[i], (i + f.quarter_turns) % 4) << "spot " << i;
  }
}

TEST_F(TextureTest, PlateFacesShowTheImageAndItsRimOneTexel) {
  ASSERT_TRUE(w_.Open(800, 800, false));
  UploadTexture(Bitmap("quadrants.bmp", Quadrants(64)).c_str());
  SetupProjection(w_.window);
  wftest::CompileShape(BuildPlate, true);

  // Both broad faces, upright.
  for (const std::vector<wftest::Turn>& turn : {std::vector<wftest::Turn>{}, {{180, 0, 1, 0}}}) {
    RgbPicture pic = wftest::DrawList(w_, turn);
    EXPECT_EQ(QuadrantOf(pic.at(330, 470)), 0);
    EXPECT_EQ(QuadrantOf(pic.at(470, 470)), 1);
    EXPECT_EQ(QuadrantOf(pic.at(470, 330)), 2);
    EXPECT_EQ(QuadrantOf(pic.at(330, 330)), 3);
  }

  // Edge on, only the +X rim faces the viewer: every pixel drawn is texel (0, 0).
  RgbPicture pic = wftest::DrawList(w_, {{-90, 0, 1, 0}});
  int drawn = 0, other = 0;
  for (int y = 0; y < pic.height; y++)
    for (int x = 0; x < pic.width; x++) {
      const uint8_t* px = pic.at(x, y);
      if (px[0] + px[1] + px[2] == 0) continue;
      drawn++;
      other += QuadrantOf(px) != 0;
    }
  EXPECT_GT(drawn, 1000) << "the rim should be several pixels wide and most of the window tall";
  EXPECT_EQ(other, 0);
}

// Lit, the picture's colours are multiplied by the lit surface's colour.
TEST_F(TextureTest, LightingModulatesThePicture) {
  ASSERT_TRUE(w_.Open(160, 160, true));
  SetupProjection(w_.window);
  wftest::CompileShape(BuildCube, true);
  RgbPicture plain = wftest::DrawList(w_, {});
  w_.Close();

  ASSERT_TRUE(w_.Open(160, 160, true));
  UploadTexture(Bitmap("quadrants.bmp", Quadrants(64)).c_str());
  SetupProjection(w_.window);
  wftest::CompileShape(BuildCube, true);
  RgbPicture textured = wftest::DrawList(w_, {});
  const int spots[4][2] = {{67, 93}, {93, 93}, {93, 67}, {67, 67}};
  for (int q = 0; q < 4; q++) {
    const uint8_t* lit = plain.at(spots[q][0], spots[q][1]);
    const uint8_t* got = textured.at(spots[q][0], spots[q][1]);
    ASSERT_GT(lit[0], 60) << "the front face should be lit";
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], kQuadrant[q][c] * lit[c] / 255.0, 2.0) << q << "/" << c;
  }
}

TEST_F(TextureTest, TexturedShapesMatchTheirReferences) {
  struct Case {
    const char* name;
    void (*build)();
    bool cull, sphere, lit;
  } cases[] = {
      {"textured_cube_unlit", BuildCube, true, false, false},
      {"textured_cube_lit", BuildCube, true, false, true},
      {"textured_sphere_lit", BuildSphere, true, true, true},
      {"textured_cylinder_unlit", BuildCylinder, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(w_.Open(160, 160, c.lit));
    UploadTexture(Bitmap("pattern.bmp", Quadrants(64)).c_str());
    SetupProjection(w_.window);
    wftest::CompileShape(c.build, c.cull);
    std::vector<wftest::Turn> turns;
    if (c.sphere) turns.push_back({23.4f, 0, 0, 1});
    turns.insert(turns.end(), {{30, 1, 0, 0}, {35, 0, 1, 0}, {25, 0, 0, 1}});
    if (c.sphere) turns.push_back({90, 1, 0, 0});
    EXPECT_EQ(wftest::CheckGolden(c.name, wftest::DrawList(w_, turns), 2), "");
    w_.Close();
  }
}

}  // namespace

// ---- the full-screen saver's picture, read while the display opens --------

namespace {

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Sets a file's write time, so that a change of content alone can be told
// from a change of the file.
void SetWriteTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class EarlyTextureTest : public TextureTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(config_.path().empty());
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    TextureTest::SetUp();
  }
  // Stores the texture settings, leaving the record as it was.
  static void StoreTexture(const std::string& path, DWORD flag) {
    const SaverSettingsRecord saved = SaverSettings;
    SaverSettings.textureFlag = flag;
    std::snprintf(SaverSettings.textureFileName, MAX_PATH, "%s", path.c_str());
    ASSERT_TRUE(SaveSettings());
    SaverSettings = saved;
  }
  // Stores them, starts the early load and waits for its end.
  void PrepareFor(const std::string& path) {
    StoreTexture(path, 1);
    const size_t before = ThreadCount();
    PrepareTexture();
    EXPECT_TRUE(wftest::WaitUntil([&] { return ThreadCount() == before; }, 10000)) << "the early load never ended";
  }
  std::vector<uint8_t> Upload(const std::string& path) {
    EXPECT_TRUE(w_.Open(16, 16, false));
    UploadTexture(path.c_str());
    int tw = 0, th = 0;
    std::vector<uint8_t> texels = TextureLevel0(&tw, &th);
    ExpectTextureState();
    if (TextureImage != nullptr) {
      EXPECT_EQ(0, std::memcmp(TextureImage->pixels, texels.data(), texels.size())) << "the record holds GL's texels";
      GLint pack = 0;
      glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
      EXPECT_EQ(pack, 1) << "as after a scale";
    }
    w_.Close();
    return texels;
  }
  wftest::ScopedTempDir config_{"wf-early"};
};

// The picture read early gives the texels of an ordinary load; scaled or not.
TEST_F(EarlyTextureTest, GivesTheTexelsOfAnOrdinaryLoad) {
  for (int side : {64, 100}) {
    SCOPED_TRACE(side);
    const std::string path = Bitmap("early.bmp", Pattern(side, side * 3 / 5));
    const std::vector<uint8_t> ordinary = Upload(path);
    ASSERT_FALSE(ordinary.empty());
    PrepareFor(path);
    EXPECT_EQ(Upload(path), ordinary);
    EXPECT_TRUE(wf::headless::message_boxes().empty());
  }
}

// An unchanged file is not read again: its bytes changed behind the file's
// back (same file, size and write time) still show the picture read early.
TEST_F(EarlyTextureTest, AnUnchangedFileIsNotReadAgain) {
  const RgbPicture pic = Pattern(64, 32);
  const std::string path = Bitmap("kept.bmp", pic);
  SetWriteTime(path, 1000000000);
  PrepareFor(path);
  {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("XX", f);  // no longer a bitmap at all
    std::fclose(f);
  }
  SetWriteTime(path, 1000000000);
  EXPECT_EQ(Upload(path), BottomUp(pic));
  EXPECT_TRUE(wf::headless::message_boxes().empty());
}

// A file changed after the early load is loaded again, boxes included; so is
// one the settings do not name.
TEST_F(EarlyTextureTest, AChangedOrOtherFileLoadsAsEver) {
  const RgbPicture before = Pattern(64, 32), other = Pattern(32, 32);
  RgbPicture changed = before, wider = Pattern(128, 32);
  for (auto& v : changed.rgb) v = uint8_t(255 - v);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool box;
    const RgbPicture* want = nullptr;  // changed when null
  } cases[] = {
      {"rewritten in place, same size",
       [&](const std::string& p) {
         ASSERT_TRUE(wftest::WriteBmp24(p, changed));
         SetWriteTime(p, 1000000001);
       },
       false},
      // the store made for the first size does not take the second
      {"rewritten in place, another size",
       [&](const std::string& p) {
         ASSERT_TRUE(wftest::WriteBmp24(p, wider));
         SetWriteTime(p, 1000000001);
       },
       false, &wider},
      {"replaced by another file",
       [&](const std::string& p) {
         ASSERT_TRUE(wftest::WriteBmp24(p + ".new", changed));
         SetWriteTime(p + ".new", 1000000000);
         ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       false},
      {"cut short",
       [&](const std::string& p) {
         ASSERT_EQ(truncate(p.c_str(), 100), 0);
         SetWriteTime(p, 1000000000);
       },
       true},
      {"removed", [&](const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Bitmap("changed.bmp", before);
    SetWriteTime(path, 1000000000);
    PrepareFor(path);
    c.change(path);
    wf::headless::message_boxes().clear();
    std::vector<uint8_t> texels = Upload(path);
    if (c.box) {
      EXPECT_EQ(TextureImage, nullptr);
      EXPECT_TRUE(texels.empty());
      EXPECT_EQ(wf::headless::message_boxes().size(), 1u) << "the upload's one box";
    } else {
      EXPECT_EQ(texels, BottomUp(c.want ? *c.want : changed));
      EXPECT_TRUE(wf::headless::message_boxes().empty());
    }
  }
  // The settings name one file, the upload another.
  const std::string named = Bitmap("named.bmp", before), passed = Bitmap("passed.bmp", other);
  PrepareFor(named);
  EXPECT_EQ(Upload(passed), BottomUp(other));
}

// A file the early load refuses gives its one box at the upload, not before;
// with the flag off nothing starts.
TEST_F(EarlyTextureTest, RefusedFilesBoxOnceAtTheUpload) {
  const std::string path = wftest::TempDir() + "/refused.bmp";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("BM this is not a bitmap at all", f);
  std::fclose(f);
  PrepareFor(path);
  EXPECT_TRUE(wf::headless::message_boxes().empty()) << "no box from the early load";
  EXPECT_TRUE(Upload(path).empty());
  EXPECT_EQ(TextureImage, nullptr);
  ASSERT_EQ(wf::headless::message_boxes().size(), 1u);
  EXPECT_EQ(wf::headless::message_boxes()[0].caption, "Error");

  // Refused early, the file is not read again: mended behind the file's back
  // (same file, size and write time) it still gets the early refusal's box.
  const RgbPicture pic = Pattern(8, 8);
  const std::string mended = Bitmap("mended.bmp", pic);
  std::vector<char> bytes;
  {
    std::ifstream in(mended, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 18u);
  // Its info header's size, in place, and then its write time.
  auto rewrite = [&](char headerSize, time_t written) {
    bytes[14] = headerSize;
    std::ofstream(mended, std::ios::binary | std::ios::in).write(bytes.data(), std::streamsize(bytes.size()));
    SetWriteTime(mended, written);
  };
  for (bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "mended with a new write time: read again" : "mended behind its back");
    rewrite(108, 1000000000);  // a 108-byte info header: not ours
    PrepareFor(mended);
    rewrite(40, touched ? 1000000001 : 1000000000);
    wf::headless::message_boxes().clear();
    if (touched) {
      EXPECT_EQ(Upload(mended), BottomUp(pic));
      EXPECT_TRUE(wf::headless::message_boxes().empty());
    } else {
      EXPECT_TRUE(Upload(mended).empty());
      ASSERT_EQ(wf::headless::message_boxes().size(), 1u);
      EXPECT_EQ(wf::headless::message_boxes()[0].text, "Unknown DIB file format.");
    }
  }

  const size_t threads = ThreadCount();
  const std::string good = Bitmap("off.bmp", Pattern(8, 8));
  StoreTexture(good, 0);
  PrepareTexture();
  EXPECT_EQ(ThreadCount(), threads) << "a load started with the flag off";
}

}  // namespace
