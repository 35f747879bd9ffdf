// LoadBitmapFile and DibColorCount: small fixtures for each rule, the BMP
// conformance corpus against its reference pictures, and whirlform-bmp.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/headless/headless.h"
#include "bmp_bytes.h"
#include "headless_test.h"
#include "gdi/dib.h"
#include "kernel/handles.h"
#include "png_reader.h"
#include "saver.h"
#include "test_support.h"

namespace {

// ---- fixture files ---------------------------------------------------------

using wftest::Add32;
using wftest::Bmp;
using wftest::Bytes;
using wftest::CoreHeader;
using wftest::InfoHeader;
using wftest::Quads;
using wftest::Triples;

// A table whose entries all differ and whose channels run differently, so a wrong index or swapped
// channels show up. Entry 200 is red 200, green 55 and blue 1400 & 255 = 120, so 0xC83778. n must
// not pass 256, or the green value goes negative.
std::vector<uint32_t> Ramp(int n) {
  std::vector<uint32_t> p;
  for (int i = 0; i < n; ++i) p.push_back(uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t((i * 7) & 255));
  return p;
}

// ---- loading and what it leaves behind ---------------------------------------

struct Loaded {
  // Owned: the destructor frees the pixels and the struct, two separate malloc blocks. Null after
  // a refused load.
  RgbImage* image = nullptr;
  std::vector<wf::headless::RecordedMessageBox> boxes;
  Loaded() = default;
  // Emptying the source leaves one owner, so the image is freed once. Declaring this move also
  // rules out copies, which would free it twice.
  Loaded(Loaded&& o) noexcept : image(o.image), boxes(std::move(o.boxes)) { o.image = nullptr; }
  ~Loaded() {
    if (image) {
      std::free(image->pixels);
      std::free(image);
    }
  }
  // The text of the single box, or a count such as "<0 boxes>", which can match none of the
  // expected messages. It also serves as the explanation when an assertion fails.
  std::string Message() const {
    if (boxes.size() == 1) return boxes[0].text;
    std::string count = "<";  // appended, as in RunTool, for GCC 12's false -Wrestrict
    count += std::to_string(boxes.size());
    count += " boxes>";
    return count;
  }
  // Pixel (x, y) with y counted from the top, as 0xRRGGBB.
  uint32_t Pixel(int x, int y_top) const {
    // The loaded image has its bottom row first, three bytes a pixel and no padding. In a 5 x 2
    // image, Pixel(1, 0) is in stored row 2 - 1 - 0 = 1 and starts at byte (1 * 5 + 1) * 3 = 18.
    const uint8_t* p = image->pixels + (size_t(image->height - 1 - y_top) * image->width + x) * 3;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

// Loads one file and takes the boxes it raised. The record of boxes is global, so it is emptied
// before the load, to leave out earlier ones, and after the copy, so that the next check starts
// from none.
Loaded LoadPath(const std::string& path) {
  wf::headless::message_boxes().clear();
  Loaded r;
  r.image = LoadBitmapFile(path.c_str());
  r.boxes = wf::headless::message_boxes();
  wf::headless::message_boxes().clear();
  return r;
}

// Gives a test a temporary directory and checks it for leaks: the counts of open resources taken
// at the end of SetUp must be the same again in TearDown. Windows and DCs a test makes for itself
// have to be gone by then.
class BitmapLoader : public wftest::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    wf::headless::set_message_box_answer(IDOK);
    ASSERT_FALSE(dir_.empty());
    DeleteDC(CreateCompatibleDC(nullptr));  // the default bitmap exists from here on
    // Taken last, so that whatever the set-up itself creates belongs to the baseline.
    counts_ = Counts();
  }
  void TearDown() override {
    EXPECT_EQ(Counts(), counts_) << "handles, views, local blocks, sections, memory DCs left behind";
    EXPECT_TRUE(tmp_.Remove());
  }
  // The order matches the list in TearDown's failure text, so a differing number can be named by
  // its position.
  static std::vector<size_t> Counts() {
    return {wf::kernel::open_handle_count(), wf::kernel::mapped_view_count(), wf::kernel::local_block_count(),
            wf::gdi::dib_section_count(), wf::gdi::memory_dc_count()};
  }
  std::string Write(const Bytes& b, const std::string& name = "f.bmp") {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before its path is handed out. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
  }
  Loaded Load(const Bytes& b) { return LoadPath(Write(b)); }

  // A successful load: no box, the expected size.
  static void ExpectImage(const Loaded& r, int w, int h) {
    // A failed ASSERT leaves just this helper, not the test that called it. A caller that goes on
    // to read pixels needs its own look at image, as in Decode.
    ASSERT_NE(r.image, nullptr) << r.Message();
    EXPECT_TRUE(r.boxes.empty()) << r.Message();
    EXPECT_EQ(r.image->width, w);
    EXPECT_EQ(r.image->height, h);
  }
  // A failure: null and exactly one box, captioned "Error", OK only, owned by the focus.
  static void ExpectRefused(const Loaded& r, const std::string& message) {
    EXPECT_EQ(r.image, nullptr);
    // Fatal, because the lines below index the first box.
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, message);
    EXPECT_EQ(r.boxes[0].caption, "Error");
    EXPECT_EQ(r.boxes[0].type, UINT(MB_OK));
    EXPECT_EQ(r.boxes[0].owner, GetFocus());
  }

  wftest::ScopedTempDir tmp_{"wf-bmp"};
  // Refers into tmp_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  const std::string& dir_ = tmp_.path();
  std::vector<size_t> counts_;
};

// ---- the rules, one small file each ---------------------------------------------

TEST_F(BitmapLoader, TwentyFourBitWithPadBytesAndByteOrder) {
  // 5 x 2: rows of 15 bytes plus one pad byte (set to 0xEE, never copied).
  Bmp f;
  f.info = InfoHeader(5, 2, 24);
  for (int row = 0; row < 2; ++row) {
    // The file order is blue, green, red. The first pixel is stored as 10, 20, 30 and must come
    // out as 30, 20, 10. Green carries the row and blue the column, so a row that starts at the
    // wrong byte is noticed.
    for (int x = 0; x < 5; ++x) f.bits.insert(f.bits.end(), {uint8_t(10 + x), uint8_t(20 + row), 30});
    f.bits.push_back(0xEE);
  }
  Loaded r = Load(f.Build());
  ExpectImage(r, 5, 2);
  Bytes want;
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 5; ++x) want.insert(want.end(), {30, uint8_t(20 + row), uint8_t(10 + x)});
  // 30 bytes, red-green-blue, the file's first (bottom) row first.
  EXPECT_EQ(Bytes(r.image->pixels, r.image->pixels + 30), want);
}

