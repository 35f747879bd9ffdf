// DIB sections, memory DCs, SelectObject and the conversion of every
// encoding into a 24-bit section.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gdi/dib.h"
#include "windows.h"

namespace {

// ---- building BITMAPINFO blocks and sections ------------------------------

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // The casts keep the low 16 bits and store them low byte first, as a BITMAPINFOHEADER lays them
  // out: 24 becomes 18 00 in hex.
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// Stores v low byte first. Signed fields arrive cast to uint32_t, so a height of -3 is written as
// FD FF FF FF and reads back as -3. The caller must have sized b to at least at + 4 bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One description serves for both sources and sections, and MakeInfo turns it into header bytes. A
// negative height means the top row is stored first. Nothing is validated here, which lets the
// refusal tests build formats that contradict themselves.
struct Format {
  int width = 1;
  int height = 1;
  int bpp = 24;
  DWORD compression = BI_RGB;
  // With BI_BITFIELDS there must be three entries, since ReferencePixel reads all three without
  // looking at the size.
  std::vector<uint32_t> masks;    // red, green, blue (BI_BITFIELDS)
  std::vector<uint32_t> palette;  // 0xRRGGBB entries
  DWORD clr_used = 0;             // 0: the palette's size
};

// A 40-byte header, then the masks, then the table as RGBQUADs.
std::vector<uint8_t> MakeInfo(const Format& f) {
  // The vector starts zeroed, so header fields not set below (image size, resolution, important
  // colours) are 0. Three masks and no palette make 40 + 12 = 52 bytes.
  std::vector<uint8_t> b(40 + f.masks.size() * 4 + f.palette.size() * 4);
  Put32(b, 0, 40);
  Put32(b, 4, uint32_t(f.width));
  Put32(b, 8, uint32_t(f.height));
  Put16(b, 12, 1);
  Put16(b, 14, uint32_t(f.bpp));
  Put32(b, 16, f.compression);
  // biClrUsed. A 0 at 8 bits or fewer stands for a full table of 2^bpp entries, so a partial table
  // has to state its length or the reader would expect entries that are not in the block.
  Put32(b, 32, f.clr_used ? f.clr_used : uint32_t(f.palette.size()));
  size_t at = 40;
  for (uint32_t m : f.masks) Put32(b, at, m), at += 4;
  for (uint32_t c : f.palette) {
    // An RGBQUAD holds blue, green, red and a reserved byte: 0x102030 is stored as 30 20 10 00.
    b[at] = uint8_t(c), b[at + 1] = uint8_t(c >> 8), b[at + 2] = uint8_t(c >> 16), b[at + 3] = 0;
    at += 4;
  }
  return b;
}

// The result points into b, so b must outlive its use and must not be resized meanwhile. That is
// why callers keep the block in a named local.
const BITMAPINFO* AsInfo(const std::vector<uint8_t>& b) { return reinterpret_cast<const BITMAPINFO*>(b.data()); }

// Bytes per row, rounded up to a multiple of four: 5 pixels at 24 bits are 120 bits, (120 + 31) /
// 32 = 4 words, 16 bytes. The product is computed as int, so width * bpp + 31 must fit in one.
size_t Stride(int width, int bpp) { return size_t((width * bpp + 31) / 32 * 4); }

// A 24-bit section selected into its own memory DC, pre-filled with a marker
// byte so that anything the conversion should not touch can be checked.
struct Section {
  // Differs from the zero bytes a new section holds, so a pixel converted to black can be told
  // from one that was never written.
  static constexpr uint8_t kMarker = 0xA5;
  // The members width and height stay positive; the direction goes only into the header's sign and
  // top_down, which Row() uses to find a scan line.
  Section(int w, int h, bool top_down = false) : width(w), height(h) {
    Format f;
    f.width = w;
    f.height = top_down ? -h : h;
    auto info = MakeInfo(f);
    dc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    bmp = CreateDIBSection(dc, AsInfo(info), DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    stride = Stride(w, 24);
    // bits is null when creation failed. The constructor cannot report that, so tests that want a
    // clear failure assert on bmp.
    if (bits) std::memset(bits, kMarker, stride * h);
    // Keeps the DC's default bitmap so that the destructor can put it back.
    old = SelectObject(dc, bmp);
    this->top_down = top_down;
  }
  // DeleteObject refuses a bitmap that is still selected, so it has to come after the bitmap has
  // been let go by the DC.
  ~Section() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // Pixel (x, scan) as 0xRRGGBB; scan 0 is the bottom row of the picture.
  uint32_t Pixel(int x, int scan) const {
    // A 24-bit pixel is stored blue, green, red: bytes 10, 20, 30 read back as 0x1E140A.
    const uint8_t* p = Row(scan) + x * 3;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // Memory row 0 is the bottom of a bottom-up section but the top of a top-down one. With height 3
  // and top_down set, scan 0 is memory row 2.
  const uint8_t* Row(int scan) const { return bits + size_t(top_down ? height - 1 - scan : scan) * stride; }
  // kMarker repeated in all three channels; the two constants have to change together.
  static constexpr uint32_t kMarkerPixel = 0xA5A5A5;

  int width, height;
  bool top_down = false;
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* bits = nullptr;
  size_t stride = 0;
};

// Describes f afresh and passes the exact sizes of both buffers as bounds. The result is the
// number of scan lines converted, 0 on refusal. The default lines value, ~0u, stands for the whole
// height of the source.
int Convert(const Section& s, const Format& f, const std::vector<uint8_t>& data, UINT start = 0, UINT lines = ~0u) {
  auto info = MakeInfo(f);
  // A top-down height is negative, while the line count has to be positive.
  if (lines == ~0u) lines = UINT(f.height < 0 ? -f.height : f.height);
  return WfSetDIBitsBounded(s.dc, s.bmp, start, lines, data.data(), data.size(), AsInfo(info), DIB_RGB_COLORS,
                            info.size());
}

// ---- an independent per-pixel decoder for uncompressed rows --------------

uint32_t ScaleField(uint32_t px, uint32_t mask) {
  // Must come before the loop below, which looks for the lowest set bit and would find none in a
  // zero mask.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // Rounds to nearest by adding half the maximum: 1 in a 6-bit field gives (255 + 31) / 63 = 4.
  // The arithmetic is 64-bit because v * 255 no longer fits 32 bits for fields wider than 24 bits.
  uint64_t v = (px & mask) >> shift;
  uint64_t max = uint64_t(mask) >> shift;
  return uint32_t((v * 255 + max / 2) / max);
}

// Decodes one pixel at a time with no state between pixels, so it can check faster row
// conversions. row is the start of the padded source row. Run-length data cannot be read this way.
uint32_t ReferencePixel(const Format& f, const uint8_t* row, int x) {
  // An index past the table is black, the same rule the hand-worked cases expect.
  auto lookup = [&](unsigned idx) -> uint32_t { return idx < f.palette.size() ? f.palette[idx] : 0; };
  switch (f.bpp) {
    // The leftmost pixel is the top bit. Pixel 9 of B4 40 is in byte 1 at shift 7 - 1 = 6, and
    // 0x40 >> 6 is 1, so entry 1.
    case 1: return lookup((row[x / 8] >> (7 - x % 8)) & 1);
    // Even pixels take the high nibble, odd ones the low nibble.
    case 4: return lookup((row[x / 2] >> (x % 2 ? 0 : 4)) & 15);
    case 8: return lookup(row[x]);
    case 24: return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
    case 16:
    case 32: {
      uint32_t px = 0;
      // Assembles the pixel low byte first, so the masks apply to the value whatever the byte
      // order of the machine.
      for (int i = 0; i < f.bpp / 8; ++i) px |= uint32_t(row[x * (f.bpp / 8) + i]) << (8 * i);
      // Without explicit masks 16 bits mean 5-5-5, and 32 bits mean eight bits per channel with
      // the top byte ignored. The BI_BITFIELDS line has to come last so that it overrides both
      // defaults.
      uint32_t m[3] = {0x7C00, 0x3E0, 0x1F};
      if (f.bpp == 32) m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF;
      if (f.compression == BI_BITFIELDS) m[0] = f.masks[0], m[1] = f.masks[1], m[2] = f.masks[2];
      return ScaleField(px, m[0]) << 16 | ScaleField(px, m[1]) << 8 | ScaleField(px, m[2]);
    }
  }
  // Reached for depths the switch does not know. The value has bits above the low 24, which
  // Pixel() cannot return, so the comparison fails instead of matching by chance.
  return 0xDEADBEEF;
}

// ---- hand-worked values --------------------------------------------------

struct PixelCase {
  // Also becomes the suffix of the test's name, so it must be unique within the suite and hold
  // only letters, digits and underscores.
  const char* name;
  Format format;
  std::vector<uint8_t> row;        // one source row (with its pad)
  std::vector<uint32_t> expected;  // 0xRRGGBB per pixel
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's namespace.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class HandWorkedPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(HandWorkedPixels, ConvertAsDocumented) {
  const PixelCase& c = GetParam();
  // An unpadded row would count as incomplete and convert to 0 lines, which would look like a
  // converter failure rather than a fixture mistake.
  ASSERT_EQ(c.row.size(), Stride(c.format.width, c.format.bpp)) << "fixture row must be padded to 4 bytes";
  Section s(c.format.width, 1);
  // Fatal, because Pixel() below would read through a null bits pointer.
  ASSERT_NE(s.bmp, nullptr);
  ASSERT_EQ(Convert(s, c.format, c.row), 1);
  for (int x = 0; x < c.format.width; ++x) EXPECT_EQ(s.Pixel(x, 0), c.expected[x]) << std::hex << "pixel " << x;
  // A width of 5 uses 15 of the 16 bytes in a row, so byte 15 must still hold the marker. A width
  // of 4 fills its 12 bytes and leaves no pad to check.
  for (size_t i = size_t(c.format.width) * 3; i < s.stride; ++i)
    EXPECT_EQ(s.bits[i], Section::kMarker) << "pad byte " << i << " written";
}

// Height stays 1 and compression BI_RGB; the run-length tests change both on the result.
Format Pal(int bpp, int width, std::vector<uint32_t> palette) {
  Format f;
  f.bpp = bpp;
  f.width = width;
  f.palette = std::move(palette);
  return f;
}
// For direct-colour formats, which have no palette. masks is left empty for BI_RGB.
Format Fields(int bpp, int width, DWORD compression, std::vector<uint32_t> masks = {}) {
  Format f;
  f.bpp = bpp;
  f.width = width;
  f.compression = compression;
  f.masks = std::move(masks);
  return f;
}

// Pad bytes such as 0xEE are nonzero so that reading them as pixels would show. In rgb16_555 the
// third pixel is 0x8001: the top bit is ignored and blue 1 of 31 gives (255 + 15) / 31 = 8. In
// rgb16_565 the value 0x0020 is green 1 of 63, which gives 4.
INSTANTIATE_TEST_SUITE_P(
    Dib, HandWorkedPixels,
    ::testing::Values(
        // Clear bit = entry 0; width 10 runs into a second byte.
        PixelCase{"pal1_msb_first",
                  Pal(1, 10, {0x102030, 0xC0B0A0}),
                  {0xB4, 0x40, 0xFF, 0xFF},
                  {0xC0B0A0, 0x102030, 0xC0B0A0, 0xC0B0A0, 0x102030, 0xC0B0A0, 0x102030, 0x102030, 0x102030, 0xC0B0A0}},
        // High nibble first; index 3 is past a 3-entry table: black.
        PixelCase{"pal4_nibbles",
                  Pal(4, 5, {0x000011, 0x002200, 0x330000}),
                  {0x12, 0x30, 0xF0, 0xEE},
                  {0x002200, 0x330000, 0x000000, 0x000011, 0x000000}},
        PixelCase{
            "pal8_past_table", Pal(8, 3, {0x010203, 0x040506}), {1, 0, 200, 0xEE}, {0x040506, 0x010203, 0x000000}},
        // 5-5-5, blue in the low bits; the top bit is not part of any colour.
        PixelCase{"rgb16_555",
                  Fields(16, 4, BI_RGB),
                  {0xFF, 0x7F, 0x00, 0x7C, 0x01, 0x80, 0xE0, 0x03},
                  {0xFFFFFF, 0xFF0000, 0x000008, 0x00FF00}},
        PixelCase{"rgb16_565",
                  Fields(16, 2, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}),
                  {0x20, 0x00, 0x1F, 0xF8},
                  {0x000400, 0xFF00FF}},
        // Tiny fields 2-3-1: 1 of 3 is 85, 3 of 7 is 109, 1 of 1 is 255.
        PixelCase{"rgb16_231",
                  Fields(16, 2, BI_BITFIELDS, {0x30, 0x0E, 0x01}),
                  {0x17, 0x00, 0x30, 0x00},
                  {0x556DFF, 0xFF0000}},
        PixelCase{"rgb24_bgr", Fields(24, 1, BI_RGB), {10, 20, 30, 0xEE}, {0x1E140A}},
        // The fourth byte of a 32-bit pixel is not alpha and not colour.
        PixelCase{"rgb32_bgrx",
                  Fields(32, 5, BI_RGB),
                  {1, 2, 3, 0xFF, 4, 5, 6, 0, 7, 8, 9, 0x80, 10, 11, 12, 1, 13, 14, 15, 2},
                  {0x030201, 0x060504, 0x090807, 0x0C0B0A, 0x0F0E0D}},
        // 10-10-10: 512 of 1023 rounds to 128, 1 of 1023 to 0.
        PixelCase{"rgb32_101010",
                  Fields(32, 2, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}),
                  {0x01, 0x00, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 0x3F},
                  {0x800000, 0xFFFFFF}},
        // An 18-bit green field: 2^17 of 2^18-1 rounds to 128.
        PixelCase{"rgb32_7187",
                  Fields(32, 1, BI_BITFIELDS, {0xFE000000, 0x01FFFF80, 0x0000007F}),
                  {0x7F, 0x00, 0x00, 0xFF},
                  {0xFF80FF}},
        // A zero mask gives 0 in its channel.
        PixelCase{"rgb16_880", Fields(16, 1, BI_BITFIELDS, {0xFF00, 0x00FF, 0}), {0x12, 0x34, 0, 0}, {0x341200}}),
    [](const ::testing::TestParamInfo<PixelCase>& i) { return std::string(i.param.name); });

// ---- every fast path against the reference decoder -----------------------

TEST(DibConversion, MatchesReferenceDecoderOnRandomRows) {
  // A fixed seed makes the same rows on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Widths are 0 until the loop sets them. The two empty palettes are filled below by position, so
  // entries 1 and 2 must keep their places in this list.
  std::vector<Format> formats = {
      Pal(1, 0, {0x112233, 0xFFEEDD}),
      Pal(4, 0, {}),
      Pal(8, 0, {}),
      Fields(16, 0, BI_RGB),
      Fields(16, 0, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}),
      Fields(16, 0, BI_BITFIELDS, {0x0038, 0xFFC0, 0x0007}),
      Fields(24, 0, BI_RGB),
      Fields(32, 0, BI_RGB),
      Fields(32, 0, BI_BITFIELDS, {0xFF000000, 0x00000FF0, 0x00FF0000}),
      Fields(32, 0, BI_BITFIELDS, {0xFFE00000, 0x001FFC00, 0x000003FF}),
      Fields(32, 0, BI_BITFIELDS, {0xFE000000, 0x01FFFF80, 0x0000007F}),
  };
  // The tables are left partial on purpose for the random data: indices 11 to 15 here, and 200 to
  // 255 at 8 bits, run past the table and must give black.
  for (int i = 0; i < 11; ++i) formats[1].palette.push_back(rng() & 0xFFFFFF);   // 11 of 16
  for (int i = 0; i < 200; ++i) formats[2].palette.push_back(rng() & 0xFFFFFF);  // 200 of 256
  for (Format f : formats) {
    // Widths on both sides of 8, 16 and 32 make rows end inside a byte as well as on its edge, and
    // leave different remainders for code that works in groups of pixels.
    for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 127}) {
      f.width = width;
      f.height = 3;
      const size_t stride = Stride(width, f.bpp);
      std::vector<uint8_t> data(stride * 3);
      // Pad bytes are random too, so a conversion that lets them into a pixel is caught.
      for (auto& b : data) b = uint8_t(rng());
      // A section two pixels wider than the source: those must stay untouched.
      Section s(width + 2, 3);
      // Source and section are both bottom-up, so buffer row y is scan line y in the checks below.
      ASSERT_EQ(Convert(s, f, data), 3);
      // Mismatches are counted so that a broken format reports one line per width instead of one
      // per pixel.
      int bad = 0;
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < width; ++x) bad += s.Pixel(x, y) != ReferencePixel(f, &data[y * stride], x);
        for (int x = width; x < width + 2; ++x) bad += s.Pixel(x, y) != Section::kMarkerPixel;
        // The pad starts after the two extra pixels, hence width + 2 here as well.
        for (size_t i = size_t(width + 2) * 3; i < s.stride; ++i) bad += s.Row(y)[i] != Section::kMarker;
      }
      EXPECT_EQ(bad, 0) << "bpp " << f.bpp << " compression " << f.compression << " width " << width;
    }
  }
}

