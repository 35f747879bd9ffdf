// PNG and JPEG pictures through LoadBitmapFile, against ImageMagick's decode
// of the same files: each PNG colour type, depth and interlacing (alpha over
// black), JPEG baseline, progressive and grey, EXIF orientations, reduced
// decoding of pictures too large for a texture; and broken files, each with
// the loader's one box.
#include <windows.h>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "gl_support.h"
#include "hostile_pictures.h"
#include "png_reader.h"
#include "saver.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "'" + string.
std::string Quote(const std::string& s) {
  // Single quotes keep the shell from splitting or expanding a path; s itself must hold no single
  // quote, since none is escaped.
  std::string q = "'";
  q += s;
  q += "'";
  return q;
}

// Returns the status of std::system, 0 on success. The redirection is appended to the end of cmd,
// so a command that needs its own output file has to wrap itself in an inner sh -c, as Reference
// does.
int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A file that cannot be opened gives an empty vector, not an error, so callers check the size
// where it matters.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// ImageMagick's picture of a file: red, green, blue, top row first, composited
// over black, upright when asked.
bool Reference(const std::string& path, bool autoOrient, int* w, int* h, Bytes* rgb) {
  std::string raw = path + ".rgb", size = path + ".size";
  std::string orient = autoOrient ? " -auto-orient" : "";
  if (Shell("convert " + Quote(path) + orient +
            " -background black -alpha remove -alpha off -depth 8 rgb:" + Quote(raw)) != 0)
    return false;
  if (Shell("sh -c \"identify -format '%w %h' " + Quote(path + "[0]") + " > " + Quote(size) + "\"") != 0) return false;
  std::ifstream in(size);
  if (!(in >> *w >> *h)) return false;
  if (autoOrient) {
    std::FILE* p = popen(("convert " + Quote(path) + " -auto-orient -format '%w %h' info:").c_str(), "r");
    if (!p || std::fscanf(p, "%d %d", w, h) != 2) return false;
    pclose(p);
  }
  *rgb = ReadAll(raw);
  return rgb->size() == size_t(*w) * *h * 3;
}

// Owns what the loader returned: the pixels and the struct are two separate blocks, both released
// with std::free. Load fills it through a pointer, because a copy would free the same blocks
// twice.
struct Loaded {
  RgbImage* image = nullptr;
  std::vector<wf::headless::RecordedMessageBox> boxes;
  ~Loaded() {
    if (image) {
      std::free(image->pixels);
      std::free(image);
    }
  }
};

// The list of boxes is shared by the whole process, so it is emptied before the call, to hold this
// file's boxes alone, and again afterwards. Pass a fresh Loaded: an image already in r would be
// overwritten without being freed.
void Load(const std::string& path, Loaded* r) {
  wf::headless::message_boxes().clear();
  r->image = LoadBitmapFile(path.c_str());
  r->boxes = wf::headless::message_boxes();
  wf::headless::message_boxes().clear();
}

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wf::headless::reset();
    wf::headless::set_message_box_answer(IDOK);
    if (wftest::Which("convert").empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // A picture with detail in every direction, so that a turn or a flip shows.
    source_ = dir_ + "/source.png";
    ASSERT_EQ(Shell("convert -size 37x23 gradient:'#ff2000'-'#0030ff' \\( -size 37x23 gradient:'#00ff00'-'#000000' "
                    "-rotate 90 -resize 37x23! \\) -compose plus -composite -fill white -draw 'rectangle 2,2 8,6' " +
                    Quote(source_)),
              0);
  }
  std::string Make(const std::string& name, const std::string& options) {
    std::string path = dir_ + "/" + name;
    EXPECT_EQ(Shell("convert " + Quote(source_) + " " + options + " " + Quote(path)), 0) << name;
    return path;
  }
  // The loader's picture equals ImageMagick's within `tolerance`, rows flipped.
  void ExpectAsReference(const std::string& path, bool autoOrient, int tolerance) {
    SCOPED_TRACE(path);
    int w = 0, h = 0;
    Bytes want;
    ASSERT_TRUE(Reference(path, autoOrient, &w, &h, &want));
    Loaded r;
    Load(path, &r);
    ASSERT_NE(r.image, nullptr) << (r.boxes.empty() ? "" : r.boxes[0].text);
    EXPECT_TRUE(r.boxes.empty());
    ASSERT_EQ(r.image->width, w);
    ASSERT_EQ(r.image->height, h);
    int worst = 0;
    for (int y = 0; y < h; y++)
      for (int i = 0; i < w * 3; i++) {
        int got = r.image->pixels[size_t(h - 1 - y) * w * 3 + i], ref = want[size_t(y) * w * 3 + i];
        worst = std::max(worst, std::abs(got - ref));
      }
    EXPECT_LE(worst, tolerance);
  }
  std::string Message(const std::string& path) {
    Loaded r;
    Load(path, &r);
    EXPECT_EQ(r.image, nullptr);
    if (r.boxes.size() != 1) {
      std::string count = "<";
      count += std::to_string(r.boxes.size());
      count += " boxes>";
      return count;
    }
    EXPECT_EQ(r.boxes[0].caption, "Error");
    return r.boxes[0].text;
  }
  wftest::ScopedTempDir tmp_{"wf-picture"};
  const std::string& dir_ = tmp_.path();
  std::string source_;
};

