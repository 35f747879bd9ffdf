// Writes the sample bitmaps shipped in the data folder:
//   earth.bmp     24-bit 512x256, a made-up world map (equirectangular)
//   gradient.bmp  24-bit 256x256, hues across, brightness up
//   checker.bmp    8-bit 256x256, an 8x8 board with a tinted palette
// Usage: make-samples OUTPUT-FOLDER. Output is the same on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// pixels: top row first, red-green-blue triples at 24 bits or palette indices
// at 8 bits; palette entries as 0xRRGGBB.
bool write_bmp(const std::string& path, int w, int h, int bpp, const std::vector<uint8_t>& pixels,
               const std::vector<uint32_t>& palette) {
  const uint32_t stride = uint32_t((w * bpp + 31) / 32 * 4);
  const uint32_t table = uint32_t(palette.size() * 4);
  const uint32_t offset = 14 + 40 + table;
  std::vector<uint8_t> b;
  put16(b, 0x4D42);
  put32(b, offset + stride * h);
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);
  put32(b, uint32_t(w));
  put32(b, uint32_t(h));
  put16(b, 1);
  put16(b, uint32_t(bpp));
  put32(b, 0);  // BI_RGB
  put32(b, stride * h);
  put32(b, 2835);  // 72 dpi
  put32(b, 2835);
  put32(b, uint32_t(palette.size()));
  put32(b, 0);
  for (uint32_t c : palette) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
    b.push_back(uint8_t(c >> 16));
    b.push_back(0);
  }
  const int px = bpp / 8;
  for (int y = h - 1; y >= 0; --y) {  // bottom row first
    size_t start = b.size();
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &pixels[(size_t(y) * w + x) * px];
      if (px == 3) {
        b.push_back(p[2]);
        b.push_back(p[1]);
        b.push_back(p[0]);
      } else {
        b.push_back(p[0]);
      }
    }
    while (b.size() - start < stride) b.push_back(0);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

// Smooth value noise on a grid that wraps around in x, so the map's left and
// right edges meet on the sphere.
struct Noise {
  int period;
  std::vector<float> grid;
  explicit Noise(int p, uint32_t seed) : period(p), grid(size_t(p) * p) {
    for (float& g : grid) {
      seed = seed * 1664525u + 1013904223u;
      g = float(seed >> 8) / float(1 << 24);
    }
  }
  float at(int x, int y) const {
    return grid[size_t(((y % period) + period) % period) * period + ((x % period) + period) % period];
  }
  float sample(float x, float y) const {
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = x - x0, fy = y - y0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
    float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
    return a + (b - a) * fy;
  }
};

uint8_t clamp8(float v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f); }

std::vector<uint8_t> earth(int w, int h) {
  std::vector<Noise> octaves;
  for (int i = 0; i < 6; ++i) octaves.emplace_back(4 << i, 0x5EED + i * 977);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const float lat = (0.5f - (y + 0.5f) / h) * 3.14159265f;  // +pi/2 at the top
    for (int x = 0; x < w; ++x) {
      static const float amp[6] = {0.35f, 0.35f, 0.15f, 0.08f, 0.04f, 0.03f};
      float e = 0;
      for (int i = 0; i < 6; ++i) {
        float s = float(4 << i);
        e += amp[i] * octaves[i].sample(x * s / w, y * s / w * 2);
      }
      e -= 0.56f;  // sea level: more ocean than land
      float r, g, b;
      const float polar = std::fabs(lat) / 1.5708f;
      if (polar > 0.88f + 0.15f * e) {  // ice caps
        r = g = b = 240 + 30 * e;
      } else if (e < 0) {  // ocean, darker when deeper
        float d = std::fmin(-e * 5, 1.0f);
        r = 30 - 22 * d;
        g = 100 - 60 * d;
        b = 200 - 80 * d;
      } else {  // land: green lowlands, sandy belts near 25 degrees, brown heights
        float dry = 0.8f * std::exp(-std::pow((polar - 0.27f) / 0.1f, 2.0f));
        float height = std::fmin(e * 3, 1.0f);
        float lr = 55 + 150 * dry, lg = 125 + 60 * dry, lb = 45 + 75 * dry;
        r = lr + (125 - lr) * height;
        g = lg + (100 - lg) * height;
        b = lb + (75 - lb) * height;
      }
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = clamp8(r), p[1] = clamp8(g), p[2] = clamp8(b);
    }
  }
  return rgb;
}

std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const float v = 1.0f - float(y) / (h - 1);  // bright at the top
    for (int x = 0; x < w; ++x) {
      const float hue = 6.0f * x / w;
      const int sector = int(hue);
      const float f = hue - sector;
      float c[3];
      switch (sector) {
        case 0: c[0] = 1, c[1] = f, c[2] = 0; break;
        case 1: c[0] = 1 - f, c[1] = 1, c[2] = 0; break;
        case 2: c[0] = 0, c[1] = 1, c[2] = f; break;
        case 3: c[0] = 0, c[1] = 1 - f, c[2] = 1; break;
        case 4: c[0] = f, c[1] = 0, c[2] = 1; break;
        default: c[0] = 1, c[1] = 0, c[2] = 1 - f; break;
      }
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      for (int i = 0; i < 3; ++i) p[i] = clamp8(255 * v * (0.15f + 0.85f * c[i]));
    }
  }
  return rgb;
}

// Indices 0-127 a warm ramp for the light squares, 128-255 a cool ramp for the
// dark ones; each square is shaded along its diagonal.
void checker(int w, int h, std::vector<uint8_t>* index, std::vector<uint32_t>* palette) {
  palette->clear();
  for (int i = 0; i < 128; ++i)
    palette->push_back(uint32_t(255 - i / 4) << 16 | uint32_t(235 - i / 2) << 8 | (200 - i));
  for (int i = 0; i < 128; ++i) palette->push_back(uint32_t(20 + i / 4) << 16 | uint32_t(40 + i / 3) << 8 | (110 + i));
  index->assign(size_t(w) * h, 0);
  const int square = w / 8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool dark = ((x / square) + (y / square)) & 1;
      const int shade = ((x % square) + (y % square)) * 127 / (2 * square - 2);
      (*index)[size_t(y) * w + x] = uint8_t((dark ? 128 : 0) + shade);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-samples OUTPUT-FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<uint8_t> idx;
  std::vector<uint32_t> pal;
  checker(256, 256, &idx, &pal);
  const bool ok = write_bmp(dir + "/earth.bmp", 512, 256, 24, earth(512, 256), {}) &&
                  write_bmp(dir + "/gradient.bmp", 256, 256, 24, gradient(256, 256), {}) &&
                  write_bmp(dir + "/checker.bmp", 256, 256, 8, idx, pal);
  if (!ok) {
    std::fprintf(stderr, "make-samples: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
