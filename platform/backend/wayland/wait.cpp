// The one wait of the message loop on Wayland: the connection and the wake
// pipe in the poll the backends share, with the deadline held back while
// every window that draws waits for the compositor to show its last frame.
#include <cerrno>

#include "backend/poll_wait.h"
#include "backend/wayland/wayland_internal.h"

namespace wf::wayland {

backend::WakePipe g_wake;

namespace {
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
  // A window moved without drawing since: its parent shows the move now.
  for (auto& [id, w] : s.wins)
    if (w.moved) {
      commit_parent(w);
      w.moved = false;
    }
  flush();
  if (any_frame_pending()) deadline_ns = -1;
  constexpr int kMaxFds = 64;
  pollfd fds[kMaxFds];
  fds[0] = {wl_display_get_fd(s.display), POLLIN, 0};
  fds[1] = {g_wake.read_fd(), POLLIN, 0};
  backend::poll_until(fds, 2, kMaxFds, s.timer_fd, deadline_ns);
  if (fds[0].revents) {
    if (wl_display_read_events(s.display) < 0) check_connection();
  } else {
    wl_display_cancel_read(s.display);
  }
  if (fds[1].revents & POLLIN) g_wake.drain();
}

void wake() { g_wake.wake(); }
}  // namespace wf::wayland
