// Several monitors on one X screen, set up with the real xrandr (RandR 1.5
// monitors) on an Xvfb of each test's own, the primary never at the origin:
// the saver covers the primary monitor, the display window is sized and
// travels by it, every other monitor is black and its input ends the saver,
// monitors may come and go while it runs, and windows moved by another
// client go back.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "private_server.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;
namespace fs = std::filesystem;

namespace {

const char* const SaverClass = "WindowsScreenSaverClass";
const char* const SaverTitle = "Screen Saver";
const char* const DisplayClass = "WhirlformScreenSaver";
const uint32_t kDesktopColour = 0xE04020;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
  bool Contains(const Rect& r) const { return r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h; }
  int CentreX() const { return x + w / 2; }
  int CentreY() const { return y + h / 2; }
};
std::string Describe(const Rect& r) {
  return std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
}

void PrintTo(const Rect& r, std::ostream* os) { *os << Describe(r); }

struct Monitor {
  const char* name;
  Rect rect;
  bool primary;
};

struct Layout {
  const char* label;
  const char* geometry;  // Xvfb's screen
  std::vector<Monitor> monitors;
  Rect spare;  // a part of the screen no monitor shows, for a monitor added later
  const Monitor& Primary() const {
    return *std::find_if(monitors.begin(), monitors.end(), [](auto& m) { return m.primary; });
  }
  std::vector<Rect> Others() const {
    std::vector<Rect> out;
    for (const Monitor& m : monitors)
      if (!m.primary) out.push_back(m.rect);
    return out;
  }
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.label; }

const Layout kLayouts[] = {
    {"two", "2304x1024x24", {{"L", {0, 0, 1024, 768}, false}, {"R", {1024, 0, 1280, 1024}, true}}, {0, 768, 1024, 256}},
    {"three",
     "3200x1024x24",
     {{"A", {0, 128, 800, 600}, false}, {"B", {800, 0, 1280, 1024}, true}, {"C", {2080, 64, 1120, 840}, false}},
     {0, 728, 800, 296}},
};

// Pixels of pic inside r that are not black.
size_t LitIn(const RgbPicture& pic, const Rect& r) {
  size_t n = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, pic.height); y++)
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, pic.width); x++) {
      const uint8_t* p = pic.at(x, y);
      if (p[0] || p[1] || p[2]) n++;
    }
  return n;
}

