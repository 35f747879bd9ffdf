// Bitmap files built byte by byte, for the loader's tests and benchmark: the
// file header, the info or core header, colour tables and pixel data, each a
// little-endian field as the format stores it.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace wftest {

using Bytes = std::vector<uint8_t>;

inline void Add16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}

// "BM", the file's size, two reserved words and where the pixel data starts.
inline Bytes FileHeader(uint32_t file_size, uint32_t bits_offset) {
  Bytes b;
  Add16(b, 0x4D42);
  Add32(b, file_size);
  Add32(b, 0);
  Add32(b, bits_offset);
  return b;
}

inline Bytes InfoHeader(int32_t w, int32_t h, int bpp, DWORD compression = BI_RGB, DWORD clr_used = 0,
                        uint32_t size = 40, uint32_t size_image = 0) {
  Bytes b;
  Add32(b, size);
  Add32(b, uint32_t(w));
  Add32(b, uint32_t(h));
  Add16(b, 1);
  Add16(b, uint32_t(bpp));
  Add32(b, compression);
  Add32(b, size_image);
  Add32(b, 2835);
  Add32(b, 2835);
  Add32(b, clr_used);
  Add32(b, 0);
  b.resize(size);  // longer headers: zero fields
  return b;
}

inline Bytes CoreHeader(uint16_t w, uint16_t h, int bpp) {
  Bytes b;
  Add32(b, 12);
  Add16(b, w);
  Add16(b, h);
  Add16(b, 1);
  Add16(b, uint32_t(bpp));
  return b;
}

// Table entries from 0xRRGGBB values.
inline Bytes Quads(const std::vector<uint32_t>& rgb) {
  Bytes b;
  for (uint32_t c : rgb) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
  return b;
}
inline Bytes Triples(const std::vector<uint32_t>& rgb) {
  Bytes b;
  for (uint32_t c : rgb) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
  return b;
}

struct Bmp {
  bool file_header = true;
  Bytes info;                      // the info header
  Bytes extra;                     // masks and colour table
  Bytes bits;                      // pixel data
  std::optional<uint32_t> offset;  // default: right after the table
  Bytes Build() const {
    Bytes b;
    if (file_header) {
      uint32_t off = offset.value_or(uint32_t(14 + info.size() + extra.size()));
      b = FileHeader(uint32_t(14 + info.size() + extra.size() + bits.size()), off);
    }
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), bits.begin(), bits.end());
    return b;
  }
};

}  // namespace wftest
