// The real whirlform binary under Xvfb: the full-screen saver and what ends
// it, the single instance, the preview inside another client's window, the
// termination signals and the command lines that create nothing.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;
namespace fs = std::filesystem;

namespace {

const char* const SaverClass = "WindowsScreenSaverClass";
const char* const SaverTitle = "Screen Saver";

double BlackFraction(const RgbPicture& pic) {
  size_t black = 0, all = 0;
  for (int y = 0; y < pic.height; y += 3)
    for (int x = 0; x < pic.width; x += 3) {
      const uint8_t* px = pic.at(x, y);
      all++;
      if (px[0] == 0 && px[1] == 0 && px[2] == 0) black++;
    }
  return all ? double(black) / double(all) : 0.0;
}

class ShellEndToEnd : public EndToEndTest {
 protected:
  void SetUpOnDisplay() override {
    // No saver of an earlier test may still be there.
    ASSERT_TRUE(x_->Find(SaverClass, SaverTitle).empty());
  }

  std::unique_ptr<Process> Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinPath("whirlform")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<Process> p = Process::Start(argv, env_->changes());
    EXPECT_NE(p, nullptr);
    return p;
  }

  // Starts /s with the pointer parked at (x, y) and waits until its window
  // is mapped and has the focus.
  std::unique_ptr<Process> StartSaver(Window* window, int px = 200, int py = 200) {
    x_->MovePointer(px, py);
    std::unique_ptr<Process> p = Start({"/s"});
    if (!p) return p;
    *window = x_->WaitForWindow(SaverClass, SaverTitle, 10000);
    EXPECT_NE(*window, 0u) << "no saver window; stderr: " << p->err();
    if (*window) {
      EXPECT_TRUE(x_->WaitForFocus(*window, 5000)) << "the saver window did not get the focus";
      // Let the saver handle what mapping brought before the test moves on.
      EXPECT_TRUE(WaitForSaverFrame(*x_)) << "no frame drawn; stderr: " << p->err();
    }
    return p;
  }

  void ExpectStillRunning(Process& p, int ms = 800) {
    std::optional<ExitStatus> st = p.Wait(ms);
    EXPECT_FALSE(st.has_value()) << "ended: " << st->Describe() << "; stderr: " << p.err();
  }

  XWindowAttributes Attributes(Window w) {
    XWindowAttributes a = {};
    XGetWindowAttributes(x_->get(), w, &a);
    return a;
  }
};

TEST_F(ShellEndToEnd, FullScreenSaverIsABlackTopLevelWindowOverTheScreenWithoutCursor) {
  Window w = 0;
  std::unique_ptr<Process> p = StartSaver(&w);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(x_->Parent(w), x_->root()) << "not a top-level window";
  EXPECT_EQ(x_->Class(w), SaverClass);
  EXPECT_EQ(x_->Title(w), SaverTitle);
  XWindowAttributes a = Attributes(w);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, x_->width());
  EXPECT_EQ(a.height, x_->height());
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_TRUE(a.override_redirect);
  // On top of everything else on the screen.
  std::vector<Window> stack = x_->Children(x_->root());
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.back(), w);
  EXPECT_TRUE(x_->Cursor().Invisible()) << "the cursor is shown over the saver";

  // Black but for the shape: the display window (a twelfth of the screen,
  // wherever it travels) is the only thing drawn on it.
  RgbPicture shot = x_->Grab(x_->root());
  ASSERT_EQ(shot.width, x_->width());
  EXPECT_GT(BlackFraction(shot), 11.0 / 12.0);
  x_->Screenshot("/tmp/wf-shell-fullscreen.png");

  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
  EXPECT_TRUE(x_->Find(SaverClass, SaverTitle).empty());
}