class MonitorsEndToEnd : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    WF_REQUIRE_TEST_DISPLAY();
    const Layout& l = GetParam();
    ASSERT_TRUE(server_.Start(l.geometry));
    // The first monitor takes over the output's own; the others have no output.
    for (size_t i = 0; i < l.monitors.size(); i++) {
      const Monitor& m = l.monitors[i];
      ASSERT_TRUE(SetMonitor(m.name, m.rect, m.primary, i == 0 ? "screen" : "none"));
    }
    x_ = std::make_unique<XConnection>();
    ASSERT_TRUE(*x_) << "cannot open " << server_.display();
    env_ = std::make_unique<TestEnvironment>();
    int lines = Xrandr({"--listmonitors"}, &listing_);
    ASSERT_EQ(lines, 0) << listing_;
    ASSERT_NE(listing_.find("Monitors: " + std::to_string(l.monitors.size())), std::string::npos) << listing_;
  }

  // Runs the real xrandr on this server; its exit code (-1 when it did not end).
  int Xrandr(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{"/usr/bin/xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<Process> p = Process::Start(argv, {{"DISPLAY", server_.display()}});
    if (!p) return -1;
    std::optional<ExitStatus> st = p->Wait(5000);
    if (out) {
      out->clear();
      for (const std::string& line : p->lines()) *out += line + "\n";
    }
    return st && st->exited ? st->code : -1;
  }
  bool SetMonitor(const std::string& name, const Rect& r, bool primary, const char* output) {
    // width/mmwidth x height/mmheight + x + y, at about 96 dpi
    std::string geom = std::to_string(r.w) + "/" + std::to_string(r.w * 254 / 960) + "x" + std::to_string(r.h) + "/" +
                       std::to_string(r.h * 254 / 960) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
    return Xrandr({"--setmonitor", (primary ? "*" : "") + name, geom, output}) == 0;
  }

  void WriteSettings(unsigned size, unsigned moveable) {
    const std::string key = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform";
    char object[160];
    std::snprintf(object, sizeof object, "\"Size\"=dword:%08x\n\"Style\"=dword:00000000\n\"Moveable\"=dword:%08x\n",
                  size, moveable);
    fs::create_directories(env_->config_home() + "/whirlform");
    std::ofstream(env_->config_home() + "/whirlform/user.reg") << "REGEDIT4\n\n" << key << "\\Object]\n" << object;
  }

  // /s with the pointer parked at (px, py); *saver is its window once it has
  // the focus and the display window is mapped.
  std::unique_ptr<Process> StartSaver(int px, int py, Window* saver, Window* display, unsigned moveable = 0) {
    WriteSettings(3, moveable);
    x_->MovePointer(px, py);
    std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/s"}, env_->changes());
    *saver = *display = 0;
    if (!p) return p;
    *saver = x_->WaitForWindow(SaverClass, SaverTitle, 10000);
    if (*saver && !x_->WaitForFocus(*saver, 5000)) *saver = 0;
    if (!*saver) return p;
    WaitUntil(
        [&] {
          for (Window w : x_->Find(DisplayClass))
            if (Attributes(w).map_state == IsViewable) *display = w;
          return *display != 0;
        },
        5000, 25);
    // Its first frame is on the screen.
    if (*display) WaitUntil([&] { return CountLit(x_->Grab(*display)).lit > 0; }, 5000, 25);
    return p;
  }

  XWindowAttributes Attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(x_->get(), w, &a);
    return a;
  }
  Rect OnScreen(Window w) {
    XWindowAttributes a = Attributes(w);
    Rect r;
    Window child;
    XTranslateCoordinates(x_->get(), w, x_->root(), 0, 0, &r.x, &r.y, &child);
    r.w = a.width;
    r.h = a.height;
    return r;
  }
  // Mapped top-level windows of process pid (by _NET_WM_PID) other than skip.
  std::vector<Window> MappedWindowsOf(pid_t pid, Window skip) {
    std::vector<Window> out;
    Atom pid_atom = XInternAtom(x_->get(), "_NET_WM_PID", False);
    for (Window w : x_->Children(x_->root())) {
      if (w == skip || Attributes(w).map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x_->get(), w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
              Success &&
          data) {
        if (n == 1 && *reinterpret_cast<long*>(data) == long(pid)) out.push_back(w);
        XFree(data);
      }
    }
    return out;
  }
  // Waits up to timeout_ms for every rectangle in rs to be black on screen.
  bool WaitBlack(const std::vector<Rect>& rs, int timeout_ms, std::string* why) {
    return WaitUntil(
        [&] {
          RgbPicture shot = x_->Grab(x_->root());
          why->clear();
          for (const Rect& r : rs)
            if (size_t n = LitIn(shot, r)) *why += Describe(r) + " has " + std::to_string(n) + " lit pixels; ";
          return why->empty();
        },
        timeout_ms, 100);
  }
  void Shot(const std::string& what) {
    std::string path = std::string("/tmp/wf-monitors-") + GetParam().label + "-" + what + ".png";
    x_->Screenshot(path);
  }

  // Declared first, gone last: the connection and the programs need it.
  PrivateServer server_;
  std::unique_ptr<XConnection> x_;
  std::unique_ptr<TestEnvironment> env_;
  std::string listing_;
};

std::string LayoutName(const ::testing::TestParamInfo<Layout>& info) { return info.param.label; }
INSTANTIATE_TEST_SUITE_P(Layouts, MonitorsEndToEnd, ::testing::ValuesIn(kLayouts), LayoutName);

