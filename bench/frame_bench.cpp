// The full-screen saver's running cost against a minimal reference
// (ref_saver: plain Xlib and GLX drawing the same frames), run at the same
// time for several rounds, each on its own private Xvfb under the same Mesa
// settings:
//   - CPU per frame: user + system time of all the process's threads over the
//     measured frames (from /proc/<pid>/task/*/schedstat);
//   - first frame: from exec until the first frame is on the screen;
//   - peak RSS (VmHWM);
//   - frame interval mean and 99th percentile, and frames missed (an interval
//     above 1.5 ticks).
// Frames are seen from outside: both programs move their display window once
// a frame, just before the swap, and every move reaches us as a ConfigureNotify.
//
//   frame_bench [--frames N] [--rounds R] [--threads T|default] [--study]
//               [--screen WxH --size N] [--no-compare] [--wayland [SECONDS]]
//
// The reference runs twice at once with whirlform: on the screen's default
// visual, and on what glXChooseVisual gives for the saver's request. Each
// program's CPU is also reported with its X server's CPU over the same
// frames, since requests the program makes cost the server too. --screen and
// --size set the compared case (default 1280x1024, size 3).
//
// --wayland adds the Wayland path (wayland_path.h): the saver under a private
// headless sway against the same saver on Xvfb, both at once, client plus
// compositor or X server, what each peer costs with nothing drawing, and the
// saver's CPU with its output not shown or off.
//
// --study measures whirlform alone at several screen and window sizes (or
// only the one given with --screen and --size) for LP_NUM_THREADS 0, 1, 2 and
// Mesa's default, and prints the cheapest setting that misses no frame
// anywhere. Prints figures only; it never fails on them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#ifdef WF_BENCH_WAYLAND
#include "wayland_path.h"
#endif

using namespace bench;

namespace {

const double kTickMs = 33.0;

struct Case {
  int screenW, screenH;
  int size;
  bool sphere, lit;
  std::optional<std::string> threads;  // LP_NUM_THREADS; nullopt: unset
};

struct Result {
  bool ok = false;
  std::string error;
  double cpuPerFrameMs = 0, firstFrameMs = 0, peakRssMb = 0, meanMs = 0, p99Ms = 0;
  // The program's CPU plus its X server's over the same frames.
  double systemCpuPerFrameMs = 0;
  int missed = 0, frames = 0;
};

std::string CaseName(const Case& c) {
  return std::string(c.sphere ? "sphere" : "cube") + (c.lit ? " lit" : " unlit") + ", " + std::to_string(c.screenW) +
         "x" + std::to_string(c.screenH) + ", size " + std::to_string(c.size) +
         ", LP_NUM_THREADS=" + (c.threads ? *c.threads : "unset");
}

// One program on one display, watched from outside.
struct Run {
  bool reference = false;
  std::string refVisual;
  pid_t serverPid = -1;
  double serverAtStart = -1, serverAtEnd = -1;
  Case c;
  int frames = 0;
  std::string home;
  SaverWindows windows;
  pid_t pid = -1;
  double start = 0, firstFrame = -1, cpuAtStart = -1, cpuAtEnd = -1;
  std::vector<double> moveTimes;
  bool done = false;
  Result r;

  static const int kWarmup = 15;

  bool Begin(const std::string& display, pid_t server, const std::string& visual, const Case& cs, int n) {
    static const std::string dir = SelfDir();
    reference = !visual.empty();
    refVisual = visual;
    serverPid = server;
    c = cs;
    frames = n;
    home = MakeTempDir("wf-frame-bench");
    if (home.empty()) return Fail("no temporary folder");
    WriteUserReg(home, c.lit, c.size, c.sphere ? 1 : 0);
    if (!windows.Open(display)) return Fail("cannot open " + display);
    std::vector<std::string> argv;
    if (reference)
      argv = {dir + "/ref_saver", "--style", c.sphere ? "sphere" : "cube", "--lit",
              c.lit ? "1" : "0",  "--size",  std::to_string(c.size),       "--visual",
              refVisual};
    else
      argv = {dir + "/whirlform", "/s"};
    EnvChanges env = {{"DISPLAY", display},
                      {"XDG_CONFIG_HOME", home},
                      {"WHIRLFORM_BACKEND", std::string("x11")},
                      {"GSETTINGS_BACKEND", std::string("memory")},
                      {"NO_AT_BRIDGE", std::string("1")},
                      {"LP_NUM_THREADS", c.threads}};
    start = NowMs();
    pid = Spawn(argv, env, true);
    if (pid < 0) return Fail("cannot start " + argv[0]);
    return true;
  }

  bool Fail(const std::string& why) {
    if (r.error.empty()) r.error = why;
    done = true;
    return false;
  }