// The running saver is the process started: its name, command line and
// environment are what it was given, with a photo-sized texture too (where
// huge pages come on request, the picture's buffers are held in them).
TEST_F(ShellEndToEnd, TheRunningSaverIsTheProcessStartedAsItWasGiven) {
  const bool on_request =
      FileContents("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") != std::string::npos;
  // A 2048 x 2048 picture: its scaled buffer is 12 MB.
  const std::string picture = env_->config_home() + "/big.bmp";
  {
    const int side = 2048;
    std::string f(54 + size_t(side) * side * 3, char(0xC0));
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    std::memset(&f[0], 0, 54);
    f[0] = 'B', f[1] = 'M';
    put(2, uint32_t(f.size())), put(10, 54), put(14, 40), put(18, side), put(22, side);
    f[26] = 1, f[28] = 24;
    ASSERT_TRUE(std::ofstream(picture, std::ios::binary).write(f.data(), std::streamsize(f.size())));
  }
  ASSERT_EQ(mkdir((env_->config_home() + "/whirlform").c_str(), 0700), 0);
  std::ofstream(env_->config_home() + "/whirlform/user.reg")
      << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Texture]\n"
         "\"TextureFlag\"=dword:00000001\n\"TextureFileName\"=\""
      << picture << "\"\n";

  for (const std::optional<std::string>& tunables :
       {std::optional<std::string>(), std::optional<std::string>("glibc.malloc.check=0")}) {
    SCOPED_TRACE(tunables ? "GLIBC_TUNABLES=" + *tunables : "no GLIBC_TUNABLES");
    EnvChanges env = env_->changes();
    env["GLIBC_TUNABLES"] = tunables;
    env["WF_TEST_MARK"] = std::string("a b\tc");
    std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/s"}, env);
    ASSERT_NE(p, nullptr);
    const std::string proc = "/proc/" + std::to_string(p->pid());
    ASSERT_NE(x_->WaitForWindow(SaverClass, SaverTitle, 10000), 0u) << p->err();
    EXPECT_TRUE(WaitForSaverFrame(*x_, 10000)) << p->err();
    EXPECT_EQ(FileContents(proc + "/comm"), "whirlform\n");
    EXPECT_EQ(FileContents(proc + "/cmdline"), BinPath("whirlform") + std::string("\0/s\0", 4));
    char exe[4096] = "";
    ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    EXPECT_EQ(std::string(exe, n > 0 ? size_t(n) : 0), fs::canonical(BinPath("whirlform")).string());
    // Exactly this test's environment with the changes given: nothing added.
    std::map<std::string, std::string> expected, seen;
    for (char** e = ::environ; *e; ++e) {
      const std::string entry = *e;
      expected[entry.substr(0, entry.find('='))] = entry;
    }
    for (const auto& [name, value] : env) {
      if (value)
        expected[name] = name + "=" + *value;
      else
        expected.erase(name);
    }
    const std::string environ = FileContents(proc + "/environ");
    for (size_t at = 0, end; at < environ.size(); at = end + 1) {
      end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      const std::string entry = environ.substr(at, end - at);
      seen[entry.substr(0, entry.find('='))] = entry;
    }
    EXPECT_EQ(seen, expected);
    if (on_request) {
      const std::string smaps = FileContents(proc + "/smaps_rollup");
      const size_t huge = smaps.find("AnonHugePages:");
      ASSERT_NE(huge, std::string::npos);
      EXPECT_GE(std::atol(smaps.c_str() + huge + 14), 8 * 1024) << "the scaled picture is not in huge pages";
    }
    p->Signal(SIGTERM);
    ExpectKilledBy(*p, SIGTERM);
  }
}