TEST(DibConversion, LargeSixteenBitPicturesMatchTheReferenceDecoder) {
  // Big enough for the conversion to switch to its table of all 16-bit values.
  std::mt19937 rng(11);
  // The last format has fields of 2, 3 and 1 bits, so many different 16-bit values share a colour
  // and the unused high bits must not matter.
  for (Format f : {Fields(16, 0, BI_RGB), Fields(16, 0, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}),
                   Fields(16, 0, BI_BITFIELDS, {0x0030, 0x000E, 0x0001})}) {
    // 601 * 450 is 270450 pixels, about four times the 65536 possible values. The odd width gives
    // rows of 1202 bytes padded to 1204.
    f.width = 601;
    f.height = 450;
    const size_t stride = Stride(f.width, 16);
    std::vector<uint8_t> data(stride * f.height);
    for (auto& b : data) b = uint8_t(rng());
    Section s(f.width, f.height);
    ASSERT_EQ(Convert(s, f, data), f.height);
    int bad = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) bad += s.Pixel(x, y) != ReferencePixel(f, &data[y * stride], x);
    // The red mask identifies the format in the message; BI_RGB has no masks, so 0 is shown rather
    // than indexing an empty vector.
    EXPECT_EQ(bad, 0) << "masks " << (f.masks.empty() ? 0 : f.masks[0]);
  }
}