TEST_F(PictureTest, PngColourTypesDepthsAndInterlacing) {
  const struct {
    const char* name;
    const char* options;
  } cases[] = {
      {"rgb8.png", "PNG24:"},
      {"rgb16.png", "-depth 16 PNG48:"},
      {"rgba8.png", "-alpha set -channel A -fx 'i/w' +channel PNG32:"},
      // 16 bits and alpha: scaled to 8 bits, then composited (ImageMagick composites first).
      {"rgba16.png", "-alpha set -channel A -fx 'j/h' +channel -depth 16 PNG64:"},
      {"palette.png", "-colors 40 PNG8:"},
      {"palette-trns.png", "-colors 40 -transparent-color black -fuzz 30% -transparent '#ff2000' PNG8:"},
      {"grey1.png", "-colorspace Gray -threshold 50% -depth 1 -define png:color-type=0 -define png:bit-depth=1 "},
      {"grey4.png", "-colorspace Gray -depth 4 -define png:color-type=0 -define png:bit-depth=4 "},
      {"grey8.png", "-colorspace Gray -define png:color-type=0 "},
      {"grey16.png", "-colorspace Gray -depth 16 -define png:color-type=0 "},
      {"grey-alpha.png", "-colorspace Gray -alpha set -channel A -fx 'i/w' +channel -define png:color-type=4 "},
      {"interlaced-rgb.png", "-interlace PNG PNG24:"},
      {"interlaced-rgba.png", "-alpha set -channel A -fx 'i/w' +channel -interlace PNG PNG32:"},
      {"interlaced-palette.png", "-colors 16 -interlace PNG PNG8:"},
  };
  for (const auto& c : cases) {
    std::string opts = c.options;
    std::string prefix;
    // A last word ending in a colon is a format prefix, which convert wants joined to the output
    // path. "-depth 16 PNG48:" splits into the options "-depth 16" and the prefix "PNG48:", while
    // "PNG24:" alone leaves no options. The colon in "-define png:color-type=0 " is not at the
    // end, so such options stay whole.
    size_t colon = opts.rfind(':');
    if (colon != std::string::npos && colon + 1 == opts.size()) {
      size_t sp = opts.rfind(' ', colon);
      prefix = opts.substr(sp == std::string::npos ? 0 : sp + 1);
      opts = opts.substr(0, sp == std::string::npos ? 0 : sp);
    }
    std::string path = dir_ + "/" + c.name;
    ASSERT_EQ(Shell("convert " + Quote(source_) + " " + opts + " " + Quote(prefix + path)), 0) << c.name;
    // True for rgba16.png alone. It and grey-alpha.png may be off by 2, the others by 1.
    const bool twice_rounded = std::strstr(c.name, "16") && std::strstr(c.options, "alpha");
    ExpectAsReference(path, false, twice_rounded || std::strcmp(c.name, "grey-alpha.png") == 0 ? 2 : 1);
  }
}

// The files differ in how their data is laid out: one pass or several, one component or three,
// colour at half resolution in 420.jpg, and restart markers. None is given an orientation, so the
// reference is taken without turning.
TEST_F(PictureTest, JpegBaselineProgressiveGreyAndSubsampled) {
  ExpectAsReference(Make("baseline.jpg", "-quality 90"), false, 1);
  ExpectAsReference(Make("progressive.jpg", "-interlace JPEG -quality 90"), false, 1);
  ExpectAsReference(Make("grey.jpg", "-colorspace Gray -quality 90"), false, 1);
  ExpectAsReference(Make("420.jpg", "-sampling-factor 2x2 -quality 75"), false, 1);
  ExpectAsReference(Make("restart.jpg", "-define jpeg:restart-interval=2 -quality 75"), false, 1);
}

// An EXIF block holding only the orientation, in either byte order.
Bytes ExifApp1(int orientation, bool motorola) {
  const uint8_t o = uint8_t(orientation);
  // "Exif", the TIFF header, one IFD entry (0x0112, SHORT, 1, value), no next IFD.
  const Bytes ii = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                    0x12, 0x01, 3,   0,   1, 0, 0,   0,   o,  0, 0, 0, 0, 0, 0, 0};
  const Bytes mm = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                    0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, o,  0, 0, 0, 0, 0, 0};
  const Bytes& app1 = motorola ? mm : ii;
  Bytes seg = {0xFF, 0xE1, uint8_t((app1.size() + 2) >> 8), uint8_t(app1.size() + 2)};
  for (uint8_t b : app1) seg.push_back(b);
  return seg;
}