// The program runs the same when a tool starts it: through the dynamic
// loader and under valgrind, /a ends as it does when run directly.
TEST_F(ShellEndToEnd, StartedThroughTheLoaderOrValgrindItRunsUnchanged) {
  struct Case {
    std::vector<std::string> wrapper;
  } cases[] = {{{}}, {{"/lib64/ld-linux-x86-64.so.2"}}, {{"/usr/bin/valgrind", "-q", "--tool=none"}}};
  for (const Case& c : cases) {
    if (!c.wrapper.empty() && c.wrapper[0] == "/usr/bin/valgrind" && access("/usr/bin/valgrind", X_OK) != 0)
      GTEST_SKIP() << "valgrind is not installed (scripts/install-deps installs it)";
    std::vector<std::string> argv = c.wrapper;
    argv.push_back(BinPath("whirlform"));
    argv.push_back("/a");
    SCOPED_TRACE(argv[0]);
    std::unique_ptr<Process> p = Process::Start(argv, env_->changes());
    ASSERT_NE(p, nullptr);
    ExpectEndsWith(*p, 255);
    EXPECT_EQ(p->err(), "") << "nothing to say for /a";
  }
}

TEST_F(ShellEndToEnd, InputEndsTheFullScreenSaverWithZero) {
  struct Case {
    const char* name;
    std::function<void(XConnection&)> act;
  } cases[] = {
      {"key", [](XConnection& x) { x.Chord({XK_a}); }},
      {"click", [](XConnection& x) { x.Click(1); }},
      {"right click", [](XConnection& x) { x.Click(3); }},
      {"5-pixel motion", [](XConnection& x) { x.MovePointer(205, 200); }},
      {"3 right 2 down", [](XConnection& x) { x.MovePointer(203, 202); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w = 0;
    std::unique_ptr<Process> p = StartSaver(&w, 200, 200);
    ASSERT_NE(w, 0u);
    c.act(*x_);
    ExpectEndsWith(*p, 0);
  }
}

// Another client (the real xdotool) shrinking or moving the full-screen
// window: it goes back over the whole screen and the saver runs on.
TEST_F(ShellEndToEnd, FullScreenWindowMovedOrResizedByAnotherClientGoesBack) {
  Window w = 0;
  std::unique_ptr<Process> p = StartSaver(&w);
  ASSERT_NE(w, 0u);
  const std::vector<std::vector<std::string>> changes = {
      {"windowsize", "10", "10"}, {"windowmove", "50", "60"}, {"windowsize", "300", "200"}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change[0] + " " + change[1] + " " + change[2]);
    std::unique_ptr<Process> tool =
        Process::Start({"/usr/bin/xdotool", change[0], std::to_string(w), change[1], change[2]}, env_->changes());
    ASSERT_NE(tool, nullptr);
    std::optional<ExitStatus> st = tool->Wait(5000);
    ASSERT_TRUE(st && st->exited && st->code == 0) << tool->err();
    XWindowAttributes a = {};
    WaitUntil(
        [&] {
          a = Attributes(w);
          return !a.x && !a.y && a.width == x_->width() && a.height == x_->height();
        },
        2000, 50);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, x_->width());
    EXPECT_EQ(a.height, x_->height());
  }
  ExpectStillRunning(*p);
  p->Signal(SIGTERM);
  ExpectKilledBy(*p, SIGTERM);
}

TEST_F(ShellEndToEnd, AnotherClientTakingTheFocusEndsTheSaver) {
  ForeignWindow other;
  ASSERT_TRUE(other.Start(20, 20, 100, 100, 0x808080));
  Window w = 0;
  std::unique_ptr<Process> p = StartSaver(&w);
  ASSERT_NE(w, 0u);
  XSetInputFocus(x_->get(), other.id(), RevertToPointerRoot, CurrentTime);
  XSync(x_->get(), False);
  ExpectEndsWith(*p, 0);
}

TEST_F(ShellEndToEnd, SmallMotionDoesNotEndTheSaver) {
  Window w = 0;
  std::unique_ptr<Process> p = StartSaver(&w, 300, 300);
  ASSERT_NE(w, 0u);
  x_->MovePointer(304, 300);
  ExpectStillRunning(*p);
  x_->MovePointer(301, 303);  // 1 + 3 from where it started
  ExpectStillRunning(*p);
  // Small moves add up against the remembered position.
  x_->MovePointer(305, 300);
  ExpectEndsWith(*p, 0);
}

