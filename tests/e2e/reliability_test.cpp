// The real whirlform binary against what the X server and other programs do:
// stale preview ids, a preview parent destroyed mid-frame, the X server dying
// under the saver, a window manager on the screen, and input counted over many
// runs. Latency figures are printed, never asserted.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "private_server.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;

namespace {

const char* const SaverClass = "WindowsScreenSaverClass";
const char* const SaverTitle = "Screen Saver";

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Figures {
  std::vector<double> v;
  void Add(double x) { v.push_back(x); }
  std::string Describe() const {
    if (v.empty()) return "none";
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char buf[160];
    std::snprintf(buf, sizeof buf, "n %zu, median %.1f ms, 95th %.1f ms, max %.1f ms", s.size(), s[s.size() / 2],
                  s[std::min(s.size() - 1, s.size() * 95 / 100)], s.back());
    return buf;
  }
};

class ReliabilityEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { WF_REQUIRE_TEST_DISPLAY(); }

  std::unique_ptr<Process> Start(const TestEnvironment& env, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinPath("whirlform")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<Process> p = Process::Start(argv, env.changes());
    EXPECT_NE(p, nullptr);
    return p;
  }

  // /s with the pointer at (px, py); returns its window once it has the focus.
  std::unique_ptr<Process> StartSaver(XConnection& x, const TestEnvironment& env, Window* w, int px = 300,
                                      int py = 300) {
    x.MovePointer(px, py);
    std::unique_ptr<Process> p = Start(env, {"/s"});
    *w = p ? x.WaitForWindow(SaverClass, SaverTitle, 10000) : 0;
    if (*w && !x.WaitForFocus(*w, 5000)) *w = 0;
    // What mapping brought (the first paint, the display window) is handled.
    if (*w && !WaitForSaverFrame(x)) {
      ADD_FAILURE() << "the saver drew no frame; stderr: " << p->err();
      *w = 0;
    }
    return p;
  }
};

// ---- Preview ids that name no window ----

TEST_F(ReliabilityEndToEnd, RandomPreviewIdsEndWith255AndCreateNothing) {
  XConnection x;
  ASSERT_TRUE(x);
  TestEnvironment env;
  const unsigned seed = 20261220;
  std::mt19937 rng(seed);
  // Mostly uniform 32-bit values, a quarter in the range X gives client ids
  // from (where a stale id of a preview host would lie).
  std::uniform_int_distribution<uint32_t> any(1, 0xFFFFFFFFu), clientRange(0x200000, 0x3FFFFFF);
  std::vector<uint32_t> ids;
  while (ids.size() < 1000) {
    uint32_t id = ids.size() % 4 == 3 ? clientRange(rng) : any(rng);
    if (!x.Exists(id)) ids.push_back(id);
  }
  // Every window created anywhere under the root reaches us.
  XSelectInput(x.get(), x.root(), SubstructureNotifyMask);
  XSync(x.get(), False);
  const size_t rootChildren = x.Children(x.root()).size();

  int wrong = 0;
  const size_t batch = 25;
  for (size_t from = 0; from < ids.size(); from += batch) {
    std::vector<std::pair<uint32_t, std::unique_ptr<Process>>> running;
    for (size_t i = from; i < std::min(ids.size(), from + batch); i++)
      running.emplace_back(ids[i], Start(env, {"/p", std::to_string(ids[i])}));
    for (auto& [id, p] : running) {
      ASSERT_NE(p, nullptr);
      std::optional<ExitStatus> st = p->Wait(20000);
      ASSERT_TRUE(st.has_value()) << "/p " << id << " still runs";
      if (!(st->exited && st->code == 255) && wrong++ < 5)
        ADD_FAILURE() << "/p " << id << ": " << st->Describe() << "; stderr: " << p->err();
    }
  }
  int created = 0;
  while (XPending(x.get())) {
    XEvent e;
    XNextEvent(x.get(), &e);
    if (e.type == CreateNotify) created++;
  }
  EXPECT_EQ(wrong, 0) << "of " << ids.size() << " ids (seed " << seed << ")";
  EXPECT_EQ(created, 0) << "windows were created";
  EXPECT_EQ(x.Children(x.root()).size(), rootChildren);
}

// ---- The preview's parent destroyed by its owner while frames are drawn ----

