// Helpers for the GL tests: a window with a current context on the headless
// backend, pictures as RGB buffers (top row first), PNG and BMP files.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wftest {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // top row first, 3 bytes a pixel
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A visible top-level test window of the given client size (class "WfGlTestWindow").
HWND CreateTestWindow(int width, int height);

// The display window's setup on a test window: GetDC and CreateGlContext
// with the lighting setting given. Close gives everything back.
struct GlTestWindow {
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;
  bool Open(int width, int height, bool lighting);
  void Close();
  // SwapBuffers, then the frame the window shows.
  RgbPicture Swap();
};

// Compiles list 1 from a shape builder and sets back-face culling as the
// display window does (on for every shape but the open tube).
void CompileShape(void (*build)(), bool cull);
// One frame: clear, the turns in order under the viewing transform, list 1, swap.
struct Turn {
  float angle, x, y, z;
};
RgbPicture DrawList(GlTestWindow& w, const std::vector<Turn>& turns);

bool WritePng(const std::string& path, const RgbPicture& pic);
bool ReadPng(const std::string& path, RgbPicture* pic);

// A 24-bit BMP file; rows of the picture are top row first.
bool WriteBmp24(const std::string& path, const RgbPicture& pic);

// Largest per-channel difference, and how many pixels differ by more than tolerance.
struct PictureDiff {
  int max_delta = 0;
  size_t pixels_over = 0;
};
PictureDiff ComparePictures(const RgbPicture& a, const RgbPicture& b, int tolerance);

// Compares a picture with tests/golden/<name>.png. With WF_UPDATE_GOLDEN=1 in
// the environment it writes the golden file instead (look at it before keeping it).
// Returns an empty string when they match within tolerance, else what differs.
std::string CheckGolden(const std::string& name, const RgbPicture& pic, int tolerance);

// A fresh temporary folder for the test's files, removed when the program
// ends unless KeepTempDir was called (a picture in it is meant to be looked at).
std::string TempDir();
void KeepTempDir();

}  // namespace wftest
