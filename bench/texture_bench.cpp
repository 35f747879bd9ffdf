// UploadTexture for 1000 x 1000 and 4000 x 3000 pictures (scaled to 1024 x
// 1024 and 4096 x 4096) on the headless backend: the whole call, the same
// steps with gluScaleImage as the scaler (as UploadTexture was before), and
// the parts alone: the loader, each scaler, glTexImage2D.
//
//   texture_bench [RUNS]    (default 10)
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

// Writes a synthetic 24-bit bitmap to a temporary file, then times the texture path on it as a
// whole and stage by stage. Measure runs each variant in turn in every round, so that they share
// the same conditions, and gathers one list of milliseconds per variant for Print to reduce. The
// whole-call variants leave their picture in the global TextureImage, which Release must empty
// before the next one loads. GL calls need the context that main creates first.
bool WriteBitmap(const std::string& path, int w, int h) {
  // Rounds a row up to a multiple of 4 bytes, as BMP requires: a width of 5 gives 15 + 3 = 18,
  // masked to 16, while 1000 gives 3000 unchanged.
  const unsigned row = (static_cast<unsigned>(w) * 3 + 3) & ~3u;
  const unsigned data = row * h;
  std::vector<unsigned char> f(54 + data, 0);
  // Stores the low n bytes of v in little-endian order, whatever the byte order of the host.
  auto put = [&](size_t at, unsigned v, int n) {
    for (int i = 0; i < n; i++) f[at + i] = (v >> (8 * i)) & 0xFF;
  };
  f[0] = 'B', f[1] = 'M';
  // Pixels start at 54, after a 14-byte file header and a 40-byte info header. The positive height
  // makes the rows run bottom-up, and fields not set here stay 0, which for the compression field
  // means uncompressed.
  put(2, 54 + data, 4), put(10, 54, 4), put(14, 40, 4), put(18, w, 4), put(22, h, 4);
  put(26, 1, 2), put(28, 24, 2), put(34, data, 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char* p = &f[54 + static_cast<size_t>(y) * row + x * 3];
      p[0] = static_cast<unsigned char>(x), p[1] = static_cast<unsigned char>(y),
      p[2] = static_cast<unsigned char>(x ^ y);
    }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  // Closes the file even after a short write, and counts a failed close as failure because
  // buffered bytes may only reach the disk then.
  return std::fclose(out) == 0 && ok;
}

void Release() {
  if (!TextureImage) return;
  // The pixels go first, since the record holds the only pointer to them; the null below makes a
  // second call harmless.
  LocalFree(TextureImage->pixels);
  free(TextureImage);
  TextureImage = nullptr;
}

struct Figures {
  double mean, median, best;
};
// Takes a copy so that sorting leaves the caller's order alone. The list must not be empty. With
// 10 values the median is index 5, the upper of the two middle ones.
Figures Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {sum / ms.size(), ms[ms.size() / 2], ms.front()};
}

// UploadTexture's steps with gluScaleImage doing the scaling.
void UploadWithGlu(const char* name) {
  TextureImage = LoadBitmapFile(name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!TextureImage) return;
  // Finds the smallest power of two not below each side: 1000 becomes 1024, 3000 becomes 4096, and
  // 1024 would stay as it is.
  GLint tw = 1, th = 1;
  while (tw < TextureImage->width) tw <<= 1;
  while (th < TextureImage->height) th <<= 1;
  // The size_t cast widens the product before it is multiplied; 4096 x 4096 x 3 is 50,331,648
  // bytes.
  void* buffer = LocalAlloc(LMEM_FIXED, size_t(tw) * th * 3);
  // Pack alignment governs the rows gluScaleImage writes, as unpack alignment governs those it
  // reads; at 1, neither has padding.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gluScaleImage(GL_RGB, TextureImage->width, TextureImage->height, GL_UNSIGNED_BYTE, TextureImage->pixels, tw, th,
                GL_UNSIGNED_BYTE, buffer);
  glTexImage2D(GL_TEXTURE_2D, 0, 3, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, buffer);
  // The loader's buffer is replaced by the scaled one, so Release later frees the buffer allocated
  // here.
  free(TextureImage->pixels);
  TextureImage->pixels = static_cast<BYTE*>(buffer);
}

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void Print(const char* what, const std::vector<double>& ms) {
  Figures f = Summarise(ms);
  std::printf("  %-30s mean %8.2f ms  median %8.2f ms  best %8.2f ms\n", what, f.mean, f.median, f.best);
}