// ---- rows: order, bands, clipping, short data ----------------------------

// Three one-pixel rows holding red 1, 2, 3 in buffer order.
std::vector<uint8_t> ThreeRows() { return {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0}; }

TEST(DibConversion, RowOrderFollowsTheHeights) {
  struct Case {
    bool source_top_down, section_top_down;
    std::vector<uint32_t> by_scan;  // red at scan lines 0 (bottom), 1, 2
  };
  for (const Case& c : std::vector<Case>{{false, false, {0x010000, 0x020000, 0x030000}},
                                         {true, false, {0x030000, 0x020000, 0x010000}},
                                         {false, true, {0x010000, 0x020000, 0x030000}},
                                         {true, true, {0x030000, 0x020000, 0x010000}}}) {
    Format f = Fields(24, 1, BI_RGB);
    f.height = c.source_top_down ? -3 : 3;
    Section s(1, 3, c.section_top_down);
    ASSERT_EQ(Convert(s, f, ThreeRows()), 3);
    for (int scan = 0; scan < 3; ++scan)
      EXPECT_EQ(s.Pixel(0, scan), c.by_scan[scan])
          << "source top-down " << c.source_top_down << " section top-down " << c.section_top_down;
    // The section's memory order is its own: a top-down section keeps its top row first.
    EXPECT_EQ(s.bits[2], c.section_top_down ? c.by_scan[2] >> 16 : c.by_scan[0] >> 16);
  }
}

