// Whirlform under xsecurelock, with the line the README gives: the locker
// runs the adapter as its saver, the shape turns under the lock, and the
// mode ends (by SIGTERM) when the locker does.
// gtest before Xlib, whose None macro it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "clock.h"
#include "e2e_support.h"
#include "process.h"
#include "test_support.h"
#include "x11_support.h"

using namespace wftest;
namespace fs = std::filesystem;

namespace {

class LockerEndToEnd : public EndToEndTest {};

TEST_F(LockerEndToEnd, XsecurelockRunsTheModeUnderTheLockUntilItEnds) {
  if (access("/usr/bin/xsecurelock", X_OK) != 0)
    GTEST_SKIP() << "xsecurelock is not installed (scripts/install-deps installs it)";
  // The README's line, with this build's adapter for the installed one.
  const std::string readme = FileContents(std::string(WF_SOURCE_DIR) + "/README.md");
  const std::string line = "    XSECURELOCK_SAVER=/usr/bin/whirlform-xscreensaver xsecurelock\n";
  ASSERT_NE(readme.find(line), std::string::npos) << "the README no longer gives the line tested here";
  EnvChanges env = env_->changes();
  env["XSECURELOCK_SAVER"] = BinPath("whirlform-xscreensaver");
  std::unique_ptr<Process> lock = Process::Start({"/usr/bin/xsecurelock"}, env);
  ASSERT_NE(lock, nullptr);
  const pid_t saver = WaitForDescendant(lock->pid(), fs::canonical(BinPath("whirlform")).string(), 10000);
  ASSERT_NE(saver, 0) << "no whirlform under xsecurelock; " << lock->err();
  EndWatch watch(saver);

  // Under the lock the screen is black but for the shape.
  Lit lit;
  bool drawn = WaitUntil(
      [&] {
        lit = CountLit(x_->Grab(x_->root()));
        return lit.lit > 1000;
      },
      10000, 50);
  x_->Screenshot("/tmp/wf-xsecurelock.png");
  EXPECT_TRUE(drawn) << lit.lit << " lit pixels; " << lock->err();
  EXPECT_LT(lit.lit, size_t(x_->width()) * x_->height() / 4) << "not the lock's black";
  EXPECT_TRUE(lock->running()) << lock->err();

  lock->Signal(SIGTERM);
  ASSERT_TRUE(lock->Wait(10000).has_value()) << "xsecurelock did not end";
  if (watch.Attached()) {
    EXPECT_EQ(watch.WaitForEnd(10000), "+++ killed by SIGTERM +++");
  } else {
    ADD_FAILURE() << "strace could not attach to the mode to see how it ends";
  }
  EXPECT_TRUE(WaitUntil([&] { return access(("/proc/" + std::to_string(saver)).c_str(), F_OK) != 0; }, 10000))
      << "the mode outlived the lock";
}

}  // namespace
