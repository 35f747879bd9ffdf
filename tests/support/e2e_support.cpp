/*
 * Gives the end-to-end tests their start, and polls the X server, /proc and a program's stderr
 * until something shows or a time limit passes. The searches for a window or a process run inside
 * WaitUntil and leave their finding in a local that stays 0 on a timeout. EndWatch runs strace
 * beside a process and reads its stderr. The last two functions write a settings file and a
 * texture file to disk.
 */
#include "e2e_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "clock.h"

namespace wftest {

void EndToEndTest::SetUp() {
  WF_REQUIRE_TEST_DISPLAY();
  x_ = std::make_unique<XConnection>();
  // A failed assertion returns from here, so SetUpOnDisplay can count on an open connection and on
  // env_.
  ASSERT_TRUE(*x_) << "cannot open " << TestDisplay();
  env_ = std::make_unique<TestEnvironment>();
  SetUpOnDisplay();
}

void ExpectEndsWith(Process& p, int code, int timeout_ms) {
  std::optional<ExitStatus> st = p.Wait(timeout_ms);
  ASSERT_TRUE(st.has_value()) << "still running after " << timeout_ms << " ms; stderr: " << p.err();
  EXPECT_TRUE(st->exited && st->code == code) << st->Describe() << "; stderr: " << p.err();
}

void ExpectKilledBy(Process& p, int signo, int timeout_ms) {
  std::optional<ExitStatus> st = p.Wait(timeout_ms);
  ASSERT_TRUE(st.has_value()) << "still running after " << timeout_ms << " ms; stderr: " << p.err();
  // Death by the right signal still fails the test when it left a core dump.
  EXPECT_TRUE(st->signaled && st->signal == signo && !st->core_dumped)
      << st->Describe() << ", not signal " << signo << "; stderr: " << p.err();
}

bool WaitForSaverFrame(XConnection& x, int timeout_ms) {
  return WaitUntil(
      [&] {
        for (Window w : x.Find("WhirlformScreenSaver", "Whirlform")) {
          RgbPicture pic = x.Grab(w);
          for (uint8_t c : pic.rgb)
            if (c) return true;
        }
        return false;
      },
      timeout_ms, 10);
}

Window ViewableDisplay(XConnection& x, int timeout_ms) {
  Window found = 0;
  WaitUntil(
      [&] {
        for (Window w : x.Find("WhirlformScreenSaver", "Whirlform")) {
          XWindowAttributes a = {};
          if (XGetWindowAttributes(x.get(), w, &a) && a.map_state == IsViewable) found = w;
        }
        return found != 0;
      },
      timeout_ms, 50);
  return found;
}

Lit CountLit(const RgbPicture& p) {
  Lit n;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
    int r = p.rgb[i], g = p.rgb[i + 1], b = p.rgb[i + 2];
    // Nearly black counts as black: (9, 10, 10) sums to 29 and is skipped.
    if (r + g + b < 30) continue;
    ++n.lit;
    // (200, 200, 200) has a spread of 0 and is merely lit; (200, 100, 100) has 100 and is coloured
    // too.
    if (std::max({r, g, b}) - std::min({r, g, b}) > 60) ++n.coloured;
  }
  return n;
}

namespace {
pid_t ParentOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may hold ')' or spaces itself, so the last ')' ends
  // it. A process that has gone gives no text, and the 0 returned ends the climb in
  // WaitForDescendant.
  size_t close = all.rfind(')');
  if (close == std::string::npos || all.size() < close + 4) return 0;
  return pid_t(std::atol(all.c_str() + close + 4));  // after ") S "
}
}  // namespace

pid_t WaitForDescendant(pid_t ancestor, const std::string& exe, int timeout_ms) {
  pid_t found = 0;
  WaitUntil(
      [&] {
        DIR* d = opendir("/proc");
        if (!d) return false;
        while (dirent* e = readdir(d)) {
          pid_t pid = pid_t(std::atol(e->d_name));
          // Names that are not numbers give 0. Once there is a match, higher pids are passed over,
          // so the lowest wins in whatever order the entries come.
          if (pid <= 0 || (found && pid > found)) continue;
          char buf[4096];
          ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
          if (n <= 0 || std::string(buf, size_t(n)) != exe) continue;
          for (pid_t up = ParentOf(pid); up > 1; up = ParentOf(up))
            if (up == ancestor) {
              found = pid;
              break;
            }
        }
        closedir(d);
        return found != 0;
      },
      timeout_ms, 20);
  return found;
}

EndWatch::EndWatch(pid_t pid) {
  if (access("/usr/bin/strace", X_OK) != 0) return;
  strace_ = Process::Start({"/usr/bin/strace", "-e", "trace=none", "-p", std::to_string(pid)});
  if (!strace_) return;
  // strace exiting early also ends the wait, so running() is asked again afterwards.
  attached_ = WaitUntil([&] { return strace_->err().find("attached") != std::string::npos || !strace_->running(); },
                        5000, 10) &&
              strace_->running();
}

std::string EndWatch::WaitForEnd(int timeout_ms) {
  if (!strace_ || !strace_->Wait(timeout_ms)) return "";
  std::string err = strace_->err();
  while (!err.empty() && err.back() == '\n') err.pop_back();
  // With the trailing newlines gone this finds the start of the last line; without any newline,
  // npos + 1 is 0 and the whole text is returned.
  return err.substr(err.rfind('\n') + 1);
}

void WriteTextureSettings(const TestEnvironment& env, const std::string& path) {
  std::string folder = env.config_home() + "/whirlform";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  std::ofstream f(folder + "/user.reg", std::ios::binary);
  f << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Object]\n"
       "\"Moveable\"=dword:00000000\n\"Style\"=dword:00000001\n\n"
       "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform\\Texture]\n"
       "\"TextureFlag\"=dword:00000001\n\"TextureFileOffset\"=dword:"
    << std::hex << (path.rfind('/') + 1) << "\n\"TextureFileName\"=\"" << path << "\"\n\n";
  ASSERT_TRUE(f.good());
}

std::string BrokenTexture(const ScopedTempDir& dir) {
  std::string broken = dir.path() + "/broken.bmp";
  // "BM" and then 300 '0' characters. EXPECT, as ASSERT cannot be used in a function that returns
  // a value.
  EXPECT_EQ(std::system(("printf 'BM%0300d' 0 > '" + broken + "'").c_str()), 0);
  return broken;
}

}  // namespace wftest
