// Pacing of a window timer through SetTimer and GetMessageA on the x11
// backend: the intervals between WM_TIMER messages of a 33 ms timer and how
// far the ticks drift from the ideal schedule.
//
//   timer_bench [--seconds S] [--period MS] [--work MS]
//
// --work spends that long in each WM_TIMER handler (a frame being drawn).
#include <windows.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Records a timestamp at each tick of a window timer and, once the message loop has ended, turns
// the list into interval, deviation and drift figures. BenchProc fills g_ticks while main pumps
// messages, and it also ends the run by destroying the window. The options must be parsed before
// the timer starts, since the handler reads the same globals.
constexpr UINT_PTR kTimerId = 10;
double g_seconds = 10.0;
UINT g_period_ms = 33;
double g_work_ms = 0.0;
std::vector<double> g_ticks;  // monotonic ms at each WM_TIMER

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

LRESULT CALLBACK BenchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (wp == kTimerId) {
        // Taken before the simulated work, so a stamp marks when the tick arrived and not when its
        // handling ended.
        double now = NowMs();
        g_ticks.push_back(now);
        // Spins instead of sleeping, so the thread stays busy as it would while drawing; later
        // messages wait until it is done.
        while (g_work_ms > 0 && NowMs() - now < g_work_ms) {}
        // The run is timed from the first tick, which is already stored at this point, so front()
        // is valid even then.
        if (now - g_ticks.front() >= g_seconds * 1e3) {
          KillTimer(hwnd, kTimerId);
          // Leads to WM_DESTROY, whose quit message makes GetMessageA return 0 and ends the loop
          // in main.
          DestroyWindow(hwnd);
        }
      }
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Nearest-rank percentile: for 10 values, 0.50 gives rank 5 (index 4) and 0.99 gives rank 10
  // (index 9). p must be above 0 and the list not empty.
  size_t i = size_t(std::ceil(p * double(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}
}  // namespace

int main(int argc, char** argv) {
  // Reads name and value in pairs; an unknown pair is skipped, and so is a last name without a
  // value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds"))
      g_seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--period"))
      g_period_ms = UINT(std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--work"))
      g_work_ms = std::atof(argv[i + 1]);
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "timer_bench: needs an X display (set DISPLAY, e.g. to a private Xvfb)\n");
    return 1;
  }
  // Overrides any backend set in the environment, unlike a default would.
  setenv("WHIRLFORM_BACKEND", "x11", 1);

  WNDCLASSA wc{};
  wc.lpfnWndProc = BenchProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "WfTimerBench";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "WfTimerBench", "timer bench", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                              wc.hInstance, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "timer_bench: cannot create a window\n");
    return 1;
  }
  SetTimer(hwnd, kTimerId, g_period_ms, nullptr);
  MSG m;
  // The test for > 0 also stops on -1, which GetMessageA returns for an error.
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }

  // Three ticks give two intervals, the fewest accepted for the statistics below.
  if (g_ticks.size() < 3) {
    std::fprintf(stderr, "timer_bench: only %zu ticks\n", g_ticks.size());
    return 1;
  }
  std::vector<double> intervals, deviations;
  for (size_t i = 1; i < g_ticks.size(); ++i) {
    double d = g_ticks[i] - g_ticks[i - 1];
    intervals.push_back(d);
    // Absolute, so early and late ticks do not cancel: intervals of 40 and 26 ms both deviate by 7
    // from 33, though together they drift by 0.
    deviations.push_back(std::fabs(d - g_period_ms));
  }
  double sum = 0;
  for (double d : intervals) sum += d;
  double mean = sum / double(intervals.size());
  double span = g_ticks.back() - g_ticks.front();
  // Signed, positive when ticks run late: 300 intervals of 33 ms should span 9900 ms, so a span of
  // 9912 gives +12.
  double drift = span - double(intervals.size()) * g_period_ms;
  std::printf("timer_bench: %u ms timer, %.1f s, %zu intervals, %.1f ms work per tick (display %s)\n", g_period_ms,
              span / 1e3, intervals.size(), g_work_ms, display);
  std::printf("  interval mean %.3f ms  p50 %.3f ms  p99 %.3f ms  min %.3f ms  max %.3f ms\n", mean,
              Percentile(intervals, 0.50), Percentile(intervals, 0.99),
              *std::min_element(intervals.begin(), intervals.end()),
              *std::max_element(intervals.begin(), intervals.end()));
  std::printf("  deviation from %u ms: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", g_period_ms,
              Percentile(deviations, 0.50), Percentile(deviations, 0.99),
              *std::max_element(deviations.begin(), deviations.end()));
  std::printf("  cumulative drift over the run: %+.3f ms (last tick against first + n x period)\n", drift);
  return 0;
}