  // Handles what has arrived; true while the run goes on.
  bool Step() {
    if (done) return false;
    if (NowMs() > start + 20000 + frames * 60.0) return Fail("timed out");
    while (XPending(windows.x)) {
      XEvent e;
      XNextEvent(windows.x, &e);
      double t = NowMs();
      if (windows.Handle(e) && firstFrame >= 0) moveTimes.push_back(t);
    }
    if (windows.childMapped && firstFrame < 0) {
      // The shape covers the middle of the window in every frame.
      XImage* img =
          XGetImage(windows.x, windows.child, windows.childW / 2 - 4, windows.childH / 2 - 4, 8, 8, AllPlanes, ZPixmap);
      if (img) {
        bool lit = false;
        for (int yy = 0; yy < 8 && !lit; yy++)
          for (int xx = 0; xx < 8 && !lit; xx++) lit = (XGetPixel(img, xx, yy) & 0xFFFFFF) != 0;
        XDestroyImage(img);
        if (lit) firstFrame = NowMs() - start;
      }
    }
    if ((int)moveTimes.size() >= kWarmup && cpuAtStart < 0) {
      cpuAtStart = ProcessCpuMs(pid);
      if (serverPid > 0) serverAtStart = ProcessCpuMs(serverPid);
    }
    if ((int)moveTimes.size() >= kWarmup + frames) {
      cpuAtEnd = ProcessCpuMs(pid);
      if (serverPid > 0) serverAtEnd = ProcessCpuMs(serverPid);
      r.peakRssMb = StatusMb(pid, "VmHWM");
      done = true;
      return false;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return Fail("the program ended early");
    }
    return true;
  }

