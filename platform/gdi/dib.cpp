// Memory DCs, DIB sections, SelectObject and our own SetDIBits conversion.
#include "gdi/dib.h"
#include "kernel/handles.h"
#include "kernel/parallel.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace wf::gdi {
namespace {

// Pixel data reaches a 24-bit bitmap in two stages: parse_dib_format turns the caller's header
// into a DibFormat with masks and palette, and convert_to_rgb24 uses that to decode rows, plain or
// run-length, into the target's memory. SetDIBits works out the sizes its caller did not give and
// goes on to WfSetDIBitsBounded, where the two stages meet. The target is a DibSection made by
// CreateDIBSection, which owns its pixels until it is destroyed. Memory DCs hold bitmaps and
// brushes by handle, and SelectObject keeps the use counts that stop a bitmap from being in two
// DCs. Colours travel as 0x00RRGGBB, whose low three bytes on this host are blue, green, red.
static_assert(std::endian::native == std::endian::little, "pixel packing assumes a little-endian host");
static_assert(sizeof(BITMAPFILEHEADER) == 14 && sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPCOREHEADER) == 12);
static_assert(sizeof(RGBTRIPLE) == 3 && sizeof(RGBQUAD) == 4);

// Copied with memcpy because header fields and pixels may sit at odd addresses, where a direct
// 16-bit load is undefined.
inline uint16_t ld16(const BYTE* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t ld32(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Stores a blue-green-red pixel. put4 also writes one byte past it, which the
// next pixel overwrites: use it for every pixel but the last of a run.
inline void put4(BYTE* d, uint32_t bgr) { std::memcpy(d, &bgr, 4); }
// Touches exactly three bytes, as the last pixel of a run needs: a fourth could land in the next
// row or past the end of the bitmap.
inline void put3(BYTE* d, uint32_t bgr) {
  d[0] = BYTE(bgr);
  d[1] = BYTE(bgr >> 8);
  d[2] = BYTE(bgr >> 16);
}

// True when the set bits form one unbroken run. 0x7C0 shifts down to 0x1F, and 0x1F & 0x20 is 0,
// so it passes; 5 & 6 is 4, so 5 fails. Zero is let through first, since shifting by its 32
// trailing zeros would be undefined.
bool contiguous(uint32_t m) {
  if (!m) return true;
  uint32_t v = m >> std::countr_zero(m);
  return (v & (v + 1)) == 0;
}

// ---- bit fields ----------------------------------------------------------

// One colour field: n bits at `shift`, scaled to 8 bits by rounding.
struct Channel {
  uint32_t mask = 0;
  unsigned shift = 0;
  uint64_t max = 0;
  std::vector<uint8_t> lut;  // for fields of up to 16 bits

  void init(uint32_t m) {
    mask = m;
    if (!m) return;
    shift = std::countr_zero(m);
    unsigned n = std::popcount(m);
    max = n >= 32 ? 0xFFFFFFFFull : (1ull << n) - 1;
    if (n <= 16) {
      lut.resize(max + 1);
      // Adding half of max rounds to nearest. For a 5-bit field max is 31, so 16 becomes (4080 +
      // 15) / 31 = 132, and 31 becomes 255.
      for (uint64_t v = 0; v <= max; ++v) lut[v] = uint8_t((v * 255 + max / 2) / max);
    }
  }
  uint32_t value(uint32_t px) const {
    if (!mask) return 0;
    // The mask is one run of bits, as parse_dib_format checks, so the shifted value is at most max
    // and stays inside lut.
    uint32_t v = (px & mask) >> shift;
    if (!lut.empty()) return lut[v];
    // The quotient of integers below 2^40 is never close enough to an integer
    // for double rounding to change its floor.
    return uint32_t(double(uint64_t(v) * 255 + max / 2) / double(max));
  }
};

enum class RowKind {
  Pal1,
  Pal4,
  Pal8,
  Bgr24,
  Bgrx32,
  Fields16,
  Table16,
  Fields32
};

// Set up once per picture and then only read, so several threads can call run on the same
// converter. pal is borrowed from the DibFormat, which must outlive it.
struct RowConverter {
  RowKind kind;
  const uint32_t* pal;
  Channel r, g, b;
  std::vector<uint32_t> table16;  // every 16-bit value's colour, for large pictures

  uint32_t fields(uint32_t px) const { return b.value(px) | g.value(px) << 8 | r.value(px) << 16; }

  void run(const BYTE* s, BYTE* d, int64_t cols) const {
    if (cols <= 0) return;
    int64_t x = 0;
    switch (kind) {
      case RowKind::Pal1:
        // The test is strict so that 1 to 8 pixels are left for the tail, whose last write is
        // put3. With 16 columns the loop takes one byte and the tail the other; with <= the final
        // put4 would write a byte past the row.
        for (; x + 8 < cols; x += 8, d += 24) {
          unsigned v = *s++;
          put4(d, pal[v >> 7]);
          put4(d + 3, pal[(v >> 6) & 1]);
          put4(d + 6, pal[(v >> 5) & 1]);
          put4(d + 9, pal[(v >> 4) & 1]);
          put4(d + 12, pal[(v >> 3) & 1]);
          put4(d + 15, pal[(v >> 2) & 1]);
          put4(d + 18, pal[(v >> 1) & 1]);
          put4(d + 21, pal[v & 1]);
        }
        for (int64_t i = 0; x < cols; ++x, ++i, d += 3) {
          uint32_t c = pal[(*s >> (7 - i)) & 1];
          if (x + 1 < cols)
            put4(d, c);
          else
            put3(d, c);
        }
        return;
      case RowKind::Pal4:
        // One or two pixels are left over for put3: 5 columns take two loop steps and one high
        // nibble, 4 columns take one step and both nibbles.
        for (; x + 2 < cols; x += 2, d += 6) {
          unsigned v = *s++;
          put4(d, pal[v >> 4]);
          put4(d + 3, pal[v & 15]);
        }
        put3(d, pal[*s >> 4]);
        if (x + 1 < cols) put3(d + 3, pal[*s & 15]);
        return;
      case RowKind::Pal8:
        for (; x + 1 < cols; ++x, d += 3) put4(d, pal[s[x]]);
        put3(d, pal[s[x]]);
        return;
      case RowKind::Bgr24: std::memcpy(d, s, size_t(cols) * 3); return;
      case RowKind::Bgrx32:
        // Four pixels of 4 bytes become three words: B0 G0 R0 B1, G1 R1 B2 G2, R2 B3 G3 R3. They
        // fill exactly 12 bytes, so this loop may run up to the last pixel and the test can be <=.
        for (; x + 4 <= cols; x += 4, s += 16, d += 12) {
          uint32_t p0 = ld32(s), p1 = ld32(s + 4), p2 = ld32(s + 8), p3 = ld32(s + 12);
          uint32_t o0 = (p0 & 0xFFFFFF) | p1 << 24;
          uint32_t o1 = ((p1 >> 8) & 0xFFFF) | p2 << 16;
          uint32_t o2 = ((p2 >> 16) & 0xFF) | p3 << 8;
          std::memcpy(d, &o0, 4);
          std::memcpy(d + 4, &o1, 4);
          std::memcpy(d + 8, &o2, 4);
        }
        for (; x < cols; ++x, s += 4, d += 3) put3(d, ld32(s));
        return;
      case RowKind::Fields16:
        for (; x + 1 < cols; ++x, s += 2, d += 3) put4(d, fields(ld16(s)));
        put3(d, fields(ld16(s)));
        return;
      case RowKind::Table16:
        for (; x + 1 < cols; ++x, s += 2, d += 3) put4(d, table16[ld16(s)]);
        put3(d, table16[ld16(s)]);
        return;
      case RowKind::Fields32:
        for (; x + 1 < cols; ++x, s += 4, d += 3) put4(d, fields(ld32(s)));
        put3(d, fields(ld32(s)));
        return;
    }
  }
};

BYTE* target_row(const Rgb24Target& t, int64_t scan) {
  // Scan lines count from the bottom of the picture. In a top-down target of height 100, scan 0 is
  // memory row 99. Callers keep scan within 0 to height - 1; it is not checked here.
  int64_t r = t.top_down ? t.height - 1 - scan : scan;
  return t.bits + size_t(r) * t.stride;
}

int convert_plain(const Rgb24Target& t, UINT start, UINT lines, const BYTE* bits, size_t bits_size,
                  const DibFormat& f) {
  size_t src_stride = dib_stride(f.width, f.bpp);
  if (!src_stride) return 0;
  RowConverter rc{};
  rc.pal = f.palette;
  switch (f.bpp) {
    case 1: rc.kind = RowKind::Pal1; break;
    case 4: rc.kind = RowKind::Pal4; break;
    case 8: rc.kind = RowKind::Pal8; break;
    case 24: rc.kind = RowKind::Bgr24; break;
    case 16:
    case 32:
      if (f.bpp == 32 && f.masks[0] == 0xFF0000 && f.masks[1] == 0xFF00 && f.masks[2] == 0xFF) {
        rc.kind = RowKind::Bgrx32;
      } else {
        rc.kind = f.bpp == 16 ? RowKind::Fields16 : RowKind::Fields32;
        rc.r.init(f.masks[0]);
        rc.g.init(f.masks[1]);
        rc.b.init(f.masks[2]);
        // A table of all 65536 values pays for itself from a few of them per entry.
        if (f.bpp == 16 && uint64_t(f.width) * uint64_t(lines) >= (1u << 18)) {
          rc.table16.resize(65536);
          for (uint32_t v = 0; v < 65536; ++v) rc.table16[v] = rc.fields(v);
          rc.kind = RowKind::Table16;
        }
      }
      break;
    default: return 0;
  }
  const int64_t limit = std::min<int64_t>(f.height < 0 ? -f.height : f.height, t.height);
  const int64_t cols = std::min<int64_t>(f.width, t.width);
  const int64_t n = lines;
  // Only whole rows in the buffer count; a partial row at its end is not read.
  const int64_t avail = int64_t(std::min<size_t>(bits_size / src_stride, size_t(n)));
  // Buffer row i holds scan line start + i, or start + n - 1 - i when stored top-down.
  int64_t first, last;  // buffer rows [first, last)
  if (f.height > 0) {
    first = 0;
    // A start at or above the limit makes this zero or negative, and count below turns that into
    // no rows.
    last = std::min(avail, limit - int64_t(start));
  } else {
    first = std::max<int64_t>(0, int64_t(start) + n - limit);
    last = avail;
  }
  auto rows = [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      int64_t scan = f.height > 0 ? start + i : start + n - 1 - i;
      rc.run(bits + size_t(i) * src_stride, target_row(t, scan), cols);
    }
  };
  // A photo-sized picture is converted in bands, one thread each: the pass
  // is bound by memory and by the first touch of the section's pages.
  const int64_t count = std::max<int64_t>(0, last - first);
  // Asks for one band per 2^20 pixels but never more than there are rows; the outer max leaves one
  // band for small pictures.
  const int64_t bands = std::max<int64_t>(
      1, int64_t(wf::kernel::parts_for(size_t(std::max<int64_t>(0, std::min(count * cols / (1 << 20), count))), 8)));
  wf::kernel::run_parts(size_t(bands), [&](size_t b) {
    // Multiplying before dividing makes the bands meet without gaps: 10 rows in 3 bands split as
    // 0-3, 3-6 and 6-10. Each target row belongs to one band, and run writes nothing past its row,
    // so the threads need no lock.
    rows(first + count * int64_t(b) / bands, first + count * int64_t(b + 1) / bands);
  });
  return int(count);
}

// ---- run-length encodings ------------------------------------------------

template <bool Four>
int convert_rle(const Rgb24Target& t, UINT start, UINT lines, const BYTE* s, size_t n, const DibFormat& f) {
  if (int64_t(start) >= t.height) return 0;
  const int64_t rows = std::min<int64_t>(lines, f.height);             // lines the stream covers
  const int64_t writable = std::min<int64_t>(rows, t.height - start);  // lines we may write
  const int64_t cols = std::min<int64_t>(f.width, t.width);
  const uint32_t* pal = f.palette;
  int64_t x = 0, y = 0;
  size_t p = 0;
  // A null row means the position is above the lines we may write. The stream is still decoded
  // there, without output, so that its end or a break in it is found.
  BYTE* row = y < writable ? target_row(t, start + y) : nullptr;
  auto next_row = [&](int64_t dy) {
    y += dy;
    row = y < writable ? target_row(t, start + y) : nullptr;
  };
  for (;;) {
    if (y >= rows) return int(writable);
    // p never exceeds n, so this subtraction cannot wrap; each advance below is checked or clamped
    // to keep that true.
    if (n - p < 2) {
      // A stream may end without its end-of-bitmap mark once the picture is full.
      return (y == rows - 1 && x >= f.width) ? int(writable) : 0;
    }
    const unsigned a = s[p], b = s[p + 1];
    p += 2;
    if (a) {  // a pixels of one index (two alternating nibbles for 4 bits)
      if (row && x < cols) {
        int64_t cnt = std::min<int64_t>(a, cols - x);
        BYTE* d = row + size_t(x) * 3;
        // For 4 bits a count of 5 with the byte 0x12 paints indices 1, 2, 1, 2, 1. For 8 bits both
        // colours are the same.
        uint32_t c0 = pal[Four ? b >> 4 : b], c1 = pal[Four ? b & 15 : b];
        for (int64_t i = 0; i + 1 < cnt; ++i, d += 3) put4(d, (i & 1) ? c1 : c0);
        put3(d, ((cnt - 1) & 1) ? c1 : c0);
      }
      // x moves by the full count even when the run was clipped, because the test for a full last
      // line compares it with the source width.
      x += a;
    } else if (b == 0) {  // end of line
      x = 0;
      next_row(1);
    } else if (b == 1) {  // end of bitmap
      return int(writable);
    } else if (b == 2) {  // delta: right, then lines up
      // Skipped pixels keep what the target already held. x is not reset here as it is at an end
      // of line.
      if (n - p < 2) return 0;
      x += s[p];
      unsigned dy = s[p + 1];
      p += 2;
      if (dy) next_row(dy);
    } else {  // absolute run of b indices, padded to 16 bits
      // Five 4-bit indices take 3 bytes, and one pad byte follows to keep the stream on 16-bit
      // units.
      size_t bytes = Four ? (b + 1) / 2 : b;
      if (n - p < bytes) return 0;
      const BYTE* src = s + p;
      if (row && x < cols) {
        int64_t cnt = std::min<int64_t>(b, cols - x);
        BYTE* d = row + size_t(x) * 3;
        for (int64_t i = 0; i < cnt; ++i, d += 3) {
          unsigned idx = Four ? ((i & 1) ? src[i >> 1] & 15 : src[i >> 1] >> 4) : src[i];
          if (i + 1 < cnt)
            put4(d, pal[idx]);
          else
            put3(d, pal[idx]);
        }
      }
      x += b;
      // The pad byte may be missing at the very end of the data, so the step is clamped to what is
      // left.
      p += std::min(bytes + (bytes & 1), n - p);
    }
  }
}

// ---- objects -------------------------------------------------------------

HGDIOBJ default_bitmap() {
  // Built on first use and shared by all memory DCs. The stock mark exempts it from the rule in
  // SelectObject that a bitmap is in one DC at a time.
  static HGDIOBJ h = [] {
    auto d = std::make_unique<DibSection>();
    d->stock = true;
    d->width = d->height = 1;
    d->bpp = 1;
    d->stride = 4;
    d->size = 4;
    d->bits = new BYTE[4]();
    d->color_count = 2;
    d->colors[1] = RGBQUAD{255, 255, 255, 0};
    return add_object(std::move(d));
  }();
  return h;
}

// Counts every living DibSection, including the shared default bitmap once that exists.
std::atomic<size_t> g_sections{0};
std::atomic<size_t> g_memory_dcs{0};

void deselect(HGDIOBJ h) {
  if (Object* o = find_object(h)) drop_selection(o);
}

}  // namespace

