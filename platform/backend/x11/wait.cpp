// The one wait of the message loop: the X connection, the wake pipe, GLib's
// descriptors (through the poll hook) and a timerfd for the next deadline.
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "backend/x11/x11_internal.h"

namespace wf::x11 {

backend::WakePipe g_wake;

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void pump() {
  State& s = S();
  if (g_wake.pending()) g_wake.drain();
  if (s.x_readable || s.pumped_since_wait) {
    s.x_readable = false;
    XEventsQueued(s.dpy, QueuedAfterReading);
  }
  s.pumped_since_wait = true;
  // Events Xlib read during round trips are queued already; handling them
  // makes no request that must be read back.
  while (XEventsQueued(s.dpy, QueuedAlready)) {
    XEvent ev;
    XNextEvent(s.dpy, &ev);
    handle(ev);
  }
  poll_monitors();
  settle_focus();
}

void wait(int64_t deadline_ns) {
  State& s = S();
  s.pumped_since_wait = false;
  XFlush(s.dpy);
  // Events Xlib already read during a round trip would not wake poll().
  if (XEventsQueued(s.dpy, QueuedAlready)) return;
  constexpr int kMaxFds = 64;
  pollfd fds[kMaxFds];
  int n = 0;
  fds[n++] = {ConnectionNumber(s.dpy), POLLIN, 0};
  fds[n++] = {g_wake.read_fd(), POLLIN, 0};
  int64_t deadline = focus_deadline(monitor_deadline(deadline_ns));
  int64_t now = now_ns();
  const backend::PollHook* hook = backend::poll_hook();
  int hook_first = n, hook_count = 0;
  if (hook) {
    int64_t timeout = deadline < 0 ? -1 : (deadline > now ? deadline - now : 0);
    hook_count = hook->prepare(&fds[n], kMaxFds - n - 1, &timeout);
    if (hook_count < 0) hook_count = 0;
    n += hook_count;
    if (timeout >= 0 && (deadline < 0 || now + timeout < deadline)) deadline = now + timeout;
  }
  int poll_timeout = -1;
  int timer_index = -1;
  if (deadline >= 0) {
    if (deadline <= now) {
      poll_timeout = 0;
    } else {
      // poll's millisecond timeout is too coarse for a 33 ms frame timer.
      itimerspec its{};
      its.it_value.tv_sec = deadline / 1000000000;
      its.it_value.tv_nsec = deadline % 1000000000;
      if (timerfd_settime(s.timer_fd, TFD_TIMER_ABSTIME, &its, nullptr) == 0) {
        timer_index = n;
        fds[n++] = {s.timer_fd, POLLIN, 0};
      } else {
        poll_timeout = int((deadline - now + 999999) / 1000000);
      }
    }
  }
  int r = poll(fds, nfds_t(n), poll_timeout);
  if (r < 0)
    for (int i = 0; i < n; ++i) fds[i].revents = 0;
  // The timerfd is never read: the next arming replaces the deadline and
  // clears any expiration that came meanwhile.
  (void)timer_index;
  if (fds[0].revents) s.x_readable = true;
  if (hook) hook->check(&fds[hook_first], hook_count);
  if (fds[1].revents & POLLIN) g_wake.drain();
}

void wake() { g_wake.wake(); }
}  // namespace wf::x11
