// The logical palette of palette-based pixel formats, and the GDI palette calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "backend/headless/headless_gl.h"
#include "gdi/palette.h"
#include "gl_support.h"
#include "saver.h"

namespace {

// v * 255 / (2^bits - 1), rounded, for the widths that have a table; 0 otherwise.
int Intensity(unsigned v, int bits) {
  // Width 0 has to leave here too, as its maximum would be 0 and the division below would fail.
  if (bits < 1 || bits > 3) return 0;
  int max = (1 << bits) - 1;
  // The mask lets callers pass an index that is merely shifted, with higher fields still in it.
  // For 3 bits, 3 gives 3 * 255 / 7 = 109.3, so 109, and 6 gives 218.6, so 219.
  return static_cast<int>(std::lround(static_cast<double>(v & max) * 255.0 / max));
}

TEST(ExpandPaletteComponent, FieldWidthsAndShifts) {
  for (int bits = 0; bits <= 8; bits++) {
    // At shift 6 only two bits of an 8-bit index are left, so a 3-bit field there reaches 3 at
    // most, which is 109 and not 255.
    for (int shift : {0, 2, 3, 5, 6}) {
      for (unsigned index = 0; index < 256; index++) {
        int want = Intensity(index >> shift, bits);
        ASSERT_EQ(ExpandPaletteComponent(index, bits, shift), want)
            << "index " << index << " bits " << bits << " shift " << shift;
      }
    }
  }
  // The three tables as listed.
  EXPECT_EQ(ExpandPaletteComponent(1, 1, 0), 255);
  // These values are written out, not taken from Intensity, so a mistake in that helper cannot
  // hide behind an equal one in the tables.
  EXPECT_EQ(ExpandPaletteComponent(2, 2, 0), 170);
  EXPECT_EQ(ExpandPaletteComponent(3 << 3, 3, 3), 109);
  EXPECT_EQ(ExpandPaletteComponent(6 << 3, 3, 3), 219);
}

// Where each colour's field lies in a palette index: its width in bits and the shift that brings
// it down to bit 0.
struct Layout {
  const char* name;
  int color_bits, red_bits, red_shift, green_bits, green_shift, blue_bits, blue_shift;
};

// Starts from the 3-3-2 format so that whatever a layout does not mention stays that of a palette
// format.
wf::backend::PixelFormatInfo PaletteFormat(const Layout& l) {
  wf::backend::PixelFormatInfo f = wf::headless::palette_332_format();
  f.color_bits = l.color_bits;
  f.red_bits = l.red_bits, f.red_shift = l.red_shift;
  f.green_bits = l.green_bits, f.green_shift = l.green_shift;
  f.blue_bits = l.blue_bits, f.blue_shift = l.blue_shift;
  return f;
}

// The static colours that the 3-3-2 ramp lacks.
const std::map<int, PALETTEENTRY> kFixups = {
    {3, {128, 0, 0, 0}},       {24, {0, 128, 0, 0}},      {27, {128, 128, 0, 0}},    {64, {0, 0, 128, 0}},
    {67, {128, 0, 128, 0}},    {88, {0, 128, 128, 0}},    {173, {192, 192, 192, 0}}, {181, {192, 220, 192, 0}},
    {236, {166, 202, 240, 0}}, {247, {255, 251, 240, 0}}, {164, {160, 160, 164, 0}}, {91, {128, 128, 128, 0}},
};

// The first call, with no buffer, only asks for the number of entries; the second reads them. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<PALETTEENTRY> Entries(HPALETTE pal) {
  UINT n = GetPaletteEntries(pal, 0, 0, nullptr);
  std::vector<PALETTEENTRY> e(n);
  EXPECT_EQ(GetPaletteEntries(pal, 0, n, e.data()), n);
  return e;
}

class PaletteTest : public wftest::HeadlessTest {
 protected:
  void TearDown() override {
    w_.Close();
    // The format list belongs to the backend, not to the fixture, and would otherwise carry over
    // into later tests.
    wf::headless::reset_pixel_formats();
  }
  wftest::GlTestWindow w_;
};