// The saver window is the primary monitor; the display window takes its size
// and centre from it; a desktop window on every other monitor is covered in
// black while the saver runs and shows again once it ended.
TEST_P(MonitorsEndToEnd, SaverCoversThePrimaryAndBlacksOutTheOthers) {
  const Layout& l = GetParam();
  const Rect p = l.Primary().rect;
  std::vector<std::unique_ptr<ForeignWindow>> desktop;
  for (const Rect& m : l.Others()) {
    desktop.push_back(std::make_unique<ForeignWindow>());
    ASSERT_TRUE(desktop.back()->Start(m.x + 40, m.y + 40, 300, 200, kDesktopColour));
  }
  Window saver = 0, display = 0;
  std::unique_ptr<Process> proc = StartSaver(p.CentreX(), p.CentreY(), &saver, &display);
  ASSERT_NE(saver, 0u) << proc->err();
  ASSERT_NE(display, 0u) << proc->err();
  EXPECT_EQ(OnScreen(saver), p);
  // Size 3 of 1 to 5: a quarter of the width, a third of the height.
  const int w = p.w / 4, h = p.h / 3;
  EXPECT_EQ(OnScreen(display), (Rect{p.x + (p.w - w) / 2, p.y + (p.h - h) / 2, w, h}));
  std::string why;
  EXPECT_TRUE(WaitBlack(l.Others(), 2000, &why)) << why;
  Shot("running");
  EXPECT_EQ(MappedWindowsOf(proc->pid(), saver).size(), l.Others().size());

  proc->Signal(SIGTERM);
  ExpectKilledBy(*proc, SIGTERM);
  EXPECT_TRUE(MappedWindowsOf(proc->pid(), 0).empty()) << "blanking left behind";
  RgbPicture after = x_->Grab(x_->root());
  for (const Rect& m : l.Others()) {
    const uint8_t* px = after.at(m.x + 60, m.y + 60);
    EXPECT_EQ(px[0] << 16 | px[1] << 8 | px[2], int(kDesktopColour)) << "desktop not back on " << Describe(m);
  }
  Shot("after");
}

// Over 10 s of travel the display window stays inside the primary monitor,
// and it really travels there.
TEST_P(MonitorsEndToEnd, TravelStaysOnThePrimary) {
  const Rect p = GetParam().Primary().rect;
  Window saver = 0, display = 0;
  std::unique_ptr<Process> proc = StartSaver(p.CentreX(), p.CentreY(), &saver, &display, 1);
  ASSERT_NE(display, 0u) << proc->err();
  XSelectInput(x_->get(), display, StructureNotifyMask);
  XSync(x_->get(), False);
  const Rect origin = OnScreen(saver);
  ASSERT_EQ(origin, p);
  int moves = 0, outside = 0;
  Rect reach{1 << 30, 1 << 30, 0, 0};
  int right = 0, bottom = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    while (XPending(x_->get())) {
      XEvent e;
      XNextEvent(x_->get(), &e);
      if (e.type != ConfigureNotify || e.xconfigure.window != display) continue;
      moves++;
      Rect r{origin.x + e.xconfigure.x, origin.y + e.xconfigure.y, e.xconfigure.width, e.xconfigure.height};
      if (!p.Contains(r)) {
        if (outside++ < 5) ADD_FAILURE() << "the display window left the primary: " << Describe(r);
      }
      reach.x = std::min(reach.x, r.x);
      reach.y = std::min(reach.y, r.y);
      right = std::max(right, r.x + r.w);
      bottom = std::max(bottom, r.y + r.h);
    }
    SleepMs(5);
  }
  EXPECT_EQ(OnScreen(saver), p) << "the saver window moved";
  proc->Signal(SIGTERM);
  ExpectKilledBy(*proc, SIGTERM);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(moves, 100) << "the display window hardly moved";
  std::printf("[ figures  ] %s: %d moves in 10 s, reached x %d..%d, y %d..%d, primary %s\n", GetParam().label, moves,
              reach.x, right, reach.y, bottom, Describe(p).c_str());
}

// The pointer on another monitor is hidden there too, and a click, a key or
// a motion there ends the saver with 0.
TEST_P(MonitorsEndToEnd, InputOnAnotherMonitorEndsTheSaver) {
  const Layout& l = GetParam();
  struct Case {
    const char* name;
    std::function<void(XConnection&, int, int)> act;
  } cases[] = {
      {"click", [](XConnection& x, int, int) { x.Click(1); }},
      {"key", [](XConnection& x, int, int) { x.Chord({XK_a}); }},
      {"5-pixel motion", [](XConnection& x, int px, int py) { x.MovePointer(px + 3, py + 2); }},
  };
  for (const Rect& m : l.Others()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + Describe(m));
      Window saver = 0, display = 0;
      std::unique_ptr<Process> proc = StartSaver(m.CentreX(), m.CentreY(), &saver, &display);
      ASSERT_NE(saver, 0u) << proc->err();
      EXPECT_TRUE(x_->Cursor().Invisible()) << "the cursor shows on the other monitor";
      ASSERT_TRUE(proc->running()) << proc->err();
      c.act(*x_, m.CentreX(), m.CentreY());
      ExpectEndsWith(*proc, 0);
    }
  }
}

