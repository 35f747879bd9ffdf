// The X11 backend end to end: wf-x11-probe (a Win32 program on our platform
// that logs its messages) under the test Xvfb, driven with XTest and watched
// through a connection of our own.
// gtest first: Xlib's None and Bool macros would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"
#include "x11_support.h"

namespace {
using wftest::ForeignWindow;
using wftest::Process;
using wftest::TestEnvironment;
using wftest::XConnection;

constexpr int kTimeoutMs = 5000;

// Win32 values the checks compare with (the probe prints raw numbers).
constexpr unsigned kWmKeyDown = 0x0100, kWmKeyUp = 0x0101, kWmSysKeyDown = 0x0104, kWmSysKeyUp = 0x0105;
constexpr unsigned kWmMouseMove = 0x0200, kWmActivateApp = 0x001C, kWmSetCursor = 0x0020;
constexpr unsigned kWmSize = 0x0005, kWmMove = 0x0003;
constexpr unsigned kWmDestroy = 0x0002, kWmNcDestroy = 0x0082, kWmPaint = 0x000F, kWmEraseBkgnd = 0x0014;
constexpr uint64_t kMkLButton = 0x1, kMkRButton = 0x2, kMkMButton = 0x10;

struct Logged {
  unsigned long hwnd = 0;
  unsigned msg = 0;
  uint64_t wp = 0, lp = 0;
};

std::optional<Logged> Parse(const std::string& line) {
  Logged m;
  unsigned long long wp, lp;
  if (std::sscanf(line.c_str(), "msg hwnd=%lu %*s 0x%x wp=0x%llx lp=0x%llx", &m.hwnd, &m.msg, &wp, &lp) != 4)
    return std::nullopt;
  m.wp = wp;
  m.lp = lp;
  return m;
}

uint64_t MakeLParam(int x, int y) { return (uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16)); }

// The probe's output read as a stream of messages: each expectation consumes
// the log up to and including the message it found, so order is checked.
class Probe {
 public:
  bool Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{wftest::BinPath("wf-x11-probe")};
    argv.insert(argv.end(), args.begin(), args.end());
    proc_ = Process::Start(argv, env_.changes());
    return proc_ != nullptr;
  }
  // Waits for the "ready" line; returns the value of its hwnd= field.
  unsigned long WaitReady() {
    int i = proc_->WaitForLine("ready hwnd=", kTimeoutMs);
    if (i < 0) return 0;
    ready_line_ = proc_->lines()[size_t(i)];
    cursor_ = size_t(i) + 1;
    unsigned long id = 0;
    std::sscanf(ready_line_.c_str(), "ready hwnd=%lu", &id);
    return id;
  }
  const std::string& ready_line() const { return ready_line_; }
  // Passes over everything logged so far.
  void SkipLogged() { cursor_ = proc_->lines().size(); }

  // The next logged message for which pred holds, waiting for it.
  template <class Pred>
  std::optional<Logged> Next(Pred pred, int timeout_ms = kTimeoutMs) {
    for (;;) {
      int i = proc_->WaitForLine("msg hwnd=", timeout_ms, cursor_);
      if (i < 0) return std::nullopt;
      cursor_ = size_t(i) + 1;
      auto m = Parse(proc_->lines()[size_t(i)]);
      if (m && pred(*m)) return m;
    }
  }
  std::optional<Logged> NextOf(unsigned msg, int timeout_ms = kTimeoutMs) {
    return Next([msg](const Logged& m) { return m.msg == msg; }, timeout_ms);
  }
  // Waits until `count` messages for which pred holds are logged, leaving the
  // log where it is; true when they came.
  template <class Pred>
  bool WaitFor(Pred pred, int count = 1, int timeout_ms = kTimeoutMs) {
    size_t from = cursor_;
    int seen = 0;
    return wftest::WaitUntil(
        [&] {
          const std::vector<std::string>& lines = proc_->lines();
          for (; from < lines.size(); ++from) {
            auto m = Parse(lines[from]);
            if (m && pred(*m)) ++seen;
          }
          return seen >= count;
        },
        timeout_ms);
  }
  // Waits until nothing more is logged for quiet_ms: the probe has handled
  // what it was sent and sits in its wait. True when it went quiet.
  bool WaitQuiet(int quiet_ms = 100, int timeout_ms = kTimeoutMs) {
    size_t n = proc_->lines().size();
    int64_t since = wftest::NowMs();
    return wftest::WaitUntil(
        [&] {
          if (proc_->lines().size() != n) {
            n = proc_->lines().size();
            since = wftest::NowMs();
          }
          return wftest::NowMs() - since >= quiet_ms;
        },
        timeout_ms);
  }
  std::string Dump() {
    std::string all;
    for (const auto& l : proc_->lines()) all += l + "\n";
    return all + "stderr: " + proc_->err();
  }
  Process& process() { return *proc_; }

 private:
  TestEnvironment env_;
  std::unique_ptr<Process> proc_;
  std::string ready_line_;
  size_t cursor_ = 0;
};

