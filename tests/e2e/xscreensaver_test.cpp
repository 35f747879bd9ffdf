// whirlform-xscreensaver under Xvfb, started the ways xscreensaver starts a
// display mode: it draws the shape inside the given window of another client
// and nowhere else, ends with 0 on SIGTERM (the signal must reach the saver
// itself) and ends with 0 when that client destroys the window.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;

namespace {

const uint32_t kHostColour = 0x3060C0;
const int kHostX = 140, kHostY = 100, kHostW = 400, kHostH = 300;

bool IsHostColour(const uint8_t* px) { return px[0] == 0x30 && px[1] == 0x60 && px[2] == 0xC0; }
bool IsBlack(const uint8_t* px) { return px[0] == 0 && px[1] == 0 && px[2] == 0; }

std::string Hex(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

enum class Ending { Sigterm, OwnerDestroysWindow };

struct Form {
  const char* name;
  // The adapter's arguments and $XSCREENSAVER_WINDOW for a host window.
  std::vector<std::string> (*args)(Window host);
  std::optional<std::string> (*env)(Window host);
};

const Form kForms[] = {
    {"-root with XSCREENSAVER_WINDOW", [](Window) { return std::vector<std::string>{"-root"}; },
     [](Window w) { return std::optional<std::string>(Hex(w)); }},
    {"-window-id in hex", [](Window w) { return std::vector<std::string>{"-window-id", Hex(w)}; },
     [](Window) { return std::optional<std::string>(); }},
    // The settings preview adds -window-id to the programs line's own -root.
    {"-root -window-id", [](Window w) { return std::vector<std::string>{"-root", "-window-id", Hex(w)}; },
     [](Window) { return std::optional<std::string>(); }},
};

class XscreensaverAdapter : public EndToEndTest {
 protected:
  // The saver's child in the host once it is mapped, 0 when none came.
  Window WaitForPreview(Window host, Process& p) {
    for (int i = 0; i < 200; ++i) {
      for (Window c : x_->Children(host)) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x_->get(), c, &a) && a.map_state == IsViewable && x_->Title(c) == "Preview")
          return c;
      }
      if (!p.running()) return 0;
      SleepMs(50);
    }
    return 0;
  }
};

TEST_F(XscreensaverAdapter, EachFormDrawsTheShapeInsideTheWindowAndEndsWithZero) {
  for (const Form& form : kForms) {
    for (Ending ending : {Ending::Sigterm, Ending::OwnerDestroysWindow}) {
      SCOPED_TRACE(std::string(form.name) + (ending == Ending::Sigterm ? ", SIGTERM" : ", window destroyed"));
      ForeignWindow host;
      ASSERT_TRUE(host.Start(kHostX, kHostY, kHostW, kHostH, kHostColour));
      RgbPicture before = x_->WaitForPicture(x_->root(), [](const RgbPicture& pic) {
        return IsHostColour(pic.at(kHostX + kHostW / 2, kHostY + kHostH / 2));
      });

      EnvChanges env = env_->changes();
      env["XSCREENSAVER_WINDOW"] = form.env(host.id());
      std::vector<std::string> argv = {BinPath("whirlform-xscreensaver")};
      for (const std::string& a : form.args(host.id())) argv.push_back(a);
      std::unique_ptr<Process> p = Process::Start(argv, env);
      ASSERT_NE(p, nullptr);
      Window preview = WaitForPreview(host.id(), *p);
      ASSERT_NE(preview, 0u) << "no preview in the window; stderr: " << p->err();

      // Inside: the host is covered (black), with the shape drawn on it.
      const size_t all = size_t(kHostW) * kHostH;
      size_t host_colour = 0, black = 0, shape = 0;
      RgbPicture inside = x_->WaitForPicture(host.id(), [&](const RgbPicture& pic) {
        host_colour = black = shape = 0;
        for (int y = 0; y < pic.height; ++y)
          for (int x = 0; x < pic.width; ++x) {
            const uint8_t* px = pic.at(x, y);
            if (IsHostColour(px)) host_colour++;
            else if (IsBlack(px)) black++;
            else shape++;
          }
        return host_colour == 0 && black > all / 2 && shape > all / 200;
      });
      ASSERT_EQ(inside.width, kHostW);
      ASSERT_EQ(inside.height, kHostH);
      EXPECT_EQ(host_colour, 0u) << "the host shows through";
      EXPECT_GT(black, all / 2) << "the window is not blacked out";
      EXPECT_GT(shape, all / 200) << "no shape drawn (" << shape << " lit pixels)";

      // Outside: the screen is as it was.
      RgbPicture after = x_->Grab(x_->root());
      ASSERT_EQ(after.width, before.width);
      size_t changed_outside = 0;
      for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x) {
          if (x >= kHostX && x < kHostX + kHostW && y >= kHostY && y < kHostY + kHostH) continue;
          const uint8_t *a = after.at(x, y), *b = before.at(x, y);
          if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) changed_outside++;
        }
      EXPECT_EQ(changed_outside, 0u) << "drawn outside the window";
      if (ending == Ending::Sigterm)
        x_->Screenshot(std::string(WF_BIN_DIR) + "/../e2e-xscreensaver-" + std::to_string(&form - kForms) + ".png");

      std::optional<ExitStatus> st;
      if (ending == Ending::Sigterm) {
        auto t0 = std::chrono::steady_clock::now();
        p->Signal(SIGTERM);
        while (p->running() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        std::printf("%s: SIGTERM to exit %lld ms\n", form.name, static_cast<long long>(ms.count()));
        st = p->Wait(0);
        ASSERT_TRUE(st.has_value()) << "still running after SIGTERM; stderr: " << p->err();
        EXPECT_LE(ms.count(), 100) << "SIGTERM took " << ms.count() << " ms to end it";
        EXPECT_TRUE(x_->Children(host.id()).empty()) << "the preview is left in the window";
      } else {
        ASSERT_TRUE(host.Destroy());
        st = p->Wait(5000);
        ASSERT_TRUE(st.has_value()) << "still running after its window went; stderr: " << p->err();
      }
      EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << p->err();
    }
  }
}

}  // namespace
