/*
 * Wakes a polling backend through a nonblocking pipe whose byte stays readable until drained.
 */
#include "backend/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace wf::backend {

bool WakePipe::open() {
  if (rd_ >= 0) return true;
  int p[2];
  if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  rd_ = p[0];
  wr_ = p[1];
  return true;
}

void WakePipe::wake() {
  unsigned char b = 0;
  pending_.store(true);
  if (wr_ >= 0) (void)!write(wr_, &b, 1);
}

bool WakePipe::drain() {
  if (rd_ < 0) return false;
  // Cleared before reading: a wake() during the loop leaves the flag set, at worst for an empty
  // pipe.
  pending_.store(false);
  bool any = false;
  unsigned char buf[64];
  while (read(rd_, buf, sizeof buf) > 0) any = true;
  return any;
}

}  // namespace wf::backend