TEST_F(BitmapLoader, WidthMultipleOfFourHasNoPad) {
  Bmp f;
  f.info = InfoHeader(4, 3, 24);
  // Rows of 4 * 3 = 12 bytes already end on a multiple of four. Each byte's value is its position,
  // so pixel 1 is stored as 3, 4, 5 and loaded as 5, 4, 3. A wrongly assumed pad would shift the
  // rows after the first.
  for (int i = 0; i < 36; ++i) f.bits.push_back(uint8_t(i));
  Loaded r = Load(f.Build());
  ExpectImage(r, 4, 3);
  for (int p = 0; p < 12; ++p) {
    EXPECT_EQ(r.image->pixels[3 * p], 3 * p + 2);
    EXPECT_EQ(r.image->pixels[3 * p + 1], 3 * p + 1);
    EXPECT_EQ(r.image->pixels[3 * p + 2], 3 * p);
  }
}

// Every header and table form the loader accepts: files and packed DIBs,
// compared pixel by pixel with what the picture holds.
struct FormCase {
  const char* name;
  Bmp file;
  int width, height;
  std::vector<uint32_t> top_down;  // expected 0xRRGGBB, top row first
};
// GoogleTest finds this by argument type and prints the case's name with a failure; without it the
// report would show the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class LoaderForms : public BitmapLoader, public ::testing::WithParamInterface<FormCase> {};

TEST_P(LoaderForms, Decode) {
  const FormCase& c = GetParam();
  Loaded r = Load(c.file.Build());
  ExpectImage(r, c.width, c.height);
  // ExpectImage has already reported a missing image, but the loop below would still dereference
  // it.
  if (!r.image) return;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      EXPECT_EQ(r.Pixel(x, y), c.top_down[size_t(y) * c.width + x]) << std::hex << "x " << x << " y " << y;
}

FormCase Core8Packed() {
  // 12-byte header, 256 three-byte entries: the pixels start 12 + 768 = 780 bytes in.
  FormCase c{"core8_packed_at_780", {}, 3, 1, {}};
  c.file.file_header = false;
  c.file.info = CoreHeader(3, 1, 8);
  c.file.extra = Triples(Ramp(256));
  // The indices touch both ends of the table and a place between, followed by one pad byte.
  // Reading four-byte entries, or starting at another offset, gives other colours.
  c.file.bits = {0, 200, 255, 0};
  c.top_down = {Ramp(256)[0], Ramp(256)[200], Ramp(256)[255]};
  return c;
}
FormCase Used16Packed() {
  // Colours used 16 at 8 bits: 16 entries, pixels at 40 + 64 = 104.
  FormCase c{"info8_used16_packed_at_104", {}, 2, 1, {}};
  c.file.file_header = false;
  c.file.info = InfoHeader(2, 1, 8, BI_RGB, 16);
  c.file.extra = Quads(Ramp(16));
  // Index 15 is the last of the 16 entries. A loader that assumed the full 256 would look for
  // pixels at 40 + 1024 = 1064, far past the end of this 108-byte file.
  c.file.bits = {15, 3, 0, 0};
  c.top_down = {Ramp(16)[15], Ramp(16)[3]};
  return c;
}
FormCase Info24NoTable() {
  FormCase c{"info24_packed_no_table", {}, 1, 2, {}};
  c.file.file_header = false;
  c.file.info = InfoHeader(1, 2, 24);
  // Two rows of three bytes and a pad. The row stored first is the bottom one, so 4, 5, 6 is the
  // top pixel, 0x060504.
  c.file.bits = {1, 2, 3, 0, 4, 5, 6, 0};
  c.top_down = {0x060504, 0x030201};
  return c;
}
FormCase Core1() {
  FormCase c{"core1", {}, 10, 2, {}};
  c.file.info = CoreHeader(10, 2, 1);
  c.file.extra = Triples({0x0000FF, 0xFFFF00});
  // Ten pixels take two bytes, padded to four, with the highest bit leftmost: 0x40 in the second
  // byte is pixel 9, and 0xC0 covers pixels 8 and 9.
  c.file.bits = {0x80, 0x40, 0, 0, 0xFF, 0xC0, 0, 0};  // bottom row: 1000000001, then all set
  std::vector<uint32_t> top(10, 0xFFFF00), bottom(10, 0x0000FF);
  bottom[0] = bottom[9] = 0xFFFF00;
  c.top_down = top;
  c.top_down.insert(c.top_down.end(), bottom.begin(), bottom.end());
  return c;
}
FormCase Core4() {
  FormCase c{"core4", {}, 3, 1, {}};
  c.file.info = CoreHeader(3, 1, 4);
  c.file.extra = Triples(Ramp(16));
  // The high half of each byte is the left pixel: 0xF1 0x70 gives indices 15, 1 and 7. The last
  // half byte lies past the width and is ignored.
  c.file.bits = {0xF1, 0x70, 0, 0};
  c.top_down = {Ramp(16)[15], Ramp(16)[1], Ramp(16)[7]};
  return c;
}
FormCase Core24() {
  FormCase c{"core24", {}, 2, 1, {}};
  c.file.info = CoreHeader(2, 1, 24);
  c.file.bits = {1, 2, 3, 4, 5, 6, 0, 0};
  c.top_down = {0x030201, 0x060504};
  return c;
}
FormCase TopDown() {
  // Negative height: stored top row first, loaded upright and bottom-up.
  FormCase c{"top_down_8", {}, 1, 3, {}};
  c.file.info = InfoHeader(1, -3, 8, BI_RGB, 3);
  c.file.extra = Quads({0x110000, 0x220000, 0x330000});
  // One index and three pad bytes for each row. Index 0 is stored first and must stay on top;
  // treating the rows as bottom-up would turn the column over.
  c.file.bits = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  c.top_down = {0x110000, 0x220000, 0x330000};
  return c;
}
FormCase Fields16Packed() {
  // The masks follow a 40-byte header; in a packed DIB the pixels follow them.
  FormCase c{"bitfields16_565_packed", {}, 2, 1, {}};
  c.file.file_header = false;
  c.file.info = InfoHeader(2, 1, 16, BI_BITFIELDS);
  Add32(c.file.extra, 0xF800), Add32(c.file.extra, 0x07E0), Add32(c.file.extra, 0x001F);
  // The pixels start at 40 + 12 = 52. Read low byte first they are 0x001F and 0x07E0, full blue
  // and full green, and a full field must become 255 whether it has 5 or 6 bits.
  c.file.bits = {0x1F, 0x00, 0xE0, 0x07};
  c.top_down = {0x0000FF, 0x00FF00};
  return c;
}
FormCase Fields32File() {
  FormCase c{"bitfields32_rgbx", {}, 1, 1, {}};
  c.file.info = InfoHeader(1, 1, 32, BI_BITFIELDS);
  Add32(c.file.extra, 0xFF000000), Add32(c.file.extra, 0x00FF0000), Add32(c.file.extra, 0x0000FF00);
  // Low byte first this is 0x10203000. The masks take red 0x10, green 0x20 and blue 0x30 from the
  // upper three bytes, an order that differs from the usual one, so ignoring the masks would give
  // another colour.
  c.file.bits = {0x00, 0x30, 0x20, 0x10};
  c.top_down = {0x102030};
  return c;
}
FormCase Fields16WithTable() {
  // Colours used next to masks: the table follows the masks and is unused.
  FormCase c{"bitfields16_with_table", {}, 1, 1, {}};
  c.file.file_header = false;
  c.file.info = InfoHeader(1, 1, 16, BI_BITFIELDS, 2);
  Add32(c.file.extra, 0x7C00), Add32(c.file.extra, 0x03E0), Add32(c.file.extra, 0x001F);
  Bytes q = Quads({0xABCDEF, 0x123456});
  // The pixels begin after 12 bytes of masks and 8 of table, at 40 + 20 = 60. A loader that left
  // out the table would read the first entry's bytes as the pixel instead of 0x7C00, full red.
  c.file.extra.insert(c.file.extra.end(), q.begin(), q.end());
  c.file.bits = {0x00, 0x7C, 0, 0};
  c.top_down = {0xFF0000};
  return c;
}
FormCase Rle8File() {
  FormCase c{"rle8_file", {}, 4, 2, {}};
  c.file.info = InfoHeader(4, 2, 8, BI_RLE8, 3);
  c.file.extra = Quads({0x000000, 0x00FF00, 0x0000FF});
  // Pairs of count and index: 4, 1 fills the bottom row with green, 0, 0 ends the line, 2, 2 puts
  // two blue pixels in the top row, and 0, 1 ends the bitmap.
  c.file.bits = {4, 1, 0, 0, 2, 2, 0, 1};
  // The second row's last two pixels are skipped by the end of bitmap: black.
  c.top_down = {0x0000FF, 0x0000FF, 0, 0, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00};
  return c;
}
FormCase OffsetGap() {
  // The file header's offset is honoured even with a gap after the table.
  FormCase c{"offset_after_gap", {}, 1, 1, {}};
  c.file.info = InfoHeader(1, 1, 24);
  // Four filler bytes of 9, then the pixel and its pad. Read from the default offset 54 the colour
  // would be 0x090909; from 58 it is 0x090807.
  c.file.bits = {9, 9, 9, 9, 7, 8, 9, 0};
  c.file.offset = 14 + 40 + 4;
  c.top_down = {0x090807};
  return c;
}