// Calls the bounded function directly, because the buffer is cut and the line range varies while
// the header keeps describing three rows.
TEST(DibConversion, StartLinesAndShortData) {
  struct Case {
    const char* what;
    UINT start, lines;
    size_t bytes;  // of the three-row buffer handed over
    int section_rows;
    int result;
    std::vector<uint32_t> by_scan;
  };
  const uint32_t M = Section::kMarkerPixel;
  for (const Case& c : std::vector<Case>{
           {"a band of two rows from scan line 1", 1, 2, 8, 3, 2, {M, 0x010000, 0x020000}},
           {"lines past the section are clipped", 0, 3, 12, 2, 2, {0x010000, 0x020000}},
           {"only complete rows of a short buffer", 0, 3, 11, 3, 2, {0x010000, 0x020000, M}},
           {"start past the section converts nothing", 3, 1, 12, 3, 0, {M, M, M}},
           {"no data converts nothing", 0, 3, 0, 3, 0, {M, M, M}},
           {"no lines converts nothing", 0, 0, 12, 3, 0, {M, M, M}},
       }) {
    Format f = Fields(24, 1, BI_RGB);
    f.height = 3;
    Section s(1, c.section_rows);
    std::vector<uint8_t> data = ThreeRows();
    data.resize(c.bytes);
    auto info = MakeInfo(f);
    // An emptied vector's data() may be null, so the no-data case passes a real pointer with size
    // 0 and tests the size alone. The temporary from ThreeRows() lives until the whole expression
    // ends, which covers the call.
    EXPECT_EQ(WfSetDIBitsBounded(s.dc, s.bmp, c.start, c.lines, data.empty() ? ThreeRows().data() : data.data(),
                                 data.size(), AsInfo(info), DIB_RGB_COLORS, info.size()),
              c.result)
        << c.what;
    for (int scan = 0; scan < c.section_rows; ++scan) EXPECT_EQ(s.Pixel(0, scan), c.by_scan[scan]) << c.what;
  }
}

