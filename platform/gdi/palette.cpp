// Logical palettes. Our displays are true colour underneath, so selecting
// and realising is bookkeeping that keeps the Win32 results and ownership.
#include "gdi/palette.h"

#include <algorithm>
#include <memory>

namespace wf::gdi {
namespace {
// The twenty static colours of the system's default palette.
const PALETTEENTRY kDefaultPalette[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// GetStockObject makes this one as a plain Object of type OBJ_PAL, not a Palette, so it has no
// entries vector of its own.
HPALETTE default_palette() { return static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)); }

// Tests the type tag, not the C++ class, so the stock default palette passes and a caller can
// select it back.
bool is_palette(HGDIOBJ h) {
  Object* o = find_object(h);
  return o && o->type == OBJ_PAL;
}
}  // namespace

HPALETTE selected_palette(const Dc& dc) { return dc.palette ? dc.palette : default_palette(); }

// Clearing the field makes a second call harmless: the count drops once per selection.
void deselect_palette(Dc& dc) {
  if (Object* o = dc.palette ? find_object(dc.palette) : nullptr) drop_selection(o);
  dc.palette = nullptr;
}
}  // namespace wf::gdi

using wf::gdi::Palette;

// The caller must supply palNumEntries entries behind the header; they are copied, so its buffer
// may go afterwards.
HPALETTE CreatePalette(const LOGPALETTE* plpal) {
  // Only the documented 0x300 layout is accepted.
  if (!plpal || plpal->palVersion != 0x300 || plpal->palNumEntries == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto pal = std::make_unique<Palette>();
  pal->entries.assign(plpal->palPalEntry, plpal->palPalEntry + plpal->palNumEntries);
  return static_cast<HPALETTE>(wf::gdi::add_object(std::move(pal)));
}

HPALETTE SelectPalette(HDC hdc, HPALETTE hPal, BOOL) {
  wf::gdi::Dc* dc = wf::gdi::find_dc(hdc);
  if (!dc || !wf::gdi::is_palette(hPal)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Read before deselecting, which clears the field. Reselecting the current palette takes its
  // count from 1 to 0 and back to 1.
  HPALETTE previous = wf::gdi::selected_palette(*dc);
  wf::gdi::deselect_palette(*dc);
  wf::gdi::find_object(hPal)->selected++;
  dc->palette = hPal;
  return previous;
}

UINT RealizePalette(HDC hdc) {
  wf::gdi::Dc* dc = wf::gdi::find_dc(hdc);
  if (!dc) return GDI_ERROR;
  // The cast tells a logical palette from the stock placeholder; a static_cast on the type tag
  // would read fields the placeholder lacks.
  auto* pal = dynamic_cast<Palette*>(wf::gdi::find_object(wf::gdi::selected_palette(*dc)));
  if (!pal) return 0;  // the default palette is always realised
  pal->realized++;
  return static_cast<UINT>(pal->entries.size());
}

UINT GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) {
  wf::gdi::Object* o = wf::gdi::find_object(hpal);
  if (!o || o->type != OBJ_PAL) return 0;
  const PALETTEENTRY* entries = wf::gdi::kDefaultPalette;
  size_t count = 20;
  if (auto* pal = dynamic_cast<Palette*>(o)) {
    entries = pal->entries.data();
    count = pal->entries.size();
  }
  // Without a buffer the call reports the total, whatever iStart and cEntries say.
  if (!pPalEntries) return static_cast<UINT>(count);
  if (iStart >= count) return 0;
  // The check above keeps the subtraction from wrapping. With 20 entries, iStart 18 and cEntries
  // 5, min(5, 2) copies 2.
  UINT n = static_cast<UINT>(std::min<size_t>(cEntries, count - iStart));
  std::copy(entries + iStart, entries + iStart + n, pPalEntries);
  return n;
}
