// Loading 4096 x 4096 bitmaps at 1, 8 (plain and RLE8), 24 and 32 bits with
// LoadBitmapFile, against stb_image on the same files in the same run, and a
// memcpy of each file's bytes as the ceiling. Prints milliseconds (best of
// the runs, in thread CPU time) and throughput in file bytes per second.
//
//   bitmap_bench [RUNS]     (default 7)
#include <windows.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <time.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO_HINTS
#include <stb/stb_image.h>

#include "bmp_bytes.h"

#include "saver.h"

namespace {

constexpr int kSide = 4096;

using wftest::Bytes;

// A file header, a 40-byte header, the table, then the pixel data.
Bytes Header(int bpp, DWORD compression, int colors, size_t data) {
  const uint32_t off = 14 + 40 + colors * 4;
  Bytes b = wftest::FileHeader(uint32_t(off + data), off);
  Bytes info = wftest::InfoHeader(kSide, kSide, bpp, compression, DWORD(colors), 40, uint32_t(data));
  b.insert(b.end(), info.begin(), info.end());
  for (int i = 0; i < colors; ++i) b.insert(b.end(), {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i ^ 0x5A), 0});
  return b;
}

uint32_t g_seed = 12345;
uint32_t Rand() {
  g_seed = g_seed * 1103515245u + 12345u;
  return g_seed >> 8;
}

// Picture-like content: smooth gradients with a little noise.
uint8_t Sample(int x, int y, int c) { return uint8_t((x * (c + 1) + y * (3 - c)) / 16 + (Rand() & 7)); }

Bytes MakePlain(int bpp) {
  const size_t stride = (size_t(kSide) * bpp + 31) / 32 * 4;
  const int colors = bpp <= 8 ? 1 << bpp : 0;
  Bytes b = Header(bpp, BI_RGB, colors, stride * kSide);
  for (int y = 0; y < kSide; ++y) {
    const size_t row = b.size();
    b.resize(row + stride);
    uint8_t* p = &b[row];
    for (int x = 0; x < kSide; ++x) {
      switch (bpp) {
        case 1:
          if (((x / 64) ^ (y / 64)) & 1) p[x / 8] |= uint8_t(0x80 >> (x % 8));
          break;
        case 8: p[x] = Sample(x, y, 0); break;
        case 24:
          for (int c = 0; c < 3; ++c) p[3 * x + c] = Sample(x, y, c);
          break;
        case 32:
          for (int c = 0; c < 3; ++c) p[4 * x + c] = Sample(x, y, c);
          break;
      }
    }
  }
  return b;
}