void Measure(int w, int h, int runs) {
  std::string path = "/tmp/wf-texture-bench-" + std::to_string(getpid()) + ".bmp";
  if (!WriteBitmap(path, w, h)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return;
  }
  int tw = 1, th = 1;
  while (tw < w) tw <<= 1;
  while (th < h) th <<= 1;
  std::vector<double> upload, before, load, ours, glu, teximage;
  // One round more than asked for, because round 0 is run but not recorded.
  for (int i = 0; i < runs + 1; i++) {
    auto t0 = Clock::now();
    UploadTexture(path.c_str());
    // GL may queue work and return early; waiting here puts the upload itself inside the measured
    // time.
    glFinish();
    double u = MsSince(t0);
    Release();
    t0 = Clock::now();
    UploadWithGlu(path.c_str());
    glFinish();
    double b = MsSince(t0);
    Release();
    t0 = Clock::now();
    RgbImage* img = LoadBitmapFile(path.c_str());
    double l = MsSince(t0);
    // Allocated and zero-filled before the clock restarts, so neither scaler is charged for it.
    std::vector<unsigned char> scaled(size_t(tw) * th * 3);
    t0 = Clock::now();
    ScaleTextureImage(img->pixels, w, h, scaled.data(), tw, th);
    double o = MsSince(t0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    t0 = Clock::now();
    gluScaleImage(GL_RGB, w, h, GL_UNSIGNED_BYTE, img->pixels, tw, th, GL_UNSIGNED_BYTE, scaled.data());
    double g = MsSince(t0);
    t0 = Clock::now();
    glTexImage2D(GL_TEXTURE_2D, 0, 3, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, scaled.data());
    glFinish();
    double t = MsSince(t0);
    free(img->pixels);
    free(img);
    if (i >= 1) {  // the first round warms the caches and the driver
      upload.push_back(u), before.push_back(b), load.push_back(l), ours.push_back(o), glu.push_back(g);
      teximage.push_back(t);
    }
  }
  std::printf("UploadTexture, %d x %d -> %d x %d, %d runs (llvmpipe, headless)\n", w, h, tw, th, runs);
  Print("whole call (our scaler)", upload);
  Print("whole call, gluScaleImage", before);
  Print("loader alone", load);
  Print("ScaleTextureImage alone", ours);
  Print("gluScaleImage alone", glu);
  Print("glTexImage2D alone", teximage);
  std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a backend already chosen in the environment.
  setenv("WHIRLFORM_BACKEND", "headless", 0);
  // atoi yields 0 for text that is no number, which max lifts to 1, so the summaries have at least
  // one value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  std::printf("%lu processors for this process\n", static_cast<unsigned long>(si.dwNumberOfProcessors));

  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "WfTextureBench";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "bench", WS_POPUP | WS_VISIBLE, 0, 0, 160, 160, nullptr, nullptr,
                                wc.hInstance, nullptr);
  HDC dc = window ? GetDC(window) : nullptr;
  HGLRC context = dc ? CreateGlContext(window, dc) : nullptr;
  if (!context) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  Measure(1000, 1000, runs);
  // The larger picture gets half the rounds: 10 become 5, and 1 stays 1.
  Measure(4000, 3000, std::max(1, runs / 2));
  DestroyGlContext(context, window);
  DestroyWindow(window);
  return 0;
}
