// An Xvfb of a test's own (not the shared test display), optionally with a
// window manager. While it lives, WF_TEST_DISPLAY names it, so the X helpers
// and the programs started through TestEnvironment use it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace wftest {

class PrivateServer {
 public:
  PrivateServer() = default;
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  bool Start(const std::string& geometry = "1024x768x24");
  // Starts the manager with a HOME of its own and waits until it announces
  // itself on the root (and its own windows have come).
  bool StartWindowManager(const std::vector<std::string>& argv = {"/usr/bin/openbox", "--sm-disable"});
  void Kill();  // the server dies at once (SIGKILL)
  const std::string& display() const { return display_; }

 private:
  std::string display_, saved_;
  int pid_ = -1;
  ScopedTempDir home_{"wf-wm-home"};
  std::unique_ptr<Process> wm_;
};

}  // namespace wftest
