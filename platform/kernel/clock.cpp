/*
 * Keeps a nanosecond time line, read either from the system or from a stored counter. GetTickCount
 * takes it through now_ns and adds a millisecond bias. Sleep blocks in real mode, but in virtual
 * mode moves the counter on and returns at once.
 */
#include "kernel/clock.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

namespace wf::clock {
int64_t g_tick_bias_ms = 0;
namespace {
bool g_virtual = false;
int64_t g_virtual_now = 0;

int64_t real_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

int64_t now_ns() { return g_virtual ? g_virtual_now : real_now(); }

void set_virtual(bool on) {
  if (on && !g_virtual) g_virtual_now = real_now();
  g_virtual = on;
}

bool is_virtual() { return g_virtual; }

void advance_ns(int64_t ns) {
  if (g_virtual && ns > 0) g_virtual_now += ns;
}

void advance_to(int64_t when_ns) {
  if (g_virtual && when_ns > g_virtual_now) g_virtual_now = when_ns;
}

// With the clock at 5000 ms, a value of 100 stores a bias of -4900, so 250 ms later the tick count
// reads 350.
void set_tick_count(DWORD value) { g_tick_bias_ms = int64_t(value) - now_ns() / 1000000; }

void reset() {
  g_virtual = false;
  g_tick_bias_ms = 0;
}

}  // namespace wf::clock

DWORD GetTickCount(void) {
  // Truncation to 32 bits is the documented wrap after about 49.7 days.
  return DWORD(uint64_t(wf::clock::now_ns() / 1000000 + wf::clock::g_tick_bias_ms));
}

void Sleep(DWORD dwMilliseconds) {
  if (wf::clock::is_virtual()) {
    wf::clock::advance_ns(int64_t(dwMilliseconds) * 1000000);
    return;
  }
  if (dwMilliseconds == 0) {
    sched_yield();  // gives up the rest of the time slice
    return;
  }
  timespec left{time_t(dwMilliseconds / 1000), long(dwMilliseconds % 1000) * 1000000};
  // nanosleep writes the unslept time back into left, so an interrupted wait resumes with the
  // remainder.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}