// A monitor added while the saver runs is blacked out within a second or
// so; monitors removed, the primary among them, end nothing and leave no
// monitor showing the desktop.
TEST_P(MonitorsEndToEnd, MonitorsComingAndGoingLeaveNothingShowing) {
  const Layout& l = GetParam();
  const Rect p = l.Primary().rect;
  ForeignWindow spare_window;
  ASSERT_TRUE(spare_window.Start(l.spare.x + 10, l.spare.y + 10, 200, 100, kDesktopColour));
  Window saver = 0, display = 0;
  std::unique_ptr<Process> proc = StartSaver(p.CentreX(), p.CentreY(), &saver, &display);
  ASSERT_NE(saver, 0u) << proc->err();
  RgbPicture before = x_->Grab(x_->root());
  ASSERT_GT(LitIn(before, l.spare), 0u) << "the spare strip is no monitor yet: it is not blanked";

  ASSERT_TRUE(SetMonitor("N", l.spare, false, "none"));
  std::vector<Rect> others = l.Others();
  others.push_back(l.spare);
  std::string why;
  EXPECT_TRUE(WaitBlack(others, 3000, &why)) << "after adding a monitor: " << why;
  Shot("added");

  // Every monitor removed: the output's own monitor (the whole screen) comes
  // back, and all of it but the saver window is to be black.
  for (const Monitor& m : l.monitors) ASSERT_EQ(Xrandr({"--delmonitor", m.name}), 0) << m.name;
  ASSERT_EQ(Xrandr({"--delmonitor", "N"}), 0);
  Rect screen{0, 0, x_->width(), x_->height()};
  size_t lit_outside = 0;
  WaitUntil(
      [&] {
        RgbPicture shot = x_->Grab(x_->root());
        lit_outside = LitIn(shot, screen) - LitIn(shot, p);
        return lit_outside == 0;
      },
      5000, 100);
  ASSERT_TRUE(proc->running()) << proc->err();
  EXPECT_EQ(lit_outside, 0u) << "something shows outside the saver window";
  Shot("removed");
  x_->Click(1);
  ExpectEndsWith(*proc, 0);
}

// The settings dialog and a message box without an owner are centred on the
// primary monitor, wherever the pointer is, with no window manager.
TEST_P(MonitorsEndToEnd, DialogAndOwnerlessBoxAreCentredOnThePrimary) {
  const Layout& l = GetParam();
  const Rect p = l.Primary().rect;
  const Rect other = l.Others().front();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string title;
  };
  const Case cases[] = {
      {"settings dialog", {BinPath("whirlform"), "/c"}, "ワールフォーム OpenGL ｽｸﾘｰﾝｾｰﾊﾞｰの設定"},
      {"message box", {BinPath("wf-dialog-probe"), "box", "16", "Unknown DIB file format.", "Placed"}, "Placed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x_->MovePointer(other.CentreX(), other.CentreY());
    std::unique_ptr<Process> proc = Process::Start(c.argv, env_->changes());
    ASSERT_NE(proc, nullptr);
    Window w = 0;
    XWindowAttributes a = {};
    WaitUntil(
        [&] {
          for (Window f : x_->Find("", c.title))
            if (XGetWindowAttributes(x_->get(), f, &a) && a.map_state == IsViewable && a.width > 50) w = f;
          return w != 0;
        },
        5000, 25);
    ASSERT_NE(w, 0u) << "no window \"" << c.title << "\"; stderr: " << proc->err();
    x_->WaitForStill(w);
    XGetWindowAttributes(x_->get(), w, &a);
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(x_->get(), w, x_->root(), 0, 0, &rx, &ry, &child);
    Shot(std::string("placed-") + (c.argv.size() == 2 ? "dialog" : "box"));
    EXPECT_NEAR(rx + a.width / 2, p.CentreX(), 1) << "at " << rx << "," << ry << " size " << a.width << "x" << a.height;
    EXPECT_NEAR(ry + a.height / 2, p.CentreY(), 1)
        << "at " << rx << "," << ry << " size " << a.width << "x" << a.height;
    proc->Signal(SIGTERM);
    EXPECT_TRUE(proc->Wait(5000).has_value());
  }
}

