/*
 * Blocks until a descriptor is ready or the earlier of two deadlines passes, the caller's or the
 * poll hook's. The hook adds its descriptors and may shorten the wait, the timerfd goes last, and
 * after the poll the hook checks its own slice.
 */
#include "backend/poll_wait.h"

#include <sys/timerfd.h>
#include <time.h>

#include "backend/backend.h"

namespace wf::backend {

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void poll_until(pollfd* fds, int own, int max, int timer_fd, int64_t deadline) {
  int n = own;
  int64_t now = monotonic_ns();
  const PollHook* hook = poll_hook();
  int hook_first = n, hook_count = 0;
  if (hook) {
    int64_t timeout = deadline < 0 ? -1 : (deadline > now ? deadline - now : 0);
    // One slot is held back for the timerfd. If the caller has 50 ms left and the hook asks for
    // 10, the deadline moves to now plus 10 ms.
    hook_count = hook->prepare(&fds[n], max - n - 1, &timeout);
    if (hook_count < 0) hook_count = 0;
    n += hook_count;
    if (timeout >= 0 && (deadline < 0 || now + timeout < deadline)) deadline = now + timeout;
  }
  int poll_timeout = -1;
  if (deadline >= 0) {
    if (deadline <= now) {
      poll_timeout = 0;
    } else {
      itimerspec its{};
      its.it_value.tv_sec = deadline / 1000000000;
      its.it_value.tv_nsec = deadline % 1000000000;
      // The timerfd is never read: the next arming replaces the deadline and
      // clears any expiration that came meanwhile.
      if (timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &its, nullptr) == 0)
        fds[n++] = {timer_fd, POLLIN, 0};
      else
        poll_timeout = int((deadline - now + 999999) / 1000000);
    }
  }
  if (poll(fds, nfds_t(n), poll_timeout) < 0)
    for (int i = 0; i < n; ++i) fds[i].revents = 0;
  if (hook) hook->check(&fds[hook_first], hook_count);
}

}  // namespace wf::backend
