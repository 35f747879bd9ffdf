// The full-screen saver on Xwayland inside real compositors: sway (headless,
// keys through a virtual keyboard), weston (headless) and mutter (nested in
// a private Xvfb). Keys end it every time, a box over it is seen and answered,
// a pointer that moved before the start does not end it, and a bad picture
// does not bring the compositor down.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "private_server.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// sway refuses to run as root: compositors run as nobody when the tests run
// as root, with a runtime folder of their own.
bool AsRoot() { return getuid() == 0; }
std::vector<std::string> AsCompositorUser(std::vector<std::string> argv) {
  if (!AsRoot()) return argv;
  std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

class PrivateFolder {
 public:
  explicit PrivateFolder(const char* prefix) : dir_(prefix) {
    chmod(dir_.path().c_str(), 0700);
    if (AsRoot() && std::system(("chown nobody '" + dir_.path() + "'").c_str()) != 0) ok_ = false;
  }
  const std::string& path() const { return dir_.path(); }
  bool ok() const { return ok_; }

 private:
  ScopedTempDir dir_;
  bool ok_ = true;
};

// Stops a process and what it started (dbus-run-session's mutter, the
// compositor's Xwayland): children first, by SIGTERM.
void StopTree(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child;
  while (f >> child) StopTree(child);
  kill(pid, SIGTERM);
}

// The X display a compositor's Xwayland serves, and a connection to it that
// this process may open (the compositor's user grants ours).
struct XwaylandDisplay {
  std::string name;
  std::string xauthority;  // empty: host access
  EnvChanges env() const {
    EnvChanges e{{"DISPLAY", name}};
    if (!xauthority.empty()) e["XAUTHORITY"] = xauthority;
    return e;
  }
  Display* Open() const {
    if (!xauthority.empty()) setenv("XAUTHORITY", xauthority.c_str(), 1);
    Display* d = XOpenDisplay(name.c_str());
    unsetenv("XAUTHORITY");
    return d;
  }
};

bool GrantRoot(const std::string& display) {
  if (!AsRoot()) return true;
  return std::system(("setpriv --reuid=nobody --regid=nogroup --clear-groups -- env DISPLAY=" + display +
                      " xhost +si:localuser:root >/dev/null 2>&1")
                         .c_str()) == 0;
}

std::string TitleOf(Display* d, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) && name) out = name;
  if (name) XFree(name);
  return out;
}

// A window with this title anywhere in the tree, or 0.
Window FindTitled(Display* d, Window under, const std::string& title) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, under, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    if (TitleOf(d, kids[i]) == title) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) found = kids[i];
    }
    if (!found) found = FindTitled(d, kids[i], title);
  }
  if (kids) XFree(kids);
  return found;
}

Window WaitForTitled(const XwaylandDisplay& xd, const std::string& title, int timeout_ms) {
  Display* d = xd.Open();
  if (!d) return 0;
  Window w = 0;
  for (int waited = 0; !(w = FindTitled(d, DefaultRootWindow(d), title)) && waited < timeout_ms; waited += 50)
    SleepMs(50);
  XCloseDisplay(d);
  return w;
}

bool WaitForGone(const XwaylandDisplay& xd, const std::string& title, int timeout_ms) {
  Display* d = xd.Open();
  if (!d) return false;
  bool gone = false;
  for (int waited = 0; !(gone = !FindTitled(d, DefaultRootWindow(d), title)) && waited < timeout_ms; waited += 50)
    SleepMs(50);
  XCloseDisplay(d);
  return gone;
}

// The word that follows marker in what the process writes on stderr, once
// it has written it (a compositor names its X display so), or empty.
std::string WaitForWordAfter(Process& p, const std::string& marker, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms && p.running(); waited += 50) {
    SleepMs(50);
    std::string err = p.err();
    if (size_t at = err.find(marker); at != std::string::npos) {
      size_t end = err.find_first_of(", \n", at + marker.size());
      if (end != std::string::npos) return err.substr(at + marker.size(), end - at - marker.size());
    }
  }
  return std::string();
}

