// Starting a program under test, reading what it prints, waiting for its end.
#pragma once
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wftest {

// How a program ended.
struct ExitStatus {
  bool exited = false;  // normal exit with code
  int code = -1;
  bool signaled = false;  // killed by signal
  int signal = 0;
  bool core_dumped = false;
  std::string Describe() const;  // "exit 0", "signal 11 (core dumped)"
};

// Environment changes for a child: a value sets the variable, nullopt unsets it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A fresh folder /tmp/<prefix>-XXXXXX removed with everything in it when
// this goes; path() is empty when none could be made.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& prefix = "wf-test");
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  // Removes it now, also when a test took its permissions away; false when
  // something was left.
  bool Remove();

 private:
  std::string path_;
};

// The environment a program under test runs in: DISPLAY from $WF_TEST_DISPLAY,
// XDG_CONFIG_HOME a fresh folder (so the user's settings are never touched),
// the x11 backend, GSETTINGS_BACKEND=memory.
class TestEnvironment {
 public:
  TestEnvironment();
  const std::string& config_home() const { return config_.path(); }
  EnvChanges changes() const;

 private:
  ScopedTempDir config_;
};

// A running child process with its stdout and stderr captured. The
// destructor kills (SIGKILL) and reaps it when it still runs.
class Process {
 public:
  static std::unique_ptr<Process> Start(const std::vector<std::string>& argv, const EnvChanges& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();

  // Index of the first stdout line at or after `from` that contains `needle`,
  // waiting up to timeout_ms for it; -1 when it did not come.
  int WaitForLine(const std::string& needle, int timeout_ms, size_t from = 0);
  // Complete stdout lines read so far (reads what is pending first).
  const std::vector<std::string>& lines();
  std::string err();  // all of stderr read so far

  // Waits up to timeout_ms for the end; nullopt when it still runs.
  std::optional<ExitStatus> Wait(int timeout_ms);
  void Signal(int signo);

 private:
  Process() = default;
  // Reads whatever the pipes hold, waiting at most timeout_ms for the first byte.
  void Read(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_partial_, err_;
  std::vector<std::string> lines_;
  std::optional<ExitStatus> status_;
};

}  // namespace wftest