TEST_F(PictureTest, ExifOrientationTurnsThePictureUpright) {
  const Bytes plain = ReadAll(Make("plain.jpg", "-quality 95"));
  ASSERT_GT(plain.size(), 100u);
  // Orientations 5 to 8 swap width and height, so these runs also check that the loader reports
  // the turned size.
  for (int o = 1; o <= 8; o++) {
    for (bool motorola : {false, true}) {
      // The first two bytes are the start-of-image marker. The EXIF segment goes straight after
      // it, ahead of the segments ImageMagick wrote.
      Bytes f(plain.begin(), plain.begin() + 2);
      Bytes app1 = ExifApp1(o, motorola);
      f.insert(f.end(), app1.begin(), app1.end());
      f.insert(f.end(), plain.begin() + 2, plain.end());
      std::string path = dir_ + "/orientation" + std::to_string(o) + (motorola ? "-mm" : "-ii") + ".jpg";
      WriteAll(path, f);
      ExpectAsReference(path, true, 1);
    }
  }
}

// A JPEG written with libjpeg itself: `components` samples a pixel in
// `space`, setup's settings, each row from fill.
bool WriteJpeg(const std::string& path, int w, int h, int components, J_COLOR_SPACE space,
               const std::function<void(jpeg_compress_struct*)>& setup,
               const std::function<void(int y, JSAMPLE* row)>& fill) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  if (setup) setup(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(w) * components);
  while (c.next_scanline < c.image_height) {
    fill(int(c.next_scanline), row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// A picture whose texture would pass 16384 texels a side is decoded at the
// largest of libjpeg's reduced scales that still fits. Written with libjpeg
// itself: ImageMagick's policy refuses pictures this wide.
bool WriteWideJpeg(const std::string& path, int w, int h) {
  return WriteJpeg(path, w, h, 3, JCS_RGB, nullptr, [w](int, JSAMPLE* row) {
    for (int x = 0; x < w; x++)
      row[size_t(x) * 3] = JSAMPLE(x), row[size_t(x) * 3 + 1] = 0, row[size_t(x) * 3 + 2] = 200;
  });
}

TEST_F(PictureTest, OversizedJpegIsDecodedReduced) {
  std::string path = dir_ + "/wide.jpg";
  ASSERT_TRUE(WriteWideJpeg(path, 20000, 24));
  Loaded r;
  Load(path, &r);
  ASSERT_NE(r.image, nullptr);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.image->width, 15000);  // 6/8: texture 16384 wide; 7/8 (17500) would need 32768
  // The height shrinks by the same 6/8, though 24 rows would have fitted: 24 * 6 / 8 = 18.
  EXPECT_EQ(r.image->height, 18);
}

// Stores v high byte first, as PNG does: 100000 becomes 00 01 86 A0. Four bytes must be available
// at p.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

TEST_F(PictureTest, BrokenPicturesGiveOneBox) {
  const char* const conversion = "Image file conversion error.";
  Bytes goodPng = ReadAll(Make("good2.png", ""));
  const Bytes jpeg = ReadAll(Make("good.jpg", "-quality 90"));
  const Bytes progressive = ReadAll(Make("good-p.jpg", "-interlace JPEG -quality 90"));
  ASSERT_GT(goodPng.size(), 100u);
  ASSERT_GT(jpeg.size(), 300u);

  struct Case {
    std::string name;
    Bytes file;
    const char* message;
  };
  std::vector<Case> cases;
  auto cut = [](Bytes b, size_t keep) {
    b.resize(keep);
    return b;
  };
  cases.push_back({"png signature only", cut(goodPng, 8), conversion});
  cases.push_back({"png cut in its header", cut(goodPng, 20), conversion});
  cases.push_back({"png cut in its data", cut(goodPng, goodPng.size() * 2 / 3), conversion});
  cases.push_back({"png without its end", cut(goodPng, goodPng.size() - 12), nullptr});
  {
    Bytes b = goodPng;
    b[b.size() / 2] ^= 0x55;  // inside the image data: its check sum no longer holds
    cases.push_back({"png damaged data", b, conversion});
  }
  {
    Bytes b = goodPng;  // IHDR claims 100000 x 100000, with a right check sum
    Put32(&b[16], 100000);
    Put32(&b[20], 100000);
    Put32(&b[29], wftest::PngCrc(&b[12], 17));
    cases.push_back({"png claiming 100000 x 100000", b, "Picture too large."});
  }
  {
    Bytes b = goodPng;  // and one that could be a texture, but whose data is far too short
    Put32(&b[16], 8000);
    Put32(&b[20], 6000);
    Put32(&b[29], wftest::PngCrc(&b[12], 17));
    cases.push_back({"png claiming 8000 x 6000", b, conversion});
  }
  cases.push_back({"jpeg start only", cut(jpeg, 3), conversion});
  cases.push_back({"jpeg cut in its tables", cut(jpeg, 200), conversion});
  cases.push_back({"jpeg cut in its data", cut(jpeg, jpeg.size() * 2 / 3), conversion});
  cases.push_back({"progressive jpeg cut", cut(progressive, progressive.size() * 2 / 3), conversion});
  {
    // Cut just before its last scan: the end comes at a marker, with
    // coefficients still missing.
    size_t last = 0;
    for (size_t i = 0; i + 1 < progressive.size(); i++)
      if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) last = i;
    ASSERT_GT(last, 0u);
    cases.push_back({"progressive jpeg cut before its last scan", cut(progressive, last), conversion});
  }
  {
    Bytes b = jpeg;
    for (size_t i = b.size() / 2; i < b.size() / 2 + 40; i++) b[i] = uint8_t(i * 37);
    cases.push_back({"jpeg damaged data", b, conversion});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/broken";
    WriteAll(path, c.file);
    if (c.message) {
      EXPECT_EQ(Message(path), c.message);
    } else {
      Loaded r;
      Load(path, &r);
      EXPECT_NE(r.image, nullptr) << "the picture is whole; what follows it is not needed";
    }
  }
}

