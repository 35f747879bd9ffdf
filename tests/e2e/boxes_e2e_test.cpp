// The loader's box over the full-screen saver on a private Xvfb, with no
// window manager, with openbox, fluxbox and icewm (all reparent; icewm has a
// taskbar), each with another program's window open: the box is seen above
// the saver and has the focus, Return answers it, the focus the manager hands
// to the other window as the box goes does not end the saver, the shape turns
// untextured, nothing of the manager shows over the saver, and a key ends
// the saver with 0. With another client holding
// the keyboard nobody could answer a box: none appears, stderr has it.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "private_server.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;

namespace {

// The focus is on w or a window inside it (GTK may focus a child of its own).
bool HoldsFocus(XConnection& x, Window w, int timeout_ms) {
  return WaitUntil(
      [&] {
        for (Window f = x.Focus(); f && f != x.root(); f = x.Parent(f))
          if (f == w) return true;
        return false;
      },
      timeout_ms, 20);
}

// Pixels that are not black outside the rectangle (root coordinates).
size_t LitOutside(const RgbPicture& screen, int x, int y, int w, int h) {
  size_t n = 0;
  for (int yy = 0; yy < screen.height; ++yy)
    for (int xx = 0; xx < screen.width; ++xx) {
      if (xx >= x && xx < x + w && yy >= y && yy < y + h) continue;
      const uint8_t* px = screen.at(xx, yy);
      if (px[0] > 24 || px[1] > 24 || px[2] > 24) ++n;
    }
  return n;
}

struct Manager {
  const char* name;
  std::vector<std::string> argv;  // empty: none
};

class BoxOverSaver : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override { WF_REQUIRE_TEST_DISPLAY(); }
};

TEST_P(BoxOverSaver, IsSeenFocusedAnsweredAndTheSaverGoesOn) {
  const Manager& m = GetParam();
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  if (!m.argv.empty()) {
    ASSERT_TRUE(server.StartWindowManager(m.argv)) << m.name << " did not come up";
  }
  TestEnvironment env;  // after Start: its DISPLAY is the private server
  XConnection x;
  ASSERT_TRUE(x);
  // Another program's window, which the manager focuses (and may focus again).
  std::unique_ptr<Process> other = Process::Start({"/usr/bin/xlogo"}, {{"DISPLAY", server.display()}});
  ASSERT_NE(other, nullptr);
  ASSERT_NE(x.WaitForWindow("", "xlogo", 10000), 0u) << "xlogo did not come up";
  SleepMs(300);
  ScopedTempDir files;
  WriteTextureSettings(env, BrokenTexture(files));
  x.MovePointer(x.width() - 5, x.height() - 5);
  std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/s"}, env.changes());
  ASSERT_NE(p, nullptr);
  Window box = x.WaitForWindow("", "Error", 10000);
  ASSERT_NE(box, 0u) << "no box; stderr: " << p->err();
  EXPECT_TRUE(HoldsFocus(x, box, 5000)) << "the box does not have the focus";
  // The box's own pixels on the screen: the light grey of a GTK box, not the
  // saver's black.
  size_t light = 0, all = 0;
  int bx = 0, by = 0;
  auto box_seen = [&] {
    XWindowAttributes a = {};
    if (!XGetWindowAttributes(x.get(), box, &a)) return false;
    Window child;
    XTranslateCoordinates(x.get(), box, x.root(), 0, 0, &bx, &by, &child);
    RgbPicture screen = x.Grab(x.root());
    light = all = 0;
    for (int yy = std::max(by, 0); yy < std::min(by + a.height, screen.height); ++yy)
      for (int xx = std::max(bx, 0); xx < std::min(bx + a.width, screen.width); ++xx) {
        const uint8_t* px = screen.at(xx, yy);
        ++all;
        if (px[0] > 180 && px[1] > 180 && px[2] > 180) ++light;
      }
    return all > 1000 && light > all * 6 / 10;
  };
  // Seen, and still seen after the saver's restacking and the manager's.
  WaitUntil(box_seen, 5000, 50);
  HoldsFor(box_seen, 700, 50);
  x.Screenshot(std::string(WF_BIN_DIR) + "/../e2e-box-over-saver-" + m.name + ".png");
  ASSERT_GT(all, 1000u) << "the box is off the screen at " << bx << "," << by;
  EXPECT_GT(light, all * 6 / 10) << "the box is hidden under the saver";
  {
    XWindowAttributes a = {};
    ASSERT_TRUE(XGetWindowAttributes(x.get(), box, &a));
    EXPECT_EQ(LitOutside(x.Grab(x.root()), bx, by, a.width, a.height), 0u)
        << "something shows over the saver beside the box";
  }
  Window f = x.Focus();
  EXPECT_TRUE(HoldsFocus(x, box, 0)) << "focus moved off the box to 0x" << std::hex << f << " \"" << x.Title(f)
                                     << "\" class " << x.Class(f) << ", parent 0x" << x.Parent(f)
                                     << "; stderr: " << p->err();

  // As a person would: a key on whatever has the focus, no click first.
  ASSERT_EQ(std::system(("DISPLAY=" + server.display() + " xdotool key Return").c_str()), 0);
  EXPECT_TRUE(x.WaitForGone("", "Error", 2000)) << "Return did not answer the box";
  Window display = ViewableDisplay(x);
  ASSERT_NE(display, 0u) << "stderr: " << p->err() << (p->running() ? "" : " (the saver ended)");
  Lit n;
  WaitUntil([&] { return (n = CountLit(x.Grab(display))).lit > 1000; }, 5000, 50);
  EXPECT_GT(n.lit, 1000u) << "no shape drawn";
  EXPECT_LT(n.coloured, n.lit / 100 + 1) << "the shape looks textured";
  EXPECT_FALSE(p->Wait(100).has_value()) << "the saver ended with the box; stderr: " << p->err();
  XWindowAttributes d = {};
  ASSERT_TRUE(XGetWindowAttributes(x.get(), display, &d));
  int dx = 0, dy = 0;
  Window child;
  XTranslateCoordinates(x.get(), display, x.root(), 0, 0, &dx, &dy, &child);
  EXPECT_EQ(LitOutside(x.Grab(x.root()), dx, dy, d.width, d.height), 0u)
      << "something shows over the saver beside the shape";
  ASSERT_EQ(std::system(("DISPLAY=" + server.display() + " xdotool key space").c_str()), 0);
  std::optional<ExitStatus> st = p->Wait(5000);
  ASSERT_TRUE(st.has_value()) << "a key did not end the saver";
  EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << p->err();
}