DibSection::DibSection() : Object(OBJ_BITMAP) { ++g_sections; }

DibSection::~DibSection() {
  // Pixels come either from mapped pages or from new[], and each must be given back its own way;
  // size must still be the length that was mapped.
  if (mapped)
    munmap(bits, size);
  else
    delete[] bits;
  --g_sections;
}

size_t dib_section_count() { return g_sections; }
size_t memory_dc_count() { return g_memory_dcs; }

DibSection* find_dib(HGDIOBJ h) { return dynamic_cast<DibSection*>(find_object(h)); }

size_t dib_stride(int64_t width, unsigned bpp) {
  if (width <= 0 || bpp == 0) return 0;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which round up to 4 words, or 16
  // bytes. A result of 0 means the size is unusable, and callers must test for it.
  uint64_t bits = uint64_t(width) * bpp;  // < 2^47
  uint64_t s = (bits + 31) / 32 * 4;
  return s > SIZE_MAX ? 0 : size_t(s);
}

bool parse_dib_format(const void* info, size_t info_size, DibFormat* out) {
  const BYTE* p = static_cast<const BYTE*>(info);
  // Even the size field is read only once 4 bytes are known to be there. out is written at the
  // very end, so a failed parse leaves it alone.
  if (!p || info_size < 4) return false;
  DibFormat f;
  const uint32_t size = ld32(p);
  size_t table = 0, entry = 4;
  uint64_t entries = 0;
  if (size == sizeof(BITMAPCOREHEADER)) {
    if (info_size < size) return false;
    // This header's dimensions are unsigned, so such a picture is always bottom-up; its colour
    // table has 3-byte entries instead of 4.
    f.width = ld16(p + 4);
    f.height = ld16(p + 6);
    f.bpp = ld16(p + 10);
    f.compression = BI_RGB;
    table = size;
    entry = 3;
    entries = f.bpp <= 8 ? 1u << f.bpp : 0;
  } else if (size == 40 || size == 108 || size == 124) {
    if (info_size < size) return false;
    f.width = int32_t(ld32(p + 4));
    // The sign matters: a negative height marks rows stored from the top down.
    f.height = int32_t(ld32(p + 8));
    f.bpp = ld16(p + 14);
    f.compression = ld32(p + 16);
    f.size_image = ld32(p + 20);
    const uint32_t used = ld32(p + 32);
    table = size;
    if (f.compression == BI_BITFIELDS) {
      // After a 40-byte header the masks follow it; longer headers hold them.
      if (size == 40) {
        if (info_size < 52) return false;
        table = 52;
      }
      f.masks[0] = ld32(p + 40);
      f.masks[1] = ld32(p + 44);
      f.masks[2] = ld32(p + 48);
    }
    // A count of 0 stands for the full table, 16 entries at 4 bits. A larger count is cut to that,
    // which keeps the palette loop below within bounds.
    if (f.bpp <= 8) entries = used ? std::min<uint64_t>(used, 1u << f.bpp) : 1u << f.bpp;
  } else {
    return false;
  }
  if (f.width <= 0 || f.height == 0) return false;
  switch (f.compression) {
    case BI_RGB:
      if (f.bpp == 16) {
        f.masks[0] = 0x7C00, f.masks[1] = 0x03E0, f.masks[2] = 0x001F;
      } else if (f.bpp == 32) {
        f.masks[0] = 0xFF0000, f.masks[1] = 0xFF00, f.masks[2] = 0xFF;
      } else if (f.bpp != 1 && f.bpp != 4 && f.bpp != 8 && f.bpp != 24) {
        return false;
      }
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (f.bpp != (f.compression == BI_RLE8 ? 8u : 4u) || f.height < 0) return false;
      break;
    case BI_BITFIELDS:
      if (f.bpp != 16 && f.bpp != 32) return false;
      // A split mask would break Channel, which shifts and scales a field as one number. A zero
      // mask is allowed and gives 0 for that colour.
      for (uint32_t m : f.masks) {
        if (!contiguous(m) || (f.bpp == 16 && m > 0xFFFF)) return false;
      }
      break;
    default: return false;
  }
  // table is at most info_size after the checks above, so the subtraction cannot wrap, and
  // dividing avoids an overflow in entries * entry.
  if (entries > (info_size - table) / entry) return false;
  const BYTE* t = p + table;
  for (unsigned i = 0; i < entries; ++i, t += entry) f.palette[i] = t[0] | t[1] << 8 | t[2] << 16;
  f.palette_entries = unsigned(entries);
  // The exact number of bytes this parse needed, with masks and colour table; SetDIBits passes it
  // on as the size for the second parse.
  f.info_bytes = table + size_t(entries) * entry;
  *out = f;
  return true;
}

