// The full-screen saver on Wayland, under a real sway on its headless
// backend: drawn and turning on Win32's screen (the first output, or the one
// WHIRLFORM_OUTPUT names), every other output black, ended by a key (wtype),
// a click or a motion (wf-wl-pointer on the virtual-pointer protocol), one
// instance per compositor, signals, outputs added while it runs, output power,
// the compositor going away. Under a sway nested in another: an output that
// its compositor stops showing, and outputs removed while it runs. Each test
// runs with the layer shell and again with it switched off (full-screen xdg
// toplevels).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "wayland_support.h"

using namespace wftest;

namespace {

const std::string kSaver = std::string(WF_BIN_DIR) + "/whirlform";
const std::string kPointer = std::string(WF_BIN_DIR) + "/wf-wl-pointer";

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long CpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t paren = s.rfind(')');
  if (paren == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = paren + 2;
  while (at < s.size()) {
    size_t sp = s.find(' ', at);
    if (sp == std::string::npos) sp = s.size();
    fields.push_back(s.substr(at, sp - at));
    at = sp + 1;
  }
  // utime and stime are fields 14 and 15; fields[0] is field 3.
  return fields.size() > 13 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

// On-CPU time of all the process's threads, in ms.
double CpuMs(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(t.path() / "schedstat");
    double run = 0;
    if (f >> run) ns += run;
  }
  return ns / 1e6;
}

class WaylandSaverTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Start({"1280x1024", "800x600"}); }

  void Start(const std::vector<std::string>& outputs) {
    sway_ = std::make_unique<Sway>(outputs);
    if (!sway_->ok()) GTEST_SKIP() << sway_->error();
  }

  // sway nested in a headless host sway: outputs WL-1, WL-2, ... that are the
  // host's windows.
  void StartNested(size_t outputs) {
    sway_.reset();
    host_ = std::make_unique<Sway>();
    if (!host_->ok()) GTEST_SKIP() << host_->error();
    sway_ = std::make_unique<Sway>(std::vector<std::string>(outputs, ""), host_.get());
    if (!sway_->ok()) GTEST_SKIP() << sway_->error();
    first_ = "WL-1";
    // Each output's window is mapped once the nested sway draws into it.
    for (int i = 0; i < 50 && sway_->Outputs().size() < outputs; ++i) Sleep(100);
  }

  bool LayerShell() const { return GetParam(); }

  EnvChanges SaverEnv(EnvChanges extra = {}) {
    EnvChanges e = env_.changes();
    e["WHIRLFORM_BACKEND"] = std::nullopt;  // chosen by what the session offers
    e["WHIRLFORM_NO_LAYER_SHELL"] = std::string(LayerShell() ? "0" : "1");
    for (auto& [k, v] : extra) e[k] = v;
    return sway_->Env(e);
  }

  std::unique_ptr<Process> StartSaver(EnvChanges extra = {}) {
    return Process::Start({kSaver, "/s"}, SaverEnv(std::move(extra)));
  }

  // Waits until the output shows the shape: some lit pixels on black (an
  // output nobody covers is grey all over); the last shot.
  PngImage WaitLit(const std::string& output, int timeout_ms = 8000) {
    PngImage img;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      if (sway_->Shot(output, &img) && LitPixels(img) > 0 && LitPixels(img) < img.rgba.size() / 8) return img;
      Sleep(100);
    } while (std::chrono::steady_clock::now() < end);
    return img;
  }

  // Waits until the output is black all over.
  bool WaitBlack(const std::string& output, int timeout_ms = 5000) {
    PngImage img;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      if (sway_->Shot(output, &img) && img.width > 0 && LitPixels(img) == 0) return true;
      Sleep(100);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  // Runs the saver until its first frame is on the screen.
  std::unique_ptr<Process> StartDrawn(EnvChanges extra = {}) {
    auto p = StartSaver(std::move(extra));
    EXPECT_TRUE(p);
    if (!p) return p;
    PngImage img = WaitLit(first_);
    EXPECT_GT(LitPixels(img), 0u) << "no frame; stderr: " << p->err();
    return p;
  }

  // True when two shots of the output a moment apart differ.
  bool Turns(const std::string& output) {
    PngImage a, b;
    if (!sway_->Shot(output, &a)) return false;
    Sleep(300);
    return sway_->Shot(output, &b) && a.rgba != b.rgba;
  }

  TestEnvironment env_;
  std::unique_ptr<Sway> host_;  // declared first: it outlives the sway nested in it
  std::unique_ptr<Sway> sway_;
  std::string first_ = "HEADLESS-1";
};

