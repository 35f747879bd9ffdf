// The self-pipe that makes a backend's wait return: wake() writes a byte, and
// the read end sits in the wait's poll set. wake() is safe in a signal
// handler (the core's SIGTERM/SIGINT handler calls it).
#pragma once
#include <atomic>
#include <csignal>

namespace wf::backend {

class WakePipe {
 public:
  // Makes the pipe once; false when the system refuses. Never closed: a
  // signal handler may still write to it while the process ends.
  bool open();
  int read_fd() const { return rd_; }
  void wake();
  // Woken since the last drain (lets a caller skip the read system call).
  bool pending() const { return pending_.load(); }
  // Empties the pipe; true when anything was in it.
  bool drain();

 private:
  int rd_ = -1;
  volatile std::sig_atomic_t wr_ = -1;
  // Set before each write, so that a drain that finds it clear can skip the read.
  std::atomic<bool> pending_{false};
};

}  // namespace wf::backend
