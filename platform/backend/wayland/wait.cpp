// The one wait of the message loop on Wayland: the connection, the wake pipe,
// GLib's descriptors (through the poll hook) and a timerfd for the deadline,
// which is held back while every window that draws waits for the compositor
// to show its last frame.
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>

#include <cerrno>

#include "backend/wayland/wayland_internal.h"

namespace wf::wayland {

backend::WakePipe g_wake;

namespace {
int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void flush() {
  State& s = S();
  if (wl_display_flush(s.display) < 0 && errno != EAGAIN) {
    if (errno == EPIPE || errno == ECONNRESET) core::core_connection_lost("the compositor closed the connection");
  }
}
}  // namespace

void check_connection() {
  State& s = S();
  int err = wl_display_get_error(s.display);
  if (!err || s.lost) return;
  s.lost = true;
  core::core_connection_lost(err == EPROTO ? "the compositor refused a request (protocol error)"
                                           : "the compositor closed the connection");
}

bool any_frame_pending() {
  bool waiting = false;
  for (auto& [id, w] : S().wins) {
    if (w.egl_surface == EGL_NO_SURFACE || !w.mapped) continue;
    if (!w.frame) return false;  // one that may draw now
    waiting = true;
  }
  return waiting;
}

void pump() {
  State& s = S();
  if (g_wake.pending()) g_wake.drain();
  if (wl_display_prepare_read(s.display) == 0) {
    pollfd p{wl_display_get_fd(s.display), POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && p.revents) {
      if (wl_display_read_events(s.display) < 0) check_connection();
    } else {
      wl_display_cancel_read(s.display);
    }
  }
  if (wl_display_dispatch_pending(s.display) < 0) check_connection();
  after_dispatch();
  flush();
}

void wait(int64_t deadline_ns) {
  State& s = S();
  // Events already read stay for the next pump.
  if (wl_display_prepare_read(s.display) != 0) return;
  flush();
  if (any_frame_pending()) deadline_ns = -1;
  constexpr int kMaxFds = 64;
  pollfd fds[kMaxFds];
  int n = 0;
  fds[n++] = {wl_display_get_fd(s.display), POLLIN, 0};
  fds[n++] = {g_wake.read_fd(), POLLIN, 0};
  int64_t deadline = deadline_ns;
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
  if (deadline >= 0) {
    if (deadline <= now) {
      poll_timeout = 0;
    } else {
      // poll's millisecond timeout is too coarse for a 33 ms frame timer.
      itimerspec its{};
      its.it_value.tv_sec = deadline / 1000000000;
      its.it_value.tv_nsec = deadline % 1000000000;
      if (timerfd_settime(s.timer_fd, TFD_TIMER_ABSTIME, &its, nullptr) == 0)
        fds[n++] = {s.timer_fd, POLLIN, 0};
      else
        poll_timeout = int((deadline - now + 999999) / 1000000);
    }
  }
  int r = poll(fds, nfds_t(n), poll_timeout);
  if (r < 0)
    for (int i = 0; i < n; ++i) fds[i].revents = 0;
  if (fds[0].revents) {
    if (wl_display_read_events(s.display) < 0) check_connection();
  } else {
    wl_display_cancel_read(s.display);
  }
  if (hook) hook->check(&fds[hook_first], hook_count);
  if (fds[1].revents & POLLIN) g_wake.drain();
}

void wake() { g_wake.wake(); }
}  // namespace wf::wayland