std::unique_ptr<Process> StartSaver(const TestEnvironment& env, const XwaylandDisplay& xd) {
  EnvChanges e = env.changes();
  for (auto& [k, v] : xd.env()) e[k] = v;
  return Process::Start({BinPath("whirlform"), "/s"}, e);
}

// The saver with a picture that cannot be read, once the loader's box is up
// (null, and a failure, when it does not come).
std::unique_ptr<Process> SaverWithItsBox(const TestEnvironment& env, const ScopedTempDir& files,
                                         const XwaylandDisplay& xd) {
  WriteTextureSettings(env, BrokenTexture(files));
  std::unique_ptr<Process> p = StartSaver(env, xd);
  if (!p) return nullptr;
  if (!WaitForTitled(xd, "Error", 10000)) {
    ADD_FAILURE() << "no box; stderr: " << p->err();
    return nullptr;
  }
  return p;
}

// ---- sway ----

class SwayHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"/usr/bin/sway", "/usr/bin/Xwayland", "/usr/bin/wtype", "/usr/bin/xhost"})
      if (!Exists(p)) GTEST_SKIP() << p << " is missing (scripts/install-deps installs it)";
    ASSERT_TRUE(runtime_.ok() && home_.ok());
    std::string cfg = home_.path() + "/config";
    {
      std::ofstream f(cfg);
      f << "output HEADLESS-1 resolution 1280x1024\n"
        << "exec sh -c 'echo \"$DISPLAY\" > " << home_.path() << "/display'\n";
    }
    chmod(cfg.c_str(), 0644);
    sway_ = Process::Start(AsCompositorUser(
        {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + runtime_.path(),
         "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "/usr/bin/sway", "-c", cfg}));
    ASSERT_NE(sway_, nullptr);
    std::string file = home_.path() + "/display";
    for (int i = 0; i < 200 && ReadAll(file).empty() && sway_->running(); ++i) SleepMs(50);
    std::string name = ReadAll(file);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    ASSERT_FALSE(name.empty()) << "sway gave no X display; stderr: " << sway_->err();
    xd_.name = name;
    // Xwayland starts on the first client.
    ASSERT_TRUE(GrantRoot(xd_.name)) << "xhost on " << xd_.name;
  }
  void TearDown() override {
    if (sway_ && sway_->running()) StopTree(sway_->pid());
    if (sway_) sway_->Wait(3000);
  }

  // Keys through a virtual keyboard; a new one can lose its first key to the
  // keymap change, so Shift comes first.
  bool Type(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-i",
                                     "XDG_RUNTIME_DIR=" + runtime_.path(),
                                     "WAYLAND_DISPLAY=wayland-1",
                                     "/usr/bin/wtype",
                                     "-d",
                                     "150",
                                     "-k",
                                     "Shift_L"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<Process> p = Process::Start(AsCompositorUser(argv));
    if (!p) return false;
    std::optional<ExitStatus> st = p->Wait(10000);
    return st && st->exited && st->code == 0;
  }

  PrivateFolder runtime_{"wf-sway-run"}, home_{"wf-sway-home"};
  std::unique_ptr<Process> sway_;
  XwaylandDisplay xd_;
};

TEST_F(SwayHeadless, KeysEndTheSaverInTenOfTenTrials) {
  int ended = 0;
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial + 1));
    TestEnvironment env;
    std::unique_ptr<Process> p = StartSaver(env, xd_);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(WaitForTitled(xd_, "Whirlform", 10000), 0u) << "no display window; stderr: " << p->err();
    SleepMs(300);
    ASSERT_TRUE(p->running()) << "ended by itself; stderr: " << p->err();
    ASSERT_TRUE(Type({"-k", "q", "-k", "q"}));
    std::optional<ExitStatus> st = p->Wait(5000);
    if (st && st->exited && st->code == 0)
      ++ended;
    else
      ADD_FAILURE() << (st ? st->Describe() : "keys did not end it") << "; stderr: " << p->err();
  }
  EXPECT_EQ(ended, 10);
  EXPECT_TRUE(sway_->running()) << sway_->err();
}

