// The real whirlform against hostile files and careless neighbours: a held
// lock, FIFOs, a planted hard link, a symlinked user.reg, a reader of stderr
// that went away, a tiny descriptor limit, big and deep settings files, a
// texture whose scaling takes long. Each case checks the status, that the
// program ended or drew within a generous bound (the figure is printed), peak
// RSS where memory is the point, and that no one else's file changed.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A path that cannot be opened gives an empty string, so a check that searches the text for a key
// fails on a missing file as well.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses around the first iterator stop the line from being parsed as a function
  // declaration.
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Another program (the real flock) holds the settings' lock until it is killed.
void HoldLock(const std::string& folder, std::unique_ptr<Process>* keep) {
  fs::create_directories(folder);
  const std::string lock = folder + "/user.reg.lock";
  *keep = Process::Start({"/usr/bin/flock", "-o", lock, "sleep", "60"});
  ASSERT_NE(*keep, nullptr);
  bool held = WaitUntil(
      [&] {
        int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);  // lets go of it, were it taken here
        return busy;
      },
      5000, 10);
  ASSERT_TRUE(held) << "flock never took the lock";
}

// Whether process pid has the file open (it has come as far as the file).
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  const fs::path want = fs::weakly_canonical(path, ec);
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (fs::read_symlink(fd.path(), ec) == want) return true;
  return false;
}

// Reads the kernel's high-water mark of resident memory, which is given in kB: a value of 51200
// comes back as 50.0. The process must still be alive, since an ended one no longer has this line
// in its status.
double PeakRssMb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  // No status file, or no such line in it.
  return -1;
}

// Wants death by the signal itself: a plain exit, even with status 0, does not count as ended by
// SIGTERM.
bool EndedByQuit(const ExitStatus& st) {
  // After the normal teardown, or through the back-stop, it dies of SIGTERM.
  return st.signaled && st.signal == SIGTERM;
}

enum class Expect {
  Frame,    // the display window draws; then SIGTERM ends it
  Dialog,   // the settings dialog shows; then SIGTERM ends it
  End,      // ends by itself with `status`
  Waiting,  // SIGTERM 300 ms after the start, while it waits
};

// One row of the table below. The rows are filled by position, so a field that is added or moved
// here shifts the values in every row that reaches it.
struct Case {
  const char* name;
  std::vector<std::string> args;
  // Prepares the config folder; may start a neighbour (kept in *keep).
  std::function<void(const std::string& folder, std::unique_ptr<Process>* keep)> setup;
  // The exec of the program is appended straight after this text, so it has to end in a separator
  // such as "; ". An @HOME@ in it becomes the case's config home.
  std::string shell_prefix;  // run through sh: "ulimit -n 10; " ...
  Expect expect;
  // Compared only for Expect::End; the other kinds must die of SIGTERM.
  int status = 0;
  // Peak memory is measured only in cases that are ended by SIGTERM, so a limit belongs to those
  // and not to Expect::End.
  double rss_limit_mb = 0;  // 0: not the point
  // After the end: what must hold of the folder (other people's files).
  std::function<void(const std::string& folder, const std::string& err)> check;
};

// The stream is a temporary that is flushed and closed at the end of the statement, so the text is
// in the file before a program started afterwards reads it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class HostileFilesTest : public EndToEndTest {};