INSTANTIATE_TEST_SUITE_P(Loader, LoaderForms,
                         ::testing::Values(Core8Packed(), Used16Packed(), Info24NoTable(), Core1(), Core4(), Core24(),
                                           TopDown(), Fields16Packed(), Fields32File(), Fields16WithTable(), Rle8File(),
                                           OffsetGap()),
                         [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.name); });

// Each refusal with its one message.
struct RefusalCase {
  const char* name;
  Bytes file;
  const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LoaderRefusals : public BitmapLoader, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoaderRefusals, OneMessage) {
  const RefusalCase& c = GetParam();
  ExpectRefused(Load(c.file), c.message);
}

// Puts a file together in one expression for the tables below. With off left empty, the pixel
// offset points right after the extra bytes.
Bytes WithHeader(Bytes info, Bytes extra, Bytes bits, bool file_header = true, std::optional<uint32_t> off = {}) {
  Bmp b;
  b.info = std::move(info);
  b.extra = std::move(extra);
  b.bits = std::move(bits);
  b.file_header = file_header;
  b.offset = off;
  return b.Build();
}
// Drops the last n bytes. n must not exceed the size, or the unsigned subtraction wraps and resize
// asks for a huge buffer.
Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

const char* const kUnknown = "Unknown DIB file format.";
const char* const kConversion = "Image file conversion error.";
const char* const kMemory = "Out of memory.";