  Result Finish() {
    Stop(pid, 2000);
    pid = -1;
    windows.Close();
    RemoveTree(home);
    if (r.error.empty() && cpuAtEnd < 0)
      r.error = "saw " + std::to_string(moveTimes.size()) + " frames" + (firstFrame < 0 ? ", none on the screen" : "");
    if (!r.error.empty()) return r;
    std::vector<double> intervals;
    for (int i = kWarmup + 1; i < kWarmup + frames; i++) intervals.push_back(moveTimes[i] - moveTimes[i - 1]);
    double sum = 0;
    for (double d : intervals) {
      sum += d;
      if (d > 1.5 * kTickMs) r.missed++;
    }
    r.frames = frames;
    r.meanMs = sum / intervals.size();
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    r.p99Ms = sorted[std::min(sorted.size() - 1, (size_t)std::ceil(0.99 * sorted.size()) - 1)];
    // The CPU samples lie kWarmup and kWarmup + frames moves apart.
    r.cpuPerFrameMs = (cpuAtEnd - cpuAtStart) / frames;
    // The server also answers this bench's own connection, the same for every program.
    if (serverAtStart >= 0 && serverAtEnd >= 0)
      r.systemCpuPerFrameMs = r.cpuPerFrameMs + (serverAtEnd - serverAtStart) / frames;
    r.firstFrameMs = firstFrame;
    r.ok = true;
    return r;
  }
};

// Runs the programs at the same time, each on its own display, so that both
// meet the same machine; returns their results in order.
// visuals[i] is the reference's --visual, or "" for whirlform.
std::vector<Result> MeasureTogether(const std::vector<const Xvfb*>& servers, const std::vector<std::string>& visuals,
                                    const Case& c, int frames) {
  std::vector<Run> runs(servers.size());
  for (size_t i = 0; i < runs.size(); i++) runs[i].Begin(servers[i]->display, servers[i]->pid, visuals[i], c, frames);
  for (;;) {
    std::vector<pollfd> fds;
    bool any = false;
    for (Run& r : runs)
      if (!r.done) {
        any = true;
        fds.push_back(pollfd{ConnectionNumber(r.windows.x), POLLIN, 0});
      }
    if (!any) break;
    bool pending = false;
    for (Run& r : runs)
      if (!r.done && XPending(r.windows.x)) pending = true;
    if (!pending) poll(fds.data(), fds.size(), 1);
    for (Run& r : runs) r.Step();
  }
  std::vector<Result> out;
  for (Run& r : runs) out.push_back(r.Finish());
  return out;
}

Result Measure(const Xvfb& server, const Case& c, int frames) { return MeasureTogether({&server}, {""}, c, frames)[0]; }

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The medians of several rounds.
Result Combine(const std::vector<Result>& rounds) {
  Result out;
  std::vector<double> cpu, sys, first, rss, mean, p99;
  for (const Result& r : rounds) {
    if (!r.ok) {
      out.error = r.error;
      continue;
    }
    cpu.push_back(r.cpuPerFrameMs);
    sys.push_back(r.systemCpuPerFrameMs);
    first.push_back(r.firstFrameMs);
    rss.push_back(r.peakRssMb);
    mean.push_back(r.meanMs);
    p99.push_back(r.p99Ms);
    out.missed += r.missed;
    out.frames += r.frames;
  }
  if (cpu.empty()) return out;
  out.ok = true;
  out.cpuPerFrameMs = Median(cpu);
  out.systemCpuPerFrameMs = Median(sys);
  out.firstFrameMs = Median(first);
  out.peakRssMb = Median(rss);
  out.meanMs = Median(mean);
  out.p99Ms = Median(p99);
  return out;
}

// ref is the reference on the screen's default visual, chosen the one on
// glXChooseVisual's pick.
void PrintComparison(const Case& c, const Result& ref, const Result& chosen, const Result& wf, int rounds) {
  std::printf("\n%s (median of %d rounds)\n", CaseName(c).c_str(), rounds);
  if (!ref.ok || !chosen.ok || !wf.ok) {
    std::printf("  failed: reference %s, reference (chosen visual) %s, whirlform %s\n",
                ref.ok ? "ok" : ref.error.c_str(), chosen.ok ? "ok" : chosen.error.c_str(),
                wf.ok ? "ok" : wf.error.c_str());
    return;
  }
  std::printf("  %-30s %10s %10s %10s %8s %8s   %s\n", "", "ref", "ref chosen", "whirlform", "/ref", "/chosen",
              "target");
  auto row = [](const char* name, double a, double b, double w, const char* target, bool ratio) {
    if (ratio)
      std::printf("  %-30s %10.3f %10.3f %10.3f %8.3f %8.3f   %s\n", name, a, b, w, w / a, w / b, target);
    else
      std::printf("  %-30s %10.3f %10.3f %10.3f %8s %8s   %s\n", name, a, b, w, "", "", target);
  };
  row("CPU per frame (ms)", ref.cpuPerFrameMs, chosen.cpuPerFrameMs, wf.cpuPerFrameMs, "ratio <= 1.05", true);
  row("with its X server (ms)", ref.systemCpuPerFrameMs, chosen.systemCpuPerFrameMs, wf.systemCpuPerFrameMs,
      "ratio <= 1.0", true);
  row("exec to first frame (ms)", ref.firstFrameMs, chosen.firstFrameMs, wf.firstFrameMs, "ratio <= 1.2", true);
  row("peak RSS (MiB)", ref.peakRssMb, chosen.peakRssMb, wf.peakRssMb, "ratio <= 1.15", true);
  row("frame interval mean (ms)", ref.meanMs, chosen.meanMs, wf.meanMs, "33.0 +- 0.3", false);
  row("frame interval p99 (ms)", ref.p99Ms, chosen.p99Ms, wf.p99Ms, "", false);
  std::printf("  %-30s %10d %10d %10d %8s %8s   (of %d frames each)\n", "missed frames", ref.missed, chosen.missed,
              wf.missed, "", "", wf.frames);
  std::fflush(stdout);
}

std::string DefaultThreads() {
  // Mesa's llvmpipe default: one thread per processor, at most 16 here.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return std::to_string(std::min(n, 16L));
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300, rounds = 3;
  bool study = false, compare = true;
  int waylandSeconds = 0;
  std::optional<std::string> threads;  // unset: whirlform's own policy, given to the reference too
  bool threadsGiven = false;
  int onlyW = 0, onlyH = 0, onlySize = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc)
      frames = std::max(30, std::atoi(argv[++i]));
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--threads" && i + 1 < argc) {
      std::string t = argv[++i];
      threads = t == "default" ? DefaultThreads() : t;
      threadsGiven = true;
    } else if (a == "--study")
      study = true;
    else if (a == "--screen" && i + 1 < argc)
      std::sscanf(argv[++i], "%dx%d", &onlyW, &onlyH);
    else if (a == "--size" && i + 1 < argc)
      onlySize = std::atoi(argv[++i]);
    else if (a == "--no-compare")
      compare = false;
    else if (a == "--wayland")
      waylandSeconds = i + 1 < argc && std::atoi(argv[i + 1]) > 0 ? std::atoi(argv[++i]) : 5;
    else {
      std::fprintf(stderr,
                   "usage: frame_bench [--frames N] [--rounds R] [--threads T|default] [--study]\n"
                   "                   [--screen WxH --size N] [--no-compare] [--wayland [SECONDS]]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);

  if (compare) {
    int w = onlyW > 0 ? onlyW : 1280, h = onlyH > 0 ? onlyH : 1024, size = onlySize ? onlySize : 3;
    // One X server each, so that none draws over another.
    Xvfb servers[3];
    for (Xvfb& x : servers)
      if (!x.Start(w, h, 170, 260)) {
        std::fprintf(stderr, "frame_bench: cannot start Xvfb\n");
        return 1;
      }
    // The same Mesa settings for all: the thread count whirlform's backend
    // picks when the user sets none, unless one is given here.
    std::optional<std::string> t = threadsGiven ? threads : std::optional<std::string>("0");
    std::printf(
        "frame_bench: %d frames a run after %d of warm-up, %d rounds, the reference on the default visual, "
        "the reference on glXChooseVisual's visual and whirlform at once, each on its own Xvfb (%dx%d), "
        "%ld processors\n",
        frames, Run::kWarmup, rounds, w, h, sysconf(_SC_NPROCESSORS_ONLN));
    const std::vector<std::string> programs = {"default", "chosen", ""};
    for (bool sphere : {false, true}) {
      Case c{w, h, size, sphere, sphere, t};
      std::vector<std::vector<Result>> results(programs.size());
      for (int i = 0; i < rounds; i++) {
        // Which server each program gets, and who starts first, turns every round.
        std::vector<const Xvfb*> order;
        std::vector<std::string> visuals;
        for (size_t k = 0; k < programs.size(); k++) {
          size_t p = (k + i) % programs.size();
          order.push_back(&servers[(p + i) % 3]);
          visuals.push_back(programs[p]);
        }
        std::vector<Result> all = MeasureTogether(order, visuals, c, frames);
        for (size_t k = 0; k < programs.size(); k++) results[(k + i) % programs.size()].push_back(all[k]);
      }
      PrintComparison(c, Combine(results[0]), Combine(results[1]), Combine(results[2]), rounds);
    }
  }

  if (waylandSeconds > 0) {
#ifdef WF_BENCH_WAYLAND
    int w = onlyW > 0 ? onlyW : 1280, h = onlyH > 0 ? onlyH : 1024;
    if (!MeasureWaylandPath(w, h, onlySize ? onlySize : 3, waylandSeconds)) return 1;
#else
    std::fprintf(stderr, "frame_bench: built without the tests' support, so without the Wayland path\n");
#endif
  }

  if (study) {
    struct Screen {
      int w, h;
      std::vector<int> sizes;
    };
    std::vector<Screen> screens = {{1280, 1024, {1, 3, 5}}, {3840, 2160, {3, 5}}};
    if (onlyW > 0 && onlyH > 0 && onlySize != 0) screens = {{onlyW, onlyH, {onlySize}}};
    const std::vector<std::string> settings = {"0", "1", "2", DefaultThreads()};
    std::map<std::string, double> cpuSum;
    std::map<std::string, int> missedSum;
    std::printf("\nLP_NUM_THREADS study: whirlform /s, %d frames a run (Mesa's default here is %s threads)\n", frames,
                DefaultThreads().c_str());
    std::printf("  %-10s %4s %-13s %8s %10s %9s %9s %7s\n", "screen", "size", "shape", "threads", "CPU/frame", "mean",
                "p99", "missed");
    for (const Screen& s : screens) {
      Xvfb xvfb;
      if (!xvfb.Start(s.w, s.h, 170, 260)) {
        std::fprintf(stderr, "frame_bench: cannot start a %dx%d Xvfb\n", s.w, s.h);
        continue;
      }
      for (int size : s.sizes)
        for (bool sphere : {false, true})
          for (const std::string& t : settings) {
            Case c{s.w, s.h, size, sphere, sphere, t};
            Result r = Measure(xvfb, c, frames);
            std::string screenName = std::to_string(s.w) + "x" + std::to_string(s.h);
            if (!r.ok) {
              std::printf("  %-10s %4d %-13s %8s   failed: %s\n", screenName.c_str(), size,
                          sphere ? "sphere lit" : "cube unlit", t.c_str(), r.error.c_str());
              missedSum[t] += frames;
              continue;
            }
            std::printf("  %-10s %4d %-13s %8s %8.3fms %7.2fms %7.2fms %7d\n", screenName.c_str(), size,
                        sphere ? "sphere lit" : "cube unlit", t.c_str(), r.cpuPerFrameMs, r.meanMs, r.p99Ms, r.missed);
            std::fflush(stdout);
            cpuSum[t] += r.cpuPerFrameMs;
            missedSum[t] += r.missed;
          }
    }
    std::string best;
    for (const std::string& t : settings) {
      std::printf("  LP_NUM_THREADS=%-3s total CPU per frame over all runs %8.3f ms, missed frames %d\n", t.c_str(),
                  cpuSum[t], missedSum[t]);
      if (missedSum[t] == 0 && (best.empty() || cpuSum[t] < cpuSum[best])) best = t;
    }
    if (best.empty())
      std::printf("  no setting drew every frame on time\n");
    else
      std::printf("  cheapest setting that missed no frame: LP_NUM_THREADS=%s\n", best.c_str());
  }
  return 0;
}