// The one box, and the shape drawn untextured: UploadTexture with broken
// and oversized PNG and JPEG files.
TEST_F(PictureTest, BrokenPicturesLeaveTheShapeUntextured) {
  Bytes goodPng = ReadAll(Make("good.png", ""));
  Bytes jpeg = ReadAll(Make("good.jpg", "-quality 90"));
  Bytes big = goodPng;
  Put32(&big[16], 100000);
  Put32(&big[20], 100000);
  Put32(&big[29], wftest::PngCrc(&big[12], 17));
  for (const Bytes& file : {Bytes(goodPng.begin(), goodPng.begin() + goodPng.size() / 2), big,
                            Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)}) {
    wftest::GlTestWindow w;
    ASSERT_TRUE(w.Open(160, 160, false));
    std::string path = dir_ + "/broken-texture";
    WriteAll(path, file);
    wf::headless::message_boxes().clear();
    UploadTexture(path.c_str());
    EXPECT_EQ(TextureImage, nullptr);
    EXPECT_EQ(wf::headless::message_boxes().size(), 1u);
    GLint tw = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    EXPECT_EQ(tw, 0);
    SetupProjection(w.window);
    wftest::CompileShape(BuildCube, true);
    wftest::RgbPicture pic = wftest::DrawList(w, {});
    EXPECT_EQ(pic.at(80, 80)[0], 255);
    EXPECT_EQ(pic.at(80, 80)[1], 255);
    EXPECT_EQ(pic.at(80, 80)[2], 255);
    w.Close();
  }
  // And a good one is a texture.
  wftest::GlTestWindow w;
  ASSERT_TRUE(w.Open(32, 32, false));
  std::string path = dir_ + "/good-texture.jpg";
  WriteAll(path, jpeg);
  UploadTexture(path.c_str());
  ASSERT_NE(TextureImage, nullptr);
  EXPECT_EQ(TextureImage->width, 64);
  EXPECT_EQ(TextureImage->height, 32);
  w.Close();
}

// whirlform-bmp reads the new formats too, and writes them upright.
TEST_F(PictureTest, ToolConvertsPngAndJpeg) {
  const Bytes plain = ReadAll(Make("tool.jpg", "-quality 95"));
  Bytes turned(plain.begin(), plain.begin() + 2);
  Bytes app1 = ExifApp1(6, false);
  turned.insert(turned.end(), app1.begin(), app1.end());
  turned.insert(turned.end(), plain.begin() + 2, plain.end());
  WriteAll(dir_ + "/tool6.jpg", turned);
  for (const std::string& in :
       {Make("tool.png", "-alpha set -channel A -fx 'i/w' +channel -depth 8 -define png:color-type=6"),
        dir_ + "/tool6.jpg"}) {
    SCOPED_TRACE(in);
    const std::string out = dir_ + "/tool-out.png";
    std::remove(out.c_str());
    ASSERT_EQ(Shell(Quote(wftest::BinPath("whirlform-bmp")) + " " + Quote(in) + " " + Quote(out)), 0);
    wftest::PngImage got;
    std::string err;
    ASSERT_TRUE(wftest::ReadPng(out, &got, &err)) << err;
    int w = 0, h = 0;
    Bytes want;
    ASSERT_TRUE(Reference(in, true, &w, &h, &want));
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    int worst = 0;
    for (size_t p = 0; p < size_t(w) * h; p++)
      for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(int(got.rgba[p * 4 + c]) - int(want[p * 3 + c])));
    EXPECT_LE(worst, 1);
  }
}

