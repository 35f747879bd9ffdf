// Long run of the full-screen saver: each shape in turn, travelling on, all
// three axes, on one private Xvfb, for a set time each. Prints for each shape
// the resident set size a few seconds in and at the end, and the frames drawn
// against the frames the 33 ms timer should have given in that time, plus the
// intervals longer than 1.5 ticks. Frames are seen from outside: a travelling
// display window moves once a frame, and each move reaches us as a
// ConfigureNotify.
//
//   soak_bench [--seconds-each N] [--lit 0|1]     (default 60 s a shape, unlit)
//
// Prints figures only; it never fails on them.
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"

using namespace bench;

namespace {

const double kTickMs = 33.0;
const double kWarmupMs = 3000;  // start-up allocations settle before the first RSS figure

struct Soak {
  std::string error;
  double rssStart = -1, rssEnd = -1, measuredMs = 0;
  long frames = 0, missed = 0;
  double longestMs = 0;
};

Soak Run(const std::string& display, int style, bool lit, double seconds) {
  Soak r;
  std::string home = MakeTempDir("wf-soak");
  if (home.empty()) {
    r.error = "no temporary folder";
    return r;
  }
  WriteUserReg(home, lit, 3, style);

  SaverWindows windows;
  if (!windows.Open(display)) {
    r.error = "cannot open " + display;
    RemoveTree(home);
    return r;
  }
  Display* x = windows.x;

  pid_t pid = Spawn({SelfDir() + "/whirlform", "/s"},
                    {{"DISPLAY", display},
                     {"XDG_CONFIG_HOME", home},
                     {"WHIRLFORM_BACKEND", std::string("x11")},
                     {"GSETTINGS_BACKEND", std::string("memory")}},
                    true);
  if (pid < 0) {
    r.error = "cannot start whirlform";
    windows.Close();
    RemoveTree(home);
    return r;
  }
  double firstMove = -1, lastMove = -1, measureFrom = -1;
  const double giveUp = NowMs() + 20000 + seconds * 1000;
  double endAt = -1;
  while (NowMs() < giveUp) {
    pollfd pfd{ConnectionNumber(x), POLLIN, 0};
    if (!XPending(x)) poll(&pfd, 1, 5);
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      double t = NowMs();
      if (windows.Handle(e)) {
        if (firstMove < 0) firstMove = t;
        if (measureFrom < 0 && t - firstMove >= kWarmupMs) {
          measureFrom = t;
          r.rssStart = StatusMb(pid, "VmRSS");
          endAt = t + seconds * 1000;
        } else if (measureFrom >= 0) {
          r.frames++;
          double gap = t - lastMove;
          if (gap > r.longestMs) r.longestMs = gap;
          if (gap > 1.5 * kTickMs) r.missed++;
        }
        lastMove = t;
      }
    }
    if (endAt > 0 && NowMs() >= endAt) {
      r.rssEnd = StatusMb(pid, "VmRSS");
      r.measuredMs = lastMove - measureFrom;
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      r.error = "the saver ended early";
      pid = -1;
      break;
    }
  }
  Stop(pid, 3000);
  windows.Close();
  RemoveTree(home);
  if (r.error.empty() && r.rssEnd < 0) r.error = "saw " + std::to_string(r.frames) + " frames only";
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  bool lit = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--seconds-each" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (a == "--lit" && i + 1 < argc)
      lit = std::atoi(argv[++i]) != 0;
    else {
      std::fprintf(stderr, "usage: soak_bench [--seconds-each N] [--lit 0|1]\n");
      return 2;
    }
  }
  Xvfb xvfb;
  if (!xvfb.Start(1280, 1024, 300, 400)) {
    std::fprintf(stderr, "soak_bench: cannot start Xvfb\n");
    return 1;
  }
  std::printf(
      "soak_bench: /s with each shape, travelling on, %s, %.0f s each after %.0f s of warm-up, Xvfb %s 1280x1024\n",
      lit ? "lit" : "unlit", seconds, kWarmupMs / 1000, xvfb.display.c_str());
  std::printf("%-9s %10s %10s %10s %9s %9s %7s %7s %10s\n", "shape", "RSS start", "RSS end", "growth", "frames",
              "expected", "ratio", "missed", "longest");
  const char* names[] = {"cube", "sphere", "plate", "cylinder"};
  for (int style = 0; style < 4; style++) {
    std::fflush(stdout);
    Soak r = Run(xvfb.display, style, lit, seconds);
    if (!r.error.empty()) {
      std::printf("%-9s error: %s\n", names[style], r.error.c_str());
      continue;
    }
    // One tick every 33 ms over the measured span (first to last counted move).
    double expected = std::floor(r.measuredMs / kTickMs);
    std::printf("%-9s %7.2f MB %7.2f MB %7.0f kB %9ld %9.0f %7.4f %7ld %7.1f ms\n", names[style], r.rssStart, r.rssEnd,
                (r.rssEnd - r.rssStart) * 1024, r.frames, expected, expected > 0 ? r.frames / expected : 0.0, r.missed,
                r.longestMs);
  }
  return 0;
}