TEST_F(ShellEndToEnd, SecondFullScreenStartLeavesTheFirstRunningInFront) {
  Window w = 0;
  std::unique_ptr<Process> first = StartSaver(&w);
  ASSERT_NE(w, 0u);
  // Another client's window mapped after the saver; the top-most saver rises
  // back over it.
  ForeignWindow other;
  ASSERT_TRUE(other.Start(40, 40, 200, 150, 0x3366CC));
  HoldsFor([&] { return first->running(); }, 200);
  std::optional<ExitStatus> early = first->Wait(0);
  ASSERT_FALSE(early.has_value()) << "the first saver ended when the other window came: " << early->Describe();

  std::unique_ptr<Process> second = Start({"/s"});
  ExpectEndsWith(*second, 0);
  EXPECT_EQ(x_->Find(SaverClass, SaverTitle).size(), 1u) << "the second start created a window";
  HoldsFor([&] { return first->running(); }, 200);  // as above, for the second start
  EXPECT_FALSE(first->Wait(0).has_value()) << "the first saver ended";
  std::vector<Window> stack = x_->Children(x_->root());
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.back(), w) << "the first saver is not in front";
  EXPECT_EQ(x_->Focus(), w);
  first->Signal(SIGTERM);
  ExpectKilledBy(*first, SIGTERM);
}

// Windows that look like a running saver but are not one: /s runs all the
// same. The decoys are the test's own windows, named by hand.
TEST_F(ShellEndToEnd, LookalikeSaverWindowsDoNotStopTheSaver) {
  // A live whirlform to name as the owner: a preview in a host window.
  ForeignWindow host;
  ASSERT_TRUE(host.Start(0, 0, 40, 30, 0xFFFFFF));
  std::unique_ptr<Process> preview = Start({"/p", std::to_string(host.id())});
  ASSERT_NE(preview, nullptr);
  char here[256] = {};
  ASSERT_EQ(gethostname(here, sizeof here - 1), 0);

  struct Case {
    const char* what;
    bool mapped;
    long pid;             // 0: no _NET_WM_PID
    const char* machine;  // null: no WM_CLIENT_MACHINE
  };
  const Case cases[] = {
      {"unmapped, owned by a live whirlform here", false, long(preview->pid()), here},
      {"mapped, owned by a process that is not whirlform", true, long(getpid()), here},
      {"mapped, a whirlform pid on another host", true, long(preview->pid()), "elsewhere.invalid"},
      {"mapped, without owner properties", true, 0, nullptr},
  };
  Display* d = x_->get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XSetWindowAttributes a = {};
    a.override_redirect = True;
    Window decoy = XCreateWindow(d, x_->root(), 0, 0, unsigned(x_->width()), unsigned(x_->height()), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XClassHint hint = {const_cast<char*>("decoy"), const_cast<char*>(SaverClass)};
    XSetClassHint(d, decoy, &hint);
    XStoreName(d, decoy, SaverTitle);
    if (c.pid) {
      Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
      XChangeProperty(d, decoy, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&c.pid), 1);
    }
    if (c.machine)
      XChangeProperty(d, decoy, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(c.machine), int(strlen(c.machine)));
    if (c.mapped) XMapRaised(d, decoy);
    XSync(d, False);

    x_->MovePointer(200, 200);
    std::unique_ptr<Process> saver = Start({"/s"});
    ASSERT_NE(saver, nullptr);
    Window w = 0;
    WaitUntil(
        [&] {
          for (Window f : x_->Find(SaverClass, SaverTitle))
            if (f != decoy && Attributes(f).map_state == IsViewable) w = f;
          return w != 0;
        },
        5000, 25);
    EXPECT_NE(w, 0u) << "no saver window of its own; stderr: " << saver->err();
    if (w) {
      EXPECT_TRUE(x_->WaitForFocus(w, 5000));
      EXPECT_TRUE(WaitForSaverFrame(*x_)) << "no frame drawn; stderr: " << saver->err();
      x_->Chord({XK_space});
      ExpectEndsWith(*saver, 0);
    } else {
      saver->Signal(SIGTERM);
      saver->Wait(5000);
    }
    XDestroyWindow(d, decoy);
    XSync(d, False);
  }
  ASSERT_TRUE(host.Destroy());
  ExpectEndsWith(*preview, 0);
}