// djpeg's picture of a file: red, green, blue, top row first (a PPM; djpeg
// multiplies CMYK out itself).
bool Djpeg(const std::string& path, int* w, int* h, Bytes* rgb) {
  const std::string ppm = path + ".ppm";
  // djpeg's status is 2 where it warned: a file that ends early, a newer JFIF.
  const int status = Shell("djpeg -pnm -outfile " + Quote(ppm) + " " + Quote(path));
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) return false;
  Bytes b = ReadAll(ppm);
  int maxval = 0, used = 0;
  char kind = 0;
  std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 64));
  if (std::sscanf(head.c_str(), "P%c %d %d %d%n", &kind, w, h, &maxval, &used) != 4 || maxval != 255) return false;
  rgb->clear();
  if (kind == '5') {  // grey: a PGM
    for (size_t i = size_t(used) + 1; i < b.size(); i++) rgb->insert(rgb->end(), 3, b[i]);
  } else if (kind == '6') {
    rgb->assign(b.begin() + used + 1, b.end());
  }
  return rgb->size() == size_t(*w) * *h * 3;
}

// The largest difference between the loader's picture and a reference
// (top row first), or -1 when the sizes differ.
int Worst(const RgbImage* image, int w, int h, const Bytes& want) {
  if (image->width != w || image->height != h) return -1;
  int worst = 0;
  for (int y = 0; y < h; y++)
    for (int i = 0; i < w * 3; i++)
      worst = std::max(worst,
                       std::abs(int(image->pixels[size_t(h - 1 - y) * w * 3 + i]) - int(want[size_t(y) * w * 3 + i])));
  return worst;
}

class JpegToolsTest : public PictureTest {
 protected:
  void SetUp() override {
    PictureTest::SetUp();
    if (IsSkipped()) return;
    if (wftest::Which("djpeg").empty() || wftest::Which("cjpeg").empty())
      GTEST_SKIP() << "libjpeg-turbo's djpeg and cjpeg are not installed";
  }
  // A photo-like picture through cjpeg with the given options.
  std::string Cjpeg(const std::string& name, const std::string& options) {
    const std::string ppm = dir_ + "/source.ppm", path = dir_ + "/" + name;
    EXPECT_EQ(Shell("convert " + Quote(source_) + " -resize 300% " + Quote(ppm)), 0);
    EXPECT_EQ(Shell("cjpeg " + options + " -outfile " + Quote(path) + " " + Quote(ppm)), 0) << name;
    return path;
  }
  // The loader gives djpeg's pixels exactly, and (when given) those of
  // another file: the intact one a damaged copy must equal.
  void ExpectAsDjpeg(const std::string& path, const std::string& intact = "") {
    SCOPED_TRACE(path);
    int w = 0, h = 0;
    Bytes want;
    ASSERT_TRUE(Djpeg(path, &w, &h, &want));
    if (!intact.empty()) {
      int iw = 0, ih = 0;
      Bytes whole;
      ASSERT_TRUE(Djpeg(intact, &iw, &ih, &whole));
      EXPECT_EQ(want, whole) << "djpeg gives the intact file's pixels";
    }
    Loaded r;
    Load(path, &r);
    ASSERT_NE(r.image, nullptr) << (r.boxes.empty() ? "" : r.boxes[0].text);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_EQ(Worst(r.image, w, h, want), 0);
  }
};

// Files that end early but hold every bit of their picture load as djpeg
// reads them: without the end marker, or cut at its last 0xFF; and a newer
// JFIF revision than libjpeg knows is only a note.
TEST_F(JpegToolsTest, CompleteJpegsWithoutTheirEndLoad) {
  for (const char* options : {"-quality 90", "-quality 90 -progressive", "-quality 75 -restart 1",
                              "-grayscale -quality 85", "-quality 92 -sample 1x1 -optimize"}) {
    SCOPED_TRACE(options);
    const std::string whole = Cjpeg("whole.jpg", options);
    const Bytes b = ReadAll(whole);
    ASSERT_GT(b.size(), 100u);
    ASSERT_EQ(b[b.size() - 2], 0xFF);
    ASSERT_EQ(b[b.size() - 1], 0xD9);
    const std::string noEnd = dir_ + "/no-eoi.jpg", lastFF = dir_ + "/last-ff.jpg";
    WriteAll(noEnd, Bytes(b.begin(), b.end() - 2));
    WriteAll(lastFF, Bytes(b.begin(), b.end() - 1));
    ExpectAsDjpeg(noEnd, whole);
    ExpectAsDjpeg(lastFF, whole);

    Bytes jfif = b;  // APP0 right after SOI: "JFIF\0", then major and minor
    ASSERT_EQ(std::memcmp(&jfif[6], "JFIF", 5), 0);
    jfif[11] = 2, jfif[12] = 1;
    const std::string v201 = dir_ + "/jfif201.jpg";
    WriteAll(v201, jfif);
    ExpectAsDjpeg(v201, whole);
  }
  // Cut in half, still refused; djpeg paints what is missing grey.
  const Bytes b = ReadAll(Cjpeg("half.jpg", "-quality 90"));
  const std::string half = dir_ + "/half-cut.jpg";
  WriteAll(half, Bytes(b.begin(), b.begin() + b.size() / 2));
  EXPECT_EQ(Message(half), "Image file conversion error.");
}