// Many cases sit one step from a valid file. 255 entries are one short of the 256 that 8 bits
// need; 8 bytes of masks are short of 12; a 3 x 2 picture at 24 bits needs two rows of 12 bytes,
// so 23 is one too few. The RLE stream ends after its first line without an end of bitmap. For the
// texel limit, 8193 x 4097 rounds up to 16384 x 8192. A height of INT32_MIN has no positive
// counterpart and gives the conversion message, not the memory one.
INSTANTIATE_TEST_SUITE_P(
    Loader, LoaderRefusals,
    ::testing::Values(
        RefusalCase{"v4_header_108", WithHeader(InfoHeader(1, 1, 24, BI_RGB, 0, 108), {}, Bytes(4)), kUnknown},
        RefusalCase{"v5_header_124", WithHeader(InfoHeader(1, 1, 24, BI_RGB, 0, 124), {}, Bytes(4)), kUnknown},
        RefusalCase{"header_64", WithHeader(InfoHeader(1, 1, 24, BI_RGB, 0, 64), {}, Bytes(4)), kUnknown},
        RefusalCase{"header_size_0", WithHeader(Bytes(40), {}, Bytes(4)), kUnknown},
        RefusalCase{"packed_header_108", WithHeader(InfoHeader(1, 1, 24, BI_RGB, 0, 108), {}, Bytes(4), false),
                    kUnknown},
        RefusalCase{"file_header_only", Bytes{'B', 'M', 1, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, kUnknown},
        RefusalCase{"three_bytes", Bytes{40, 0, 0}, kUnknown},
        // Too short for what the headers announce.
        RefusalCase{"info_header_cut", Cut(WithHeader(InfoHeader(1, 1, 24), {}, {}), 1), kConversion},
        RefusalCase{"core_table_cut", WithHeader(CoreHeader(1, 1, 8), Triples(Ramp(255)), {}, false), kConversion},
        RefusalCase{"info_table_cut", WithHeader(InfoHeader(1, 1, 8, BI_RGB, 200), Quads(Ramp(199)), {}, false),
                    kConversion},
        RefusalCase{"masks_cut", WithHeader(InfoHeader(1, 1, 16, BI_BITFIELDS), Bytes(8), {}, false), kConversion},
        RefusalCase{"offset_past_end", WithHeader(InfoHeader(1, 1, 24), {}, Bytes(4), true, 1000), kConversion},
        RefusalCase{"offset_at_end", WithHeader(InfoHeader(1, 1, 24), {}, {}, true), kConversion},
        RefusalCase{"pixels_one_byte_short", WithHeader(InfoHeader(3, 2, 24), {}, Bytes(23)), kConversion},
        RefusalCase{"rle_stream_cut", WithHeader(InfoHeader(4, 2, 8, BI_RLE8, 1), Quads({1}), {4, 0, 0, 0}),
                    kConversion},
        // Encodings the conversion does not know.
        RefusalCase{"two_bits", WithHeader(InfoHeader(4, 1, 2, BI_RGB, 4), Quads(Ramp(4)), Bytes(4)), kConversion},
        RefusalCase{"jpeg", WithHeader(InfoHeader(4, 1, 0, BI_JPEG), {}, Bytes(64)), kConversion},
        RefusalCase{"rle_top_down", WithHeader(InfoHeader(4, -1, 8, BI_RLE8, 1), Quads({1}), {0, 1}), kConversion},
        // Dimensions no buffer can hold, refused before allocating them.
        RefusalCase{"bytes_overflow_24", WithHeader(InfoHeader(3000000, 2000000, 24), {}, Bytes(64)), kMemory},
        RefusalCase{"bytes_overflow_rle", WithHeader(InfoHeader(70000, 70000, 8, BI_RLE8, 1), Quads({1}), {0, 1}),
                    kMemory},
        RefusalCase{"height_min_int", WithHeader(InfoHeader(1, INT32_MIN, 24), {}, Bytes(64)), kConversion},
        RefusalCase{"negative_width", WithHeader(InfoHeader(-4, 1, 24), {}, Bytes(64)), kMemory},
        RefusalCase{"zero_height", WithHeader(InfoHeader(4, 0, 24), {}, Bytes(64)), kMemory},
        RefusalCase{"core_zero_width", WithHeader(CoreHeader(0, 1, 24), {}, Bytes(4)), kMemory},
        // Pictures that could never become a texture, whatever the file holds.
        RefusalCase{"side_past_texture", WithHeader(InfoHeader(16385, 1, 8, BI_RLE8, 1), Quads({1}), {0, 1}), kMemory},
        RefusalCase{"height_past_texture", WithHeader(InfoHeader(1, -16385, 24), {}, Bytes(64)), kMemory},
        RefusalCase{"texels_past_limit", WithHeader(InfoHeader(8193, 4097, 8, BI_RLE8, 1), Quads({1}), {0, 1}),
                    kMemory},
        RefusalCase{"rle_over_declared", WithHeader(InfoHeader(37000, 37000, 8, BI_RLE8, 1), Quads({1}), {0, 1}),
                    kMemory},
        RefusalCase{"core_past_texture", WithHeader(CoreHeader(20000, 1, 24), {}, Bytes(60000)), kMemory}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST(TextureLimits, SidesAndTexelsOfThePowerOfTwoSize) {
  const struct {
    LONG w, h;
    BOOL fits;
  } cases[] = {{1, 1, TRUE},        {16384, 1, TRUE},     {16385, 1, FALSE},  {1, 16385, FALSE},
               {16384, 4096, TRUE}, {16384, 4097, FALSE}, {8192, 8192, TRUE}, {8193, 4096, TRUE},
               {8193, 4097, FALSE}, {4000, 3000, TRUE},   {0, 5, FALSE},      {5, -1, FALSE}};
  for (const auto& c : cases) EXPECT_EQ(PictureFitsTexture(c.w, c.h), c.fits) << c.w << "x" << c.h;
}

// The files of the hostile trials: a small picture with a huge sparse tail,
// and headers that promise more than the file holds. Each is loaded in a child
// process, whose peak RSS is the loader's alone.
TEST_F(BitmapLoader, ReadsOnlyWhatThePictureNeeds) {
  struct Case {
    const char* name;
    Bytes head;
    uint64_t size;        // the file's size, the rest a hole
    const char* message;  // nullptr: the picture loads
  };
  Bmp small;
  small.info = InfoHeader(4, 4, 24);
  small.bits = Bytes(48, 0x5A);
  Bmp far_pixels = small;  // the pixels at the end of the tail
  far_pixels.offset = uint32_t(0xFFFF0000u);
  const Case cases[] = {
      {"4x4 and a 4 GB tail", small.Build(), 4ull << 30, nullptr},
      {"pixels 4 GB in", far_pixels.Build(), 0xFFFF0000ull + 48, nullptr},
      {"RLE8 declaring 37000x37000", WithHeader(InfoHeader(37000, 37000, 8, BI_RLE8, 1), Quads({1}), {}), 1080,
       kMemory},
      {"26000x27500 in 2 GB", WithHeader(InfoHeader(26000, 27500, 24), {}, {}), 2ull << 30, kMemory},
      {"8000x6000 RLE8 in 4 GB of zeros", WithHeader(InfoHeader(8000, 6000, 8, BI_RLE8, 1), Quads({1}), {}), 4ull << 30,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.head, "sparse.bmp");
    ASSERT_EQ(truncate(path.c_str(), off_t(c.size)), 0);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      Loaded r = LoadPath(path);
      std::string out =
          r.image ? "image " + std::to_string(r.image->width) + "x" + std::to_string(r.image->height) : r.Message();
      if (write(pipefd[1], out.data(), out.size()) != ssize_t(out.size())) _exit(2);
      _exit(0);
    }
    close(pipefd[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    struct rusage ru {};
    ASSERT_EQ(wait4(pid, &status, 0, &ru), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (c.message) {
      EXPECT_EQ(got, c.message);
    } else {
      EXPECT_EQ(got.rfind("image ", 0), 0u) << got;
    }
    // A 8000 x 6000 picture is 144 MB once; a tail read or a second copy passes 300.
    const long limit_kb = std::strstr(c.name, "8000x6000") ? 300 * 1024 : 150 * 1024;
    EXPECT_LT(ru.ru_maxrss, limit_kb) << "peak RSS in KB";
    std::remove(path.c_str());
  }
}

// Photo-sized pictures are read, converted and copied out in bands by
// several threads; every row must land where a single pass puts it.
TEST_F(BitmapLoader, LargePicturesComeOutWhole) {
  // 3 Mpx, 9-12 MB of pixels, odd sizes that end bands mid-row; and 11 Mpx,
  // converted in three bands of the section, the last one shorter.
  for (const auto& size : {std::pair<int, int>{2003, 1501}, {4001, 2801}})
    for (int bpp : {24, 32}) {
      for (bool top_down : {false, true}) {
        SCOPED_TRACE(std::to_string(size.first) + " " + std::to_string(bpp) + (top_down ? " top-down" : " bottom-up"));
        const int w = size.first, h = size.second;
        Bmp f;
        f.info = InfoHeader(w, top_down ? -h : h, bpp);
        const size_t stride = (size_t(w) * bpp / 8 + 3) & ~size_t(3);
        f.bits.assign(stride * h, 0);
        auto colour = [](int x, int y) {
          return (uint32_t(x * 131 + y * 7) & 0xFF) | (uint32_t(y * 13) & 0xFF) << 8 |
                 ((uint32_t(x ^ y) << 16) & 0xFF0000);
        };
        for (int row = 0; row < h; row++) {
          const int y_top = top_down ? row : h - 1 - row;
          for (int x = 0; x < w; x++) {
            uint32_t c = colour(x, y_top);
            uint8_t* p = &f.bits[size_t(row) * stride + size_t(x) * (bpp / 8)];
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
          }
        }
        Loaded r = Load(f.Build());
        ExpectImage(r, w, h);
        if (!r.image) continue;
        int wrong = 0;
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            uint32_t c = colour(x, y);
            wrong += r.Pixel(x, y) != c;  // stored blue, green, red
          }
        EXPECT_EQ(wrong, 0);
      }
    }
}

// The full-screen saver reads its picture on a thread of its own while the
// main thread makes windows and DCs. Loads on several threads at once come
// out alike and leave nothing behind; the quiet ones never show a box.
TEST_F(BitmapLoader, LoadsOnSeveralThreadsAtOnce) {
  Bmp f;
  f.info = InfoHeader(61, 37, 8);  // a palette file: a colour table, a memory DC, a section
  f.extra = Quads(Ramp(256));
  for (int row = 0; row < 37; ++row)
    for (int x = 0; x < 64; ++x) f.bits.push_back(uint8_t(x * 3 + row));
  const std::string good = Write(f.Build());
  const std::string cut = Write(Cut(f.Build(), 600), "cut.bmp");
  const std::string missing = dir_ + "/missing.bmp";
  Loaded reference = LoadPath(good);
  ExpectImage(reference, 61, 37);
  if (!reference.image) return;
  const size_t bytes = size_t(61) * 37 * 3;

  std::atomic<int> wrong{0};
  auto quiet = [&] {
    for (int i = 0; i < 150; ++i) {
      RgbImage* image = LoadBitmapFileQuietly(good.c_str(), nullptr);
      if (!image || image->width != 61 || std::memcmp(image->pixels, reference.image->pixels, bytes) != 0) ++wrong;
      if (image) std::free(image->pixels), std::free(image);
      if (LoadBitmapFileQuietly(cut.c_str(), nullptr) || LoadBitmapFileQuietly(missing.c_str(), nullptr)) ++wrong;
    }
  };
  wf::headless::message_boxes().clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(quiet);
  // Meanwhile the main thread loads with its boxes, and makes DCs of its own.
  int main_wrong = 0;
  for (int i = 0; i < 150; ++i) {
    Loaded r;
    r.image = LoadBitmapFile(good.c_str());
    main_wrong += !r.image || std::memcmp(r.image->pixels, reference.image->pixels, bytes) != 0;
    DeleteDC(CreateCompatibleDC(nullptr));
  }
  EXPECT_EQ(LoadBitmapFile(cut.c_str()), nullptr);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(main_wrong, 0);
  ASSERT_EQ(wf::headless::message_boxes().size(), 1u) << "only the main thread's load of the cut file shows one";
  EXPECT_EQ(wf::headless::message_boxes()[0].text, kConversion);
  wf::headless::message_boxes().clear();
}

TEST_F(BitmapLoader, OpenFailuresNameTheFile) {
  const std::string missing = dir_ + "/no such.bmp";
  ExpectRefused(LoadPath(missing), "Failed to open DIB file " + missing + ".\n");
  const std::string empty = Write({}, "empty.bmp");  // an empty file cannot be mapped
  ExpectRefused(LoadPath(empty), "Failed to open DIB file " + empty + ".\n");
  ExpectRefused(LoadPath(dir_), "Failed to open DIB file " + dir_ + ".\n");
  // A name longer than any Windows path still fits the message buffer.
  const std::string longname = dir_ + "/" + std::string(250, 'n') + "/" + std::string(250, 'm') + ".bmp";
  // The two long parts have 250 and 254 characters, each within the usual 255-byte limit for a
  // name, and the directory between does not exist. The message must carry the whole path, more
  // than 500 characters, uncut.
  Loaded r = LoadPath(longname);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, "Failed to open DIB file " + longname + ".\n");
}

TEST_F(BitmapLoader, TheBoxBelongsToTheFocusWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "WfLoaderOwner";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND w = CreateWindowExA(0, "WfLoaderOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // With a focus window the expected owner is a real handle, so a loader that passed no owner
  // would fail here. In the tests without a window of their own, a null owner could go unnoticed.
  SetFocus(w);
  ASSERT_EQ(GetFocus(), w);
  Loaded r = LoadPath(dir_ + "/missing.bmp");
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].owner, w);
  DestroyWindow(w);
}

TEST_F(BitmapLoader, LeavesTheFileAlone) {
  Bmp f;
  f.info = InfoHeader(2, 2, 24);
  // Two rows of 6 bytes, each padded to 8.
  f.bits = Bytes(16, 0x42);
  const Bytes before = f.Build();
  const std::string path = Write(before);
  Loaded ok = LoadPath(path);
  ExpectImage(ok, 2, 2);
  std::ifstream in(path, std::ios::binary);
  // Reads the file back whole: the load must change neither its bytes nor its length.
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), before);
}