TEST_F(ShellEndToEnd, PreviewFillsAnotherClientsWindowAndEndsWithIt) {
  ForeignWindow host;
  ASSERT_TRUE(host.Start(60, 50, 152, 112, 0xFFFFFF));
  std::unique_ptr<Process> p = Start({"/p", std::to_string(host.id())});
  // The child is created unmapped and mapped when it is ready.
  Window preview = 0;
  WaitUntil(
      [&] {
        for (Window c : x_->Children(host.id()))
          if (x_->Title(c) == "Preview" && Attributes(c).map_state == IsViewable) preview = c;
        return preview != 0;
      },
      5000, 50);
  ASSERT_NE(preview, 0u) << "no mapped child titled \"Preview\"; stderr: " << p->err();
  EXPECT_EQ(x_->Class(preview), SaverClass);
  XWindowAttributes a = Attributes(preview);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, 152);
  EXPECT_EQ(a.height, 112);
  // The host's white is painted over.
  RgbPicture inside =
      x_->WaitForPicture(preview, [](const RgbPicture& pic) { return BlackFraction(pic) > 11.0 / 12.0; });
  ASSERT_EQ(inside.width, 152);
  EXPECT_GT(BlackFraction(inside), 11.0 / 12.0) << "the preview does not fill its host with black";
  x_->Screenshot("/tmp/wf-shell-preview.png");

  // Keys and motion over it change nothing.
  x_->MovePointer(100, 90);
  XSetInputFocus(x_->get(), preview, RevertToPointerRoot, CurrentTime);
  XSync(x_->get(), False);
  x_->Chord({XK_a});
  x_->MovePointer(180, 140);
  x_->Click(1);
  ExpectStillRunning(*p);

  ASSERT_TRUE(host.Destroy());
  ExpectEndsWith(*p, 0);
}

// The normal clean-up, then death by the signal itself (a shell sees 143 or 130).
TEST_F(ShellEndToEnd, TerminationSignalsEndSaverAndPreviewByThatSignal) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(signo));
    Window w = 0;
    std::unique_ptr<Process> saver = StartSaver(&w);
    ASSERT_NE(w, 0u);
    saver->Signal(signo);
    ExpectKilledBy(*saver, signo);
    EXPECT_FALSE(x_->Exists(w));

    ForeignWindow host;
    ASSERT_TRUE(host.Start(10, 10, 120, 90, 0xFFFFFF));
    std::unique_ptr<Process> preview = Start({"/p", std::to_string(host.id())});
    bool seen = WaitUntil([&] { return !x_->Children(host.id()).empty(); }, 5000, 50);
    ASSERT_TRUE(seen) << "the preview did not appear";
    preview->Signal(signo);
    ExpectKilledBy(*preview, signo);
    EXPECT_TRUE(x_->Children(host.id()).empty()) << "the preview window is left in the host";
  }
}

