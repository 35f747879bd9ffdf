// The full-screen saver left running for a while on the headless backend, on
// the real clock: it keeps drawing, ends normally on a key, and in the
// sanitizer build leaves no leak behind. Each case runs in a process of its
// own, so that the saver's module state starts as at process start.
// WF_SOAK_SECONDS sets the running time (default 60).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "backend/headless/headless_gl.h"
#include "saver.h"

#if defined(__SANITIZE_ADDRESS__)
#define WF_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WF_LEAK_CHECK 1
#endif
#endif
#ifdef WF_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace hl = wf::headless;

namespace {

struct SoakCase {
  const char* name;
  DWORD style, lighting;
  const char* texture;  // under the BMP corpus, or null
};

const SoakCase kCases[] = {
    {"cube", ShapeCube, 0, nullptr},
    {"sphereLitTextured", ShapeSphere, 1, "g/rgb24.bmp"},
    {"plateLit", ShapePlate, 1, nullptr},
    {"cylinderTextured", ShapeCylinder, 0, "g/pal8.bmp"},
};

double SoakSeconds() {
  const char* s = std::getenv("WF_SOAK_SECONDS");
  double v = s ? std::atof(s) : 60;
  return v > 0 ? v : 60;
}

// Where the child leaves its figures for the test's output.
std::string FiguresPath(const SoakCase& c, pid_t parent) {
  return "/tmp/wf-soak-figures-" + std::string(c.name) + "-" + std::to_string(parent);
}

// Runs in the child: the saver for the set time, then a key. Exits 0 when the
// saver ended with 0, drew frames and left no leak.
[[noreturn]] void SoakChild(const SoakCase& c) {
  char tmpl[] = "/tmp/wf-soak-XXXXXX";
  if (!mkdtemp(tmpl)) _exit(10);
  setenv("XDG_CONFIG_HOME", tmpl, 1);
  wftest::ResetPlatform();
  hl::set_screen_size(320, 240);
  hl::set_message_box_answer(IDOK);
  SaverSettings.style = c.style;
  SaverSettings.lighting = c.lighting;
  SaverSettings.moveable = 1;
  if (c.texture) {
    std::string path = std::string(WF_SHARED_DIR) + "/bmpsuite/" + c.texture;
    SaverSettings.textureFlag = 1;
    std::snprintf(SaverSettings.textureFileName, sizeof SaverSettings.textureFileName, "%s", path.c_str());
    SaverSettings.textureFileOffset = DWORD(path.rfind('/') + 1);
  }
  if (!SaveSettings()) _exit(11);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(SoakSeconds());
  HWND display = NULL;
  uint64_t frames = 0;
  bool keySent = false;
  hl::set_idle_hook([&] {
    if (!SaverWindow || keySent) return;
    if (!display) display = GetWindow(SaverWindow, GW_CHILD);
    if (display) frames = hl::swap_count(display);
    if (Clock::now() >= end) {
      keySent = true;
      hl::inject_key(SaverWindow, VK_SPACE, true);
    }
  });
  std::string tail = "/s";
  int result = DispatchSaverMode(GetModuleHandleA(NULL), tail.data());
  hl::set_idle_hook({});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t boxes = hl::message_boxes().size();
  wftest::ResetPlatform();
  std::string rm = std::string("rm -rf '") + tmpl + "'";
  if (std::system(rm.c_str()) != 0) _exit(12);

  char line[256];
  std::snprintf(line, sizeof line, "soak %s: %.1f s, %llu frames drawn, %.0f expected at 33 ms, %zu message boxes",
                c.name, seconds, (unsigned long long)frames, seconds * 1000 / 33, boxes);
  int leaks = 0;
#ifdef WF_LEAK_CHECK
  leaks = __lsan_do_recoverable_leak_check();
  std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line), ", leak check %s",
                leaks ? "FAILED" : "clean");
#endif
  std::fprintf(stderr, "%s\n", line);
  if (FILE* f = std::fopen(FiguresPath(c, getppid()).c_str(), "w")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
  _exit(result != 0 ? 20 : frames == 0 ? 21 : boxes != 0 ? 22 : leaks ? 23 : 0);
}

class SoakTest : public ::testing::TestWithParam<SoakCase> {};

TEST_P(SoakTest, SaverKeepsDrawingAndEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes: 20 the saver's status was not 0, 21 no frame, 22 a message box,
  // 23 a leak (sanitizer build).
  EXPECT_EXIT(SoakChild(GetParam()), testing::ExitedWithCode(0), "soak .*frames drawn");
  const std::string figures = FiguresPath(GetParam(), getpid());
  if (FILE* f = std::fopen(figures.c_str(), "r")) {
    char line[256] = "";
    if (std::fgets(line, sizeof line, f)) std::printf("%s", line);
    std::fclose(f);
  }
  std::remove(figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shapes, SoakTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