TEST(DibColorCountTest, CountsFromHeader) {
  struct Case {
    uint32_t size;
    int bpp;
    uint32_t used;
    WORD want;
  };
  // With no colours used given, a depth up to 8 has 2^bpp entries and a higher one none; a given
  // count is taken even at 24 bits. The result is a WORD, so 0x10000 becomes 0. The 108-byte
  // header is counted like the 40-byte one, though the loader refuses such files.
  for (const Case& c : std::vector<Case>{{12, 1, 0, 2},
                                         {12, 4, 0, 16},
                                         {12, 8, 0, 256},
                                         {12, 24, 0, 0},
                                         {40, 1, 0, 2},
                                         {40, 4, 0, 16},
                                         {40, 8, 0, 256},
                                         {40, 16, 0, 0},
                                         {40, 24, 0, 0},
                                         {40, 8, 16, 16},
                                         {40, 24, 256, 256},
                                         {40, 8, 0x12345634, 0x5634},  // its low 16 bits
                                         {40, 8, 0x10000, 0},
                                         {108, 8, 0, 256}}) {
    if (c.size == 12) {
      // A core header is only 12 bytes: nothing past it may be read.
      auto* core = static_cast<BITMAPCOREHEADER*>(std::malloc(sizeof(BITMAPCOREHEADER)));
      *core = BITMAPCOREHEADER{12, 1, 1, 1, WORD(c.bpp)};
      // The block is exactly 12 bytes on the heap, so a memory checker such as AddressSanitizer
      // notices a read of biClrUsed, which lies beyond it.
      EXPECT_EQ(DibColorCount(reinterpret_cast<BITMAPINFOHEADER*>(core)), c.want) << c.bpp;
      std::free(core);
    } else {
      BITMAPINFOHEADER h{};
      h.biSize = c.size;
      h.biBitCount = WORD(c.bpp);
      h.biClrUsed = c.used;
      EXPECT_EQ(DibColorCount(&h), c.want) << c.size << " " << c.bpp << " " << c.used;
    }
  }
}