TEST_F(ShellEndToEnd, UnusableCommandLinesEndWith255AndCreateNoWindow) {
  struct Case {
    std::vector<std::string> args;
    bool usage;
    std::string says = "";  // the one line on stderr, where it is checked
  } cases[] = {
      {{"/x"}, true},
      {{"/p", "0"}, false, "whirlform: no window 0x0 to draw in\n"},
      {{"/p", "4194301"}, false, "whirlform: no window 0x3ffffd to draw in\n"},  // no such window
      {{"/p:1234"}, false, "whirlform: the window id \":1234\" is not a decimal number\n"},
      // written in hex or with a sign, an id is not the number meant (the parse stops at the x, the sign)
      {{"/p", "0x200001"}, false, "whirlform: the window id \"0x200001\" is not a decimal number\n"},
      {{"/p", "abc"}, false, "whirlform: the window id \"abc\" is not a decimal number\n"},
      {{"/p", "+12"}, false, "whirlform: the window id \"+12\" is not a decimal number\n"},
      {{"/p"}, false, "whirlform: no window id to draw in\n"},
      {{"/a"}, false, ""},
  };
  Display* dpy = x_->get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    XSelectInput(dpy, x_->root(), SubstructureNotifyMask);
    XSync(dpy, True);  // drop older events
    std::unique_ptr<Process> p = Start(c.args);
    ExpectEndsWith(*p, 255);
    EXPECT_EQ(p->err().find("usage: whirlform") != std::string::npos, c.usage) << p->err();
    if (!c.usage) {
      EXPECT_EQ(p->err(), c.says);
    }
    XSync(dpy, False);
    int created = 0;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == CreateNotify) created++;
    }
    EXPECT_EQ(created, 0);
    XSelectInput(dpy, x_->root(), NoEventMask);
  }
}

TEST_F(ShellEndToEnd, WithoutAUsableDisplayEveryModeSaysWhyInOneLineAndEndsWith4) {
  struct Case {
    std::optional<std::string> display;
    const char* line;
  } displays[] = {
      {":987", "whirlform: cannot open display \":987\"\n"},
      {std::nullopt, "whirlform: cannot open display: DISPLAY is not set\n"},
  };
  const std::vector<std::vector<std::string>> modes = {{"/s"}, {"/c"}, {}, {"/p", "4194301"}};
  for (const Case& c : displays) {
    for (const auto& args : modes) {
      SCOPED_TRACE((c.display ? *c.display : "no DISPLAY") + " " + (args.empty() ? "" : args[0]));
      EnvChanges env = env_->changes();
      env["DISPLAY"] = c.display;
      std::vector<std::string> argv = {BinPath("whirlform")};
      argv.insert(argv.end(), args.begin(), args.end());
      std::unique_ptr<Process> p = Process::Start(argv, env);
      ASSERT_NE(p, nullptr);
      ExpectEndsWith(*p, 4);
      EXPECT_EQ(p->err(), c.line);
    }
  }
  // A backend that is not there is a platform failure of its own.
  EnvChanges env = env_->changes();
  env["WHIRLFORM_BACKEND"] = std::string("nosuch");
  std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/s"}, env);
  ASSERT_NE(p, nullptr);
  ExpectEndsWith(*p, 5);
  EXPECT_EQ(p->err(), "whirlform: no backend named \"nosuch\" (WHIRLFORM_BACKEND)\n");
}

// One argument holding a whole command line works as that line: the shell's
// quotes and a leading tab change nothing the dispatch sees.
TEST_F(ShellEndToEnd, OneArgumentHoldingTheCommandLineWorksAsThatLine) {
  ForeignWindow host;
  ASSERT_TRUE(host.Start(10, 10, 120, 90, 0xFFFFFF));
  std::unique_ptr<Process> preview = Start({"/p " + std::to_string(host.id())});
  bool seen = false;
  WaitUntil([&] { return (seen = !x_->Children(host.id()).empty()) || !preview->running(); }, 5000, 50);
  EXPECT_TRUE(seen) << "no preview from \"/p ID\"; stderr: " << preview->err();
  ASSERT_TRUE(host.Destroy());
  ExpectEndsWith(*preview, 0);

  x_->MovePointer(200, 200);
  std::unique_ptr<Process> saver = Start({"\t/s"});
  Window w = x_->WaitForWindow(SaverClass, SaverTitle, 10000);
  EXPECT_NE(w, 0u) << "no saver from \"\\t/s\"; stderr: " << saver->err();
  saver->Signal(SIGTERM);
  ExpectKilledBy(*saver, SIGTERM);
}

}  // namespace