TEST_F(HostileFilesTest, EachCaseEndsOrDrawsInTimeAndLeavesOthersFilesAlone) {
  const std::string notes_text = "notes of someone else\n";
  // Names past 255 characters: the registry's own limit.
  std::string long_names = "REGEDIT4\n\n[HKEY_CURRENT_USER";
  while (long_names.size() < (256u << 10)) long_names += "\\" + std::string(500, 'n');
  long_names += "]\n";
  // Two keys 512 levels deep, each named once: 262 KB that would write back
  // as some 67 MB, a line per level.
  std::string deep = "REGEDIT4\n\n";
  for (char c : {'a', 'b'}) {
    deep += "[HKEY_CURRENT_USER";
    for (int level = 0; level < 512; ++level) deep += "\\" + std::string(255, c);
    deep += "]\n";
  }
  std::string big = "REGEDIT4\n\n";
  for (size_t n = 0; big.size() < (10u << 20); ++n) big += "[HKEY_CURRENT_USER\\k" + std::to_string(n) + "]\n";
  std::string flat = "REGEDIT4\n\n";
  for (size_t n = 0; flat.size() < (900u << 10); ++n)
    flat += "[HKEY_CURRENT_USER\\Flat\\k" + std::to_string(n) + "]\n\n";
  ScopedTempDir other("wf-other");  // someone else's files
  const std::string notes = other.path() + "/notes.txt", target = other.path() + "/dotfiles-user.reg";

  const std::vector<Case> cases = {
      {"lock held: /s runs on what it read and writes nothing",
       {"/s"},
       HoldLock,
       "",
       Expect::Frame,
       0,
       0,
       [](const std::string& f, const std::string& err) {
         EXPECT_FALSE(fs::exists(f + "/user.reg"));
         EXPECT_NE(err.find("another program holds its lock"), std::string::npos) << err;
       }},
      {"lock held: SIGTERM while /s waits for it",
       {"/s"},
       HoldLock,
       "",
       Expect::Waiting,
       0,
       0,
       [](const std::string& f, const std::string&) { EXPECT_FALSE(fs::exists(f + "/user.reg")); }},
      {"user.reg a FIFO: /s runs on defaults",
       {"/s"},
       [](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         ASSERT_EQ(mkfifo((f + "/user.reg").c_str(), 0600), 0);
       },
       "",
       Expect::Frame,
       0,
       0,
       [](const std::string& f, const std::string& err) {
         EXPECT_TRUE(fs::is_fifo(f + "/user.reg"));
         EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
       }},
      {"user.reg a FIFO: /c shows the dialog",
       {"/c"},
       [](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         ASSERT_EQ(mkfifo((f + "/user.reg").c_str(), 0600), 0);
       },
       "",
       Expect::Dialog,
       0,
       0,
       [](const std::string& f, const std::string&) { EXPECT_TRUE(fs::is_fifo(f + "/user.reg")); }},
      {"user.reg.tmp a FIFO: /s writes its keys",
       {"/s"},
       [](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         ASSERT_EQ(mkfifo((f + "/user.reg.tmp").c_str(), 0600), 0);
       },
       "",
       Expect::Frame,
       0,
       0,
       [](const std::string& f, const std::string&) {
         EXPECT_NE(Slurp(f + "/user.reg").find("Screen Saver.Whirlform\\Texture]"), std::string::npos);
         EXPECT_FALSE(fs::exists(f + "/user.reg.tmp"));
       }},
      {"hard link planted at user.reg.tmp",
       {"/s"},
       [&](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         WriteText(notes, notes_text);
         chmod(notes.c_str(), 0644);
         ASSERT_EQ(link(notes.c_str(), (f + "/user.reg.tmp").c_str()), 0);
       },
       "",
       Expect::Frame,
       0,
       0,
       [&](const std::string& f, const std::string&) {
         EXPECT_EQ(Slurp(notes), notes_text);
         struct stat st;
         ASSERT_EQ(stat(notes.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0644u);
         EXPECT_NE(Slurp(f + "/user.reg").find("REGEDIT4"), std::string::npos);
       }},
      {"symlinked user.reg: the target gets the keys",
       {"/s"},
       [&](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         WriteText(target, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Mine]\n\"keep\"=dword:00000007\n\n");
         fs::create_symlink(target, f + "/user.reg");
       },
       "",
       Expect::Frame,
       0,
       0,
       [&](const std::string& f, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(f + "/user.reg"));
         std::string t = Slurp(target);
         EXPECT_NE(t.find("\"keep\"=dword:00000007"), std::string::npos) << t;
         EXPECT_NE(t.find("Screen Saver.Whirlform\\Object]"), std::string::npos) << t;
       }},
      {"unparseable settings, stderr's reader gone (SIGPIPE)",
       {"/s"},
       [](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         WriteText(f + "/user.reg", "garbage\n");
       },
       // stderr the write end of a FIFO whose only reader is closed again
       "mkfifo @HOME@/pipe && exec 4<>@HOME@/pipe && exec 2>@HOME@/pipe && exec 4<&-; ",
       Expect::Frame,
       0,
       0,
       nullptr},
      {"ulimit -n 10: /c says so and fails",
       {"/c"},
       nullptr,
       "ulimit -n 10; ",
       Expect::End,
       255,
       0,
       [](const std::string&, const std::string& err) {
         EXPECT_NE(err.find("too few free file descriptors"), std::string::npos) << err;
         EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
       }},
      // The display is fine: the process is short of descriptors, and says only that.
      {"ulimit -n 6: /s says so and ends with 5",
       {"/s"},
       nullptr,
       "ulimit -n 6; ",
       Expect::End,
       5,
       0,
       [](const std::string&, const std::string& err) {
         EXPECT_NE(err.find("whirlform: too few free file descriptors ("), std::string::npos) << err;
         EXPECT_NE(err.find("limit 6); nothing can be drawn\n"), std::string::npos) << err;
         EXPECT_EQ(err.find("display"), std::string::npos) << err;
         EXPECT_EQ(err.find("GLX"), std::string::npos) << err;
         EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
       }},
      {"65 MB settings file: refused before work",
       {"/s"},
       [&](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         WriteText(f + "/user.reg", "REGEDIT4\n");
         fs::resize_file(f + "/user.reg", 65u << 20);
       },
       "",
       Expect::Frame,
       0,
       150,
       [&](const std::string& f, const std::string& err) {
         EXPECT_NE(err.find("file larger than 64 MiB"), std::string::npos) << err;
         EXPECT_LT(fs::file_size(f + "/user.reg"), 4096u);
       }},
      {"10 MB of keys: loaded and written back",
       {"/s"},
       [&](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         WriteText(f + "/user.reg", big);
       },
       "",
       Expect::Frame,
       0,
       400,
       [&](const std::string& f, const std::string& err) {
         EXPECT_EQ(err, "");
         EXPECT_GT(fs::file_size(f + "/user.reg"), big.size());
         EXPECT_NE(Slurp(f + "/user.reg").find("Screen Saver.Whirlform\\Texture]"), std::string::npos);
       }},
      {"256 KB file, key names of 500 characters: refused before work",
       {"/s"},
       [&](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         WriteText(f + "/user.reg", long_names);
       },
       "",
       Expect::Frame,
       0,
       150,
       [&](const std::string& f, const std::string& err) {
         EXPECT_NE(err.find("key name longer than 255 characters"), std::string::npos) << err;
         EXPECT_LT(fs::file_size(f + "/user.reg"), 4096u);
       }},
      {"262 KB file, two keys 512 deep: loaded, too large to write back",
       {"/s"},
       [&](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         WriteText(f + "/user.reg", deep);
       },
       "",
       Expect::Frame,
       0,
       150,
       [&](const std::string& f, const std::string&) { EXPECT_EQ(Slurp(f + "/user.reg"), deep); }},
      {"900 KB of sibling keys: loaded, written back at most twice its size",
       {"/s"},
       [&](const std::string& f, std::unique_ptr<Process>*) {
         fs::create_directories(f);
         WriteText(f + "/user.reg", flat);
       },
       "",
       Expect::Frame,
       0,
       150,
       [&](const std::string& f, const std::string&) {
         size_t size = fs::file_size(f + "/user.reg");
         EXPECT_GT(size, flat.size());
         EXPECT_LT(size, 2 * flat.size());
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env;
    const std::string folder = env.config_home() + "/whirlform";
    std::unique_ptr<Process> neighbour;
    if (c.setup) c.setup(folder, &neighbour);
    if (HasFatalFailure()) return;
    std::string cmd = c.shell_prefix;
    for (size_t at; (at = cmd.find("@HOME@")) != std::string::npos;) cmd.replace(at, 6, env.config_home());
    cmd += "exec '" + BinPath("whirlform") + "'";
    for (const std::string& a : c.args) cmd += " " + a;
    Clock::time_point start = Clock::now();
    std::unique_ptr<Process> p = Process::Start({"/bin/sh", "-c", cmd}, env.changes());
    ASSERT_NE(p, nullptr);
    double shown_ms = -1, rss = -1;
    if (c.expect == Expect::Frame) {
      // The first frame: pixels other than black in the display window.
      WaitUntil(
          [&] {
            std::vector<Window> w = x_->Find("WhirlformScreenSaver", "Whirlform");
            if (!w.empty()) {
              RgbPicture pic = x_->Grab(w[0]);
              for (size_t k = 0; k < pic.rgb.size() && shown_ms < 0; ++k)
                if (pic.rgb[k] > 16) shown_ms = MsSince(start);
            }
            return shown_ms >= 0 || !p->running();
          },
          9000, 30);
      EXPECT_GE(shown_ms, 0) << "no frame within 9 s; stderr: " << p->err();
    } else if (c.expect == Expect::Dialog) {
      Window d = x_->WaitForWindow("", "ワールフォーム OpenGL ｽｸﾘｰﾝｾｰﾊﾞｰの設定", 10000);
      if (d) shown_ms = MsSince(start);
      EXPECT_NE(d, 0u) << "no dialog; stderr: " << p->err();
    }
    double end_ms = -1;
    std::optional<ExitStatus> st;
    if (c.expect == Expect::End) {
      st = p->Wait(10000);
      end_ms = MsSince(start);
      ASSERT_TRUE(st.has_value()) << "still running after 10 s";
      EXPECT_TRUE(st->exited && st->code == c.status) << st->Describe() << "; stderr: " << p->err();
    } else {
      if (c.expect == Expect::Waiting) {
        EXPECT_TRUE(WaitUntil([&] { return HasOpen(p->pid(), folder + "/user.reg.lock"); }, 5000))
            << "it never came to the lock; stderr: " << p->err();
      }
      rss = PeakRssMb(p->pid());
      Clock::time_point term = Clock::now();
      p->Signal(SIGTERM);
      st = p->Wait(5000);
      end_ms = MsSince(term);
      ASSERT_TRUE(st.has_value()) << "SIGTERM did not end it within 5 s";
      EXPECT_TRUE(EndedByQuit(*st)) << st->Describe() << "; stderr: " << p->err();
    }
    if (c.rss_limit_mb > 0) {
      EXPECT_LT(rss, c.rss_limit_mb) << "peak RSS in MB";
    }
    std::printf("[ figures  ] %-62s shown %7.0f ms, end %6.0f ms%s, peak RSS %6.1f MB, %s\n", c.name, shown_ms, end_ms,
                c.expect == Expect::End ? " from start" : " after SIGTERM", rss, st->Describe().c_str());
    neighbour.reset();
    if (c.check) c.check(folder, p->err());
  }
}

bool AllBlack(const RgbPicture& pic) {
  if (pic.rgb.empty()) return false;
  for (uint8_t v : pic.rgb)
    if (v > 16) return false;
  return true;
}

// A texture whose upload takes 4 s (glTexImage2D slowed down by a preloaded
// shim): the full-screen window shows at once, black, and answers from the
// moment it shows: SIGTERM ends the program at once, a key pressed right after
// the window appears ends the saver (once the load is over), and a second /s
// during the set-up finds the first one's window, exits 0 and reads nothing.
TEST_F(HostileFilesTest, SlowTextureRunsBehindABlackScreenThatAnswersInput) {
  const std::string shim = std::string(WF_BIN_DIR) + "/../lib/libwf-slow-upload.so";
  ASSERT_TRUE(fs::exists(shim)) << shim;
  const std::string suite_bmp = std::string(WF_SHARED_DIR) + "/bmpsuite/g/rgb24.bmp";
  if (!fs::exists(suite_bmp)) GTEST_SKIP() << "no " << suite_bmp;
  enum class Then {
    Terminate,
    KeyAtOnce,
    SecondStart
  };
  const std::pair<Then, const char*> cases[] = {{Then::Terminate, "SIGTERM during the load"},
                                                {Then::KeyAtOnce, "a key as soon as the window shows"},
                                                {Then::SecondStart, "a second /s during the load"}};
  for (const auto& [then, what] : cases) {
    SCOPED_TRACE(what);
    TestEnvironment env;
    fs::create_directories(env.config_home() + "/whirlform");
    // A copy of its own: no one else opens it while the test watches it.
    const std::string bmp = env.config_home() + "/picture.bmp";
    fs::copy_file(suite_bmp, bmp);
    WriteText(env.config_home() + "/whirlform/user.reg",
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Texture]\n"
              "\"TextureFlag\"=dword:00000001\n\"TextureFileName\"=\"" +
                  bmp + "\"\n");
    EnvChanges changes = env.changes();
    changes["LD_PRELOAD"] = shim;
    changes["WF_SLOW_UPLOAD_MS"] = "4000";
    const std::string inside = env.config_home() + "/uploading";
    changes["WF_SLOW_UPLOAD_MARK"] = inside;
    x_->MovePointer(100, 100);
    Clock::time_point start = Clock::now();
    std::unique_ptr<Process> p = Process::Start({BinPath("whirlform"), "/s"}, changes);
    ASSERT_NE(p, nullptr);
    Window top = 0;
    double shown_ms = -1;
    WaitUntil(
        [&] {
          for (Window w : x_->Find("WindowsScreenSaverClass", "Screen Saver")) {
            XWindowAttributes wa;
            if (XGetWindowAttributes(x_->get(), w, &wa) && wa.map_state == IsViewable) top = w;
          }
          return top != 0 || !p->running();
        },
        10000, 1);
    ASSERT_NE(top, 0u) << "the saver window never showed; stderr: " << p->err();
    shown_ms = MsSince(start);
    if (then == Then::KeyAtOnce) {
      x_->Chord({XK_space});
      std::optional<ExitStatus> st = p->Wait(15000);
      ASSERT_TRUE(st.has_value()) << "a key pressed as the window showed did not end it";
      EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << p->err();
      std::printf("[ figures  ] 4 s texture load: window shown after %.0f ms, a key then ended it after %.0f ms\n",
                  shown_ms, MsSince(start));
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(inside); }, 5000)) << "never inside the upload; " << p->err();
    RgbPicture during = x_->Grab(top);
    EXPECT_TRUE(AllBlack(during)) << "anything but black during the load";
    EXPECT_EQ(x_->Focus(), top);
    if (then == Then::Terminate) {
      x_->Screenshot("/tmp/wf-slow-texture-load.png");
      Clock::time_point term = Clock::now();
      p->Signal(SIGTERM);
      std::optional<ExitStatus> st = p->Wait(5000);
      double ms = MsSince(term);
      ASSERT_TRUE(st.has_value()) << "SIGTERM did not end it";
      EXPECT_TRUE(EndedByQuit(*st)) << st->Describe();
      EXPECT_LT(ms, 3000) << "ended only after the load";
      std::printf("[ figures  ] SIGTERM during a 4 s texture load: ended after %.0f ms (%s)\n", ms,
                  st->Describe().c_str());
      continue;
    }
    // The first one has read the picture by now; any opening of it from here
    // on is the second one's.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, bmp.c_str(), IN_OPEN | IN_ACCESS), 0);
    Clock::time_point second_start = Clock::now();
    std::unique_ptr<Process> second = Process::Start({BinPath("whirlform"), "/s"}, changes);
    ASSERT_NE(second, nullptr);
    std::optional<ExitStatus> st = second->Wait(2500);
    double second_ms = MsSince(second_start);
    ASSERT_TRUE(st.has_value()) << "the second /s still runs";
    EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << second->err();
    EXPECT_TRUE(p->running()) << "the first saver ended";
    EXPECT_EQ(x_->Find("WindowsScreenSaverClass", "Screen Saver").size(), 1u) << "the second one made a window";
    char events[4096];
    ssize_t got = read(watch, events, sizeof events);
    EXPECT_LE(got, 0) << "the second /s read the picture";
    close(watch);
    std::printf("[ figures  ] second /s during a 4 s texture load: exit %s after %.0f ms\n", st->Describe().c_str(),
                second_ms);
    // The first one still takes input once its load is done.
    x_->Chord({XK_space});
    st = p->Wait(15000);
    ASSERT_TRUE(st.has_value()) << "a key did not end the first saver";
    EXPECT_TRUE(st->exited && st->code == 0) << st->Describe();
  }
}