// A CMYK JPEG as libjpeg writes it: with Adobe's marker (channels stored
// inverted, as Adobe's programs do) or without any.
bool WriteCmykJpeg(const std::string& path, const Bytes& rgb, int w, int h, bool adobe) {
  auto setup = [adobe](jpeg_compress_struct* c) {
    jpeg_set_colorspace(c, JCS_CMYK);
    jpeg_set_quality(c, 95, TRUE);
    c->write_Adobe_marker = adobe ? TRUE : FALSE;
  };
  return WriteJpeg(path, w, h, 4, JCS_CMYK, setup, [&](int y, JSAMPLE* row) {
    const uint8_t* p = &rgb[size_t(y) * w * 3];
    for (int x = 0; x < w; x++) {
      // Inverted CMYK with black taken out: k the brightest channel.
      int k = std::max({p[x * 3], p[x * 3 + 1], p[x * 3 + 2]});
      for (int i = 0; i < 3; i++) row[size_t(x) * 4 + i] = JSAMPLE(k ? p[x * 3 + i] * 255 / k : 0);
      row[size_t(x) * 4 + 3] = JSAMPLE(k);
    }
  });
}

// CMYK and YCCK files, with Adobe's marker and without: djpeg's pixels
// exactly, ImageMagick's within a level.
TEST_F(JpegToolsTest, CmykAndYcckJpegsDecode) {
  std::vector<std::string> files;
  files.push_back(Make("ycck.jpg", "-colorspace CMYK -quality 92"));  // ImageMagick writes YCCK
  files.push_back(Make("ycck-progressive.jpg", "-colorspace CMYK -interlace JPEG -quality 92"));
  {
    Bytes b = ReadAll(files[0]);
    bool ycck = false;
    for (size_t i = 0; i + 12 <= b.size(); i++)
      if (std::memcmp(&b[i], "Adobe", 5) == 0) ycck = b[i + 11] == 2;
    EXPECT_TRUE(ycck) << "ImageMagick no longer writes YCCK";
  }
  int w = 0, h = 0;
  Bytes rgb;
  ASSERT_TRUE(Reference(source_, false, &w, &h, &rgb));
  files.push_back(dir_ + "/cmyk-adobe.jpg");
  ASSERT_TRUE(WriteCmykJpeg(files.back(), rgb, w, h, true));
  files.push_back(dir_ + "/cmyk-bare.jpg");
  ASSERT_TRUE(WriteCmykJpeg(files.back(), rgb, w, h, false));
  if (!wftest::Which("exiftool").empty()) {
    // And a YCCK file whose Adobe marker exiftool took out: read as CMYK.
    files.push_back(dir_ + "/ycck-stripped.jpg");
    EXPECT_EQ(Shell("exiftool -q -Adobe:All= -o " + Quote(files.back()) + " " + Quote(files[0])), 0);
  }
  for (const std::string& f : files) {
    ExpectAsDjpeg(f);
    ExpectAsReference(f, false, 1);
  }
}

// The 967-scan file at 8192 x 8192, which djpeg reads in seconds without a
// word, is refused after a fraction of that work; a small one with as many
// scans loads as djpeg reads it.
TEST_F(JpegToolsTest, ManyScanProgressiveJpegIsRefusedQuickly) {
  const std::string small = dir_ + "/many-scans-small.jpg", big = dir_ + "/many-scans.jpg";
  WriteAll(small, wftest::ManyScanJpeg(1024, 967));
  EXPECT_EQ(Shell("djpeg -outfile /dev/null " + Quote(small)), 0) << "djpeg reads it without a warning";
  ExpectAsDjpeg(small);
  const Bytes file = wftest::ManyScanJpeg(8192, 967);
  WriteAll(big, file);
  const int64_t start = wftest::NowMs();
  EXPECT_EQ(Message(big), "Image file conversion error.");
  const int64_t ms = wftest::NowMs() - start;
  std::printf("[ figures  ] 967 scans over 8192 x 8192, %zu bytes: refused after %lld ms\n", file.size(),
              (long long)ms);
  EXPECT_LT(ms, 5000) << "the work budget did not hold";
}

// What the process holds now, in bytes.
int64_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct SizeTold {
  int calls = 0;
  LONG width = 0, height = 0;
  int64_t resident = 0;  // when told
};
SizeTold g_told;
void NoteSize(LONG width, LONG height) {
  g_told.calls++;
  g_told.width = width, g_told.height = height;
  g_told.resident = ResidentBytes();
}