int convert_to_rgb24(const Rgb24Target& t, UINT start, UINT lines, const BYTE* bits, size_t bits_size,
                     const DibFormat& f) {
  if (!bits || !lines || !t.bits) return 0;
  switch (f.compression) {
    case BI_RLE8: return convert_rle<false>(t, start, lines, bits, bits_size, f);
    case BI_RLE4: return convert_rle<true>(t, start, lines, bits, bits_size, f);
    default: return convert_plain(t, start, lines, bits, bits_size, f);
  }
}

void release_selections(Dc* dc) {
  if (!dc) return;
  deselect(dc->bitmap);
  deselect(dc->brush);
  // Cleared so that a second call finds nothing left to release.
  dc->bitmap = nullptr;
  dc->brush = nullptr;
}

}  // namespace wf::gdi

using namespace wf::gdi;

HDC CreateCompatibleDC(HDC hdc) {
  // A null hdc is accepted, but any other must name a living DC. Nothing is copied from it.
  if (hdc && !find_dc(hdc)) return nullptr;
  auto dc = std::make_unique<Dc>();
  dc->kind = DcKind::Memory;
  dc->bitmap = default_bitmap();
  dc->brush = GetStockObject(WHITE_BRUSH);
  ++g_memory_dcs;
  return add_dc(std::move(dc));
}