TEST_F(PaletteTest, ThreeThreeTwoFormatGetsTheRampAndTheStaticColours) {
  wf::headless::set_pixel_formats({wf::headless::palette_332_format()});
  ASSERT_TRUE(w_.Open(32, 32, false));
  ASSERT_NE(GlPalette, nullptr);
  std::vector<PALETTEENTRY> e = Entries(GlPalette);
  ASSERT_EQ(e.size(), 256u);
  for (int i = 0; i < 256; i++) {
    SCOPED_TRACE("entry " + std::to_string(i));
    // Red is the low three bits, green the next three, blue the top two. Entry 91 is 01 011 011 in
    // binary: red 3 and green 3 give 109 each, blue 1 gives 85.
    PALETTEENTRY want = {static_cast<BYTE>(Intensity(i, 3)), static_cast<BYTE>(Intensity(i >> 3, 3)),
                         static_cast<BYTE>(Intensity(i >> 6, 2)), 0};
    // A static colour replaces the whole ramp entry: 91 becomes 128, 128, 128 instead of 109, 109,
    // 85.
    if (kFixups.count(i)) want = kFixups.at(i);
    EXPECT_EQ(e[i].peRed, want.peRed);
    EXPECT_EQ(e[i].peGreen, want.peGreen);
    EXPECT_EQ(e[i].peBlue, want.peBlue);
    EXPECT_EQ(e[i].peFlags, 0);
  }
  // The listed examples.
  struct Example {
    int index, r, g, b;
  } examples[] = {{0, 0, 0, 0}, {7, 255, 0, 0}, {255, 255, 255, 255}, {3, 128, 0, 0}, {91, 128, 128, 128}};
  for (const Example& x : examples) {
    EXPECT_EQ(e[x.index].peRed, x.r) << x.index;
    EXPECT_EQ(e[x.index].peGreen, x.g) << x.index;
    EXPECT_EQ(e[x.index].peBlue, x.b) << x.index;
  }
}

TEST_F(PaletteTest, PaletteIsSelectedRealisedAndGivenBack) {
  wf::headless::set_pixel_formats({wf::headless::palette_332_format()});
  ASSERT_TRUE(w_.Open(32, 32, false));
  // Kept in a local because `GlPalette` is null after the teardown below, and the handle is still
  // needed to see that the object is gone.
  HPALETTE pal = GlPalette;
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(PreviousPalette, GetStockObject(DEFAULT_PALETTE));
  ASSERT_NE(wf::gdi::find_dc(w_.dc), nullptr);
  EXPECT_EQ(wf::gdi::find_dc(w_.dc)->palette, pal);
  auto* obj = dynamic_cast<wf::gdi::Palette*>(wf::gdi::find_object(pal));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->realized, 1);
  // Selected palettes cannot be deleted from under the DC.
  EXPECT_FALSE(DeleteObject(pal));

  DestroyGlContext(w_.context, w_.window);
  // The context was destroyed by hand, so the window object must forget it and the DC before
  // TearDown calls Close.
  w_.context = nullptr;
  w_.dc = nullptr;
  EXPECT_EQ(GetObjectType(pal), 0u) << "the palette was not deleted";
  EXPECT_EQ(GlPalette, nullptr);
}

TEST_F(PaletteTest, OtherLayoutsGetTheRampAlone) {
  // Near misses of the 3-3-2 layout: the same widths with other shifts, fields wider than the
  // tables or of no width, which give 0, and a 4-bit format with 16 entries. None may receive the
  // static colours.
  const Layout layouts[] = {
      {"8-bit blue low", 8, 3, 5, 3, 2, 2, 0},  {"3-3-2 with green at 2", 8, 3, 0, 3, 2, 2, 6},
      {"4-bit red field", 8, 4, 0, 2, 4, 2, 6}, {"0-bit red field", 8, 0, 0, 3, 2, 3, 5},
      {"4-bit format", 4, 1, 0, 2, 1, 1, 3},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    wf::headless::set_pixel_formats({PaletteFormat(l)});
    ASSERT_TRUE(w_.Open(16, 16, false));
    ASSERT_NE(GlPalette, nullptr);
    std::vector<PALETTEENTRY> e = Entries(GlPalette);
    ASSERT_EQ(e.size(), static_cast<size_t>(1) << l.color_bits);
    int wrong = 0;
    for (size_t i = 0; i < e.size(); i++) {
      bool ok = e[i].peRed == Intensity(i >> l.red_shift, l.red_bits) &&
                e[i].peGreen == Intensity(i >> l.green_shift, l.green_bits) &&
                e[i].peBlue == Intensity(i >> l.blue_shift, l.blue_bits) && e[i].peFlags == 0;
      // `wrong` counts every bad entry, but only the first three are reported one by one.
      if (!ok && wrong++ < 3) ADD_FAILURE() << "entry " << i;
    }
    EXPECT_EQ(wrong, 0);
    // Each layout needs a fresh window, so that the palette looked at next was made for the new
    // format.
    w_.Close();
  }
}

