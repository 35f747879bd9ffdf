// Whirlform under Debian's xscreensaver daemon itself: the daemon starts the
// mode from its programs line, the shape turns in the daemon's window,
// -deactivate and -cycle end it, and the daemon's -verbose log says nothing
// bad about it. The daemon refuses to launch modes as root, so as root the
// daemon runs as nobody, on an installation in a temporary prefix that nobody
// can read (the build tree may not be readable by others).
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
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

struct Ran {
  ExitStatus status;
  std::string out, err;
};

Ran RunProgram(const std::vector<std::string>& argv, int timeout_ms = 60000) {
  Ran r;
  std::unique_ptr<Process> p = Process::Start(argv);
  if (!p) return r;
  if (std::optional<ExitStatus> st = p->Wait(timeout_ms)) r.status = *st;
  for (const std::string& l : p->lines()) r.out += l + "\n";
  r.err = p->err();
  return r;
}

// Pids of the processes whose program file is `exe`.
std::vector<pid_t> ProcessesOf(const std::string& exe) {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    char buf[4096];
    ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, size_t(n)) == exe) pids.push_back(pid);
  }
  closedir(d);
  return pids;
}

bool Alive(pid_t pid) {
  struct stat st;
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  // A zombie has ended; only its parent has not looked yet.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  return close == std::string::npos || all.size() < close + 3 || all[close + 2] != 'Z';
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

size_t NonBlack(const RgbPicture& p) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) n += p.rgb[i] > 16 || p.rgb[i + 1] > 16 || p.rgb[i + 2] > 16;
  return n;
}

// The daemon with one programs line, run as an unprivileged user with a
// private HOME, and the installation it runs Whirlform from. A case with other
// settings (a user.reg naming a picture that cannot be loaded, say) is a
// Start with that user.reg and one more TEST_F.
class XscreensaverDaemon : public EndToEndTest {
 protected:
  void SetUpOnDisplay() override {
    for (const char* tool : {"xscreensaver", "xscreensaver-command", "cmake"})
      if (Which(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    if (getuid() == 0) {
      passwd* pw = getpwnam("nobody");
      if (!pw || Which("runuser").empty())
        GTEST_SKIP() << "running as root without a user nobody or runuser: xscreensaver launches no mode as root";
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      as_user_ = {Which("runuser"), "-u", "nobody", "--"};
    } else {
      uid_ = getuid();
      gid_ = getgid();
    }
    ASSERT_FALSE(dir_.path().empty());
    // Readable and searchable by the daemon's user, whoever owns the build tree.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    prefix_ = dir_.path() + "/prefix";
    Ran r = RunProgram({Which("cmake"), "--install", std::string(WF_BIN_DIR) + "/..", "--prefix", prefix_});
    ASSERT_TRUE(r.status.exited && r.status.code == 0) << "cmake --install: " << r.out << r.err;
    ASSERT_EQ(RunProgram({"/bin/chmod", "-R", "a+rX", prefix_}).status.code, 0);
    home_ = dir_.path() + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(chown(home_.c_str(), uid_, gid_), 0);
    whirlform_ = prefix_ + "/bin/whirlform";
  }

  void TearDown() override {
    if (daemon_) {
      Command("-exit");
      if (!daemon_->Wait(5000)) std::fprintf(stderr, "the daemon did not exit\n");
    }
    // Nothing of ours may outlive the test.
    for (pid_t pid : ProcessesOf(whirlform_)) kill(pid, SIGKILL);
  }

  // A file in the private HOME, owned by the daemon's user.
  void WriteHomeFile(const std::string& rel, const std::string& text) {
    std::string path = home_ + "/" + rel;
    for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1)) {
      std::string folder = home_ + "/" + rel.substr(0, at);
      mkdir(folder.c_str(), 0700);
      ASSERT_EQ(chown(folder.c_str(), uid_, gid_), 0);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0);
  }

  std::vector<std::string> AsUser(const std::vector<std::string>& argv) {
    std::vector<std::string> all = as_user_;
    for (const std::string& a : {std::string("/usr/bin/env"), std::string("-i"), std::string("PATH=/usr/bin:/bin"),
                                 "HOME=" + home_, "DISPLAY=" + std::string(DisplayString(x_->get()))})
      all.push_back(a);
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }

  Ran Command(const std::string& what) { return RunProgram(AsUser({Which("xscreensaver-command"), what}), 10000); }

  // The daemon with Whirlform as its one mode, started with `mode_args`.
  void Start(const std::string& mode_args) {
    WriteHomeFile(".xscreensaver",
                  "timeout:\t0:30:00\nlock:\t\tFalse\nfade:\t\tFalse\nunfade:\t\tFalse\nsplash:\t\tFalse\n"
                  "mode:\t\tone\nselected:\t0\nprograms:\tGL: \"Whirlform\"  " +
                      prefix_ + "/bin/whirlform-xscreensaver " + mode_args + "\n");
    daemon_ = Process::Start(AsUser({Which("xscreensaver"), "-no-splash", "-verbose"}));
    ASSERT_NE(daemon_, nullptr);
    bool answers = false;
    WaitUntil([&] { return (answers = Command("-version").status.code == 0) || !daemon_->running(); }, 10000, 100);
    if (answers) return;
    ASSERT_TRUE(daemon_->running()) << "the daemon ended: " << daemon_->err();
    FAIL() << "the daemon does not answer; its log: " << daemon_->err();
  }

  // The one whirlform running, once the daemon has started it.
  pid_t WaitForMode(pid_t other_than = 0) {
    pid_t found = 0;
    WaitUntil(
        [&] {
          for (pid_t p : ProcessesOf(whirlform_))
            if (p != other_than && Alive(p)) found = p;
          return found != 0;
        },
        5000, 25);
    return found;
  }

  // Milliseconds from now until `pid` has ended, or -1 after 5 s.
  double MsUntilGone(pid_t pid, std::chrono::steady_clock::time_point t0) {
    while (MsSince(t0) < 5000) {
      if (!Alive(pid)) return MsSince(t0);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
  }

  // The lines of the daemon's log that speak of the mode and say it ended badly.
  std::vector<std::string> BadLogLines() {
    std::vector<std::string> bad;
    std::istringstream log(daemon_->err());
    const std::regex mode("whirlform", std::regex::icase);
    const std::regex wrong("abnormal|crashed|unknown argument", std::regex::icase);
    for (std::string line; std::getline(log, line);)
      if (std::regex_search(line, mode) && std::regex_search(line, wrong)) bad.push_back(line);
    return bad;
  }

  ScopedTempDir dir_{"wf-xss-daemon"};
  std::string prefix_, home_, whirlform_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<std::string> as_user_;
  std::unique_ptr<Process> daemon_;
};

TEST_F(XscreensaverDaemon, ActivateTurnsTheShapeDeactivateAndCycleEndItCleanly) {
  // A cube that does not travel, so it is always where the screenshots look.
  WriteHomeFile(".config/whirlform/user.reg",
                "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Object]\n"
                "\"Moveable\"=dword:00000000\n");
  Start("-root");
  if (HasFatalFailure() || IsSkipped()) return;

  ASSERT_EQ(Command("-activate").status.code, 0);
  pid_t first = WaitForMode();
  ASSERT_NE(first, 0) << "no whirlform started; the daemon's log:\n" << daemon_->err();
  // The daemon's window is up and the shape drawn in it, then turned.
  const size_t all = size_t(x_->width()) * x_->height();
  RgbPicture a = x_->WaitForPicture(
      x_->root(), [&](const RgbPicture& p) { return NonBlack(p) > all / 400 && NonBlack(p) < all / 4; }, 10000);
  RgbPicture b = x_->WaitForPicture(
      x_->root(), [&](const RgbPicture& p) { return ComparePictures(a, p, 8).pixels_over > 100u; }, 5000);
  x_->Screenshot(std::string(WF_BIN_DIR) + "/../e2e-xscreensaver-daemon.png");
  EXPECT_GT(NonBlack(a), all / 400) << "no shape on the screen";
  EXPECT_LT(NonBlack(a), all / 4) << "the screen is not blanked by the daemon";
  EXPECT_GT(ComparePictures(a, b, 8).pixels_over, 100u) << "the shape does not turn";

  // -cycle: the daemon kills this one and starts the next (the same mode).
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Command("-cycle").status.code, 0);
  double cycled = MsUntilGone(first, t0);
  EXPECT_GE(cycled, 0) << "whirlform still runs 5 s after -cycle";
  pid_t second = WaitForMode(first);
  ASSERT_NE(second, 0) << "no whirlform after -cycle; the daemon's log:\n" << daemon_->err();
  // The second one draws: its frames change the screen.
  RgbPicture c = x_->Grab(x_->root());
  RgbPicture d = x_->WaitForPicture(
      x_->root(), [&](const RgbPicture& p) { return ComparePictures(c, p, 8).pixels_over > 100u; }, 10000);
  EXPECT_GT(ComparePictures(c, d, 8).pixels_over, 100u) << "the second whirlform draws nothing";