TEST_P(WaylandSaverTest, DrawsAndTurnsOnTheFirstOutputAndTheOthersAreBlack) {
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  PngImage a, b, other;
  std::string keep = std::string(WF_BIN_DIR) + "/../e2e-wayland-" + (LayerShell() ? "layer" : "xdg") + ".png";
  ASSERT_TRUE(sway_->Shot("HEADLESS-1", &a, keep));
  EXPECT_EQ(a.width, 1280);
  EXPECT_EQ(a.height, 1024);
  Sleep(300);
  ASSERT_TRUE(sway_->Shot("HEADLESS-1", &b));
  EXPECT_NE(a.rgba, b.rgba) << "the shape does not turn";
  EXPECT_TRUE(WaitBlack("HEADLESS-2")) << "the other output is not black";
  ASSERT_TRUE(sway_->Shot("HEADLESS-2", &other));
  EXPECT_EQ(other.width, 800);
  // Both outputs at once, to look at: the shape on HEADLESS-1, HEADLESS-2 black.
  PngImage all;
  ASSERT_TRUE(sway_->Shot(
      "", &all, std::string(WF_BIN_DIR) + "/../e2e-wayland-" + (LayerShell() ? "layer" : "xdg") + "-all.png"));
  EXPECT_EQ(all.width, 1280 + 800);
  EXPECT_TRUE(p->running()) << p->err();
  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
}

TEST_P(WaylandSaverTest, WhirlformOutputPutsTheShapeOnTheOutputItNames) {
  auto p = StartSaver({{"WHIRLFORM_OUTPUT", std::string("HEADLESS-2")}});
  ASSERT_TRUE(p);
  PngImage on = WaitLit("HEADLESS-2");
  EXPECT_GT(LitPixels(on), 0u) << p->err();
  EXPECT_TRUE(WaitBlack("HEADLESS-1")) << "the first output is not black";
  p->Signal(SIGINT);
  ExpectKilledBy(*p, SIGINT);
}

// Each way a person ends it, a few times over: status 0 each time.
TEST_P(WaylandSaverTest, AKeyAClickAndAMotionEachEndIt) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"key", {"wtype", "-d", "150", "qqq"}},
      {"click", {kPointer, "click"}},
      // The pointer's appearance tells the saver where it is; 10 px more ends it.
      {"motion", {kPointer, "move", "10", "0"}},
  };
  for (const Case& c : cases) {
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(std::string(c.name) + " trial " + std::to_string(trial));
      auto p = StartDrawn();
      ASSERT_TRUE(p);
      EXPECT_EQ(sway_->Run(c.argv), 0);
      ExpectEndsWith(*p, 0);
    }
  }
}

TEST_P(WaylandSaverTest, AMotionUnderFivePixelsDoesNotEndIt) {
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  // 3 px (|dx| + |dy|) from where it appeared, then 3 px elsewhere.
  ASSERT_EQ(sway_->Run({kPointer, "move", "2", "1", "wait", "200", "move", "-1", "1"}), 0);
  auto early = p->Wait(700);
  EXPECT_FALSE(early.has_value()) << "ended by a small motion: " << early->Describe() << "; stderr: " << p->err();
  ASSERT_EQ(sway_->Run({kPointer, "move", "3", "0"}), 0);
  ExpectEndsWith(*p, 0);
}

// A key held down as the saver starts was pressed for someone else: neither
// it nor its release ends the saver; the next press does.
TEST_P(WaylandSaverTest, AKeyHeldAsItStartsDoesNotEndIt) {
  // Shift first: a new virtual keyboard may lose its first key.
  auto hold = Process::Start({"/usr/bin/wtype", "-k", "Shift_L", "-P", "a", "-s", "2500", "-p", "a"}, sway_->Env());
  ASSERT_TRUE(hold);
  Sleep(400);
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  auto held = hold->Wait(5000);
  ASSERT_TRUE(held && held->exited && held->code == 0);
  EXPECT_FALSE(p->Wait(500).has_value()) << "ended by the held key; stderr: " << p->err();
  ASSERT_EQ(sway_->Run({"wtype", "-d", "150", "qqq"}), 0);
  ExpectEndsWith(*p, 0);
}

TEST_P(WaylandSaverTest, ASecondSaverExitsAtOnceAndTheFirstRunsOn) {
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  auto start = std::chrono::steady_clock::now();
  auto q = StartSaver();
  ASSERT_TRUE(q);
  ExpectEndsWith(*q, 0, 2000);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), 2000);
  EXPECT_TRUE(p->running()) << p->err();
  // Once the first has ended, a new one runs.
  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
  auto r = StartDrawn();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->running());
  r->Signal(SIGTERM);
  ExpectKilledBy(*r, SIGTERM);
}

