// Where X can't be opened, every mode says so in one line naming the display
// and ends at once with its own status (4): no display named, a display
// nobody serves, and a server that refuses the connection (no cookie).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"

using namespace wftest;

namespace {

bool Accepts(const std::string& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// An Xvfb that admits only clients holding its cookie.
class RefusingServer {
 public:
  bool Start() {
    std::string auth = dir_.path() + "/cookie";
    for (int n = 170; n < 240 && pid_ < 0; ++n) {
      struct stat st;
      if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) continue;
      if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) continue;
      std::string name = ":" + std::to_string(n);
      std::string add = "xauth -q -f '" + auth + "' add " + name + " . $(mcookie) >/dev/null 2>&1";
      if (std::system(add.c_str()) != 0) return false;
      server_ = Process::Start({"/usr/bin/Xvfb", name, "-auth", auth, "-nolisten", "tcp"});
      if (!server_) return false;
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      // Listening: a connection to its socket is taken.
      if (WaitUntil([&] { return !server_->running() || Accepts(sock); }, 5000, 50) && server_->running()) {
        display_ = name;
        pid_ = server_->pid();
      } else {
        server_.reset();
      }
    }
    return pid_ > 0;
  }
  const std::string& display() const { return display_; }

 private:
  ScopedTempDir dir_{"wf-auth"};
  std::unique_ptr<Process> server_;
  std::string display_;
  pid_t pid_ = -1;
};

TEST(NoDisplay, EveryModeSaysSoInOneLineAndEndsWithFour) {
  RefusingServer refusing;
  ASSERT_TRUE(refusing.Start()) << "no Xvfb with -auth could start";
  ScopedTempDir config;
  struct Where {
    const char* what;
    std::optional<std::string> display;
    std::string line;  // what our own line says
  };
  const Where places[] = {
      {"DISPLAY unset", std::nullopt, "whirlform: cannot open display: DISPLAY is not set"},
      {"nobody serves :987", std::string(":987"), "whirlform: cannot open display \":987\""},
      {"the server refuses", refusing.display(), "whirlform: cannot open display \"" + refusing.display() + "\""},
  };
  const std::vector<std::vector<std::string>> modes = {{"/s"}, {"/c"}, {"/p", "1234"}};
  for (const Where& w : places) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(w.what) + ", " + mode[0]);
      std::vector<std::string> argv = {BinPath("whirlform")};
      argv.insert(argv.end(), mode.begin(), mode.end());
      EnvChanges env = {{"DISPLAY", w.display},
                        {"XAUTHORITY", std::string("/nonexistent")},
                        {"WHIRLFORM_BACKEND", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},  // no compositor either
                        {"XDG_CONFIG_HOME", config.path()}};
      auto started = std::chrono::steady_clock::now();
      std::unique_ptr<Process> p = Process::Start(argv, env);
      ASSERT_NE(p, nullptr);
      std::optional<ExitStatus> st = p->Wait(1000);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      ASSERT_TRUE(st.has_value()) << "still running after 1 s; stderr: " << p->err();
      EXPECT_LT(ms, 1000.0);
      EXPECT_TRUE(st->exited && st->code == 4) << st->Describe() << "; stderr: " << p->err();
      std::string err = p->err();
      // Ours is the last line (Xlib may name the refusal before it).
      EXPECT_NE(err.find(w.line + "\n"), std::string::npos) << err;
      EXPECT_EQ(err.size() - err.find(w.line) - w.line.size(), 1u) << err;
      EXPECT_TRUE(p->lines().empty());
    }
  }
}

// An unknown backend is a platform failure of its own (5), never 0 or 1.
TEST(NoDisplay, AnUnknownBackendEndsWithFive) {
  ScopedTempDir config;
  std::unique_ptr<Process> p = Process::Start(
      {BinPath("whirlform"), "/s"}, {{"WHIRLFORM_BACKEND", std::string("mir")}, {"XDG_CONFIG_HOME", config.path()}});
  ASSERT_NE(p, nullptr);
  std::optional<ExitStatus> st = p->Wait(1000);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited && st->code == 5) << st->Describe();
  EXPECT_EQ(p->err(), "whirlform: no backend named \"mir\" (WHIRLFORM_BACKEND)\n");
}

// Wayland asked for where no compositor is named: no display (4), in one line.
TEST(NoDisplay, WaylandWithoutACompositorEndsWithFour) {
  ScopedTempDir config;
  std::unique_ptr<Process> p =
      Process::Start({BinPath("whirlform"), "/s"}, {{"WHIRLFORM_BACKEND", std::string("wayland")},
                                                    {"WAYLAND_DISPLAY", std::nullopt},
                                                    {"XDG_CONFIG_HOME", config.path()}});
  ASSERT_NE(p, nullptr);
  std::optional<ExitStatus> st = p->Wait(1000);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited && st->code == 4) << st->Describe();
  EXPECT_EQ(p->err(), "whirlform: cannot connect to a Wayland compositor: WAYLAND_DISPLAY is not set\n");
}

}  // namespace