// ---- the conformance corpus -------------------------------------------------

const std::string kSuite = std::string(WF_SHARED_DIR) + "/bmpsuite";

// The corpus is not part of the repository: it sits beside it where the
// project is developed and checked. Elsewhere these tests say so and skip.
#define WF_REQUIRE_CORPUS()                                                           \
  do {                                                                                \
    if (access((kSuite + "/MANIFEST.tsv").c_str(), R_OK) != 0)                        \
      GTEST_SKIP() << "BMP corpus not found at " << kSuite << " (set WF_SHARED_DIR)"; \
  } while (0)

struct ManifestRow {
  std::string path, category, reference;
  int header = 0, width = 0, height = 0;
};

// Reads the tab-separated list: column 0 is the path, 1 the category, 3 to 5 header size, width
// and height, and 9 the references, separated by '|'. A list that cannot be opened gives no rows,
// and it is the counts in the tests that notice.
std::vector<ManifestRow> Manifest() {
  std::vector<ManifestRow> rows;
  std::ifstream in(kSuite + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> col;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
    // Shorter rows are passed over, since column 9 is read below.
    if (col.size() < 10) continue;
    rows.push_back({col[0], col[1], col[9], std::stoi(col[3]), std::stoi(col[4]), std::stoi(col[5])});
  }
  return rows;
}

// Opaque pixels that differ from the reference by more than `tolerance` in a channel.
int Differences(const RgbImage* img, const wftest::PngImage& ref, int tolerance, std::string* where) {
  if (img->width != ref.width || img->height != ref.height) {
    *where = "size " + std::to_string(img->width) + "x" + std::to_string(img->height) + " vs " +
             std::to_string(ref.width) + "x" + std::to_string(ref.height);
    // Neither 0 nor a possible count, so callers that expect 0 fail and where explains the sizes.
    return -1;
  }
  int bad = 0;
  for (int y = 0; y < ref.height; ++y) {
    // The image has its bottom row first and the reference its top row, so the row is turned over
    // here.
    const uint8_t* row = img->pixels + size_t(img->height - 1 - y) * img->width * 3;
    for (int x = 0; x < ref.width; ++x) {
      const uint8_t* r = &ref.rgba[(size_t(y) * ref.width + x) * 4];
      // The loaded image has no alpha, so pixels that are not fully opaque in the reference have
      // no colour to compare with.
      if (r[3] != 255) continue;
      for (int ch = 0; ch < 3; ++ch) {
        if (std::abs(int(row[3 * x + ch]) - int(r[ch])) > tolerance) {
          // The old value of bad is 0 just once, so where keeps the first mismatch. The break then
          // counts a pixel once, even if several channels differ.
          if (!bad++) *where = "first at x " + std::to_string(x) + " y " + std::to_string(y);
          break;
        }
      }
    }
  }
  return bad;
}