// SetDIBits takes no buffer sizes, so the extent follows from the header: two rows of 4 bytes and
// a table of two entries. Both buffers must really be that large.
TEST(DibConversion, UnboundedSetDIBitsReadsWhatTheHeaderDescribes) {
  Format f = Pal(8, 2, {0x0000FF, 0x00FF00});
  f.height = 2;
  auto info = MakeInfo(f);
  // The 9s are padding. The first row, indices 1 and 0, is the bottom scan line, so pixel (0, 0)
  // is entry 1.
  const uint8_t data[8] = {1, 0, 9, 9, 0, 1, 9, 9};
  Section s(2, 2);
  EXPECT_EQ(SetDIBits(s.dc, s.bmp, 0, 2, data, AsInfo(info), DIB_RGB_COLORS), 2);
  EXPECT_EQ(s.Pixel(0, 0), 0x00FF00u);
  EXPECT_EQ(s.Pixel(1, 0), 0x0000FFu);
  EXPECT_EQ(s.Pixel(0, 1), 0x0000FFu);
  EXPECT_EQ(s.Pixel(1, 1), 0x00FF00u);
}

// ---- what the conversion refuses ------------------------------------------

TEST(DibConversion, RefusesWhatItCannotConvertAndLeavesTheSectionAlone) {
  // Each case starts from what MakeInfo writes; patch then falsifies header fields, and info_cut
  // shortens the block so that the size passed no longer covers what the header promises.
  struct Case {
    const char* what;
    Format format;
    std::function<void(std::vector<uint8_t>&)> patch = nullptr;  // applied to the info block
    size_t info_cut = 0;                                         // bytes removed from its end
    UINT usage = DIB_RGB_COLORS;
  };
  // Run-length streams are defined bottom-up only, so a negative height is refused even though the
  // rest of the format is valid.
  Format rle8 = Pal(8, 4, {0xFFFFFF});
  rle8.compression = BI_RLE8;
  rle8.height = -1;
  Format rle_on_4 = Pal(4, 4, {0xFFFFFF});
  rle_on_4.compression = BI_RLE8;
  // 0xF00F has a gap between its set bits, and 0x1F0000 lies above the 16 bits of a pixel. Four
  // palette entries need 56 bytes and get 55; three masks need 52 and get 48, which leaves only
  // two.
  std::vector<Case> cases = {
      {"2 bits per pixel", Pal(2, 4, {0, 0xFFFFFF})},
      {"bit fields at 24 bits", Fields(24, 4, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF})},
      {"non-contiguous mask", Fields(16, 4, BI_BITFIELDS, {0xF00F, 0x07E0, 0x0010})},
      {"16-bit mask wider than the pixel", Fields(16, 4, BI_BITFIELDS, {0x1F0000, 0x07E0, 0x001F})},
      {"JPEG stream", Fields(0, 4, BI_JPEG)},
      {"RLE stored top-down", rle8},
      {"RLE8 at 4 bits", rle_on_4},
      {"negative width", Fields(24, 4, BI_RGB), [](auto& b) { Put32(b, 4, uint32_t(-4)); }},
      {"zero height", Fields(24, 4, BI_RGB), [](auto& b) { Put32(b, 8, 0); }},
      {"16-byte header", Fields(24, 4, BI_RGB), [](auto& b) { Put32(b, 0, 16); }},
      {"64-byte header", Fields(24, 4, BI_RGB), [](auto& b) { Put32(b, 0, 64); }},
      {"table cut short", Pal(8, 4, {1, 2, 3, 4}), nullptr, 1},
      {"masks cut short", Fields(16, 4, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}), nullptr, 4},
      {"palette indices", Pal(8, 4, {1, 2}), nullptr, 0, DIB_PAL_COLORS},
  };
  for (const Case& c : cases) {
    auto info = MakeInfo(c.format);
    // An unset std::function tests false, so cases without a patch keep their block as built.
    if (c.patch) c.patch(info);
    info.resize(info.size() - c.info_cut);
    // Ample for one row of four pixels, which takes at most 16 bytes at 32 bits, so a result of 0
    // cannot come from short data.
    std::vector<uint8_t> data(64, 0x11);
    Section s(4, 1);
    EXPECT_EQ(WfSetDIBitsBounded(s.dc, s.bmp, 0, 1, data.data(), data.size(), AsInfo(info), c.usage, info.size()), 0)
        << c.what;
    // The return value alone would not show a refusal that came after the first write.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(s.Pixel(x, 0), Section::kMarkerPixel) << c.what;
  }
}