// The size is told from the header, before the pixels are read, so that the
// texture's store can be made meanwhile; but not while libjpeg holds the
// coefficients of a multi-scan file that outweigh the texture buffer by far
// (the store beside them would raise the peak): the size then comes once the
// picture is out, and never for a file that fails.
TEST_F(PictureTest, PictureSizeWaitsForADecoderHoldingMore) {
  const int side = 4096;
  auto write = [&](const std::string& name, int components, J_COLOR_SPACE space, bool progressive) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(WriteJpeg(
        path, side, side, components, space,
        [&](jpeg_compress_struct* c) {
          if (space == JCS_CMYK) jpeg_set_colorspace(c, JCS_CMYK);  // every channel at full size
          jpeg_set_quality(c, 90, TRUE);
          if (progressive) jpeg_simple_progression(c);
        },
        [&](int y, JSAMPLE* row) {
          for (int x = 0; x < side * components; x++) row[x] = JSAMPLE((x / components + y) >> 5);
        }))
        << name;
    return path;
  };
  // CMYK at full size in four channels: 128 MiB of coefficients against a
  // 48 MiB texture buffer. RGB at 4:2:0: 48 MiB of them.
  const std::string held = write("cmyk-progressive.jpg", 4, JCS_CMYK, true),
                    sequential = write("cmyk-baseline.jpg", 4, JCS_CMYK, false),
                    small = write("rgb-progressive.jpg", 3, JCS_RGB, true);
  const int64_t record = int64_t(side) * side * 3;
  struct Case {
    std::string path;
    bool whenOut;  // told once the picture is out, not from the header
  };
  for (const Case& c : {Case{held, true}, Case{sequential, false}, Case{small, false}}) {
    SCOPED_TRACE(c.path);
    g_told = SizeTold{};
    WatchPictureSize(NoteSize);
    const int64_t before = ResidentBytes();
    Loaded r;
    Load(c.path, &r);
    WatchPictureSize(nullptr);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(g_told.calls, 1);
    EXPECT_EQ(g_told.width, side);
    EXPECT_EQ(g_told.height, side);
    if (c.whenOut)
      EXPECT_GE(g_told.resident - before, record * 9 / 10) << "told before the pixels were out";
    else
      EXPECT_LT(g_told.resident - before, record / 10) << "told only after the pixels were read";

    // Cut before its end: refused, and a held size is never told.
    const Bytes b = ReadAll(c.path);
    const std::string cut = dir_ + "/cut.jpg";
    WriteAll(cut, Bytes(b.begin(), b.begin() + b.size() * 2 / 3));
    g_told = SizeTold{};
    WatchPictureSize(NoteSize);
    EXPECT_EQ(Message(cut), "Image file conversion error.");
    WatchPictureSize(nullptr);
    EXPECT_EQ(g_told.calls, c.whenOut ? 0 : 1);
  }
}

// ImageMagick's picture of a file after options of its own (a scale), as
// Reference gives it.
bool ReferenceAfter(const std::string& path, const std::string& options, int* w, int* h, Bytes* rgb) {
  const std::string raw = path + ".rgb";
  std::FILE* p = popen(
      ("convert " + Quote(path) + " -background black -alpha remove -alpha off " + options + " -format '%w %h' info:")
          .c_str(),
      "r");
  if (!p) return false;
  const bool sized = std::fscanf(p, "%d %d", w, h) == 2;
  pclose(p);
  if (!sized || Shell("convert " + Quote(path) + " -background black -alpha remove -alpha off " + options +
                      " -depth 8 rgb:" + Quote(raw)) != 0)
    return false;
  *rgb = ReadAll(raw);
  return rgb->size() == size_t(*w) * *h * 3;
}