INSTANTIATE_TEST_SUITE_P(Managers, BoxOverSaver,
                         ::testing::Values(Manager{"none", {}},
                                           Manager{"openbox", {"/usr/bin/openbox", "--sm-disable"}},
                                           Manager{"fluxbox", {"/usr/bin/fluxbox"}},
                                           Manager{"icewm", {"/usr/bin/icewm"}}),
                         [](const ::testing::TestParamInfo<Manager>& i) { return std::string(i.param.name); });

// Another client holds the keyboard (as a screen locker's blanking does): no
// box window appears, stderr has "caption: text", the shape is drawn.
TEST(BoxUnderAGrab, BecomesALineOnStderrAndTheShapeIsDrawn) {
  WF_REQUIRE_TEST_DISPLAY();
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  TestEnvironment env;
  XConnection x;
  ASSERT_TRUE(x);
  ASSERT_EQ(XGrabKeyboard(x.get(), x.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  XSync(x.get(), False);
  ScopedTempDir files;
  WriteTextureSettings(env, BrokenTexture(files));
  std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/s"}, env.changes());
  ASSERT_NE(p, nullptr);
  Window display = ViewableDisplay(x, 10000);
  ASSERT_NE(display, 0u) << p->err();
  EXPECT_TRUE(HoldsFor([&] { return x.Find("", "Error").empty(); }, 800, 50)) << "a box appeared under the grab";
  EXPECT_TRUE(WaitUntil([&] { return p->err().find("Error: Unknown DIB file format.\n") != std::string::npos; }, 5000))
      << p->err();
  Lit n;
  WaitUntil([&] { return (n = CountLit(x.Grab(display))).lit > 1000; }, 5000, 50);
  EXPECT_GT(n.lit, 1000u) << "no shape drawn";
  EXPECT_LT(n.coloured, n.lit / 100 + 1) << "the shape looks textured";
  XUngrabKeyboard(x.get(), CurrentTime);
  XSync(x.get(), False);
  p->Signal(SIGTERM);
  std::optional<ExitStatus> st = p->Wait(5000);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->signaled && st->signal == SIGTERM) << st->Describe();
}

// The X server dies while a GTK window is up (the settings dialog, the
// loader's box over the saver): status 4 and one line on stderr, as without
// GTK, not GDK's own silent exit.
struct GtkWindowUp {
  const char* name;
  std::vector<std::string> args;
  const char* title;
  bool broken_texture;
};

class DisplayLostUnderGtk : public ::testing::TestWithParam<GtkWindowUp> {
 protected:
  void SetUp() override { WF_REQUIRE_TEST_DISPLAY(); }
};

TEST_P(DisplayLostUnderGtk, EndsWithStatus4AndOneLine) {
  const GtkWindowUp& c = GetParam();
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  TestEnvironment env;
  ScopedTempDir files;
  if (c.broken_texture) WriteTextureSettings(env, BrokenTexture(files));
  std::vector<std::string> argv = {BinPath("whirlform")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::unique_ptr<Process> p = Process::Start(argv, env.changes());
  ASSERT_NE(p, nullptr);
  {
    XConnection x;
    ASSERT_TRUE(x);
    ASSERT_NE(x.WaitForWindow("", c.title, 10000), 0u) << "stderr: " << p->err();
  }
  SleepMs(300);
  server.Kill();
  std::optional<ExitStatus> st = p->Wait(10000);
  ASSERT_TRUE(st.has_value()) << "still running 10 s after the X server died";
  EXPECT_TRUE(st->exited && st->code == 4) << st->Describe() << "; stderr: " << p->err();
  std::string err = p->err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "stderr: " << err;
  EXPECT_EQ(err.rfind("whirlform: display connection lost", 0), 0u) << "stderr: " << err;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DisplayLostUnderGtk,
    ::testing::Values(GtkWindowUp{"settings", {"/c"}, "ワールフォーム OpenGL ｽｸﾘｰﾝｾｰﾊﾞｰの設定", false},
                      GtkWindowUp{"box_over_saver", {"/s"}, "Error", true}),
    [](const ::testing::TestParamInfo<GtkWindowUp>& i) { return std::string(i.param.name); });

}  // namespace