// A second /s while the first one is still in its window's creation (a large
// settings file takes a while to load there), its window not yet shown: the
// second finds that window all the same and exits 0.
TEST_F(HostileFilesTest, SecondStartFindsTheFirstWindowBeforeItShows) {
  TestEnvironment env;
  fs::create_directories(env.config_home() + "/whirlform");
  std::string big = "REGEDIT4\n\n";
  for (size_t n = 0; big.size() < (20u << 20); ++n) big += "[HKEY_CURRENT_USER\\k" + std::to_string(n) + "]\n";
  WriteText(env.config_home() + "/whirlform/user.reg", big);
  std::unique_ptr<Process> first = Process::Start({BinPath("whirlform"), "/s"}, env.changes());
  ASSERT_NE(first, nullptr);
  Window top = x_->WaitForWindow("WindowsScreenSaverClass", "Screen Saver", 10000);
  ASSERT_NE(top, 0u) << first->err();
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(x_->get(), top, &wa));
  if (wa.map_state != IsUnmapped) GTEST_SKIP() << "the settings loaded before the second start could begin";
  std::unique_ptr<Process> second = Process::Start({BinPath("whirlform"), "/s"}, env.changes());
  ASSERT_NE(second, nullptr);
  std::optional<ExitStatus> st = second->Wait(10000);
  ASSERT_TRUE(st.has_value()) << "the second /s still runs";
  EXPECT_TRUE(st->exited && st->code == 0) << st->Describe() << "; stderr: " << second->err();
  ASSERT_TRUE(XGetWindowAttributes(x_->get(), top, &wa));
  std::printf("[ figures  ] second /s ended while the first window was %s\n",
              wa.map_state == IsUnmapped ? "still unmapped" : "shown meanwhile");
  EXPECT_EQ(x_->Find("WindowsScreenSaverClass", "Screen Saver").size(), 1u);
  ASSERT_TRUE(x_->WaitForFocus(top, 20000)) << first->err();
  x_->Chord({XK_space});
  st = first->Wait(10000);
  ASSERT_TRUE(st.has_value()) << "a key did not end the first saver";
  EXPECT_TRUE(st->exited && st->code == 0) << st->Describe();
}

}  // namespace