// The source is a plain 24-bit picture that converts elsewhere, so the target is what causes the
// 0.
TEST(DibConversion, OnlyIntoA24BitSection) {
  Format f8 = Pal(8, 4, {0});
  auto info8 = MakeInfo(f8);
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bmp8 = CreateDIBSection(dc, AsInfo(info8), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp8, nullptr);
  Format src = Fields(24, 4, BI_RGB);
  auto info = MakeInfo(src);
  std::vector<uint8_t> data(16);
  EXPECT_EQ(WfSetDIBitsBounded(dc, bmp8, 0, 1, data.data(), data.size(), AsInfo(info), DIB_RGB_COLORS, info.size()), 0);
  // A live handle of the wrong kind: a DC passed as a bitmap must be refused, not used.
  EXPECT_EQ(SetDIBits(dc, reinterpret_cast<HBITMAP>(dc), 0, 1, data.data(), AsInfo(info), DIB_RGB_COLORS), 0);
  // The section was never selected into dc, so it can be deleted first.
  DeleteObject(bmp8);
  DeleteDC(dc);
}

// ---- run-length encodings --------------------------------------------------

std::vector<uint32_t> Ramp256() {
  // Entry i has red i, green 255 - i and blue i ^ 0x5A, so entry 4 is 0x04FB5E. Red names the
  // index when a test fails, and no entry equals the marker pixel, as red and green cannot both be
  // 0xA5.
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < 256; ++i) p.push_back(i << 16 | (255 - i) << 8 | (i ^ 0x5A));
  return p;
}

struct RleCase {
  const char* name;
  DWORD compression;
  int width, height;
  std::vector<uint8_t> stream;
  // Scan lines reported: the full height when the stream is whole, even if it draws nothing, and 0
  // when it is cut short.
  int result;
  // Palette index per pixel, row by row from the bottom; -1 = left as it was.
  std::vector<std::vector<int>> rows;
};

void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class RleStreams : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleStreams, Decode) {
  const RleCase& c = GetParam();
  Format f = Pal(c.compression == BI_RLE8 ? 8 : 4, c.width, Ramp256());
  // A 4-bit index reaches 16 entries at most, so the table is trimmed to match the depth.
  if (c.compression == BI_RLE4) f.palette.resize(16);
  f.compression = c.compression;
  f.height = c.height;
  Section s(c.width, c.height);
  // The stream's length is its own and not rows times stride, so the bound passed is the number of
  // stream bytes.
  ASSERT_EQ(Convert(s, f, c.stream), c.result);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // Pixels are checked for a result of 0 as well. In rle8_cut_in_a_row those decoded before
      // the cut stay in the section although the call reports 0.
      int idx = c.rows[y][x];
      EXPECT_EQ(s.Pixel(x, y), idx < 0 ? Section::kMarkerPixel : f.palette[idx]) << "x " << x << " y " << y;
    }
  }
}

