// PNG and JPEG pictures through LoadBitmapFile, against ImageMagick's decode
// of the same files: each PNG colour type, depth and interlacing (alpha over
// black), JPEG baseline, progressive and grey, EXIF orientations, reduced
// decoding of pictures too large for a texture; and broken files, each with
// the loader's one box.
#include <windows.h>

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "gl_support.h"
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
  // Both results go to side files next to the picture, named after it, so two pictures with
  // different paths do not disturb one another.
  std::string raw = path + ".rgb", size = path + ".size";
  std::string orient = autoOrient ? " -auto-orient" : "";
  // The rgb: output is bare samples, three bytes a pixel with no header, so width and height have
  // to be asked for separately.
  if (Shell("convert " + Quote(path) + orient + " -background black -alpha remove -alpha off -depth 8 rgb:" +
          Quote(raw)) != 0)
    return false;
  // The inner sh keeps the redirection to the size file inside its own quotes; otherwise the one
  // Shell appends would win and the file would stay empty. The [0] picks the first image of the
  // file.
  if (Shell("sh -c \"identify -format '%w %h' " + Quote(path + "[0]") + " > " + Quote(size) + "\"") != 0) return false;
  std::ifstream in(size);
  if (!(in >> *w >> *h)) return false;
  // identify reports the size as stored, while a quarter turn swaps the sides. The size is
  // therefore read again after -auto-orient: a 37x23 picture with orientation 6 comes out as
  // 23x37.
  if (autoOrient) {
    std::FILE* p = popen(("convert " + Quote(path) + " -auto-orient -format '%w %h' info:").c_str(), "r");
    if (!p || std::fscanf(p, "%d %d", w, h) != 2) return false;
    pclose(p);
  }
  *rgb = ReadAll(raw);
  // Ties the samples to the reported size: 37x23 must give 37 * 23 * 3 = 2553 bytes. A mismatch
  // fails here, before a caller indexes past the end.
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

// SetUp draws one source picture in a temporary directory, Make derives a file in some format from
// it, and ExpectAsReference or Message then loads that file and judges the outcome.
class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wf::headless::reset();
    wf::headless::set_message_box_answer(IDOK);
    // The skip has to come before the first convert command, as a missing tool would otherwise
    // show up as a failure.
    if (wftest::Which("convert").empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // A picture with detail in every direction, so that a turn or a flip shows.
    source_ = dir_ + "/source.png";
    // The sides differ, so swapped dimensions are noticed, and neither is a multiple of 8, so JPEG
    // blocks run over the edges. A row of 37 * 3 = 111 bytes is no multiple of 4 either, which
    // would expose row padding.
    ASSERT_EQ(Shell("convert -size 37x23 gradient:'#ff2000'-'#0030ff' \\( -size 37x23 gradient:'#00ff00'-'#000000' "
                  "-rotate 90 -resize 37x23! \\) -compose plus -composite -fill white -draw 'rectangle 2,2 8,6' " +
                  Quote(source_)),
              0);
  }
  // The options stand between input and output, so they act on the source picture, and the
  // extension of name selects the format. A failed conversion is recorded with EXPECT, since
  // ASSERT cannot be used in a function that returns a value; the path is returned even then.
  std::string Make(const std::string& name, const std::string& options) {
    std::string path = dir_ + "/" + name;
    EXPECT_EQ(Shell("convert " + Quote(source_) + " " + options + " " + Quote(path)), 0) << name;
    return path;
  }
  // The loader's picture equals ImageMagick's within `tolerance`, rows flipped.
  void ExpectAsReference(const std::string& path, bool autoOrient, int tolerance) {
    // The ASSERTs below leave only this helper, so a caller's loop goes on to its next file; the
    // trace tells which file a failure belongs to.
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
    // Keeps the largest difference over all samples, so a bad picture gives one failure with its
    // size instead of thousands.
    int worst = 0;
    for (int y = 0; y < h; y++)
      for (int i = 0; i < w * 3; i++) {
        // The loader stores the bottom row first and the reference the top row first. With h = 23,
        // reference row 0 is compared with loader row 22. Rows are taken as w * 3 bytes with no
        // padding.
        int got = r.image->pixels[size_t(h - 1 - y) * w * 3 + i], ref = want[size_t(y) * w * 3 + i];
        worst = std::max(worst, std::abs(got - ref));
      }
    EXPECT_LE(worst, tolerance);
  }
  // Loads a file that must be refused and returns the text of its one box. With any other number
  // of boxes it returns a marker such as "<2 boxes>", which matches no expected text and shows the
  // count in the failure.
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
  // Must be declared before dir_, which refers to its path: members are initialised in the order
  // of declaration.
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
  // The value field is four bytes wide but a SHORT fills just its first two, so the orientation is
  // written as o, 0 in little-endian order and 0, o in big-endian order.
  const uint8_t o = uint8_t(orientation);
  // "Exif", the TIFF header, one IFD entry (0x0112, SHORT, 1, value), no next IFD.
  const Bytes ii = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                    1,   0,   0,   0,   o, 0, 0,   0,   0,  0, 0, 0};
  const Bytes mm = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                    0,   0,   0,   1,   0, o, 0,   0,   0, 0,  0, 0};
  const Bytes& app1 = motorola ? mm : ii;
  // The segment length counts its own two bytes but not the marker: 32 bytes of content give 34,
  // stored high byte first whatever order the TIFF part uses.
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

