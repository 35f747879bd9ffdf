#include "e2e_support.h"

#include <algorithm>

#include "clock.h"

namespace wftest {

void EndToEndTest::SetUp() {
  WF_REQUIRE_TEST_DISPLAY();
  x_ = std::make_unique<XConnection>();
  ASSERT_TRUE(*x_) << "cannot open " << TestDisplay();
  env_ = std::make_unique<TestEnvironment>();
  SetUpOnDisplay();
}

void ExpectEndsWith(Process& p, int code, int timeout_ms) {
  std::optional<ExitStatus> st = p.Wait(timeout_ms);
  ASSERT_TRUE(st.has_value()) << "still running after " << timeout_ms << " ms; stderr: " << p.err();
  EXPECT_TRUE(st->exited && st->code == code) << st->Describe() << "; stderr: " << p.err();
}

void ExpectKilledBy(Process& p, int signo, int timeout_ms) {
  std::optional<ExitStatus> st = p.Wait(timeout_ms);
  ASSERT_TRUE(st.has_value()) << "still running after " << timeout_ms << " ms; stderr: " << p.err();
  EXPECT_TRUE(st->signaled && st->signal == signo && !st->core_dumped)
      << st->Describe() << ", not signal " << signo << "; stderr: " << p.err();
}

bool WaitForSaverFrame(XConnection& x, int timeout_ms) {
  return WaitUntil(
      [&] {
        for (Window w : x.Find("WhirlformScreenSaver", "Whirlform")) {
          RgbPicture pic = x.Grab(w);
          for (uint8_t c : pic.rgb)
            if (c) return true;
        }
        return false;
      },
      timeout_ms, 10);
}

Window ViewableDisplay(XConnection& x, int timeout_ms) {
  Window found = 0;
  WaitUntil(
      [&] {
        for (Window w : x.Find("WhirlformScreenSaver", "Whirlform")) {
          XWindowAttributes a = {};
          if (XGetWindowAttributes(x.get(), w, &a) && a.map_state == IsViewable) found = w;
        }
        return found != 0;
      },
      timeout_ms, 50);
  return found;
}

Lit CountLit(const RgbPicture& p) {
  Lit n;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
    int r = p.rgb[i], g = p.rgb[i + 1], b = p.rgb[i + 2];
    if (r + g + b < 30) continue;
    ++n.lit;
    if (std::max({r, g, b}) - std::min({r, g, b}) > 60) ++n.coloured;
  }
  return n;
}

}  // namespace wftest
