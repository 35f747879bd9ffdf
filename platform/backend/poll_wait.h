// The poll at the heart of a backend's wait: the backend's own descriptors,
// GLib's (through the poll hook, when GTK is loaded) and a timerfd armed for
// the deadline, since poll's millisecond timeout is too coarse for a 33 ms
// frame timer.
#pragma once
#include <poll.h>

#include <cstdint>

namespace wf::backend {

// CLOCK_MONOTONIC in ns, the clock of the core's deadlines.
int64_t monotonic_ns();

// fds[0..own) are the backend's; the hook's go after them, up to max in all.
// deadline_ns < 0: none. Every fds[i].revents is set on return (all zero when
// poll failed); the hook has checked its own.
void poll_until(pollfd* fds, int own, int max, int timer_fd, int64_t deadline_ns);

}  // namespace wf::backend