// A camera-sized PNG is averaged down on the way, by the least whole factor
// that makes it a texture: ImageMagick's -scale (the mean of each block)
// within a level, for plain, alpha and interlaced files of 8256 x 5504.
TEST_F(PictureTest, CameraSizedPngIsReducedOnTheWay) {
  const std::string tile = dir_ + "/tile.png";
  ASSERT_EQ(Shell("convert " + Quote(source_) + " -alpha set -channel A -fx 'i/w' +channel PNG32:" + Quote(tile)), 0);
  const struct {
    const char* name;
    const char* options;
  } cases[] = {
      {"camera.png", "PNG24:"}, {"camera-alpha.png", "PNG32:"}, {"camera-interlaced.png", "-interlace PNG PNG24:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    const std::string opts = c.options,
                      prefix = opts.substr(opts.rfind(' ') == std::string::npos ? 0 : opts.rfind(' ') + 1);
    ASSERT_EQ(Shell("convert -size 8256x5504 tile:" + Quote(tile) + " " + opts.substr(0, opts.size() - prefix.size()) +
                    prefix + Quote(path)),
              0);
    int w = 0, h = 0;
    Bytes want;
    ASSERT_TRUE(ReferenceAfter(path, "-scale 50%", &w, &h, &want));
    ASSERT_EQ(w, 4128);
    Loaded r;
    Load(path, &r);
    ASSERT_NE(r.image, nullptr) << (r.boxes.empty() ? "" : r.boxes[0].text);
    const int worst = Worst(r.image, w, h, want);
    EXPECT_GE(worst, 0);
    EXPECT_LE(worst, std::strstr(c.name, "alpha") ? 2 : 1) << "within a level (two with alpha, rounded twice)";
    std::remove(path.c_str());
  }
}

// Written with libpng: ImageMagick's policy refuses pictures this wide.
bool WritePng(const std::string& path, int w, int h, int colour, int interlace,
              const std::function<uint8_t(int x, int y, int c)>& sample) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, colour, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int channels = colour == PNG_COLOR_TYPE_RGBA ? 4 : 3;
  std::vector<png_byte> picture(size_t(w) * h * channels);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; y++) {
    rows[size_t(y)] = &picture[size_t(y) * w * channels];
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) rows[size_t(y)][size_t(x) * channels + c] = sample(x, y, c);
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// 16385 x 1 and 16385 x 3 (plain, alpha, interlaced): halved, the last
// column the one pixel left, each value the rounded mean of its block.
TEST_F(PictureTest, TooWidePngIsHalved) {
  auto sample = [](int x, int y, int c) {
    return uint8_t(c == 3 ? 255 - (x * 7 + y) % 256 : (x * 37 + y * 11 + c * 71) % 256);
  };
  const struct {
    int h, colour, interlace;
  } cases[] = {{1, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE},
               {3, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE},
               {3, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7},
               {3, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " rows, colour type " + std::to_string(c.colour) + ", interlace " +
                 std::to_string(c.interlace));
    const std::string path = dir_ + "/wide.png";
    ASSERT_TRUE(WritePng(path, 16385, c.h, c.colour, c.interlace, sample));
    Loaded r;
    Load(path, &r);
    ASSERT_NE(r.image, nullptr) << (r.boxes.empty() ? "" : r.boxes[0].text);
    const int oh = (c.h + 1) / 2;
    ASSERT_EQ(r.image->width, 8193);
    ASSERT_EQ(r.image->height, oh);
    int wrong = 0;
    for (int oy = 0; oy < oh; oy++)
      for (int ox = 0; ox < 8193; ox++)
        for (int k = 0; k < 3; k++) {
          unsigned sum = 0, n = 0;
          for (int y = oy * 2; y < std::min(c.h, oy * 2 + 2); y++)
            for (int x = ox * 2; x < std::min(16385, ox * 2 + 2); x++, n++) {
              unsigned v = sample(x, y, k);
              if (c.colour == PNG_COLOR_TYPE_RGBA) v = (v * sample(x, y, 3) + 127) / 255;
              sum += v;
            }
          if (r.image->pixels[(size_t(oh - 1 - oy) * 8193 + ox) * 3 + k] != (sum + n / 2) / n) wrong++;
        }
    EXPECT_EQ(wrong, 0);
  }
}

// This process's resident size now and its peak, in KiB.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}
// Starts the peak afresh at the present size (Linux 4.0 and later).
bool ResetPeak() { return std::ofstream("/proc/self/clear_refs") << "5" ? true : false; }

// Text and palette chunks are stepped over, never held: one of 20 MB before
// the image data loads; one that claims 2 GB in a 669-byte file is refused
// before anything is allocated for it (the tool's peak stays that of a tiny
// picture).
TEST_F(PictureTest, AncillaryChunksAreSkippedUnheld) {
  const Bytes good = ReadAll(Make("small.png", "-depth 8"));
  ASSERT_GT(good.size(), 33u);
  const Bytes head(good.begin(), good.begin() + 33), rest(good.begin() + 33, good.end());  // signature, IHDR
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
    SCOPED_TRACE(type);
    Bytes text(20u << 20, 'x');
    std::memcpy(text.data(), "XML:com.adobe.xmp", 18);
    Bytes f = head;
    Bytes chunk = wftest::PngChunk(type, text);
    f.insert(f.end(), chunk.begin(), chunk.end());
    f.insert(f.end(), rest.begin(), rest.end());
    const std::string path = dir_ + "/text.png";
    WriteAll(path, f);
    ExpectAsReference(path, false, 1);
  }
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
    SCOPED_TRACE(type);
    const Bytes f = wftest::ChunkClaimingTwoGigabytes(good, type);
    ASSERT_EQ(f.size(), 669u);
    const std::string path = dir_ + "/hostile.png";
    WriteAll(path, f);
    std::string text = "<no load>";
    ASSERT_TRUE(ResetPeak());
    const long before = StatusKb("VmRSS:");
    {
      Loaded r;
      Load(path, &r);
      EXPECT_EQ(r.image, nullptr);
      if (r.boxes.size() == 1) text = r.boxes[0].text;
    }
    const long peak = StatusKb("VmHWM:");
    EXPECT_EQ(text, "Image file conversion error.");
    std::printf("[ figures  ] %s claiming 2 GB: peak %ld KiB over the %ld KiB before\n", type, peak - before, before);
    EXPECT_LT(peak - before, 4096) << "KiB";
  }
}

}  // namespace