// --- a full-screen window of ours ------------------------------------------

class FullScreenTest : public ::testing::Test {
 protected:
  void StartProbe(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(x_) << "cannot open " << wftest::TestDisplay();
    std::vector<std::string> args{"fullscreen"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(probe_.Start(args));
    hwnd_ = probe_.WaitReady();
    ASSERT_NE(hwnd_, 0u) << probe_.Dump();
    // The backend gives the focus once the server has mapped the window.
    ASSERT_TRUE(x_.WaitForFocus(Window(hwnd_), kTimeoutMs)) << "focus is on 0x" << std::hex << x_.Focus();
  }
  void SetUp() override { WF_REQUIRE_TEST_DISPLAY(); }

  XConnection x_;
  Probe probe_;
  unsigned long hwnd_ = 0;
};

TEST_F(FullScreenTest, CoversTheScreenOnTopWithItsNamesAndTheXIdAsHandle) {
  StartProbe();
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(x_.get(), Window(hwnd_), &wa));
  EXPECT_TRUE(wa.override_redirect);
  EXPECT_EQ(wa.map_state, IsViewable);
  EXPECT_EQ(wa.x, 0);
  EXPECT_EQ(wa.y, 0);
  EXPECT_EQ(wa.width, x_.width());
  EXPECT_EQ(wa.height, x_.height());
  EXPECT_EQ(x_.Parent(Window(hwnd_)), x_.root());
  // Top of the stacking order: X lists the root's children bottom first.
  EXPECT_EQ(x_.Children(x_.root()).back(), Window(hwnd_));
  // GetSystemMetrics reports the X screen, which is also the whole virtual screen.
  const std::string size = std::to_string(x_.width()) + "x" + std::to_string(x_.height());
  EXPECT_NE(probe_.ready_line().find("screen=" + size + " virtual=0,0," + size + " monitors=1"), std::string::npos)
      << probe_.ready_line();
  // Found by its class and UTF-8 title, and the id found is the HWND.
  EXPECT_EQ(x_.WaitForWindow("WfProbe", "Probe \xe3\x83\x97\xe3\x83\xad\xe3\x83\xbc\xe3\x83\x96", kTimeoutMs),
            Window(hwnd_));
}

TEST_F(FullScreenTest, PointerMotionArrivesAsMouseMoveInClientCoordinates) {
  StartProbe();
  struct Case {
    int x, y;
    int held_button;  // 0 none
    uint64_t wp;
  } cases[] = {
      {123, 234, 0, 0},
      {1001, 17, 0, 0},
      {40, 900, 1, kMkLButton},
      {640, 480, 3, kMkRButton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "to " << c.x << "," << c.y << " holding " << c.held_button);
    if (c.held_button) x_.Button(c.held_button, true);
    x_.MovePointer(c.x, c.y);
    auto m = probe_.Next([&](const Logged& l) { return l.msg == kWmMouseMove && l.lp == MakeLParam(c.x, c.y); });
    if (c.held_button) x_.Button(c.held_button, false);
    ASSERT_TRUE(m) << probe_.Dump();
    EXPECT_EQ(m->hwnd, hwnd_);
    EXPECT_EQ(m->wp, c.wp);
  }
}

