// whirlform-xscreensaver under Xvfb, started the ways xscreensaver starts a
// display mode: it draws the shape inside the given window of another client
// and nowhere else, dies by SIGTERM after its clean-up (the signal must reach
// the saver itself) and ends with 0 when that client destroys the window; its
// options set the settings for that run and leave user.reg alone.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "gl_support.h"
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

enum class Ending {
  Sigterm,
  OwnerDestroysWindow
};

struct Form {
  const char* name;
  // The adapter's arguments and $XSCREENSAVER_WINDOW for a host window.
  std::vector<std::string> (*args)(Window host);
  std::optional<std::string> (*env)(Window host);
};

const Form kForms[] = {
    {"-root with XSCREENSAVER_WINDOW", [](Window) { return std::vector<std::string>{"-root"}; },
     [](Window w) { return std::optional<std::string>(Hex(w)); }},
    {"--root with XSCREENSAVER_WINDOW", [](Window) { return std::vector<std::string>{"--root"}; },
     [](Window w) { return std::optional<std::string>(Hex(w)); }},
    {"-window-id in hex",
     [](Window w) {
       return std::vector<std::string>{"-window-id", Hex(w)};
     },
     [](Window) { return std::optional<std::string>(); }},
    // As xscreensaver-settings starts its preview.
    {"-root --window-id",
     [](Window w) {
       return std::vector<std::string>{"-root", "--window-id", Hex(w)};
     },
     [](Window) { return std::optional<std::string>(); }},
    // The settings preview adds -window-id to the programs line's own -root.
    {"-root -window-id",
     [](Window w) {
       return std::vector<std::string>{"-root", "-window-id", Hex(w)};
     },
     [](Window) { return std::optional<std::string>(); }},
};

class XscreensaverAdapter : public EndToEndTest {
 protected:
  // The saver's child in the host once it is mapped, 0 when none came.
  Window WaitForPreview(Window host, Process& p) {
    Window preview = 0;
    WaitUntil(
        [&] {
          for (Window c : x_->Children(host)) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(x_->get(), c, &a) && a.map_state == IsViewable && x_->Title(c) == "Preview")
              preview = c;
          }
          return preview != 0 || !p.running();
        },
        10000, 50);
    return preview;
  }
};

TEST_F(XscreensaverAdapter, EachFormDrawsTheShapeInsideTheWindowAndEndsAsXscreensaverExpects) {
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
            if (IsHostColour(px))
              host_colour++;
            else if (IsBlack(px))
              black++;
            else
              shape++;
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
        // Died by the signal itself: xscreensaver logs anything else as abnormal.
        EXPECT_TRUE(st->signaled && st->signal == SIGTERM) << st->Describe() << "; stderr: " << p->err();
      } else {
        ASSERT_TRUE(host.Destroy());
        st = p->Wait(5000);
        ASSERT_TRUE(st.has_value()) << "still running after its window went; stderr: " << p->err();
        EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << p->err();
      }
    }
  }
}

// user.reg for the run: lighting, shape, size, travel and the three axes.
std::string UserReg(int lighting, int style, int size, int moveable, int axes) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform]\n"
                "\"Lighting\"=dword:%08x\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Object]\n"
                "\"Size\"=dword:%08x\n\"Style\"=dword:%08x\n\"Moveable\"=dword:%08x\n\"X-AXIS\"=dword:%08x\n"
                "\"Y-AXIS\"=dword:%08x\n\"Z-AXIS\"=dword:%08x\n\n"
                "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Texture]\n"
                "\"TextureFlag\"=dword:00000000\n\"TextureFileOffset\"=dword:00000000\n\"TextureFileName\"=\"\"\n",
                lighting, size, style, moveable, axes, axes, axes);
  return text;
}

struct Drawn {
  RgbPicture inside;                 // the host window
  int display_w = 0, display_h = 0;  // the display window in it
  std::string user_reg;              // user.reg after the run
};