BOOL DeleteDC(HDC hdc) {
  Dc* dc = find_dc(hdc);
  if (!dc || dc->kind != DcKind::Memory) return FALSE;
  // The selections must go while the DC still exists; dc is not used after remove_dc.
  release_selections(dc);
  --g_memory_dcs;
  return remove_dc(hdc) ? TRUE : FALSE;
}

BOOL GdiFlush(void) { return TRUE; }  // conversions are synchronous

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  Dc* dc = find_dc(hdc);
  Object* o = find_object(h);
  if (!dc || !o) return nullptr;
  HGDIOBJ* slot = nullptr;
  HGDIOBJ fallback = nullptr;
  switch (o->type) {
    case OBJ_BITMAP:
      // Only memory DCs hold bitmaps, and a bitmap is in one DC at a time.
      if (dc->kind != DcKind::Memory) return nullptr;
      // A bitmap already in this DC passes and returns below without being counted twice; one held
      // by another DC is refused.
      if (!o->stock && o->selected > 0 && dc->bitmap != h) return nullptr;
      slot = &dc->bitmap;
      fallback = default_bitmap();
      break;
    case OBJ_BRUSH:
      slot = &dc->brush;
      fallback = GetStockObject(WHITE_BRUSH);
      break;
    default: return nullptr;
  }
  // An empty slot reports the default object, so the caller has a handle to select back later.
  HGDIOBJ prev = *slot ? *slot : fallback;
  if (prev == h) return prev;
  deselect(*slot);
  ++o->selected;
  *slot = h;
  return prev;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, VOID** ppvBits, HANDLE hSection, DWORD offset) {
  (void)hdc;
  (void)offset;
  // Cleared before any check, so a refused call leaves the caller a null pointer and not an old
  // one.
  if (ppvBits) *ppvBits = nullptr;
  if (hSection) return nullptr;  // sections over file mappings are not provided
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return nullptr;
  DibFormat f;
  if (!parse_dib_format(pbmi, SIZE_MAX, &f)) return nullptr;
  // Run-length data has no fixed place for a pixel, so it cannot back a section that is written
  // directly.
  if (f.compression != BI_RGB && f.compression != BI_BITFIELDS) return nullptr;
  if (usage == DIB_PAL_COLORS && f.bpp <= 8) return nullptr;  // no palette indices here
  const int64_t rows = f.height < 0 ? -f.height : f.height;
  const size_t stride = dib_stride(f.width, f.bpp);
  // Checked by division, because the product itself could wrap and map too few pages.
  if (!stride || uint64_t(rows) > SIZE_MAX / stride) return nullptr;
  const size_t size = stride * size_t(rows);
  void* mem = wf::kernel::map_zeroed_pages(size);  // zeroed and page-aligned, as the system gives a section
  if (!mem) return nullptr;
  auto d = std::make_unique<DibSection>();
  d->width = LONG(f.width);
  d->height = LONG(rows);
  d->top_down = f.height < 0;
  d->bpp = WORD(f.bpp);
  d->compression = f.compression;
  std::copy(std::begin(f.masks), std::end(f.masks), d->masks);
  d->color_count = f.palette_entries;
  for (unsigned i = 0; i < f.palette_entries; ++i) {
    uint32_t c = f.palette[i];
    d->colors[i] = RGBQUAD{BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0};
  }
  d->stride = stride;
  d->size = size;
  d->bits = static_cast<BYTE*>(mem);
  // Tells the destructor to unmap the pixels instead of using delete[].
  d->mapped = true;
  HGDIOBJ h = add_object(std::move(d));
  if (ppvBits) *ppvBits = mem;
  return static_cast<HBITMAP>(h);
}