// Moved or resized by another client (the real xdotool), the saver window
// and the black windows go back to where they were.
TEST_P(MonitorsEndToEnd, MovedOrResizedWindowsGoBack) {
  const Layout& l = GetParam();
  const Rect p = l.Primary().rect;
  Window saver = 0, display = 0;
  std::unique_ptr<Process> proc = StartSaver(p.CentreX(), p.CentreY(), &saver, &display);
  ASSERT_NE(saver, 0u) << proc->err();
  std::vector<Window> blankers = MappedWindowsOf(proc->pid(), saver);
  ASSERT_FALSE(blankers.empty());
  struct Case {
    const char* what;
    Window w;
    std::vector<std::string> args;
  } cases[] = {
      {"saver resized", saver, {"windowsize", "%W", "10", "10"}},
      {"saver moved", saver, {"windowmove", "%W", "50", "60"}},
      {"black window resized", blankers[0], {"windowsize", "%W", "20", "30"}},
      {"black window moved", blankers[0], {"windowmove", "%W", "700", "500"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rect was = OnScreen(c.w);
    for (std::string& a : c.args)
      if (a == "%W") a = std::to_string(c.w);
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::unique_ptr<Process> tool = Process::Start(argv, {{"DISPLAY", server_.display()}});
    ASSERT_NE(tool, nullptr);
    std::optional<ExitStatus> st = tool->Wait(5000);
    ASSERT_TRUE(st && st->exited && st->code == 0) << tool->err();
    Rect now;
    WaitUntil([&] { return (now = OnScreen(c.w)) == was; }, 2000, 50);
    EXPECT_EQ(now, was) << "now " << Describe(now);
  }
  ASSERT_TRUE(proc->running()) << proc->err();
  std::string why;
  EXPECT_TRUE(WaitBlack(l.Others(), 1000, &why)) << why;
  proc->Signal(SIGTERM);
  ExpectKilledBy(*proc, SIGTERM);
}

// What a program on the platform is told: the screen is the primary monitor,
// the virtual screen all of them, and pointer positions start at the
// primary's top-left, also over another monitor.
TEST_P(MonitorsEndToEnd, MetricsAndPointerFollowThePrimary) {
  const Layout& l = GetParam();
  const Rect p = l.Primary().rect;
  const Rect other = l.Others()[0];
  x_->MovePointer(other.CentreX(), other.CentreY());
  std::unique_ptr<Process> probe = Process::Start({BinPath("wf-x11-probe"), "fullscreen"}, env_->changes());
  ASSERT_NE(probe, nullptr);
  int i = probe->WaitForLine("ready hwnd=", 10000);
  ASSERT_GE(i, 0) << probe->err();
  std::string ready = probe->lines()[size_t(i)];
  int left = p.x, top = p.y, right = p.x + p.w, bottom = p.y + p.h;
  for (const Monitor& m : l.monitors) {
    left = std::min(left, m.rect.x);
    top = std::min(top, m.rect.y);
    right = std::max(right, m.rect.x + m.rect.w);
    bottom = std::max(bottom, m.rect.y + m.rect.h);
  }
  char want[200];
  std::snprintf(want, sizeof want, "screen=%dx%d virtual=%d,%d,%dx%d monitors=%zu cursor=%d,%d", p.w, p.h, left - p.x,
                top - p.y, right - left, bottom - top, l.monitors.size(), other.CentreX() - p.x, other.CentreY() - p.y);
  EXPECT_NE(ready.find(want), std::string::npos) << ready << "\nwanted " << want;
  unsigned long hwnd = 0;
  std::sscanf(ready.c_str(), "ready hwnd=%lu", &hwnd);
  ASSERT_TRUE(x_->WaitForFocus(Window(hwnd), 5000));
  EXPECT_EQ(OnScreen(Window(hwnd)), p);

  // A motion over the other monitor: WM_MOUSEMOVE in the full-screen
  // window's client coordinates (negative left of or above the primary).
  const int mx = other.x + 17, my = other.y + 23;
  x_->MovePointer(mx, my);
  char lp[40];
  std::snprintf(lp, sizeof lp, "lp=0x%x", unsigned(uint16_t(mx - p.x)) | unsigned(uint16_t(my - p.y)) << 16);
  bool seen = false;
  for (size_t from = size_t(i) + 1; !seen;) {
    int j = probe->WaitForLine("WM_MOUSEMOVE", 5000, from);
    if (j < 0) break;
    seen = probe->lines()[size_t(j)].find(lp) != std::string::npos;
    from = size_t(j) + 1;
  }
  EXPECT_TRUE(seen) << "no WM_MOUSEMOVE with " << lp;
  probe->Signal(SIGTERM);
  probe->Wait(5000);
}

}  // namespace