TEST_F(XscreensaverAdapter, OptionsChooseTheSettingsForThatRunAndLeaveUserRegAlone) {
  const std::string folder = env_->config_home() + "/whirlform";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string reg = folder + "/user.reg";
  // One run in a fresh host window: what it drew once the display window stood still.
  auto run = [&](const std::string& user_reg, const std::vector<std::string>& options, Drawn* out) {
    { std::ofstream(reg, std::ios::binary | std::ios::trunc) << user_reg; }
    ForeignWindow host;
    ASSERT_TRUE(host.Start(kHostX, kHostY, kHostW, kHostH, kHostColour));
    std::vector<std::string> argv = {BinPath("whirlform-xscreensaver"), "--root"};
    argv.insert(argv.end(), options.begin(), options.end());
    EnvChanges env = env_->changes();
    env["XSCREENSAVER_WINDOW"] = Hex(host.id());
    std::unique_ptr<Process> p = Process::Start(argv, env);
    ASSERT_NE(p, nullptr);
    Window preview = WaitForPreview(host.id(), *p);
    ASSERT_NE(preview, 0u) << "no preview; stderr: " << p->err();
    // The display window is in the preview and has drawn its first frame.
    WaitUntil(
        [&] {
          bool display = false;
          for (Window c : x_->Children(preview)) display |= x_->Title(c) == "Whirlform";
          return display && CountLit(x_->Grab(host.id())).lit > 0;
        },
        5000, 25);
    for (Window c : x_->Children(preview)) {
      XWindowAttributes a{};
      if (x_->Title(c) == "Whirlform" && XGetWindowAttributes(x_->get(), c, &a)) {
        out->display_w = a.width;
        out->display_h = a.height;
      }
    }
    out->inside = x_->Grab(host.id());
    p->Signal(SIGTERM);
    ExpectKilledBy(*p, SIGTERM);
    out->user_reg = FileContents(reg);
  };

  // user.reg says: an unlit cube of size 2 that travels and turns.
  const std::string cube = UserReg(0, 0, 2, 1, 1);
  Drawn by_options, by_user_reg, cube_run;
  run(cube,
      {"--shape", "sphere", "--size", "5", "--lighting", "--no-travel", "--no-x-axis", "--no-y-axis", "--no-z-axis"},
      &by_options);
  // The same settings from user.reg, without options.
  run(UserReg(1, 1, 5, 0, 0), {}, &by_user_reg);
  run(cube, {}, &cube_run);
  if (HasFailure()) return;

  EXPECT_EQ(by_options.user_reg, cube) << "the options were written to user.reg";
  EXPECT_EQ(cube_run.user_reg, cube);
  // Size 5 of a 400x300 window: 5/3 of a quarter of its width, of a third of its height.
  EXPECT_EQ(by_options.display_w, 166);
  EXPECT_EQ(by_options.display_h, 166);
  EXPECT_EQ(cube_run.display_w, 66) << "without options, user.reg's size 2";
  // Exactly what the same settings from user.reg draw (standing still, nothing differs).
  PictureDiff same = ComparePictures(by_options.inside, by_user_reg.inside, 2);
  EXPECT_EQ(same.pixels_over, 0u) << "max delta " << same.max_delta;
  EXPECT_GT(ComparePictures(by_options.inside, cube_run.inside, 2).pixels_over, 1000u);

  // A lit sphere: a round patch of many shades. Its lit pixels fill about pi/4
  // of their bounding square (a cube face-on would fill all of it).
  int x0 = kHostW, y0 = kHostH, x1 = -1, y1 = -1;
  size_t lit = 0;
  std::set<int> shades;
  for (int y = 0; y < kHostH; ++y)
    for (int x = 0; x < kHostW; ++x) {
      const uint8_t* px = by_options.inside.at(x, y);
      if (IsBlack(px)) continue;
      lit++;
      shades.insert(px[0] << 16 | px[1] << 8 | px[2]);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  ASSERT_GT(lit, 1000u);
  double box = double(x1 - x0 + 1) * double(y1 - y0 + 1);
  EXPECT_NEAR(lit / box, 3.14159 / 4, 0.05)
      << lit << " lit pixels in a " << (x1 - x0 + 1) << "x" << (y1 - y0 + 1) << " box";
  EXPECT_NEAR(double(x1 - x0 + 1) / double(y1 - y0 + 1), 1.0, 0.05);
  EXPECT_GT(shades.size(), 50u) << "not shaded: lighting is off";
  WritePng(std::string(WF_BIN_DIR) + "/../e2e-xscreensaver-options.png", by_options.inside);
}

// A picture name with blanks where xscreensaver-settings wrapped its line:
// when it names no file and the name with each run of blanks holding a tab
// made one space does, that file is the picture; any other name is passed on
// as given. Seen by a stand-in whirlform beside a copy of the adapter.
TEST(XscreensaverAdapterPicture, AWrappedNameNamesTheFileItWasWrittenFor) {
  ScopedTempDir dir("wf-wrapped");
  ASSERT_FALSE(dir.path().empty());
  const std::string bin = dir.path() + "/bin", pics = dir.path() + "/My Pictures";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
  ASSERT_EQ(std::system(("cp '" + BinPath("whirlform-xscreensaver") + "' '" + bin + "/'").c_str()), 0);
  std::ofstream(bin + "/whirlform") << "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done\n";
  ASSERT_EQ(chmod((bin + "/whirlform").c_str(), 0755), 0);
  const std::string meant = pics + "/the beach.png", tabbed = pics + "/tab\there.png";
  std::ofstream(meant) << "x";
  std::ofstream(tabbed) << "x";
  // A name as long as the limit once joined, past it as the daemon passes it.
  const std::string long_name = pics + "/" + std::string(259 - pics.size() - 1 - 6, 'n') + " 1.png";
  ASSERT_EQ(long_name.size(), 259u);
  std::ofstream(long_name) << "x";
  const std::string long_wrapped = pics + "/" + std::string(259 - pics.size() - 1 - 6, 'n') + "     \t\t\t\t  1.png";
  struct Case {
    std::string given, passed;
  } cases[] = {
      {dir.path() + "/My     \t\t\t\t  Pictures/the\t    \t\t\t\t  beach.png", meant},
      {dir.path() + "/My\tPictures/the beach.png", meant},
      {tabbed, tabbed},                                                            // the file is there as named
      {pics + "/the     \t\t\t\t  sea.png", pics + "/the     \t\t\t\t  sea.png"},  // no file either way
      {meant, meant},
      {long_wrapped, long_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::unique_ptr<Process> p =
        Process::Start({bin + "/whirlform-xscreensaver", "--window-id", "12", "--picture", c.given});
    ASSERT_NE(p, nullptr);
    ExpectEndsWith(*p, 0);
    EXPECT_EQ(p->lines(), (std::vector<std::string>{"/p", "12", "TextureFileName=" + c.passed})) << p->err();
  }
}

}  // namespace