int WfSetDIBitsBounded(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits, SIZE_T bits_size,
                       const BITMAPINFO* lpbmi, UINT ColorUse, SIZE_T info_size) {
  (void)hdc;  // only palette indices would need the DC
  DibSection* d = find_dib(hbm);
  // Only 24-bit sections can be written, as the row code stores three bytes per pixel. A refusal
  // returns 0, the same as no lines converted.
  if (!d || d->bpp != 24 || !lpBits || !cLines || ColorUse != DIB_RGB_COLORS) return 0;
  DibFormat f;
  if (!parse_dib_format(lpbmi, info_size, &f)) return 0;
  Rgb24Target t{d->bits, d->width, d->height, d->top_down, d->stride};
  return convert_to_rgb24(t, start, cLines, static_cast<const BYTE*>(lpBits), bits_size, f);
}

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse) {
  // Without sizes, trust the header: a compressed stream is biSizeImage long
  // (or runs to its end mark when that is 0), uncompressed data holds cLines rows.
  DibFormat f;
  if (!parse_dib_format(lpbmi, SIZE_MAX, &f)) return 0;
  size_t bits_size = SIZE_MAX;
  if (f.compression == BI_RLE8 || f.compression == BI_RLE4) {
    if (f.size_image) bits_size = f.size_image;
  } else {
    size_t stride = dib_stride(f.width, f.bpp);
    // cLines comes from the caller, so the multiplication is checked before the size is formed.
    if (!stride || cLines > SIZE_MAX / stride) return 0;
    bits_size = stride * cLines;
  }
  return WfSetDIBitsBounded(hdc, hbm, start, cLines, lpBits, bits_size, lpbmi, ColorUse, f.info_bytes);
}
