// DIB sections and the conversion of device-independent pixel data into them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gdi/objects.h"

namespace wf::gdi {

// A bitmap whose pixels live in our memory, laid out as a packed DIB:
// rows of `stride` bytes (a multiple of 4), bottom row first unless top_down.
struct DibSection : Object {
  DibSection();
  ~DibSection() override;
  DibSection(const DibSection&) = delete;
  DibSection& operator=(const DibSection&) = delete;

  LONG width = 0;
  LONG height = 0;  // always positive; top_down tells the row order
  bool top_down = false;
  WORD bpp = 0;
  DWORD compression = BI_RGB;
  DWORD masks[3] = {};  // red, green, blue (16 and 32 bits)
  RGBQUAD colors[256] = {};
  UINT color_count = 0;
  size_t stride = 0;
  size_t size = 0;  // stride * height
  BYTE* bits = nullptr;
  bool mapped = false;  // bits come from mmap (else from new[])
};

DibSection* find_dib(HGDIOBJ h);

// What a BITMAPINFO describes, read without trusting it.
struct DibFormat {
  int64_t width = 0;
  int64_t height = 0;  // signed: negative is top-down
  unsigned bpp = 0;
  DWORD compression = BI_RGB;
  DWORD size_image = 0;
  uint32_t masks[3] = {};      // red, green, blue
  uint32_t palette[256] = {};  // blue | green << 8 | red << 16; black past the table
  unsigned palette_entries = 0;
  size_t info_bytes = 0;  // header, masks and the table entries that were read
};

// Parses a 12-, 40-, 108- or 124-byte header with its masks and colour table,
// reading at most info_size bytes. False for anything the conversion cannot
// handle (unknown header or encoding, non-contiguous masks, a table that runs
// past info_size, RLE stored top-down, width <= 0, height 0).
bool parse_dib_format(const void* info, size_t info_size, DibFormat* out);

// Bytes a row of `width` pixels at `bpp` bits takes, padded to 4 bytes;
// 0 when it does not fit in size_t.
size_t dib_stride(int64_t width, unsigned bpp);

// A 24-bit destination.
struct Rgb24Target {
  BYTE* bits;
  int64_t width;
  int64_t height;  // positive
  bool top_down;
  size_t stride;
};

// Converts scan lines [start, start + lines) of the source (scan line 0 is the
// bottom row) into the target, reading at most bits_size bytes. Returns the
// number of scan lines written; 0 when nothing could be converted.
int convert_to_rgb24(const Rgb24Target& t, UINT start, UINT lines, const BYTE* bits, size_t bits_size,
                     const DibFormat& f);

// For leak checks in tests: DIB sections alive (stock ones included) and
// memory DCs not yet deleted.
size_t dib_section_count();
size_t memory_dc_count();

// Drops a DC's selections (bitmap, brush) so the objects can be deleted again;
// for code that ends a DC's life other than through DeleteDC.
void release_selections(Dc* dc);

}  // namespace wf::gdi