// Short so that the tables of rows stay readable; the test treats any negative index as untouched.
const int U = -1;
// In rle8_documented the first row reaches x = 3 + 5 + 3 + 2 = 13; the delta moves to x = 18 on
// the next row, where two pixels of 0x78 fill it to the edge. In rle8_delta_outside the run after
// the 9-pixel move is dropped, and the end-of-line mark then returns to x = 0 one row up, so index
// 2 is drawn there. An absolute run cut short in the stream draws none of its pixels.
INSTANTIATE_TEST_SUITE_P(
    Dib, RleStreams,
    ::testing::Values(
        // The documented RLE8 example: runs, an absolute run with its pad byte,
        // a delta of 5 right and 1 up, end of line, end of bitmap.
        RleCase{"rle8_documented",
                BI_RLE8,
                20,
                3,
                {0x03, 0x04, 0x05, 0x06, 0x00, 0x03, 0x45, 0x56, 0x67, 0x00, 0x02, 0x78,
                 0x00, 0x02, 0x05, 0x01, 0x02, 0x78, 0x00, 0x00, 0x09, 0x1E, 0x00, 0x01},
                3,
                {{4, 4, 4, 6, 6, 6, 6, 6, 0x45, 0x56, 0x67, 0x78, 0x78, U, U, U, U, U, U, U},
                 {U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, 0x78, 0x78},
                 {0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, U, U, U, U, U, U, U, U, U, U, U}}},
        // The documented RLE4 pieces: 03 04, 05 06, absolute 00 06 45 56 67 00, 04 78.
        RleCase{"rle4_documented",
                BI_RLE4,
                18,
                1,
                {0x03, 0x04, 0x05, 0x06, 0x00, 0x06, 0x45, 0x56, 0x67, 0x00, 0x04, 0x78, 0x00, 0x01},
                1,
                {{0, 4, 0, 0, 6, 0, 6, 0, 4, 5, 5, 6, 6, 7, 7, 8, 7, 8}}},
        // An odd absolute run of 4-bit indices: 3 nibbles in 2 bytes, no pad needed.
        RleCase{
            "rle4_absolute_odd", BI_RLE4, 4, 1, {0x00, 0x03, 0x12, 0x30, 0x01, 0x0F, 0x00, 0x01}, 1, {{1, 2, 3, 0}}},
        // A run past the row's end is cut there and does not wrap.
        RleCase{"rle8_run_clipped",
                BI_RLE8,
                3,
                2,
                {0x05, 0x07, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01},
                2,
                {{7, 7, 7}, {8, U, U}}},
        // Deltas past the right edge and past the top drop what follows.
        RleCase{"rle8_delta_outside",
                BI_RLE8,
                3,
                2,
                {0x00, 0x02, 0x09, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x05, 0x03, 0x03, 0x00,
                 0x01},
                2,
                {{U, U, U}, {2, U, U}}},
        // An absolute run that is cut by the right edge still consumes its bytes.
        RleCase{"rle8_absolute_clipped",
                BI_RLE8,
                2,
                2,
                {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01},
                2,
                {{1, 2}, {4, 4}}},
        // A stream without its end mark is whole once the last row is full...
        RleCase{"rle8_no_end_mark_but_full", BI_RLE8, 2, 2, {0x02, 0x01, 0x00, 0x00, 0x02, 0x03}, 2, {{1, 1}, {3, 3}}},
        // ...and cut short anywhere else it converts nothing.
        RleCase{"rle8_cut_in_a_row", BI_RLE8, 2, 2, {0x02, 0x01, 0x00, 0x00, 0x01, 0x03}, 0, {{1, 1}, {3, U}}},
        RleCase{"rle8_cut_in_absolute_run", BI_RLE8, 4, 1, {0x00, 0x04, 0x01, 0x02}, 0, {{U, U, U, U}}},
        RleCase{"rle8_cut_in_delta", BI_RLE8, 4, 2, {0x01, 0x05, 0x00, 0x02, 0x01}, 0, {{5, U, U, U}, {U, U, U, U}}},
        // End of bitmap right away: nothing drawn, yet a whole conversion.
        RleCase{"rle8_empty", BI_RLE8, 2, 2, {0x00, 0x01}, 2, {{U, U}, {U, U}}}),
    [](const ::testing::TestParamInfo<RleCase>& i) { return std::string(i.param.name); });

// ---- sections, DCs, selection -------------------------------------------

TEST(DibSection, CreatesZeroedMemoryInDibLayout) {
  // Counts are compared with this starting value, so sections alive elsewhere in the process do
  // not disturb the test.
  const size_t sections = wf::gdi::dib_section_count();
  Format f = Fields(24, 5, BI_RGB);
  f.height = 3;
  auto info = MakeInfo(f);
  // A non-null start value proves that the call itself stores the pointer.
  void* bits = reinterpret_cast<void*>(1);
  HBITMAP bmp = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bits) % 4, 0u);
  EXPECT_EQ(GetObjectType(bmp), DWORD(OBJ_BITMAP));
  auto* d = wf::gdi::find_dib(bmp);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->stride, 16u);  // 15 bytes of pixels, one pad byte
  const uint8_t* b = static_cast<uint8_t*>(bits);
  // 3 rows of 16 bytes, pad included.
  for (size_t i = 0; i < 48; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(wf::gdi::dib_section_count(), sections + 1);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_EQ(wf::gdi::dib_section_count(), sections);
  // A deleted handle has no type any more.
  EXPECT_EQ(GetObjectType(bmp), 0u);
}