TEST_F(PaletteTest, TrueColourFormatMakesNoPalette) {
  ASSERT_TRUE(w_.Open(16, 16, false));
  EXPECT_EQ(GlPalette, nullptr);
  ASSERT_NE(wf::gdi::find_dc(w_.dc), nullptr);
  // Null here means that no palette was ever selected. After a failed context the same field holds
  // the stock palette, because one was selected and then swapped back.
  EXPECT_EQ(wf::gdi::find_dc(w_.dc)->palette, nullptr);
}

// The palette is made, then the context cannot be: nothing of ours stays in the DC.
TEST_F(PaletteTest, FailedContextGivesThePaletteBack) {
  wf::backend::PixelFormatInfo f = wf::headless::palette_332_format();
  f.depth_bits = 64;  // no GL configuration has such a depth buffer
  wf::headless::set_pixel_formats({f});
  // The window and DC are put into `w_` by hand, as the context is meant to fail; TearDown can
  // then still close them.
  w_.window = wftest::CreateTestWindow(16, 16);
  w_.dc = GetDC(w_.window);
  EXPECT_EQ(CreateGlContext(w_.window, w_.dc), nullptr);
  // A format that is set shows that creation got past this step before it failed.
  EXPECT_NE(GetPixelFormat(w_.dc), 0) << "the format should have been set";
  EXPECT_EQ(GlPalette, nullptr);
  ASSERT_NE(wf::gdi::find_dc(w_.dc), nullptr);
  EXPECT_EQ(wf::gdi::find_dc(w_.dc)->palette, GetStockObject(DEFAULT_PALETTE));
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

TEST_F(PaletteTest, GdiPaletteCalls) {
  // LOGPALETTE already contains one entry, so room for two more makes three.
  std::vector<uint8_t> storage(sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(storage.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 3;
  lp->palPalEntry[0] = {1, 2, 3, 0};
  lp->palPalEntry[1] = {4, 5, 6, PC_NOCOLLAPSE};
  lp->palPalEntry[2] = {7, 8, 9, 0};
  HPALETTE pal = CreatePalette(lp);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(GetObjectType(pal), static_cast<DWORD>(OBJ_PAL));

  PALETTEENTRY out[4] = {};
  EXPECT_EQ(GetPaletteEntries(pal, 1, 4, out), 2u);  // clipped to what the palette has
  EXPECT_EQ(out[0].peRed, 4);
  EXPECT_EQ(out[0].peFlags, PC_NOCOLLAPSE);
  EXPECT_EQ(out[1].peBlue, 9);
  // Entry 3 is just past the last one, so nothing is copied.
  EXPECT_EQ(GetPaletteEntries(pal, 3, 1, out), 0u);

  HWND window = wftest::CreateTestWindow(8, 8);
  HDC dc = GetDC(window);
  HGDIOBJ stock = GetStockObject(DEFAULT_PALETTE);
  EXPECT_EQ(SelectPalette(dc, pal, FALSE), stock);
  // The result is the number of entries realised, here all three.
  EXPECT_EQ(RealizePalette(dc), 3u);
  EXPECT_FALSE(DeleteObject(pal));  // still selected
  // Selecting the stock palette again is what frees `pal`; the deletion below succeeds only after
  // this.
  EXPECT_EQ(SelectPalette(dc, static_cast<HPALETTE>(stock), FALSE), pal);
  EXPECT_EQ(SelectPalette(dc, nullptr, FALSE), nullptr);
  EXPECT_EQ(RealizePalette(nullptr), static_cast<UINT>(GDI_ERROR));
  EXPECT_TRUE(DeleteObject(pal));
  EXPECT_EQ(GetObjectType(pal), 0u);

  // The stock palette holds the twenty static colours.
  std::vector<PALETTEENTRY> statics = Entries(static_cast<HPALETTE>(stock));
  ASSERT_EQ(statics.size(), 20u);
  EXPECT_EQ(statics[1].peRed, 128);
  EXPECT_EQ(statics[19].peGreen, 255);

  // A palette selected into a released DC is free again.
  pal = CreatePalette(lp);
  SelectPalette(dc, pal, FALSE);
  // `pal` is still selected at this point, so it is the release alone that lets go of it.
  EXPECT_EQ(ReleaseDC(window, dc), 1);
  EXPECT_TRUE(DeleteObject(pal));

  lp->palVersion = 0x200;
  EXPECT_EQ(CreatePalette(lp), nullptr);
  // The version is made valid again so that the count of 0 is the only reason left for refusal.
  lp->palVersion = 0x300;
  lp->palNumEntries = 0;
  EXPECT_EQ(CreatePalette(lp), nullptr);
  DestroyWindow(window);
}

}  // namespace
