// The start that the end-to-end fixtures share, and waiting for the end of a
// program under test.
// gtest before Xlib, whose None macro it cannot take.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "process.h"
#include "x11_support.h"

namespace wftest {

// Skipped when there is no test display; else a connection to it and a fresh
// environment for the programs the test starts. What a fixture adds goes in
// SetUpOnDisplay, which runs only once those are there.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() final;
  virtual void SetUpOnDisplay() {}

  std::unique_ptr<XConnection> x_;
  std::unique_ptr<TestEnvironment> env_;
};

// Waits up to timeout_ms for the program's end: a failure when it still runs
// or when it did not exit with `code`.
void ExpectEndsWith(Process& p, int code, int timeout_ms = 5000);
// The same for a program that must die by signal `signo`.
void ExpectKilledBy(Process& p, int signo, int timeout_ms = 5000);

// Waits up to timeout_ms until a display window of the saver shows a lit
// pixel: the saver has drawn its first frame, so it has handled what mapping
// its windows brought and runs its message loop. True when it did.
bool WaitForSaverFrame(XConnection& x, int timeout_ms = 5000);
// The saver's display window once it is mapped, or 0 after timeout_ms.
Window ViewableDisplay(XConnection& x, int timeout_ms = 5000);

// Pixels that are not black, and among them those of a clear colour (not
// the white and greys of an untextured shape).
struct Lit {
  size_t lit = 0, coloured = 0;
};
Lit CountLit(const RgbPicture& p);

// A process another program started: the first (lowest pid) whose program
// file is `exe` and that descends from `ancestor`, waiting up to timeout_ms;
// 0 when none came.
pid_t WaitForDescendant(pid_t ancestor, const std::string& exe, int timeout_ms);

// strace attached to a process that is not our child, to learn how it ends:
// "+++ killed by SIGTERM +++" and the like, once it has. Skips nothing: where
// strace is missing or cannot attach, Attached() is false.
class EndWatch {
 public:
  explicit EndWatch(pid_t pid);
  bool Attached() const { return attached_; }
  // strace's last line once the process has ended, "" while it runs on
  // after timeout_ms.
  std::string WaitForEnd(int timeout_ms);

 private:
  std::unique_ptr<Process> strace_;
  bool attached_ = false;
};

// Settings in env's user.reg that wrap the sphere (not travelling) in the
// file at path.
void WriteTextureSettings(const TestEnvironment& env, const std::string& path);
// A file in dir that starts like a BMP and is none; its path.
std::string BrokenTexture(const ScopedTempDir& dir);

}  // namespace wftest