TEST_F(SwayHeadless, TheBoxOverTheSaverIsAnsweredByReturnAndTheSaverGoesOn) {
  TestEnvironment env;
  ScopedTempDir files;
  std::unique_ptr<Process> p = SaverWithItsBox(env, files, xd_);
  ASSERT_NE(p, nullptr);
  SleepMs(500);
  ASSERT_TRUE(Type({"-k", "Return"}));
  EXPECT_TRUE(WaitForGone(xd_, "Error", 5000)) << "Return did not answer the box";
  EXPECT_NE(WaitForTitled(xd_, "Whirlform", 5000), 0u) << "no display window after the box";
  EXPECT_FALSE(p->Wait(500).has_value()) << "the saver ended with the box; stderr: " << p->err();
  ASSERT_TRUE(Type({"-k", "q"}));
  ExpectEndsWith(*p, 0);  // a key ends it
}

// ---- weston ----

TEST(WestonHeadless, ABadPictureDoesNotBringTheCompositorDown) {
  for (const char* p : {"/usr/bin/weston", "/usr/bin/Xwayland", "/usr/bin/xhost"})
    if (!Exists(p)) GTEST_SKIP() << p << " is missing (scripts/install-deps installs it)";
  PrivateFolder runtime("wf-weston-run");
  ASSERT_TRUE(runtime.ok());
  std::string socket = "wf-weston-" + std::to_string(getpid());
  std::unique_ptr<Process> weston = Process::Start(
      AsCompositorUser({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + runtime.path(),
                        "XDG_RUNTIME_DIR=" + runtime.path(), "/usr/bin/weston", "--backend=headless-backend.so",
                        "--socket=" + socket, "--xwayland", "--width=1024", "--height=768"}));
  ASSERT_NE(weston, nullptr);
  XwaylandDisplay xd;
  xd.name = WaitForWordAfter(*weston, "xserver listening on display ", 10000);
  ASSERT_FALSE(xd.name.empty()) << "weston gave no X display; stderr: " << weston->err();
  ASSERT_TRUE(GrantRoot(xd.name));
  TestEnvironment env;
  ScopedTempDir files;
  std::unique_ptr<Process> p = SaverWithItsBox(env, files, xd);
  ASSERT_NE(p, nullptr);
  SleepMs(1500);
  EXPECT_TRUE(weston->running()) << "the compositor went down: " << weston->err();
  EXPECT_TRUE(p->running()) << "the saver ended; stderr: " << p->err();
  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
  EXPECT_TRUE(weston->running()) << "the compositor went down: " << weston->err();
  StopTree(weston->pid());
  weston->Wait(3000);
}

// ---- mutter ----