TEST_F(ReliabilityEndToEnd, PreviewWhoseParentIsDestroyedMidFrameEndsWithZero) {
  XConnection x;
  ASSERT_TRUE(x);
  TestEnvironment env;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> delay(0, 120);
  const int runs = 300, parallel = 6;
  int ok = 0, noPreview = 0;
  std::vector<std::string> failures;
  for (int done = 0; done < runs; done += parallel) {
    struct Run {
      std::unique_ptr<ForeignWindow> host;
      std::unique_ptr<Process> p;
    };
    std::vector<Run> group(parallel);
    for (int i = 0; i < parallel; i++) {
      group[i].host = std::make_unique<ForeignWindow>();
      ASSERT_TRUE(group[i].host->Start(20 + 160 * i, 20, 152, 112, 0x336699));
      group[i].p = Start(env, {"/p", std::to_string(group[i].host->id())});
      ASSERT_NE(group[i].p, nullptr);
    }
    for (Run& r : group) {
      // Wait for the preview inside, then let it draw for a random while.
      if (!WaitUntil([&] { return !x.Children(r.host->id()).empty(); }, 2000, 5)) noPreview++;
      SleepMs(delay(rng));  // a random point in its drawing: the test's own delay, not a wait
      ASSERT_TRUE(r.host->Destroy());
    }
    for (Run& r : group) {
      std::optional<ExitStatus> st = r.p->Wait(10000);
      if (st && st->exited && st->code == 0)
        ok++;
      else if (failures.size() < 5)
        failures.push_back((st ? st->Describe() : std::string("still running")) + "; stderr: " + r.p->err());
    }
  }
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(ok, runs);
  EXPECT_EQ(noPreview, 0) << "runs whose preview never appeared before its parent went";
}

// ---- The X server killed under the saver ----

TEST_F(ReliabilityEndToEnd, XServerKilledWhileTheSaverRunsEndsItWithOneLine) {
  Figures latency;
  for (int delayMs : {200, 700, 1500}) {
    SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
    PrivateServer server;
    ASSERT_TRUE(server.Start());
    TestEnvironment env;  // after Start: its DISPLAY is the private server
    std::unique_ptr<Process> p;
    {
      XConnection x;
      ASSERT_TRUE(x);
      Window w = 0;
      p = StartSaver(x, env, &w);
      ASSERT_NE(w, 0u) << "no saver on " << server.display() << "; stderr: " << (p ? p->err() : "");
    }
    SleepMs(delayMs);  // the moment of the kill, as the test chose it
    Clock::time_point killed = Clock::now();
    server.Kill();
    std::optional<ExitStatus> st = p->Wait(10000);
    ASSERT_TRUE(st.has_value()) << "the saver still runs 10 s after its X server died";
    latency.Add(MsSince(killed));
    EXPECT_TRUE(st->exited) << st->Describe();
    EXPECT_EQ(st->code, 4);  // no usable display
    EXPECT_FALSE(st->core_dumped);
    std::string err = p->err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "stderr: " << err;
    EXPECT_EQ(err.rfind("whirlform: ", 0), 0u) << "stderr: " << err;
  }
  std::printf("saver end after its X server was killed: %s\n", latency.Describe().c_str());
}

// ---- A window manager on the screen ----

TEST_F(ReliabilityEndToEnd, WithAWindowManagerTheSaverCoversStaysOnTopAndClosesOnInput) {
  PrivateServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.StartWindowManager()) << "openbox did not come up on " << server.display();
  TestEnvironment env;
  XConnection x;
  ASSERT_TRUE(x);
  ForeignWindow before;
  ASSERT_TRUE(before.Start(50, 50, 300, 200, 0xFF0000));

  auto onTop = [&](Window w) {
    std::vector<Window> stack = x.Children(x.root());
    return !stack.empty() && stack.back() == w;
  };
  auto covered = [&](Window w) {
    XWindowAttributes a = {};
    XGetWindowAttributes(x.get(), w, &a);
    return a.x == 0 && a.y == 0 && a.width == x.width() && a.height == x.height() && a.map_state == IsViewable &&
           x.Parent(w) == x.root();
  };
  // The screen shows no red of the other program's windows.
  auto noRed = [&] {
    RgbPicture shot = x.Grab(x.root());
    for (int yy = 0; yy < shot.height; yy += 4)
      for (int xx = 0; xx < shot.width; xx += 4) {
        const uint8_t* px = shot.at(xx, yy);
        if (px[0] > 200 && px[1] < 50 && px[2] < 50) return false;
      }
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return !noRed(); }, 5000)) << "the other program's window is not shown";

  struct Ending {
    const char* name;
    std::function<void()> act;
  } endings[] = {
      {"key", [&] { x.Chord({XK_space}); }},
      {"click", [&] { x.Click(1); }},
      {"motion", [&] { x.MovePointer(320, 300); }},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    Window w = 0;
    std::unique_ptr<Process> p = StartSaver(x, env, &w);
    ASSERT_NE(w, 0u) << "stderr: " << (p ? p->err() : "");
    EXPECT_TRUE(covered(w));
    EXPECT_TRUE(onTop(w));
    // Another program raises its window (mapping a new one would take the
    // focus under this window manager, and that rightly ends the saver).
    XRaiseWindow(x.get(), before.id());
    XSync(x.get(), False);
    // The raise must not end the saver, nor stay over it.
    HoldsFor([&] { return p->running(); }, 400);
    ASSERT_TRUE(p->running()) << "a raise of another window ended the saver; stderr: " << p->err();
    EXPECT_TRUE(covered(w));
    EXPECT_TRUE(onTop(w)) << "another window is above the saver";
    EXPECT_TRUE(noRed()) << "another program's window shows through";
    if (std::string(e.name) == "key") x.Screenshot("/tmp/wf-reliability-wm.png");
    e.act();
    std::optional<ExitStatus> st = p->Wait(5000);
    ASSERT_TRUE(st.has_value()) << "still running after the " << e.name;
    EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << p->err();
    EXPECT_TRUE(x.Find(SaverClass, SaverTitle).empty());
  }
}