TEST_F(FullScreenTest, ButtonsArriveAsButtonMessagesWithKeyStateAndPosition) {
  StartProbe();
  struct Case {
    int button;
    unsigned down, up;
    uint64_t down_wp;
  } cases[] = {
      {1, 0x0201, 0x0202, kMkLButton},
      {3, 0x0204, 0x0205, kMkRButton},
      {2, 0x0207, 0x0208, kMkMButton},
  };
  int x = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "button " << c.button);
    x += 97;
    x_.MovePointer(x, 333);
    x_.Click(c.button);
    auto down = probe_.NextOf(c.down);
    ASSERT_TRUE(down) << probe_.Dump();
    EXPECT_EQ(down->wp, c.down_wp);
    EXPECT_EQ(down->lp, MakeLParam(x, 333));
    auto up = probe_.NextOf(c.up);
    ASSERT_TRUE(up) << probe_.Dump();
    EXPECT_EQ(up->wp, 0u);  // no button is down any more
    EXPECT_EQ(up->lp, MakeLParam(x, 333));
  }
  // The wheel makes no button message.
  x_.Click(4);
  x_.Click(1);
  auto next = probe_.Next([](const Logged& l) { return l.msg >= 0x0201 && l.msg <= 0x0209; });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->msg, 0x0201u);
}

TEST_F(FullScreenTest, KeysArriveWithVirtualKeyAndKeyData) {
  StartProbe();
  struct Stroke {
    unsigned msg;
    unsigned vk;
    KeySym key;  // whose keycode gives the scan code
    bool extended, alt, up;
  };
  struct Case {
    const char* name;
    std::vector<KeySym> chord;
    std::vector<Stroke> expect;
  } cases[] = {
      {"letter", {XK_a}, {{kWmKeyDown, 0x41, XK_a, false, false, false}, {kWmKeyUp, 0x41, XK_a, false, false, true}}},
      {"escape", {XK_Escape}, {{kWmKeyDown, 0x1B, XK_Escape, false, false, false}}},
      {"F10 is a system key without Alt",
       {XK_F10},
       {{kWmSysKeyDown, 0x79, XK_F10, false, false, false}, {kWmSysKeyUp, 0x79, XK_F10, false, false, true}}},
      {"Alt combination",
       {XK_Alt_L, XK_x},
       {{kWmSysKeyDown, 0x12, XK_Alt_L, false, true, false},
        {kWmSysKeyDown, 0x58, XK_x, false, true, false},
        {kWmSysKeyUp, 0x58, XK_x, false, true, true},
        {kWmSysKeyUp, 0x12, XK_Alt_L, false, true, true}}},
      {"shifted digit keeps its key",
       {XK_Shift_L, XK_1},
       {{kWmKeyDown, 0x10, XK_Shift_L, false, false, false}, {kWmKeyDown, 0x31, XK_1, false, false, false}}},
      {"grey arrow is extended", {XK_Right}, {{kWmKeyDown, 0x27, XK_Right, true, false, false}}},
      {"right Ctrl is extended", {XK_Control_R}, {{kWmKeyDown, 0x11, XK_Control_R, true, false, false}}},
      {"keypad Enter is extended", {XK_KP_Enter}, {{kWmKeyDown, 0x0D, XK_KP_Enter, true, false, false}}},
      {"punctuation", {XK_semicolon}, {{kWmKeyDown, 0xBA, XK_semicolon, false, false, false}}},
  };
  auto is_key = [](const Logged& l) {
    return l.msg == kWmKeyDown || l.msg == kWmKeyUp || l.msg == kWmSysKeyDown || l.msg == kWmSysKeyUp;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x_.Chord(c.chord);
    for (const Stroke& s : c.expect) {
      auto m = probe_.Next(is_key);
      ASSERT_TRUE(m) << probe_.Dump();
      unsigned scan = x_.KeyCodeOf(s.key) - 8;
      uint64_t lp = 1 | (uint64_t(scan & 0xFF) << 16) | (uint64_t(s.extended) << 24) | (uint64_t(s.alt) << 29) |
                    (s.up ? (uint64_t(3) << 30) : 0);
      EXPECT_EQ(m->msg, s.msg) << "vk 0x" << std::hex << m->wp;
      EXPECT_EQ(m->wp, s.vk);
      EXPECT_EQ(m->lp, lp) << std::hex << "got 0x" << m->lp << " want 0x" << lp;
      EXPECT_EQ(m->hwnd, hwnd_);
    }
    // Skip the rest of what the chord made, up to a marker key's release.
    x_.Chord({XK_Pause});
    ASSERT_TRUE(probe_.Next([](const Logged& l) { return l.msg == kWmKeyUp && l.wp == 0x13; }));
  }
}