class Corpus : public BitmapLoader {
 protected:
  void SetUp() override {
    // Has to run before the corpus check: TearDown also runs for a skipped test and compares with
    // the counts taken here.
    BitmapLoader::SetUp();
    WF_REQUIRE_CORPUS();
  }
  // Loads a corpus file and compares it with a reference picture.
  void ExpectMatches(const std::string& file, const std::string& ref, int tolerance = 0) {
    SCOPED_TRACE(file + " vs " + ref);
    Loaded r = LoadPath(kSuite + "/" + file);
    ASSERT_NE(r.image, nullptr) << r.Message();
    EXPECT_TRUE(r.boxes.empty());
    wftest::PngImage png;
    std::string err, where;
    // Fatal, because Differences would otherwise compare with an empty picture and hide the real
    // cause.
    ASSERT_TRUE(wftest::ReadPng(kSuite + "/" + ref, &png, &err)) << err;
    EXPECT_EQ(Differences(r.image, png, tolerance, &where), 0) << where;
  }
  void ExpectRefusal(const std::string& file, const std::string& message) {
    SCOPED_TRACE(file);
    ExpectRefused(LoadPath(kSuite + "/" + file), message);
  }
};

TEST_F(Corpus, GoodFilesEqualTheirReferences) {
  int checked = 0;
  for (const ManifestRow& row : Manifest()) {
    if (row.category != "good") continue;
    ++checked;
    // Valid files, but with headers the loader does not accept: here the right outcome is the
    // refusal.
    if (row.header == 108 || row.header == 124) {
      ExpectRefusal(row.path, kUnknown);
      continue;
    }
    // The picture at its stored size: the first reference the manifest names.
    ExpectMatches(row.path, row.reference.substr(0, row.reference.find('|')));
  }
  // Guards against a test that passes because the manifest was empty or lost rows.
  EXPECT_EQ(checked, 27);
}

TEST_F(Corpus, GoodFilesAsPackedDibs) {
  // Without the 14-byte file header each good file is a packed DIB with the same pixels.
  for (const ManifestRow& row : Manifest()) {
    if (row.category != "good" || row.header == 108 || row.header == 124) continue;
    std::ifstream in(kSuite + "/" + row.path, std::ios::binary);
    Bytes b(std::istreambuf_iterator<char>(in), {});
    // The pixel offset goes away with these 14 bytes, so the loader has to work out from the
    // header and the table where the pixels start.
    Bytes packed(b.begin() + 14, b.end());
    const std::string path = Write(packed, "packed.bmp");
    SCOPED_TRACE(row.path);
    Loaded r = LoadPath(path);
    ASSERT_NE(r.image, nullptr) << r.Message();
    wftest::PngImage png;
    std::string err, where;
    ASSERT_TRUE(wftest::ReadPng(kSuite + "/" + row.reference.substr(0, row.reference.find('|')), &png, &err)) << err;
    EXPECT_EQ(Differences(r.image, png, 0, &where), 0) << where;
  }
}

// What each questionable file gives: a reference it equals, or a message.
struct Outcome {
  std::string ref;      // reference picture, or empty
  std::string message;  // loader message, or empty
  // Largest difference allowed in a channel; 0 asks for equality.
  int tolerance = 0;
};
// Keyed by the manifest's path. An entry has either a reference or a message, and the test looks
// at the reference first. The map is built on the first call and shared after that.
const std::map<std::string, Outcome>& QuestionableOutcomes() {
  static const std::map<std::string, Outcome> m = {
      // Headers other than 12 and 40 bytes.
      {"q/pal1huffmsb.bmp", {"", kUnknown}},
      {"q/pal8os2v2-16.bmp", {"", kUnknown}},
      {"q/pal8os2v2-sz.bmp", {"", kUnknown}},
      {"q/pal8os2v2.bmp", {"", kUnknown}},
      {"q/rgb24jpeg.bmp", {"", kUnknown}},
      {"q/rgb24lprof.bmp", {"", kUnknown}},
      {"q/rgb24png.bmp", {"", kUnknown}},
      {"q/rgb24prof.bmp", {"", kUnknown}},
      {"q/rgb24prof2.bmp", {"", kUnknown}},
      {"q/rgb24rle24.bmp", {"", kUnknown}},
      {"q/rgb32-xbgr.bmp", {"", kUnknown}},
      {"q/rgb32h52.bmp", {"", kUnknown}},
      {"q/rgba16-1924.bmp", {"", kUnknown}},
      {"q/rgba16-4444.bmp", {"", kUnknown}},
      {"q/rgba16-5551.bmp", {"", kUnknown}},
      {"q/rgba32-1.bmp", {"", kUnknown}},
      {"q/rgba32-1010102.bmp", {"", kUnknown}},
      {"q/rgba32-2.bmp", {"", kUnknown}},
      {"q/rgba32-61754.bmp", {"", kUnknown}},
      {"q/rgba32-81284.bmp", {"", kUnknown}},
      {"q/rgba32h56.bmp", {"", kUnknown}},
      // 40-byte headers naming what the conversion does not do.
      {"q/pal2.bmp", {"", kConversion}},
      {"q/pal2color.bmp", {"", kConversion}},
      {"q/rgba32abf.bmp", {"", kConversion}},
      {"q/rgba64.bmp", {"", kConversion}},
      // Decoded. Skipped run-length pixels come out black.
      {"q/pal1p1.bmp", {"ref/pal1p1.png", ""}},
      {"q/pal4rlecut.bmp", {"ref/pal4rlecut-b.png", ""}},
      {"q/pal4rletrns.bmp", {"ref/pal4rletrns-b.png", ""}},
      {"q/pal8offs.bmp", {"ref/pal8.png", ""}},
      {"q/pal8os2-hs.bmp", {"ref/pal8.png", ""}},
      {"q/pal8os2-sz.bmp", {"ref/pal8.png", ""}},
      {"q/pal8os2sp.bmp", {"ref/pal8.png", ""}},
      {"q/pal8os2v2-40sz.bmp", {"ref/pal8.png", ""}},
      {"q/pal8oversizepal.bmp", {"ref/pal8.png", ""}},
      {"q/pal8rlecut.bmp", {"ref/pal8rlecut-b.png", ""}},
      {"q/pal8rletrns.bmp", {"ref/pal8rletrns-b.png", ""}},
      {"q/rgb16-231.bmp", {"ref/rgb16-231.png", ""}},
      {"q/rgb16-3103.bmp", {"ref/rgb16-3103.png", ""}},
      {"q/rgb16faketrns.bmp", {"ref/rgb16.png", ""}},
      {"q/rgb24largepal.bmp", {"ref/rgb24.png", ""}},
      {"q/rgb32-7187.bmp", {"ref/rgb32-7187.png", ""}},
      {"q/rgb32fakealpha.bmp", {"ref/rgb24.png", ""}},
      // 11-11-10 fields: the reference itself is off by one in places.
      {"q/rgb32-111110.bmp", {"ref/rgb24.png", "", 1}},
  };
  return m;
}