  t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Command("-deactivate").status.code, 0);
  double deactivated = MsUntilGone(second, t0);
  EXPECT_GE(deactivated, 0) << "whirlform still runs 5 s after -deactivate";
  std::printf("whirlform gone %.1f ms after -cycle, %.1f ms after -deactivate (the goal: 500)\n", cycled, deactivated);
  // None is left, nor started again a while after.
  std::vector<pid_t> left;
  HoldsFor(
      [&] {
        left.clear();
        for (pid_t p : ProcessesOf(whirlform_))
          if (Alive(p)) left.push_back(p);
        return left.empty();
      },
      500, 25);
  EXPECT_TRUE(left.empty()) << left.size() << " whirlform processes are left";

  // The log: it started the mode twice with the daemon's --root, and nothing bad.
  const std::string log = daemon_->err();
  EXPECT_NE(log.find("whirlform-xscreensaver"), std::string::npos) << log;
  for (const std::string& line : BadLogLines()) ADD_FAILURE() << "the daemon's log: " << line;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("whirlform") != std::string::npos) std::printf("log: %s\n", line.c_str());
}

// A picture that cannot be loaded while the daemon holds the keyboard and
// pointer: nobody could answer a box, so none appears; the message goes to
// stderr (the daemon's log) and the shape is drawn untextured.
TEST_F(XscreensaverDaemon, PictureThatCannotBeLoadedGivesNoBoxAndAnUntexturedShape) {
  const std::string broken = home_ + "/broken.bmp";
  WriteHomeFile("broken.bmp", "BM" + std::string(300, '0'));
  std::ostringstream reg;
  reg << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Object]\n"
         "\"Moveable\"=dword:00000000\n\"Style\"=dword:00000001\n\n"
         "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Texture]\n"
         "\"TextureFlag\"=dword:00000001\n\"TextureFileOffset\"=dword:"
      << std::hex << (broken.rfind('/') + 1) << "\n\"TextureFileName\"=\"" << broken << "\"\n\n";
  WriteHomeFile(".config/whirlform/user.reg", reg.str());
  Start("-root");
  if (HasFatalFailure() || IsSkipped()) return;

  ASSERT_EQ(Command("-activate").status.code, 0);
  pid_t mode = WaitForMode();
  ASSERT_NE(mode, 0) << "no whirlform started; the daemon's log:\n" << daemon_->err();
  // The daemon holds the keyboard while it blanks: another client's grab fails.
  bool held = WaitUntil(
      [&] {
        int got = XGrabKeyboard(x_->get(), x_->root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (got == GrabSuccess) XUngrabKeyboard(x_->get(), CurrentTime);
        XSync(x_->get(), False);
        return got == AlreadyGrabbed;
      },
      2500, 25);
  ASSERT_TRUE(held) << "the daemon does not hold the keyboard";
  // Lit pixels of the shape, none of them of a clear colour (the picture's).
  Lit n;
  WaitUntil([&] { return (n = CountLit(x_->Grab(x_->root()))).lit > 1000; }, 5000, 50);
  const size_t lit = n.lit, coloured = n.coloured;
  x_->Screenshot(std::string(WF_BIN_DIR) + "/../e2e-xscreensaver-daemon-broken-picture.png");
  EXPECT_GT(lit, 1000u) << "no shape drawn; the daemon's log:\n" << daemon_->err();
  EXPECT_LT(coloured, lit / 100 + 1) << "the shape looks textured";
  EXPECT_TRUE(x_->Find("", "Error").empty()) << "a box appeared under the daemon's grab";
  EXPECT_TRUE(Alive(mode)) << "whirlform ended; the daemon's log:\n" << daemon_->err();
  // The mode's stderr is the daemon's.
  WaitUntil([&] { return daemon_->err().find("Error: Unknown DIB file format.") != std::string::npos; }, 2000, 50);
  EXPECT_NE(daemon_->err().find("Error: Unknown DIB file format."), std::string::npos)
      << "the message is not on stderr; the daemon's log:\n"
      << daemon_->err();

  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Command("-deactivate").status.code, 0);
  EXPECT_GE(MsUntilGone(mode, t0), 0) << "whirlform still runs 5 s after -deactivate";
  for (const std::string& line : BadLogLines()) ADD_FAILURE() << "the daemon's log: " << line;
}

