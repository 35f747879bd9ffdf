// Loading 4096 x 4096 bitmaps at 1, 8 (plain and RLE8), 24 and 32 bits with
// LoadBitmapFile, against stb_image on the same files in the same run, and a
// memcpy of each file's bytes as the ceiling. Prints milliseconds (best of
// the runs) and throughput in file bytes per second.
//
//   bitmap_bench [RUNS]     (default 7)
#include <windows.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

#include "saver.h"

namespace {

constexpr int kSide = 4096;

using Bytes = std::vector<uint8_t>;
void Add16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}

// A file header, a 40-byte header, the table, then the pixel data.
Bytes Header(int bpp, DWORD compression, int colors, size_t data) {
  Bytes b;
  const uint32_t off = 14 + 40 + colors * 4;
  Add16(b, 0x4D42);
  Add32(b, uint32_t(off + data));
  Add32(b, 0);
  Add32(b, off);
  Add32(b, 40);
  Add32(b, kSide);
  Add32(b, kSide);
  Add16(b, 1);
  Add16(b, uint32_t(bpp));
  Add32(b, compression);
  Add32(b, uint32_t(data));
  Add32(b, 2835);
  Add32(b, 2835);
  Add32(b, uint32_t(colors));
  Add32(b, 0);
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
        case 1: if (((x / 64) ^ (y / 64)) & 1) p[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
        case 8: p[x] = Sample(x, y, 0); break;
        case 24: for (int c = 0; c < 3; ++c) p[3 * x + c] = Sample(x, y, c); break;
        case 32: for (int c = 0; c < 3; ++c) p[4 * x + c] = Sample(x, y, c); break;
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

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
double Best(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, Ms(std::chrono::steady_clock::now() - t0));
  }
  return best;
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
      {"1-bit", [] { return MakePlain(1); }},
      {"8-bit", [] { return MakePlain(8); }},
      {"8-bit RLE8", MakeRle8},
      {"24-bit", [] { return MakePlain(24); }},
      {"32-bit", [] { return MakePlain(32); }},
  };
  std::printf("%d x %d, best of %d runs; MB/s counts file bytes (1 MB = 10^6 bytes)\n", kSide, kSide, runs);
  std::printf("%-11s %9s | %9s %8s | %9s %8s | %9s %8s | %7s %7s\n", "format", "file MB", "loader ms", "MB/s",
              "stb ms", "MB/s", "memcpy ms", "MB/s", "vs stb", "vs cpy");
  int status = 0;
  for (const Format& f : formats) {
    const Bytes bytes = f.make();
    const std::string path = std::string(dir) + "/bench.bmp";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const double mb = double(bytes.size()) / 1e6;

    // The ceiling: the file's bytes copied once into memory already touched.
    Bytes dst(bytes.size(), 1);
    const double copy_ms = Best(runs, [&] {
      std::memcpy(dst.data(), bytes.data(), bytes.size());
      asm volatile("" ::"r"(dst.data()) : "memory");
    });

    bool ok = true;
    const double ours = Best(runs, [&] {
      RgbImage* img = LoadBitmapFile(path.c_str());
      if (!img || img->width != kSide || img->height != kSide) ok = false;
      if (img) {
        free(img->pixels);
        free(img);
      }
    });
    int w = 0, h = 0, n = 0;
    bool stb_reads = true;
    const double stb = Best(runs, [&] {
      unsigned char* p = stbi_load(path.c_str(), &w, &h, &n, 3);
      if (!p) stb_reads = false;
      stbi_image_free(p);
    });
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
    std::printf("%-11s %9.2f | %9.2f %8.0f | %9s %8s | %9.2f %8.0f | %7s %6.0f%%\n", f.name, mb, ours,
                mb / ours * 1e3, stb_ms, stb_mbs, copy_ms, mb / copy_ms * 1e3, vs_stb, copy_ms / ours * 100);
    unlink(path.c_str());
  }
  rmdir(dir);
  std::printf("vs stb: stb's time over ours (above 1 is faster than stb); vs cpy: our throughput as a share of memcpy's\n");
  return status;
}