TEST_P(WaylandSaverTest, AnOutputAddedWhileItRunsIsCovered) {
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  ASSERT_EQ(sway_->Msg("create_output"), 0);
  ASSERT_EQ(sway_->Msg("output HEADLESS-3 resolution 640x480"), 0);
  // An empty sway output is grey; covered, it turns black.
  PngImage img;
  bool black = false;
  for (int i = 0; i < 50 && !black; ++i) {
    Sleep(100);
    black = sway_->Shot("HEADLESS-3", &img) && img.width == 640 && LitPixels(img) == 0;
  }
  EXPECT_TRUE(black) << "the new output is not covered (" << LitPixels(img) << " lit pixels)";
  EXPECT_TRUE(p->running()) << p->err();
  ASSERT_EQ(sway_->Run({"wtype", "-d", "150", "qqq"}), 0);
  ExpectEndsWith(*p, 0);
  // It was the cover that made it black: uncovered, the output is grey again.
  bool grey = false;
  for (int i = 0; i < 50 && !grey; ++i) {
    Sleep(100);
    grey = sway_->Shot("HEADLESS-3", &img) && LitPixels(img) == img.rgba.size() / 4;
  }
  EXPECT_TRUE(grey) << "the output stays black once the saver has ended";
}

TEST_P(WaylandSaverTest, WithTheOutputsOffItCostsLessCpu) {
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  sway_->Msg("output * dpms off");
  std::string outputs;
  sway_->Run({"swaymsg", "-t", "get_outputs", "-r"}, &outputs);
  if (outputs.find("\"dpms\": false") == std::string::npos) {
    p->Signal(SIGTERM);
    ExpectKilledBy(*p, SIGTERM);
    GTEST_SKIP() << "this sway cannot turn its headless outputs off (\"Failed to commit output\": wlroots 0.15 "
                    "disables only DRM outputs, not headless, nested wayland or x11 ones, and there is no DRM "
                    "device here); WaylandNestedTest checks an output that its compositor stops showing";
  }
  sway_->Msg("output * dpms on");
  Sleep(500);
  long a = CpuTicks(p->pid());
  Sleep(3000);
  long drawing = CpuTicks(p->pid()) - a;
  sway_->Msg("output * dpms off");
  Sleep(500);
  long b = CpuTicks(p->pid());
  Sleep(3000);
  long off = CpuTicks(p->pid()) - b;
  std::printf("CPU ticks in 3 s: drawing %ld, outputs off %ld\n", drawing, off);
  EXPECT_LT(off, drawing);
  sway_->Msg("output * dpms on");
  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
}