TEST_F(Corpus, QuestionableFilesEqualAReferenceOrAreRefused) {
  int checked = 0;
  for (const ManifestRow& row : Manifest()) {
    if (row.category != "questionable") continue;
    auto it = QuestionableOutcomes().find(row.path);
    ASSERT_NE(it, QuestionableOutcomes().end()) << row.path << " has no listed outcome";
    ++checked;
    if (!it->second.ref.empty())
      ExpectMatches(row.path, it->second.ref, it->second.tolerance);
    else
      ExpectRefusal(row.path, it->second.message);
  }
  EXPECT_EQ(checked, int(QuestionableOutcomes().size()));
}

// Bad files: never a crash or a leak; an image of the declared size or one
// message. Which one each gives is listed.
TEST_F(Corpus, BadFilesGiveAnImageOrOneMessage) {
  const std::map<std::string, std::string> outcome = {
      {"b/badbitcount.bmp", kConversion},
      {"b/badbitssize.bmp", "image"},
      {"b/baddens1.bmp", "image"},
      {"b/baddens2.bmp", "image"},
      {"b/badfilesize.bmp", "image"},
      {"b/badheadersize.bmp", kUnknown},
      {"b/badpalettesize.bmp", kConversion},
      {"b/badplanes.bmp", "image"},
      {"b/badrle.bmp", "image"},
      {"b/badrle4.bmp", "image"},
      {"b/badrle4bis.bmp", "image"},
      {"b/badrle4ter.bmp", "image"},
      {"b/badrlebis.bmp", "image"},
      {"b/badrleter.bmp", "image"},
      {"b/badwidth.bmp", kMemory},
      {"b/pal8badindex.bmp", "image"},
      {"b/reallybig.bmp", kMemory},
      {"b/rgb16-880.bmp", "image"},
      {"b/rletopdown.bmp", kConversion},
      {"b/shortfile.bmp", kConversion},
      {"x/ba-bm.bmp", kUnknown},
  };
  int checked = 0;
  for (const ManifestRow& row : Manifest()) {
    if (row.category != "bad" && row.category != "related-format") continue;
    SCOPED_TRACE(row.path);
    ASSERT_TRUE(outcome.count(row.path)) << "no listed outcome";
    ++checked;
    Loaded r = LoadPath(kSuite + "/" + row.path);
    if (outcome.at(row.path) == "image") {
      ExpectImage(r, row.width, std::abs(row.height));
    } else {
      ExpectRefused(r, outcome.at(row.path));
    }
  }
  EXPECT_EQ(checked, 21);
  // The one bad file with a reference decodes to it (its blue mask is empty).
  ExpectMatches("b/rgb16-880.bmp", "ref/rgb16-880.png");
}

// ---- whirlform-bmp ------------------------------------------------------------

struct ToolRun {
  // The tool's exit code, or -1 when it could not be started or did not exit normally.
  int status;
  std::string err;
};
// Runs the tool through the shell and keeps what it writes to stderr. Each argument goes in single
// quotes, so spaces are fine but a single quote inside one is not.
ToolRun RunTool(const std::vector<std::string>& args) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "'" + string.
  std::string cmd = "'";
  cmd += wftest::BinPath("whirlform-bmp");
  cmd += "'";
  for (const auto& a : args) {
    cmd += " '";
    cmd += a;
    cmd += "'";
  }
  // The order matters: stderr is first pointed at the pipe, then stdout at /dev/null. The other
  // way round, both would be thrown away.
  cmd += " 2>&1 >/dev/null";
  ToolRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.err.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST_F(BitmapLoader, ToolWritesThePictureTopRowFirst) {
  WF_REQUIRE_CORPUS();
  const std::string out = dir_ + "/out.png";
  ToolRun r = RunTool({kSuite + "/g/pal8.bmp", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  wftest::PngImage got, want;
  std::string err;
  ASSERT_TRUE(wftest::ReadPng(out, &got, &err)) << err;
  ASSERT_TRUE(wftest::ReadPng(kSuite + "/ref/pal8.png", &want, &err)) << err;
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  // The reference has its top row first, so equality also shows that the tool turned the loader's
  // bottom-up rows over.
  EXPECT_EQ(got.rgba, want.rgba);
}

TEST_F(BitmapLoader, ToolPrintsTheLoadersMessage) {
  WF_REQUIRE_CORPUS();
  struct Case {
    std::string in, stderr_text;
  };
  const std::string missing = dir_ + "/missing.bmp";
  // The message for a file that cannot be opened ends in a newline of its own and the others do
  // not; the expected output has exactly one either way.
  for (const Case& c : std::vector<Case>{{missing, "Failed to open DIB file " + missing + ".\n"},
                                         {kSuite + "/g/pal8v5.bmp", "Unknown DIB file format.\n"},
                                         {kSuite + "/b/shortfile.bmp", "Image file conversion error.\n"},
                                         {kSuite + "/b/reallybig.bmp", "Out of memory.\n"}}) {
    ToolRun r = RunTool({c.in, dir_ + "/never.png"});
    EXPECT_EQ(r.status, 1) << c.in;
    EXPECT_EQ(r.err, c.stderr_text);
    EXPECT_NE(access((dir_ + "/never.png").c_str(), F_OK), 0) << "no output on failure";
  }
  // Three exit codes are told apart: 0 for a written picture, 1 for a refused file and 2 for wrong
  // arguments.
  EXPECT_EQ(RunTool({}).status, 2) << "usage";
}

}  // namespace
