// UploadTexture for a 1000 x 1000 picture (scaled to 1024 x 1024) on the
// headless backend: the whole call, and the loader alone for comparison.
#include <windows.h>

#include <GL/gl.h>
#include <GL/glu.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "saver.h"

namespace {

bool WriteBitmap(const std::string& path, int w, int h) {
  const unsigned row = (static_cast<unsigned>(w) * 3 + 3) & ~3u;
  const unsigned data = row * h;
  std::vector<unsigned char> f(54 + data, 0);
  auto put = [&](size_t at, unsigned v, int n) {
    for (int i = 0; i < n; i++) f[at + i] = (v >> (8 * i)) & 0xFF;
  };
  f[0] = 'B', f[1] = 'M';
  put(2, 54 + data, 4), put(10, 54, 4), put(14, 40, 4), put(18, w, 4), put(22, h, 4);
  put(26, 1, 2), put(28, 24, 2), put(34, data, 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char* p = &f[54 + static_cast<size_t>(y) * row + x * 3];
      p[0] = static_cast<unsigned char>(x), p[1] = static_cast<unsigned char>(y), p[2] = static_cast<unsigned char>(x ^ y);
    }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  return std::fclose(out) == 0 && ok;
}

void Release() {
  if (!TextureImage) return;
  LocalFree(TextureImage->pixels);
  free(TextureImage);
  TextureImage = nullptr;
}

struct Figures {
  double mean, median, best;
};
Figures Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {sum / ms.size(), ms[ms.size() / 2], ms.front()};
}

}  // namespace

int main() {
  setenv("WHIRLFORM_BACKEND", "headless", 0);
  const int runs = 30;
  std::string path = "/tmp/wf-texture-bench-" + std::to_string(getpid()) + ".bmp";
  if (!WriteBitmap(path, 1000, 1000)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "WfTextureBench";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "bench", WS_POPUP | WS_VISIBLE, 0, 0, 160, 160, nullptr,
                                nullptr, wc.hInstance, nullptr);
  HDC dc = window ? GetDC(window) : nullptr;
  HGLRC context = dc ? CreateGlContext(window, dc) : nullptr;
  if (!context) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> upload, load;
  for (int i = 0; i < runs + 2; i++) {
    auto t0 = Clock::now();
    UploadTexture(path.c_str());
    glFinish();
    double u = ms_since(t0);
    Release();
    t0 = Clock::now();
    RgbImage* img = LoadBitmapFile(path.c_str());
    double l = ms_since(t0);
    if (img) {
      free(img->pixels);
      free(img);
    }
    if (i >= 2) {  // the first calls warm the caches and the driver
      upload.push_back(u);
      load.push_back(l);
    }
  }
  // gluScaleImage alone on the same picture, for the share of the scaling.
  std::vector<double> scale;
  RgbImage* img = LoadBitmapFile(path.c_str());
  std::vector<unsigned char> scaled(1024 * 1024 * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; img && i < runs; i++) {
    auto t0 = Clock::now();
    gluScaleImage(GL_RGB, img->width, img->height, GL_UNSIGNED_BYTE, img->pixels, 1024, 1024, GL_UNSIGNED_BYTE,
                  scaled.data());
    scale.push_back(ms_since(t0));
  }
  if (img) {
    free(img->pixels);
    free(img);
  }
  Figures fu = Summarise(upload), fl = Summarise(load);
  std::printf("UploadTexture, 1000 x 1000 -> 1024 x 1024, %d runs (llvmpipe, headless)\n", runs);
  std::printf("  whole call     mean %7.2f ms  median %7.2f ms  best %7.2f ms\n", fu.mean, fu.median, fu.best);
  std::printf("  loader alone   mean %7.2f ms  median %7.2f ms  best %7.2f ms\n", fl.mean, fl.median, fl.best);
  if (!scale.empty()) {
    Figures fs = Summarise(scale);
    std::printf("  gluScaleImage  mean %7.2f ms  median %7.2f ms  best %7.2f ms\n", fs.mean, fs.median, fs.best);
  }

  DestroyGlContext(context, window);
  DestroyWindow(window);
  std::remove(path.c_str());
  return 0;
}
