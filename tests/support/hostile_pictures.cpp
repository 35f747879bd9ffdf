/*
 * Assembles JPEG and PNG data in memory, with multi-byte numbers stored high byte first as both
 * formats want. ManyScanJpeg writes its segments through one lambda, while
 * ChunkClaimingTwoGigabytes takes its filler from PngChunk, which gets its check sum from PngCrc.
 */
#include "hostile_pictures.h"

#include <cstring>

namespace wftest {
namespace {
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
}  // namespace

Bytes ManyScanJpeg(int side, int scans) {
  Bytes b = {0xFF, 0xD8};
  auto segment = [&](uint8_t marker, const Bytes& body) {
    b.push_back(0xFF), b.push_back(marker);
    // The length counts its own two bytes: the 65-byte quantization table gives 67.
    b.push_back(uint8_t((body.size() + 2) >> 8)), b.push_back(uint8_t(body.size() + 2));
    b.insert(b.end(), body.begin(), body.end());
  };
  Bytes dqt = {0};
  dqt.insert(dqt.end(), 64, 1);
  segment(0xDB, dqt);
  segment(0xC2, {8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), 3, 1, 0x11, 0, 2, 0x11, 0, 3,
                 0x11, 0});
  Bytes dc = {0x00, 1}, ac = {0x10, 1};  // class and id; 1 code of length 1
  dc.insert(dc.end(), 15, 0), ac.insert(ac.end(), 15, 0);
  dc.push_back(0x00);  // category 0: no difference
  ac.push_back(0xE0);  // EOB14: a run of 2^14 blocks and 14 more bits
  segment(0xC4, dc);
  segment(0xC4, ac);
  const size_t blocks = size_t(side / 8) * size_t(side / 8);
  segment(0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x00});
  b.insert(b.end(), blocks * 3 / 8, 0);  // a 0 bit a block
  // The DC scan is the first, so at most 1 + 2 * 63 * 11 = 1387 scans come out, however many are
  // asked for.
  int done = 1;
  for (int comp = 1; comp <= 2 && done < scans; comp++)
    for (int k = 1; k <= 63 && done < scans; k++)
      for (int al = 10; al >= 0 && done < scans; al--, done++) {
        // The last byte holds the previous bit position and the new one: 0x0A for the first pass,
        // then 0xA9, down to 0x10.
        segment(0xDA, {1, uint8_t(comp), 0x00, uint8_t(k), uint8_t(k), uint8_t((al == 10 ? 0 : al + 1) << 4 | al)});
        // Runs of 2^14 blocks, 15 bits each, the last byte filled up with ones.
        const size_t bits = blocks / 16384 * 15;
        b.insert(b.end(), bits / 8, 0);
        if (bits % 8) b.push_back(uint8_t(0xFF >> (bits % 8)));
      }
  b.push_back(0xFF), b.push_back(0xD9);
  return b;
}

uint32_t PngCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

Bytes PngChunk(const char* type, const Bytes& data) {
  Bytes c(data.size() + 12);
  Put32(&c[0], uint32_t(data.size()));
  std::memcpy(&c[4], type, 4);
  if (!data.empty()) std::memcpy(&c[8], data.data(), data.size());
  // The sum covers type and data but not the length field.
  Put32(&c[8 + data.size()], PngCrc(&c[4], data.size() + 4));
  return c;
}

Bytes ChunkClaimingTwoGigabytes(const Bytes& png, const char* type) {
  Bytes f(png.begin(), png.begin() + 33);  // signature, header chunk
  // 33 + (12 + 613) + 11 = 669 bytes.
  const Bytes filler = PngChunk("tEXt", Bytes(669 - 33 - 12 - 11, 'a'));
  f.insert(f.end(), filler.begin(), filler.end());
  Bytes claim(8);
  Put32(&claim[0], 0x7FFFFFF0);
  std::memcpy(&claim[4], type, 4);
  f.insert(f.end(), claim.begin(), claim.end());
  f.insert(f.end(), {'a', 'b', 'c'});
  return f;
}
}  // namespace wftest