TEST_F(FullScreenTest, HeldKeyRepeatsWithPreviousStateSetAndOneRelease) {
  StartProbe();
  // Held past the server's auto-repeat delay (660 ms by default).
  x_.Key(XK_b, true);
  EXPECT_TRUE(
      probe_.WaitFor([](const Logged& l) { return l.msg == kWmKeyDown && l.wp == 0x42 && (l.lp & (1u << 30)); }, 3))
      << "no three repeats while the key was held";
  x_.Key(XK_b, false);
  auto is_b = [](const Logged& l) { return (l.msg == kWmKeyDown || l.msg == kWmKeyUp) && l.wp == 0x42; };
  auto first = probe_.Next(is_b);
  ASSERT_TRUE(first) << probe_.Dump();
  EXPECT_EQ(first->msg, kWmKeyDown);
  EXPECT_EQ(first->lp & (1u << 30), 0u);
  int repeats = 0;
  std::optional<Logged> m;
  while ((m = probe_.Next(is_b)) && m->msg == kWmKeyDown) {
    EXPECT_NE(m->lp & (1u << 30), 0u) << "a repeat has the previous-state bit";
    ++repeats;
  }
  ASSERT_TRUE(m) << probe_.Dump();
  EXPECT_GE(repeats, 1) << probe_.Dump();
  // One release at the end, none between the repeats.
  EXPECT_EQ(m->msg, kWmKeyUp);
  EXPECT_EQ(m->lp >> 30, 3u);
}

TEST_F(FullScreenTest, FocusTakenByAnotherClientDeactivatesTheApp) {
  StartProbe();
  // Another client's window takes the focus, as a window manager would give it.
  XSetWindowAttributes a{};
  a.override_redirect = True;
  Window other = XCreateWindow(x_.get(), x_.root(), 0, 0, 50, 50, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect, &a);
  XMapRaised(x_.get(), other);
  XSync(x_.get(), False);
  EXPECT_TRUE(wftest::WaitUntil(
      [&] {
        XWindowAttributes wa{};
        return XGetWindowAttributes(x_.get(), other, &wa) && wa.map_state == IsViewable;
      },
      kTimeoutMs))
      << "the other window is not mapped";
  XSetInputFocus(x_.get(), other, RevertToParent, CurrentTime);
  XSync(x_.get(), False);
  auto lost = probe_.NextOf(kWmActivateApp);
  ASSERT_TRUE(lost) << probe_.Dump();
  EXPECT_EQ(lost->wp, 0u);
  // And back: the app is activated again.
  XSetInputFocus(x_.get(), Window(hwnd_), RevertToParent, CurrentTime);
  XSync(x_.get(), False);
  auto back = probe_.NextOf(kWmActivateApp);
  ASSERT_TRUE(back) << probe_.Dump();
  EXPECT_EQ(back->wp, 1u);
  XDestroyWindow(x_.get(), other);
  XSync(x_.get(), False);
}

TEST_F(FullScreenTest, AreaUncoveredByAnotherWindowIsRepainted) {
  StartProbe();
  ASSERT_TRUE(probe_.NextOf(kWmPaint)) << probe_.Dump();
  EXPECT_TRUE(probe_.WaitQuiet()) << "the first paints do not end";
  probe_.SkipLogged();
  XSetWindowAttributes a{};
  a.override_redirect = True;
  Window cover = XCreateWindow(x_.get(), x_.root(), 100, 100, 200, 150, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect, &a);
  XMapRaised(x_.get(), cover);
  XSync(x_.get(), False);
  XDestroyWindow(x_.get(), cover);
  XSync(x_.get(), False);
  auto paint = probe_.NextOf(kWmPaint);
  ASSERT_TRUE(paint) << probe_.Dump();
  EXPECT_EQ(paint->hwnd, hwnd_);
  auto erase = probe_.NextOf(kWmEraseBkgnd);
  ASSERT_TRUE(erase) << probe_.Dump();
}