// A picture whose texture would pass 16384 texels a side is decoded at the
// largest of libjpeg's reduced scales that still fits.
// Written with libjpeg itself: ImageMagick's policy refuses pictures this wide.
bool WriteWideJpeg(const std::string& path, int w, int h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The standard error handler ends the process on a fatal libjpeg error, so the false results of
  // this function cover opening and closing the file, not encoding.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  // The component count and colour space have to be set before jpeg_set_defaults, which derives
  // the other settings from the input colour space.
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(w) * 3);
  // Red repeats every 256 pixels, green stays 0 and blue is 200. The same row serves for the whole
  // height.
  for (int x = 0; x < w; x++) row[size_t(x) * 3] = JSAMPLE(x), row[size_t(x) * 3 + 2] = 200;
  // jpeg_write_scanlines advances next_scanline; every row must be written before
  // jpeg_finish_compress is called.
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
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

// The CRC-32 that PNG puts after each chunk, bit by bit: start from all ones, end inverted. 0u -
// (c & 1) is a mask of all ones when the low bit is set and 0 otherwise, which replaces a branch.
uint32_t Crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Stores v high byte first, as PNG does: 100000 becomes 00 01 86 A0. Four bytes must be available
// at p.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

TEST_F(PictureTest, BrokenPicturesGiveOneBox) {
  const char* const conversion = "Image file conversion error.";
  const char* const memory = "Out of memory.";
  Bytes goodPng = ReadAll(Make("good2.png", ""));
  const Bytes jpeg = ReadAll(Make("good.jpg", "-quality 90"));
  const Bytes progressive = ReadAll(Make("good-p.jpg", "-interlace JPEG -quality 90"));
  // These sizes back the fixed offsets below: the header patches reach byte 32 of the PNG, and one
  // cut keeps 200 bytes of the JPEG.
  ASSERT_GT(goodPng.size(), 100u);
  ASSERT_GT(jpeg.size(), 300u);

  struct Case {
    std::string name;
    Bytes file;
    const char* message;
  };
  std::vector<Case> cases;
  // Takes its input by value, so the good files stay whole for the later cases.
  auto cut = [](Bytes b, size_t keep) {
    b.resize(keep);
    return b;
  };
  cases.push_back({"png signature only", cut(goodPng, 8), conversion});
  // IHDR fills bytes 8 to 32, so 20 bytes end just after the width.
  cases.push_back({"png cut in its header", cut(goodPng, 20), conversion});
  cases.push_back({"png cut in its data", cut(goodPng, goodPng.size() * 2 / 3), conversion});
  // The last 12 bytes are the IEND chunk, which has a length, a type and a check sum but no data.
  // The null message marks the one case that must load.
  cases.push_back({"png without its end", cut(goodPng, goodPng.size() - 12), nullptr});
  {
    Bytes b = goodPng;
    b[b.size() / 2] ^= 0x55;  // inside the image data: its check sum no longer holds
    cases.push_back({"png damaged data", b, conversion});
  }
  {
    Bytes b = goodPng;  // IHDR claims 100000 x 100000, with a right check sum
    // Width is at byte 16, height at 20 and the check sum at 29, computed over the 17 bytes from
    // 12 on: the chunk type and its 13 bytes of data. With the sum renewed, the refusal has to
    // come from the size claimed.
    Put32(&b[16], 100000);
    Put32(&b[20], 100000);
    Put32(&b[29], Crc(&b[12], 17));
    cases.push_back({"png claiming 100000 x 100000", b, memory});
  }
  {
    Bytes b = goodPng;  // and one that could be a texture, but whose data is far too short
    Put32(&b[16], 8000);
    Put32(&b[20], 6000);
    Put32(&b[29], Crc(&b[12], 17));
    cases.push_back({"png claiming 8000 x 6000", b, conversion});
  }
  cases.push_back({"jpeg start only", cut(jpeg, 3), conversion});
  cases.push_back({"jpeg cut in its tables", cut(jpeg, 200), conversion});
  cases.push_back({"jpeg cut in its data", cut(jpeg, jpeg.size() * 2 / 3), conversion});
  cases.push_back({"progressive jpeg cut", cut(progressive, progressive.size() * 2 / 3), conversion});
  {
    Bytes b = jpeg;
    // Overwrites 40 bytes from the middle with a fixed pattern, so the damage is the same on every
    // run.
    for (size_t i = b.size() / 2; i < b.size() / 2 + 40; i++) b[i] = uint8_t(i * 37);
    cases.push_back({"jpeg damaged data", b, conversion});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name has no extension, so the format can be told only from the content. The same file is
    // rewritten for each case.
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
  Put32(&big[29], Crc(&big[12], 17));
  // Half a PNG, a PNG whose header claims too large a size, and half a JPEG.
  for (const Bytes& file : {Bytes(goodPng.begin(), goodPng.begin() + goodPng.size() / 2), big,
                            Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)}) {
    // Each file gets a window of its own, closed at the end of the pass, so that the texture query
    // does not meet what an earlier pass left behind.
    wftest::GlTestWindow w;
    ASSERT_TRUE(w.Open(160, 160, false));
    std::string path = dir_ + "/broken-texture";
    WriteAll(path, file);
    wf::headless::message_boxes().clear();
    UploadTexture(path.c_str());
    EXPECT_EQ(TextureImage, nullptr);
    EXPECT_EQ(wf::headless::message_boxes().size(), 1u);
    // Starts at -1 so that the 0 expected below must have come from OpenGL, which reports width 0
    // for a level that holds no image.
    GLint tw = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    EXPECT_EQ(tw, 0);
    SetupProjection(w.window);
    wftest::CompileShape(BuildCube, true);
    wftest::RgbPicture pic = wftest::DrawList(w, {});
    // The middle of the 160x160 window lies on the cube, and white shows that it was drawn without
    // a picture.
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
  // The 37x23 picture is brought up to the next power of two on each side: 64x32.
  EXPECT_EQ(TextureImage->width, 64);
  EXPECT_EQ(TextureImage->height, 32);
  w.Close();
}

// whirlform-bmp reads the new formats too, and writes them upright.
TEST_F(PictureTest, ToolConvertsPngAndJpeg) {
  const Bytes plain = ReadAll(Make("tool.jpg", "-quality 95"));
  Bytes turned(plain.begin(), plain.begin() + 2);
  // Orientation 6 is a quarter turn, so a tool that ignored it would already fail on the size:
  // 23x37 is expected, not 37x23.
  Bytes app1 = ExifApp1(6, false);
  turned.insert(turned.end(), app1.begin(), app1.end());
  turned.insert(turned.end(), plain.begin() + 2, plain.end());
  WriteAll(dir_ + "/tool6.jpg", turned);
  for (const std::string& in :
       {Make("tool.png", "-alpha set -channel A -fx 'i/w' +channel -depth 8 -define png:color-type=6"), dir_ + "/tool6.jpg"}) {
    SCOPED_TRACE(in);
    const std::string out = dir_ + "/tool-out.png";
    // Removes the result of the previous pass, so that a tool that wrote nothing could not pass
    // with the old file.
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
    // Both pictures have the top row first, so one pixel index serves both; the tool's has four
    // bytes a pixel and the reference three. Alpha is not compared.
    for (size_t p = 0; p < size_t(w) * h; p++)
      for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(int(got.rgba[p * 4 + c]) - int(want[p * 3 + c])));
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