TEST_P(WaylandSaverTest, TheCompositorGoingAwayEndsItWithFourAndOneLine) {
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  sway_->Kill();
  ExpectEndsWith(*p, 4);
  std::string err = p->err();
  EXPECT_NE(err.find("whirlform: "), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// A box under the overlay could be seen by nobody: it goes to stderr with its
// default answer, and the shape is drawn without the picture.
TEST_P(WaylandSaverTest, ABoxUnderTheOverlayGoesToStderrAndTheShapeIsDrawnPlain) {
  std::string folder = env_.config_home() + "/whirlform";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  {
    std::string path = env_.config_home() + "/broken.bmp";
    std::ofstream(path) << "not a picture";
    std::ofstream f(folder + "/user.reg", std::ios::binary);
    f << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Texture]\n"
         "\"TextureFlag\"=dword:00000001\n\"TextureFileOffset\"=dword:"
      << std::hex << (path.rfind('/') + 1) << "\n\"TextureFileName\"=\"" << path << "\"\n\n";
  }
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  EXPECT_NE(p->err().find("Error: "), std::string::npos) << p->err();
  EXPECT_TRUE(p->running());
  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Shells, WaylandSaverTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LayerShell" : "XdgToplevel"; });

// sway nested in another: its outputs are windows of the host, which sends
// them frames only while it shows them, and closing one removes that output.
class WaylandNestedTest : public WaylandSaverTest {
 protected:
  void SetUp() override {}
};

// Hidden by the host, the nested output gets no frames, and neither does the
// saver: what a client sees of an output turned off. Shown again, the next
// frame callback starts the drawing again.
TEST_P(WaylandNestedTest, AnOutputThatIsNotShownCostsNoFramesUntilItIsShownAgain) {
  StartNested(1);
  auto p = StartDrawn();
  ASSERT_TRUE(p);
  double a = CpuMs(p->pid());
  Sleep(2000);
  double drawing = CpuMs(p->pid()) - a;
  ASSERT_EQ(host_->Msg("workspace 2"), 0);  // the nested output's window leaves the screen
  Sleep(500);
  double b = CpuMs(p->pid());
  Sleep(2000);
  double hidden = CpuMs(p->pid()) - b;
  std::printf("CPU in 2 s: drawing %.1f ms, output not shown %.1f ms\n", drawing, hidden);
  EXPECT_LT(hidden, drawing / 4) << "drawing " << drawing << " ms, not shown " << hidden << " ms";
  EXPECT_TRUE(p->running()) << p->err();
  ASSERT_EQ(host_->Msg("workspace 1"), 0);
  Sleep(300);
  EXPECT_TRUE(Turns("WL-1")) << "drawing does not resume";
  ASSERT_EQ(sway_->Run({"wtype", "-d", "150", "qqq"}), 0);
  ExpectEndsWith(*p, 0);
}

// An output removed while the saver runs is dropped; when it was Win32's
// screen, the display window goes on the first output left and draws there.
// Either way the saver runs on and input still ends it.
TEST_P(WaylandNestedTest, AnOutputRemovedWhileItRunsIsDropped) {
  struct Case {
    const char* removed;
    const char* left;
  };
  for (const Case& c : {Case{"WL-2", "WL-1"}, Case{"WL-1", "WL-2"}}) {
    SCOPED_TRACE(std::string(c.removed) + " removed");
    StartNested(2);
    ASSERT_EQ(sway_->Outputs(), (std::vector<std::string>{"WL-1", "WL-2"}));
    auto p = StartDrawn();
    ASSERT_TRUE(p);
    EXPECT_TRUE(WaitBlack("WL-2")) << "the second output is not covered";
    ASSERT_EQ(host_->Msg(std::string("[title=\"wlroots - ") + c.removed + "\"] kill"), 0);
    std::vector<std::string> outputs;
    for (int i = 0; i < 50 && (outputs = sway_->Outputs()).size() != 1; ++i) Sleep(100);
    ASSERT_EQ(outputs, std::vector<std::string>{c.left});
    PngImage img = WaitLit(c.left);
    EXPECT_GT(LitPixels(img), 0u) << "no shape on " << c.left << "; stderr: " << p->err();
    EXPECT_TRUE(Turns(c.left)) << "the shape does not turn on " << c.left;
    EXPECT_TRUE(p->running()) << p->err();
    ASSERT_EQ(sway_->Run({"wtype", "-d", "150", "qqq"}), 0);
    ExpectEndsWith(*p, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, WaylandNestedTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LayerShell" : "XdgToplevel"; });

}  // namespace

namespace {
// A private weston on its headless backend; extra are more of its options.
class WestonSaverTest : public ::testing::Test {
 protected:
  void StartWeston(std::vector<std::string> extra = {}) {
    if (std::system("command -v weston >/dev/null 2>&1") != 0) GTEST_SKIP() << "weston is not installed";
    ASSERT_FALSE(runtime_.path().empty());
    chmod(runtime_.path().c_str(), 0700);
    std::vector<std::string> argv = {"/usr/bin/weston", "--backend=headless-backend.so", "--socket=wf-weston",
                                     "--width=1024", "--height=768"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    weston_ = Process::Start(argv, {{"XDG_RUNTIME_DIR", runtime_.path()}, {"DISPLAY", std::nullopt}});
    ASSERT_TRUE(weston_);
    for (int i = 0; i < 100 && !std::filesystem::exists(runtime_.path() + "/wf-weston"); ++i) Sleep(50);
    ASSERT_TRUE(std::filesystem::exists(runtime_.path() + "/wf-weston")) << weston_->err();
  }
  void TearDown() override {
    if (weston_) {
      weston_->Signal(SIGTERM);
      weston_->Wait(5000);
    }
  }
  EnvChanges SaverEnv() {
    EnvChanges e = env_.changes();
    e["WHIRLFORM_BACKEND"] = std::nullopt;
    e["DISPLAY"] = std::nullopt;
    e["WAYLAND_DISPLAY"] = std::string("wf-weston");
    e["XDG_RUNTIME_DIR"] = runtime_.path();
    return e;
  }

  ScopedTempDir runtime_{"wf-weston"};
  TestEnvironment env_;
  std::unique_ptr<Process> weston_;
};

// weston has no layer shell: the saver takes its toplevel form there.
TEST_F(WestonSaverTest, StartsAndEndsCleanlyOnTheToplevelForm) {
  StartWeston();
  EnvChanges e = SaverEnv();
  auto p = Process::Start({kSaver, "/s"}, e);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->Wait(1500).has_value()) << "ended early; stderr: " << p->err();
  auto q = Process::Start({kSaver, "/s"}, e);
  ASSERT_TRUE(q);
  ExpectEndsWith(*q, 0, 2000);
  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
  EXPECT_EQ(p->err(), "");
}

// weston puts its outputs to sleep after its idle time (nobody types on a
// headless one): it shows nothing more and answers no frame callbacks, and
// the saver draws no more frames.
TEST_F(WestonSaverTest, WhenTheCompositorStopsShowingItItStopsDrawing) {
  StartWeston({"--idle-time=3"});
  auto p = Process::Start({kSaver, "/s"}, SaverEnv());
  ASSERT_TRUE(p);
  Sleep(500);
  double a = CpuMs(p->pid());
  Sleep(2000);
  double drawing = CpuMs(p->pid()) - a;
  Sleep(3500);  // past the idle time and weston's fade
  double b = CpuMs(p->pid());
  Sleep(2000);
  double asleep = CpuMs(p->pid()) - b;
  std::printf("CPU in 2 s: drawing %.1f ms, outputs asleep %.1f ms\n", drawing, asleep);
  EXPECT_TRUE(p->running()) << p->err();
  EXPECT_LT(asleep, drawing / 2) << "drawing " << drawing << " ms, asleep " << asleep << " ms";
  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
}
}  // namespace

namespace {
// The settings dialog in a session without X: GTK on its Wayland backend,
// placed by the compositor; the keyboard answers it as anywhere.
TEST(WaylandDialogTest, TheSettingsDialogRunsOnGtksWaylandBackend) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.error();
  if (!std::filesystem::exists(std::string(WF_BIN_DIR) + "/../lib/libwf-gtk.so")) GTEST_SKIP() << "built without GTK";
  for (const auto& [key, status] : std::vector<std::pair<std::string, int>>{{"Escape", 0}, {"Return", 1}}) {
    SCOPED_TRACE(key);
    TestEnvironment env;
    EnvChanges e = env.changes();
    e["WHIRLFORM_BACKEND"] = std::nullopt;
    auto p = Process::Start({kSaver, "/c"}, sway.Env(e));
    ASSERT_TRUE(p);
    std::string tree;
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
      Sleep(100);
      sway.Run({"swaymsg", "-t", "get_tree"}, &tree);
      shown = tree.find("\"app_id\": \"whirlform\"") != std::string::npos;
    }
    ASSERT_TRUE(shown) << "no dialog window; stderr: " << p->err();
    if (status == 0) {
      PngImage img;
      Sleep(300);
      EXPECT_TRUE(sway.Shot("HEADLESS-1", &img, std::string(WF_BIN_DIR) + "/../e2e-wayland-dialog.png"));
    }
    // A new virtual keyboard may lose its first key: Shift goes first.
    EXPECT_EQ(sway.Run({"wtype", "-d", "150", "-k", "Shift_L", "-k", key}), 0);
    ExpectEndsWith(*p, status);
    EXPECT_EQ(std::filesystem::exists(env.config_home() + "/whirlform/user.reg"), true);
  }
}
}  // namespace

namespace {
// A session with both a compositor and an X server (Xwayland): the preview's
// id is an X window's, so the preview runs on X whatever else answers.
class WaylandAndXTest : public EndToEndTest {};

TEST_F(WaylandAndXTest, ThePreviewRunsOnXWhereACompositorAnswersToo) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.error();
  ForeignWindow host;
  ASSERT_TRUE(host.Start(40, 40, 300, 220, 0x808080));
  EnvChanges e = sway.Env(env_->changes());
  e["DISPLAY"] = std::string(TestDisplay());
  e["WHIRLFORM_BACKEND"] = std::nullopt;
  auto p = Process::Start({kSaver, "/p", std::to_string(host.id())}, e);
  ASSERT_TRUE(p);
  // The shape on the preview's black, over what was the grey host.
  auto drawn = [](const RgbPicture& pic) {
    size_t lit = CountLit(pic).lit;
    return lit > 0 && lit < size_t(pic.width) * pic.height / 4;
  };
  RgbPicture pic = x_->WaitForPicture(host.id(), drawn);
  EXPECT_TRUE(drawn(pic)) << "nothing drawn in the X window; " << p->err();
  ASSERT_TRUE(host.Destroy());
  ExpectEndsWith(*p, 0);
}
}  // namespace