// ---- Input, counted ----

TEST_F(ReliabilityEndToEnd, EachInputEndsTheSaverEveryTimeAndFourPixelsNever) {
  XConnection x;
  ASSERT_TRUE(x);
  TestEnvironment env;
  const int runs = 100;
  ForeignWindow other;
  ASSERT_TRUE(other.Start(10, 10, 60, 60, 0x808080));

  struct Input {
    const char* name;
    std::function<void()> act;
  } inputs[] = {
      {"key", [&] { x.Key(XK_a, true); }},
      {"click", [&] { x.Button(1, true); }},
      {"5-pixel motion", [&] { x.MovePointer(303, 302); }},
      {"focus loss",
       [&] {
         XSetInputFocus(x.get(), other.id(), RevertToPointerRoot, CurrentTime);
         XSync(x.get(), False);
       }},
  };
  for (const Input& in : inputs) {
    Figures latency;
    int ended = 0;
    std::string firstFailure;
    for (int i = 0; i < runs; i++) {
      Window w = 0;
      std::unique_ptr<Process> p = StartSaver(x, env, &w);
      ASSERT_NE(w, 0u) << in.name << " run " << i << "; stderr: " << (p ? p->err() : "");
      Clock::time_point sent = Clock::now();
      in.act();
      std::optional<ExitStatus> st = p->Wait(5000);
      if (st && st->exited && st->code == 0) {
        ended++;
        latency.Add(MsSince(sent));
      } else if (firstFailure.empty()) {
        firstFailure = (st ? st->Describe() : std::string("still running")) + "; stderr: " + p->err();
      }
      // Releases, so the next run starts from a quiet keyboard and pointer.
      if (std::string(in.name) == "key") x.Key(XK_a, false);
      if (std::string(in.name) == "click") x.Button(1, false);
    }
    EXPECT_EQ(ended, runs) << in.name << ": " << firstFailure;
    std::printf("%-15s ended %d of %d runs; input to exit: %s\n", in.name, ended, runs, latency.Describe().c_str());
  }

  // Motions of 4 pixels from where the pointer was: in 10 runs, 10 each, in
  // every direction and split across both axes; each goes back to the start.
  const std::pair<int, int> moves[] = {{4, 0},  {-4, 0}, {0, 4},   {0, -4}, {2, 2},
                                       {-2, 2}, {3, -1}, {-1, -3}, {1, 3},  {-3, 1}};
  int survived = 0;
  for (int run = 0; run < 10; run++) {
    Window w = 0;
    std::unique_ptr<Process> p = StartSaver(x, env, &w, 300, 300);
    ASSERT_NE(w, 0u);
    for (auto [dx, dy] : moves) {
      // Paced so that each motion reaches the saver as an event of its own.
      x.MovePointer(300 + dx, 300 + dy);
      SleepMs(25);
      x.MovePointer(300, 300);
      SleepMs(25);
    }
    if (!p->Wait(300).has_value()) survived++;
    p->Signal(SIGTERM);
    std::optional<ExitStatus> st = p->Wait(5000);
    ASSERT_TRUE(st.has_value());
  }
  EXPECT_EQ(survived, 10) << "runs that a 4-pixel motion ended";
  std::printf("4-pixel motion: %d runs of 10 motions, %d ended by them\n", 10, 10 - survived);
}

}  // namespace