class NestedMutter : public ::testing::Test {
 protected:
  void SetUp() override {
    WF_REQUIRE_TEST_DISPLAY();
    for (const char* p : {"/usr/bin/mutter", "/usr/bin/Xwayland", "/usr/bin/dbus-run-session"})
      if (!Exists(p)) GTEST_SKIP() << p << " is missing (scripts/install-deps installs it)";
    ASSERT_TRUE(host_.Start("1280x1024x24"));
    ASSERT_TRUE(runtime_.ok());
    // The nested window (800x600) lies in the host screen's corner; the
    // pointer moves over it before anything of Xwayland is there.
    XConnection host;
    ASSERT_TRUE(host);
    host.MovePointer(300, 200);
    host.MovePointer(520, 410);
    // mutter runs as the tests' own user; its folder must be that user's.
    if (AsRoot()) {
      ASSERT_EQ(std::system(("chown root '" + runtime_.path() + "'").c_str()), 0);
    }
    mutter_ = Process::Start({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + runtime_.path(),
                              "XDG_RUNTIME_DIR=" + runtime_.path(), "DISPLAY=" + host_.display(),
                              "GSETTINGS_BACKEND=memory", "/usr/bin/dbus-run-session", "--", "/usr/bin/mutter",
                              "--nested", "--wayland", "--wayland-display=wf-mutter"});
    ASSERT_NE(mutter_, nullptr);
    xd_.name = WaitForWordAfter(*mutter_, "Using public X11 display ", 15000);
    if (xd_.name.empty() && !mutter_->running()) GTEST_SKIP() << "mutter does not run here: " << mutter_->err();
    ASSERT_FALSE(xd_.name.empty()) << "mutter gave no X display: " << mutter_->err();
    for (int i = 0; i < 100 && xd_.xauthority.empty(); ++i) {
      if (DIR* d = opendir(runtime_.path().c_str())) {
        while (dirent* e = readdir(d))
          if (std::string(e->d_name).rfind(".mutter-Xwaylandauth.", 0) == 0)
            xd_.xauthority = runtime_.path() + "/" + e->d_name;
        closedir(d);
      }
      if (xd_.xauthority.empty()) SleepMs(50);
    }
    ASSERT_FALSE(xd_.xauthority.empty()) << "mutter wrote no Xauthority file";
  }
  void TearDown() override {
    if (mutter_ && mutter_->running()) StopTree(mutter_->pid());
    if (mutter_) mutter_->Wait(3000);
  }
  bool HostKey(const char* key) {
    return std::system(("DISPLAY=" + host_.display() + " xdotool key " + key).c_str()) == 0;
  }

  PrivateServer host_;
  PrivateFolder runtime_{"wf-mutter-run"};
  std::unique_ptr<Process> mutter_;
  XwaylandDisplay xd_;
};

// The first saver after mutter started, with the pointer moved before it:
// it lives, and motion after its start ends it.
TEST_F(NestedMutter, APointerMovedBeforeTheStartDoesNotEndTheFirstSaver) {
  TestEnvironment env;
  std::unique_ptr<Process> p = StartSaver(env, xd_);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(WaitForTitled(xd_, "Whirlform", 10000), 0u) << "no display window; stderr: " << p->err();
  EXPECT_FALSE(p->Wait(1500).has_value()) << "the saver ended by itself; stderr: " << p->err();
  XConnection host;
  ASSERT_TRUE(host);
  host.MovePointer(540, 430);
  ExpectEndsWith(*p, 0);  // motion ends it
}

TEST_F(NestedMutter, TheBoxIsSeenOverTheSaverAndReturnAnswersIt) {
  TestEnvironment env;
  ScopedTempDir files;
  std::unique_ptr<Process> p = SaverWithItsBox(env, files, xd_);
  ASSERT_NE(p, nullptr);
  SleepMs(700);
  // On the host screen, inside the nested window: the box's light grey over
  // the saver's black.
  XConnection host;
  ASSERT_TRUE(host);
  RgbPicture screen = host.Grab(host.root());
  host.Screenshot(std::string(WF_BIN_DIR) + "/../e2e-box-over-saver-mutter.png");
  size_t light = 0;
  for (int y = 0; y < screen.height; ++y)
    for (int x = 0; x < screen.width; ++x) {
      const uint8_t* px = screen.at(x, y);
      if (px[0] > 180 && px[1] > 180 && px[2] > 180) ++light;
    }
  EXPECT_GT(light, 8000u) << "the box is not seen";
  ASSERT_TRUE(HostKey("Return"));
  EXPECT_TRUE(WaitForGone(xd_, "Error", 5000)) << "Return did not answer the box";
  EXPECT_FALSE(p->Wait(500).has_value()) << "the saver ended with the box; stderr: " << p->err();
  ASSERT_TRUE(HostKey("space"));
  ExpectEndsWith(*p, 0);  // a key ends it
}

}  // namespace