// The programs: entry exactly as xscreensaver-settings 6.06 wrote it for a
// picture in a folder with a space, in a temporary folder of this test's
// name length (/tmp/wf-xss-daemon-AAAAAA when it was written): its wrap falls
// inside the quoted name, so the daemon passes the name with the wrap's
// blanks in place of that space. The shape is textured all the same.
TEST_F(XscreensaverDaemon, PictureNameWrappedByTheSettingsPanelStillTexturesTheShape) {
  const std::string at = dir_.path();
  ASSERT_EQ(at.size(), std::string("/tmp/wf-xss-daemon-AAAAAA").size());
  WriteHomeFile("Holiday Pictures/the beach at noon.png", "");
  RgbPicture red;
  red.width = red.height = 64;
  red.rgb.assign(size_t(64) * 64 * 3, 0);
  for (size_t k = 0; k < red.rgb.size(); k += 3) red.rgb[k] = 220, red.rgb[k + 1] = 40, red.rgb[k + 2] = 40;
  ASSERT_TRUE(WritePng(home_ + "/Holiday Pictures/the beach at noon.png", red));
  WriteHomeFile(".config/whirlform/user.reg",
                "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Object]\n"
                "\"Moveable\"=dword:00000000\n\"Style\"=dword:00000001\n");
  WriteHomeFile(".xscreensaver",
                "timeout:\t0:30:00\nlock:\t\tFalse\nfade:\t\tFalse\nunfade:\t\tFalse\nsplash:\t\tFalse\n"
                "mode:\t\tone\nselected:\t0\n\n"
                "programs:\t\t\t\t\t\t\t\t      \\\n"
                "  GL: \t\t   \"Whirlform\"\t\t\t\t\t\t      \\\n"
                "\t\t\t\t  " +
                    at +
                    "/prefix/bin/whirlform-xscreensaver   \\\n"
                    "\t\t\t\t  --root --texture --picture\t\t      \\\n"
                    "\t\t\t\t  \"" +
                    at +
                    "/home/Holiday     \\\n"
                    "\t\t\t\t  Pictures/the beach at noon.png\"\t    \\n\\\n"
                    "\t\t\t\tmaze --root\t\t\t\t    \\n\n");
  daemon_ = Process::Start(AsUser({Which("xscreensaver"), "-no-splash", "-verbose"}));
  ASSERT_NE(daemon_, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Command("-version").status.code == 0; }, 10000, 100)) << daemon_->err();

  ASSERT_EQ(Command("-activate").status.code, 0);
  pid_t mode = WaitForMode();
  ASSERT_NE(mode, 0) << "no whirlform started; the daemon's log:\n" << daemon_->err();
  Lit lit;
  WaitUntil(
      [&] {
        lit = CountLit(x_->Grab(x_->root()));
        return lit.coloured > 1000;
      },
      10000, 50);
  x_->Screenshot(std::string(WF_BIN_DIR) + "/../e2e-xscreensaver-daemon-wrapped-picture.png");
  EXPECT_GT(lit.lit, 1000u) << "no shape drawn; the daemon's log:\n" << daemon_->err();
  EXPECT_GT(lit.coloured, lit.lit / 2) << "the shape is not textured; the daemon's log:\n" << daemon_->err();
  // What the adapter made of the name: the file's own.
  const std::string cmdline = FileContents("/proc/" + std::to_string(mode) + "/cmdline");
  EXPECT_NE(cmdline.find("TextureFileName=" + at + "/home/Holiday Pictures/"), std::string::npos) << cmdline;
  ASSERT_EQ(Command("-deactivate").status.code, 0);
  EXPECT_GE(MsUntilGone(mode, std::chrono::steady_clock::now()), 0);
  for (const std::string& line : BadLogLines()) ADD_FAILURE() << "the daemon's log: " << line;
}

}  // namespace