// Another client moving and resizing a top-level window (as a window manager
// might): the program hears of it through WM_SIZE and WM_MOVE.
TEST_F(FullScreenTest, ResizeFromOutsideArrivesAsSizeAndMove) {
  ASSERT_TRUE(probe_.Start({"popup"}));
  hwnd_ = probe_.WaitReady();
  ASSERT_NE(hwnd_, 0u) << probe_.Dump();
  EXPECT_TRUE(probe_.WaitQuiet()) << "the start's messages do not end";
  probe_.SkipLogged();
  XMoveResizeWindow(x_.get(), Window(hwnd_), 30, 40, 640, 480);
  XSync(x_.get(), False);
  auto size = probe_.NextOf(kWmSize);
  ASSERT_TRUE(size) << probe_.Dump();
  EXPECT_EQ(size->lp, MakeLParam(640, 480));
  auto move = probe_.NextOf(kWmMove);
  ASSERT_TRUE(move) << probe_.Dump();
  EXPECT_EQ(move->lp, MakeLParam(30, 40));
}

// The full-screen window, which no window manager may configure, goes back
// over the screen instead, and the program is told nothing.
TEST_F(FullScreenTest, FullScreenWindowResizedFromOutsideGoesBack) {
  StartProbe();
  EXPECT_TRUE(probe_.WaitQuiet()) << "the start's messages do not end";
  probe_.SkipLogged();
  XMoveResizeWindow(x_.get(), Window(hwnd_), 30, 40, 640, 480);
  XSync(x_.get(), False);
  XWindowAttributes wa{};
  wftest::WaitUntil(
      [&] {
        XGetWindowAttributes(x_.get(), Window(hwnd_), &wa);
        return wa.x == 0 && wa.y == 0 && wa.width == x_.width() && wa.height == x_.height();
      },
      2000, 50);
  EXPECT_EQ(wa.x, 0);
  EXPECT_EQ(wa.y, 0);
  EXPECT_EQ(wa.width, x_.width());
  EXPECT_EQ(wa.height, x_.height());
  EXPECT_FALSE(probe_.NextOf(kWmSize, 500)) << probe_.Dump();
}

class CursorTest : public FullScreenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CursorTest, SetCursorNullShowsTheBlankCursor) {
  bool hide = GetParam();
  StartProbe(hide ? std::vector<std::string>{"--hide-cursor"} : std::vector<std::string>{});
  x_.MovePointer(500, 500);
  x_.MovePointer(510, 505);
  ASSERT_TRUE(probe_.NextOf(kWmSetCursor)) << probe_.Dump();
  ASSERT_TRUE(probe_.NextOf(kWmMouseMove)) << probe_.Dump();
  auto img = x_.Cursor();
  ASSERT_GT(img.width, 0);
  if (hide) {
    EXPECT_EQ(img.width, 1);
    EXPECT_EQ(img.height, 1);
    EXPECT_TRUE(img.Invisible());
  } else {
    EXPECT_FALSE(img.Invisible()) << img.width << "x" << img.height;
  }
}
INSTANTIATE_TEST_SUITE_P(HiddenAndShown, CursorTest, ::testing::Values(false, true));

TEST_F(FullScreenTest, LostConnectionEndsTheProcessCleanlyWithOneLine) {
  StartProbe();
  x_.KillClient(Window(hwnd_));
  auto st = probe_.process().Wait(kTimeoutMs);
  ASSERT_TRUE(st) << "still running after its connection was closed";
  EXPECT_TRUE(st->exited) << st->Describe();
  EXPECT_NE(st->code, 0);
  std::string err = probe_.process().err();
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(FullScreenTest, TerminationSignalWakesTheIdleLoopAndEndsItNormally) {
  StartProbe();
  EXPECT_TRUE(probe_.WaitQuiet()) << "never idle";  // in the wait, with no timer pending
  probe_.process().Signal(SIGTERM);
  auto destroyed = probe_.NextOf(kWmDestroy);
  ASSERT_TRUE(destroyed) << probe_.Dump();
  EXPECT_EQ(destroyed->hwnd, hwnd_);
  auto st = probe_.process().Wait(kTimeoutMs);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->exited && st->code == 0) << st->Describe();
}

// --- windows of another client ------------------------------------------------

class ForeignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WF_REQUIRE_TEST_DISPLAY();
    ASSERT_TRUE(x_);
    ASSERT_TRUE(host_.Start(100, 120, 300, 200, 0x0000C0));
  }
  XConnection x_;
  ForeignWindow host_;
};

TEST_F(ForeignTest, ChildOfOursAppearsInsideTheAdoptedWindow) {
  Probe probe;
  ASSERT_TRUE(probe.Start({"child", std::to_string(host_.id())}));
  unsigned long child = probe.WaitReady();
  ASSERT_NE(child, 0u) << probe.Dump();
  EXPECT_NE(probe.ready_line().find("client=300x200"), std::string::npos) << probe.ready_line();
  EXPECT_EQ(x_.Parent(Window(child)), host_.id());
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(x_.get(), Window(child), &wa));
  EXPECT_EQ(wa.map_state, IsViewable);
  EXPECT_EQ(wa.x, 8);
  EXPECT_EQ(wa.y, 8);
  EXPECT_EQ(wa.width, 284);
  EXPECT_EQ(wa.height, 184);
  // On screen: the child's class brush inside, the host's own colour at its edge.
  wftest::RgbPicture pic = x_.WaitForPicture(
      host_.id(), [](const wftest::RgbPicture& p) { return p.width == 300 && p.at(150, 100)[1] == 200; }, 1000);
  ASSERT_EQ(pic.width, 300);
  const uint8_t* inside = pic.at(150, 100);
  const uint8_t* edge = pic.at(3, 3);
  EXPECT_EQ(std::vector<int>(inside, inside + 3), (std::vector<int>{0, 200, 0}));
  EXPECT_EQ(std::vector<int>(edge, edge + 3), (std::vector<int>{0, 0, 0xC0}));
}

class ForeignDestroyTest : public ForeignTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ForeignDestroyTest, DestroyingTheForeignWindowDestroysOursWithWmDestroy) {
  bool animate = GetParam();  // requests in flight when the parent goes
  Probe probe;
  std::vector<std::string> args{"child", std::to_string(host_.id())};
  if (animate) args.push_back("--animate");
  ASSERT_TRUE(probe.Start(args));
  unsigned long child = probe.WaitReady();
  ASSERT_NE(child, 0u) << probe.Dump();
  if (animate) {  // the child moves: requests are in flight
    wftest::RgbPicture still = x_.Grab(host_.id());
    x_.WaitForChange(host_.id(), still);
  } else {
    EXPECT_TRUE(probe.WaitQuiet()) << "the child's start does not end";
  }
  ASSERT_TRUE(host_.Destroy());
  auto destroyed = probe.NextOf(kWmDestroy);
  ASSERT_TRUE(destroyed) << probe.Dump();
  EXPECT_EQ(destroyed->hwnd, child);
  auto nc = probe.NextOf(kWmNcDestroy);
  ASSERT_TRUE(nc) << probe.Dump();
  EXPECT_EQ(nc->hwnd, child);
  auto st = probe.process().Wait(kTimeoutMs);
  ASSERT_TRUE(st) << "still running: " << probe.Dump();
  EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "\n" << probe.Dump();
  EXPECT_GE(probe.process().WaitForLine("quit code=0", 0), 0);
}
INSTANTIATE_TEST_SUITE_P(IdleAndMoving, ForeignDestroyTest, ::testing::Values(false, true));

TEST_F(ForeignTest, BogusIdsAreRefusedWithoutDying) {
  Window unused = Window(XAllocID(x_.get()));  // an id nobody has a window under
  struct Case {
    const char* why;
    unsigned long long id;
  } cases[] = {
      {"no such window", unused},
      {"beyond the X id range", 0xFFFFFFFFull},
      {"truncated to 32 bits it would name the host", (1ull << 32) | host_.id()},
      {"zero", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Probe probe;
    ASSERT_TRUE(probe.Start({"child", std::to_string(c.id)}));
    auto st = probe.process().Wait(kTimeoutMs);
    ASSERT_TRUE(st) << probe.Dump();
    EXPECT_TRUE(st->exited) << st->Describe();
    EXPECT_EQ(st->code, 3) << probe.Dump();
    EXPECT_GE(probe.process().WaitForLine("refused id=", 0), 0) << probe.Dump();
  }
  EXPECT_TRUE(x_.Children(host_.id()).empty());
}

}  // namespace