TEST(DibSection, RefusesBadDescriptions) {
  struct Case {
    const char* what;
    int width, height, bpp;
    DWORD compression;
    HANDLE section = nullptr;
  };
  // The largest case asks for just under 2^64 bytes, so the size calculation must not wrap to
  // something small that could be allocated.
  for (const Case& c : std::vector<Case>{{"zero width", 0, 4, 24, BI_RGB},
                                         {"negative width", -4, 4, 24, BI_RGB},
                                         {"zero height", 4, 0, 24, BI_RGB},
                                         {"3 bits", 4, 4, 3, BI_RGB},
                                         {"compressed", 4, 4, 8, BI_RLE8},
                                         {"too big to allocate", 0x7FFFFFFF, 0x7FFFFFFF, 32, BI_RGB},
                                         {"file-mapping backed", 4, 4, 24, BI_RGB, reinterpret_cast<HANDLE>(8)}}) {
    Format f = Fields(c.bpp, c.width, c.compression);
    f.height = c.height;
    // Gives indexed depths a table, so the depth or the compression is the reason for refusal.
    if (c.bpp <= 8) f.palette = {0, 0xFFFFFF};
    auto info = MakeInfo(f);
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, c.section, 0), nullptr) << c.what;
    // On failure the out pointer is cleared, not left at its old value of 1.
    EXPECT_EQ(bits, nullptr) << c.what;
  }
}

// Follows one bitmap and one brush through two DCs. The steps build on each other: the refused
// deletions need the objects still selected, and the final ones need both DCs gone.
TEST(MemoryDc, SelectionRules) {
  const size_t dcs = wf::gdi::memory_dc_count();
  HDC dc = CreateCompatibleDC(nullptr);
  HDC other = CreateCompatibleDC(dc);
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GetObjectType(dc), DWORD(OBJ_MEMDC));
  EXPECT_EQ(wf::gdi::memory_dc_count(), dcs + 2);

  Format f = Fields(24, 2, BI_RGB);
  f.height = 2;
  auto info = MakeInfo(f);
  void* bits;
  HBITMAP bmp = CreateDIBSection(dc, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
  // A fresh memory DC holds the 1x1 default bitmap: selecting gives it back.
  HGDIOBJ def = SelectObject(dc, bmp);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(GetObjectType(def), DWORD(OBJ_BITMAP));
  EXPECT_NE(def, bmp);
  // The refused selection leaves the bitmap in dc, which the next checks depend on.
  EXPECT_EQ(SelectObject(other, bmp), nullptr) << "a bitmap is in one DC at a time";
  EXPECT_FALSE(DeleteObject(bmp)) << "a selected bitmap is not deleted";
  // A refused deletion must leave the section's record in place.
  EXPECT_NE(wf::gdi::find_dib(bmp), nullptr);
  EXPECT_EQ(SelectObject(dc, bmp), bmp) << "selecting it again is harmless";

  // Brushes: the first selection gives back the white stock brush.
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  // Each DC keeps its brush apart from its bitmap, so this returns the earlier brush and leaves
  // bmp selected.
  EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(SelectObject(other, brush), GetStockObject(WHITE_BRUSH)) << "brushes may be in several DCs";
  EXPECT_FALSE(DeleteObject(brush));

  EXPECT_EQ(SelectObject(nullptr, bmp), nullptr);
  EXPECT_EQ(SelectObject(dc, nullptr), nullptr);

  // Deleting the DCs lets go of both; then they can be deleted.
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteDC(other));
  // The handle is dead after the first deletion, and a second attempt reports failure.
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_EQ(wf::gdi::memory_dc_count(), dcs);
  EXPECT_TRUE(GdiFlush());
}

// The other way to free a section: putting the old bitmap back lets it be deleted while the DC is
// still alive.
TEST(MemoryDc, ReselectingTheOldBitmapReleasesTheSection) {
  HDC dc = CreateCompatibleDC(nullptr);
  Format f = Fields(24, 1, BI_RGB);
  auto info = MakeInfo(f);
  void* bits;
  HBITMAP bmp = CreateDIBSection(dc, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ def = SelectObject(dc, bmp);
  // SelectObject returns what it replaces, so getting bmp here shows it was the current bitmap
  // until now.
  EXPECT_EQ(SelectObject(dc, def), bmp);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_TRUE(DeleteDC(dc));
}

// A non-null handle that is not a known DC is refused, unlike null, which creates a DC in the
// tests above.
TEST(MemoryDc, CompatibleWithAnUnknownDcFails) {
  EXPECT_EQ(CreateCompatibleDC(reinterpret_cast<HDC>(0x1234)), nullptr);
}

}  // namespace
