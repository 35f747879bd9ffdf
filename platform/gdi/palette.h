// Logical palettes in the GDI handle table.
#pragma once
#include <vector>

#include "gdi/objects.h"

namespace wf::gdi {
struct Palette : Object {
  Palette() : Object(OBJ_PAL) {}
  std::vector<PALETTEENTRY> entries;
  int realized = 0;  // how often RealizePalette mapped it (tests look)
};

// The palette a DC has selected: its own or the stock default palette.
HPALETTE selected_palette(const Dc& dc);
// A DC goes away: its palette is no longer selected anywhere by it.
void deselect_palette(Dc& dc);
}  // namespace wf::gdi