// RLE8 as an encoder makes it from a picture of bands: runs of 1 to 40
// pixels, with an absolute run of 3 to 12 literal indices now and then.
Bytes MakeRle8() {
  Bytes s;
  for (int y = 0; y < kSide; ++y) {
    int x = 0;
    while (x < kSide) {
      if (Rand() % 5 == 0 && kSide - x >= 12) {
        int n = 3 + int(Rand() % 10);
        s.push_back(0);
        s.push_back(uint8_t(n));
        for (int i = 0; i < n; ++i) s.push_back(uint8_t(Rand()));
        if (n & 1) s.push_back(0);
        x += n;
      } else {
        int n = std::min(1 + int(Rand() % 40), kSide - x);
        s.push_back(uint8_t(n));
        s.push_back(uint8_t((x / 16 + y / 16) & 255));
        x += n;
      }
    }
    s.push_back(0);
    s.push_back(y + 1 < kSide ? 0 : 1);  // end of line, end of bitmap after the last
  }
  Bytes b = Header(8, BI_RLE8, 256, s.size());
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// This thread's CPU time (user and kernel, page faults included): unlike the
// wall clock it does not count time lost to other programs on a busy machine.
double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  setenv("WHIRLFORM_BACKEND", "headless", 0);  // a failure's message box needs no display
  char dir[] = "/tmp/wf-bitmap-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;

  struct Format {
    const char* name;
    Bytes (*make)();
  };
  const Format formats[] = {
      {"1-bit", [] { return MakePlain(1); }},   {"8-bit", [] { return MakePlain(8); }},   {"8-bit RLE8", MakeRle8},
      {"24-bit", [] { return MakePlain(24); }}, {"32-bit", [] { return MakePlain(32); }},
  };
  std::printf("%d x %d, best of %d runs in thread CPU time; MB/s counts file bytes (1 MB = 10^6 bytes)\n", kSide, kSide,
              runs);
  std::printf("%-11s %8s | %9s %7s | %8s %7s | %7s %7s | %9s %7s | %6s %6s %6s\n", "format", "file MB", "loader ms",
              "MB/s", "stb ms", "MB/s", "cpy ms", "MB/s", "cpy-new", "MB/s", "vs stb", "vs cpy", "vs new");
  int status = 0;
  for (const Format& f : formats) {
    const Bytes bytes = f.make();
    const std::string path = std::string(dir) + "/bench.bmp";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const double mb = double(bytes.size()) / 1e6;

    // Ceilings: the file's bytes copied once, into memory already touched and
    // into a new buffer (which, like a loader's output, is touched first here).
    // Each run times all four one after the other, so they share the machine's load.
    Bytes dst(bytes.size(), 1);
    double copy_ms = 1e300, fresh_ms = 1e300, ours = 1e300, stb = 1e300;
    bool ok = true, stb_reads = true;
    for (int r = 0; r < runs; ++r) {
      auto t0 = NowMs();
      std::memcpy(dst.data(), bytes.data(), bytes.size());
      asm volatile("" ::"r"(dst.data()) : "memory");
      auto t1 = NowMs();
      uint8_t* fresh = static_cast<uint8_t*>(malloc(bytes.size()));
      std::memcpy(fresh, bytes.data(), bytes.size());
      asm volatile("" ::"r"(fresh) : "memory");
      free(fresh);
      auto t2 = NowMs();
      RgbImage* img = LoadBitmapFile(path.c_str());
      if (!img || img->width != kSide || img->height != kSide) ok = false;
      if (img) {
        free(img->pixels);
        free(img);
      }
      auto t3 = NowMs();
      int w = 0, h = 0, n = 0;
      unsigned char* p = stbi_load(path.c_str(), &w, &h, &n, 3);
      if (!p) stb_reads = false;
      stbi_image_free(p);
      auto t4 = NowMs();
      copy_ms = std::min(copy_ms, t1 - t0);
      fresh_ms = std::min(fresh_ms, t2 - t1);
      ours = std::min(ours, t3 - t2);
      stb = std::min(stb, t4 - t3);
    }
    if (!ok) {
      std::printf("%-11s loader failed\n", f.name);
      status = 1;
      continue;
    }
    char stb_ms[16] = "n/a", stb_mbs[16] = "", vs_stb[16] = "";
    if (stb_reads) {
      std::snprintf(stb_ms, sizeof stb_ms, "%.2f", stb);
      std::snprintf(stb_mbs, sizeof stb_mbs, "%.0f", mb / stb * 1e3);
      std::snprintf(vs_stb, sizeof vs_stb, "%.2fx", stb / ours);
    }
    std::printf("%-11s %8.2f | %9.2f %7.0f | %8s %7s | %7.2f %7.0f | %9.2f %7.0f | %6s %5.0f%% %5.0f%%\n", f.name, mb,
                ours, mb / ours * 1e3, stb_ms, stb_mbs, copy_ms, mb / copy_ms * 1e3, fresh_ms, mb / fresh_ms * 1e3,
                vs_stb, copy_ms / ours * 100, fresh_ms / ours * 100);
    unlink(path.c_str());
  }
  rmdir(dir);
  std::printf(
      "vs stb: stb's time over ours (above 1x is faster than stb). vs cpy / vs new: our throughput as a\n"
      "share of memcpy's into touched memory / into a new buffer.\n");
  return status;
}
