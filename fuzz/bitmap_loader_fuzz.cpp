// Feeds arbitrary files (BMP, PNG, JPEG) to LoadBitmapFile, and the same bytes as a packed DIB
// straight to the conversion with an odd-sized section and a band of lines.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "gdi/dib.h"
#include "image/image.h"

namespace {
int g_fd = -1;
char g_path[64];

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Pictures the loader would really allocate (up to 4 GB) are legitimate but
// too big for the fuzzer's memory limit; larger ones are refused unallocated
// and stay in.
bool too_big_to_fuzz(const uint8_t* d, size_t n) {
  // A PNG's size is in its header chunk, big-endian, right after the signature.
  if (n >= 24 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') {
    uint64_t w = uint64_t(d[16]) << 24 | d[17] << 16 | d[18] << 8 | d[19];
    uint64_t h = uint64_t(d[20]) << 24 | d[21] << 16 | d[22] << 8 | d[23];
    return w * h > (1u << 24) && w <= 16384 && h <= 16384 && w * h <= (1u << 26);
  }
  size_t at = (n >= 2 && d[0] == 'B' && d[1] == 'M') ? 14 : 0;
  if (n < at + 16) return false;
  uint64_t w, h;
  uint32_t size = rd32(d + at);
  if (size == 12) {
    w = rd16(d + at + 4), h = rd16(d + at + 6);
  } else {
    int32_t sw = int32_t(rd32(d + at + 4)), sh = int32_t(rd32(d + at + 8));
    if (sw <= 0 || sh == 0) return false;
    w = uint64_t(sw), h = sh < 0 ? uint64_t(-int64_t(sh)) : uint64_t(sh);
  }
  uint64_t px = w * h;
  return px > (1u << 24) && px * 3 <= 0xFFFFFFFFull;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wf::backend::select("headless");
  wf::headless::set_message_box_answer(IDOK);
  g_fd = memfd_create("bitmap", MFD_CLOEXEC);
  if (g_fd < 0) std::abort();
  std::snprintf(g_path, sizeof g_path, "/proc/self/fd/%d", g_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (too_big_to_fuzz(data, size)) return 0;
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != ssize_t(size)) std::abort();

  RgbImage* image = LoadBitmapFile(g_path);
  auto& boxes = wf::headless::message_boxes();
  // Exactly one of: an image without a box, or one box without an image.
  if (image ? !boxes.empty() : boxes.size() != 1) std::abort();
  if (image) {
    if (image->width <= 0 || image->height <= 0) std::abort();
    // Touch every byte: the buffer must be as large as the record says.
    const size_t n = size_t(image->width) * size_t(image->height) * 3;
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < n; i += 61) sink = sink ^ image->pixels[i];
    sink = sink ^ image->pixels[n - 1];
    std::free(image->pixels);
    std::free(image);
  }
  boxes.clear();

  // The bytes as header, table and pixels of a packed DIB, copied so that the
  // sanitizer sees the exact ends of both buffers.
  if (size >= 4) {
    wf::gdi::DibFormat f;
    uint8_t* info = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(info, data, size);
    if (wf::gdi::parse_dib_format(info, size, &f)) {
      const size_t rest = size - f.info_bytes;
      uint8_t* bits = static_cast<uint8_t*>(std::malloc(rest ? rest : 1));
      std::memcpy(bits, data + f.info_bytes, rest);
      const UINT start = data[size - 1] % 5, lines = data[size / 2] % 40;
      const int64_t w = 37, h = 23;
      const size_t stride = wf::gdi::dib_stride(w, 24);
      uint8_t* dst = static_cast<uint8_t*>(std::malloc(stride * h));
      wf::gdi::Rgb24Target t{dst, w, h, (data[0] & 1) != 0, stride};
      int done = wf::gdi::convert_to_rgb24(t, start, lines, bits, rest, f);
      if (done < 0 || done > int(lines) || done > h) std::abort();
      std::free(dst);
      std::free(bits);
    }
    std::free(info);
  }
  return 0;
}
