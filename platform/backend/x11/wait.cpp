// The one wait of the message loop: the X connection and the wake pipe, in
// the poll the backends share (GLib's descriptors, a timerfd for the deadline).
#include <poll.h>
#include <unistd.h>

#include "backend/poll_wait.h"
#include "backend/x11/x11_internal.h"

namespace wf::x11 {

backend::WakePipe g_wake;

int64_t now_ns() { return backend::monotonic_ns(); }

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
  fds[0] = {ConnectionNumber(s.dpy), POLLIN, 0};
  fds[1] = {g_wake.read_fd(), POLLIN, 0};
  backend::poll_until(fds, 2, kMaxFds, s.timer_fd, focus_deadline(monitor_deadline(deadline_ns)));
  if (fds[0].revents) s.x_readable = true;
  if (fds[1].revents & POLLIN) g_wake.drain();
}

void wake() { g_wake.wake(); }
}  // namespace wf::x11
