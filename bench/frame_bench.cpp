// The full-screen saver's running cost against a minimal reference
// (ref_saver: plain Xlib and GLX drawing the same frames), both run here one
// after the other, several rounds, each on the same private Xvfb under the
// same Mesa settings:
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
//               [--screen WxH --size N] [--ref-visual default|chosen] [--no-compare]
//
// The reference draws on the same visual as whirlform (the screen's default
// when it is GLX-capable); --ref-visual chosen lets it take what
// glXChooseVisual gives for the saver's request instead.
//
// --study measures whirlform alone at several screen and window sizes (or
// only the one given with --screen and --size) for LP_NUM_THREADS 0, 1, 2 and
// Mesa's default, and prints the cheapest setting that misses no frame
// anywhere. Prints figures only; it never fails on them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const double kTickMs = 33.0;

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void SleepMs(double ms) {
  timespec ts{(time_t)(ms / 1000), (long)(std::fmod(ms, 1000.0) * 1e6)};
  nanosleep(&ts, nullptr);
}

std::string SelfDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p = buf;
  return p.substr(0, p.rfind('/'));
}

int XErrorIgnored(Display*, XErrorEvent*) { return 0; }

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
            bool quiet) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) vars[std::string(*e, eq - *e)] = eq + 1;
  }
  for (const auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (std::string& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// A private Xvfb of the given size.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool Start(int w, int h) {
    for (int n = 170; n < 260; n++) {
      if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
      display = ":" + std::to_string(n);
      std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
      pid = Spawn({"/usr/bin/Xvfb", display, "-screen", "0", geometry, "-noreset", "-nolisten", "tcp"}, {}, true);
      if (pid < 0) return false;
      for (int i = 0; i < 200; i++) {
        SleepMs(25);
        if (Display* d = XOpenDisplay(display.c_str())) {
          XCloseDisplay(d);
          return true;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      }
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    return false;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// On-CPU time of every thread of the process, in ms.
double ProcessCpuMs(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += ns / 1e6;
  }
  closedir(d);
  return total;
}

double PeakRssMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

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
  int missed = 0, frames = 0;
};

std::string CaseName(const Case& c) {
  return std::string(c.sphere ? "sphere" : "cube") + (c.lit ? " lit" : " unlit") + ", " + std::to_string(c.screenW) +
         "x" + std::to_string(c.screenH) + ", size " + std::to_string(c.size) +
         ", LP_NUM_THREADS=" + (c.threads ? *c.threads : "unset");
}

void WriteUserReg(const std::string& home, const Case& c) {
  mkdir((home + "/whirlform").c_str(), 0700);
  char text[2048];
  const char* key = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform";
  std::snprintf(text, sizeof text,
                "REGEDIT4\n\n%s]\n\"Lighting\"=dword:%08x\n\n%s\\Object]\n\"Size\"=dword:%08x\n"
                "\"Style\"=dword:%08x\n\"Moveable\"=dword:00000001\n\"X-AXIS\"=dword:00000001\n"
                "\"Y-AXIS\"=dword:00000001\n\"Z-AXIS\"=dword:00000001\n\n%s\\Texture]\n"
                "\"TextureFlag\"=dword:00000000\n\"TextureFileOffset\"=dword:00000000\n\"TextureFileName\"=\"\"\n",
                key, c.lit ? 1 : 0, key, c.size, c.sphere ? 1 : 0, key);
  std::ofstream(home + "/whirlform/user.reg") << text;
}

std::string g_refVisual = "default";

// One program on one display, watched from outside.
struct Run {
  bool reference = false;
  Case c;
  int frames = 0;
  std::string home;
  Display* x = nullptr;
  Window root = 0, top = 0, child = 0;
  bool childMapped = false;
  int childW = 0, childH = 0;
  pid_t pid = -1;
  double start = 0, firstFrame = -1, cpuAtStart = -1, cpuAtEnd = -1;
  std::vector<double> moveTimes;
  bool done = false;
  Result r;

  static const int kWarmup = 15;

  bool Begin(const std::string& display, bool ref, const Case& cs, int n) {
    static const std::string dir = SelfDir();
    reference = ref;
    c = cs;
    frames = n;
    char tmpl[] = "/tmp/wf-frame-bench-XXXXXX";
    home = mkdtemp(tmpl) ? tmpl : "/tmp";
    WriteUserReg(home, c);
    x = XOpenDisplay(display.c_str());
    if (!x) return Fail("cannot open " + display);
    XSetErrorHandler(XErrorIgnored);
    root = DefaultRootWindow(x);
    XSelectInput(x, root, SubstructureNotifyMask);
    XSync(x, False);
    std::vector<std::string> argv;
    if (reference)
      argv = {dir + "/ref_saver", "--style", c.sphere ? "sphere" : "cube", "--lit", c.lit ? "1" : "0", "--size",
              std::to_string(c.size), "--visual", g_refVisual};
    else
      argv = {dir + "/whirlform", "/s"};
    std::map<std::string, std::optional<std::string>> env = {
        {"DISPLAY", display},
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

  void WatchTop(Window w) {
    top = w;
    XSelectInput(x, top, SubstructureNotifyMask);
    XSync(x, False);
    Window rr, pr, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(x, top, &rr, &pr, &kids, &n) && n > 0 && !child) {
      child = kids[0];
      XWindowAttributes a;
      if (XGetWindowAttributes(x, child, &a)) {
        childMapped = a.map_state == IsViewable;
        childW = a.width;
        childH = a.height;
      }
    }
    if (kids) XFree(kids);
  }

  // Handles what has arrived; true while the run goes on.
  bool Step() {
    if (done) return false;
    if (NowMs() > start + 20000 + frames * 60.0) return Fail("timed out");
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      double t = NowMs();
      if (e.type == CreateNotify && e.xcreatewindow.parent == root && !top && e.xcreatewindow.override_redirect) {
        WatchTop(e.xcreatewindow.window);
      } else if (e.type == CreateNotify && top && e.xcreatewindow.parent == top && !child) {
        child = e.xcreatewindow.window;
        childW = e.xcreatewindow.width;
        childH = e.xcreatewindow.height;
      } else if (e.type == MapNotify && child && e.xmap.window == child) {
        childMapped = true;
      } else if (e.type == ConfigureNotify && child && e.xconfigure.window == child) {
        childW = e.xconfigure.width;
        childH = e.xconfigure.height;
        if (firstFrame >= 0) moveTimes.push_back(t);
      }
    }
    if (childMapped && firstFrame < 0) {
      // The shape covers the middle of the window in every frame.
      XImage* img = XGetImage(x, child, childW / 2 - 4, childH / 2 - 4, 8, 8, AllPlanes, ZPixmap);
      if (img) {
        bool lit = false;
        for (int yy = 0; yy < 8 && !lit; yy++)
          for (int xx = 0; xx < 8 && !lit; xx++) lit = (XGetPixel(img, xx, yy) & 0xFFFFFF) != 0;
        XDestroyImage(img);
        if (lit) firstFrame = NowMs() - start;
      }
    }
    if ((int)moveTimes.size() >= kWarmup && cpuAtStart < 0) cpuAtStart = ProcessCpuMs(pid);
    if ((int)moveTimes.size() >= kWarmup + frames) {
      cpuAtEnd = ProcessCpuMs(pid);
      r.peakRssMb = PeakRssMb(pid);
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
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      bool reaped = false;
      for (int i = 0; i < 200 && !reaped; i++) {
        reaped = waitpid(pid, &status, WNOHANG) == pid;
        if (!reaped) SleepMs(10);
      }
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      pid = -1;
    }
    if (x) XCloseDisplay(x);
    x = nullptr;
    std::string rm = "rm -rf '" + home + "'";
    if (std::system(rm.c_str()) != 0) {
    }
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
    r.firstFrameMs = firstFrame;
    r.ok = true;
    return r;
  }
};

// Runs the programs at the same time, each on its own display, so that both
// meet the same machine; returns their results in order.
std::vector<Result> MeasureTogether(const std::vector<std::string>& displays, const std::vector<bool>& reference,
                                    const Case& c, int frames) {
  std::vector<Run> runs(displays.size());
  for (size_t i = 0; i < runs.size(); i++) runs[i].Begin(displays[i], reference[i], c, frames);
  for (;;) {
    std::vector<pollfd> fds;
    bool any = false;
    for (Run& r : runs)
      if (!r.done) {
        any = true;
        fds.push_back(pollfd{ConnectionNumber(r.x), POLLIN, 0});
      }
    if (!any) break;
    bool pending = false;
    for (Run& r : runs)
      if (!r.done && XPending(r.x)) pending = true;
    if (!pending) poll(fds.data(), fds.size(), 1);
    for (Run& r : runs) r.Step();
  }
  std::vector<Result> out;
  for (Run& r : runs) out.push_back(r.Finish());
  return out;
}

Result Measure(const std::string& display, bool reference, const Case& c, int frames) {
  return MeasureTogether({display}, {reference}, c, frames)[0];
}

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The medians of several rounds.
Result Combine(const std::vector<Result>& rounds) {
  Result out;
  std::vector<double> cpu, first, rss, mean, p99;
  for (const Result& r : rounds) {
    if (!r.ok) {
      out.error = r.error;
      continue;
    }
    cpu.push_back(r.cpuPerFrameMs);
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
  out.firstFrameMs = Median(first);
  out.peakRssMb = Median(rss);
  out.meanMs = Median(mean);
  out.p99Ms = Median(p99);
  return out;
}

void PrintComparison(const Case& c, const Result& ref, const Result& wf, int rounds) {
  std::printf("\n%s (median of %d rounds)\n", CaseName(c).c_str(), rounds);
  if (!ref.ok || !wf.ok) {
    std::printf("  failed: reference %s, whirlform %s\n", ref.ok ? "ok" : ref.error.c_str(),
                wf.ok ? "ok" : wf.error.c_str());
    return;
  }
  std::printf("  %-26s %10s %10s %8s   %s\n", "", "reference", "whirlform", "ratio", "target");
  auto row = [](const char* name, double a, double b, const char* target, bool ratio) {
    if (ratio) std::printf("  %-26s %10.3f %10.3f %8.3f   %s\n", name, a, b, b / a, target);
    else std::printf("  %-26s %10.3f %10.3f %8s   %s\n", name, a, b, "", target);
  };
  row("CPU per frame (ms)", ref.cpuPerFrameMs, wf.cpuPerFrameMs, "ratio <= 1.05", true);
  row("exec to first frame (ms)", ref.firstFrameMs, wf.firstFrameMs, "ratio <= 1.2", true);
  row("peak RSS (MiB)", ref.peakRssMb, wf.peakRssMb, "ratio <= 1.15", true);
  row("frame interval mean (ms)", ref.meanMs, wf.meanMs, "33.0 +- 0.3", false);
  row("frame interval p99 (ms)", ref.p99Ms, wf.p99Ms, "", false);
  std::printf("  %-26s %10d %10d %8s   (of %d / %d frames)\n", "missed frames", ref.missed, wf.missed, "",
              ref.frames, wf.frames);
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
  std::optional<std::string> threads;  // unset: whirlform's own policy, given to the reference too
  bool threadsGiven = false;
  int onlyW = 0, onlyH = 0, onlySize = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) frames = std::max(30, std::atoi(argv[++i]));
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--threads" && i + 1 < argc) {
      std::string t = argv[++i];
      threads = t == "default" ? DefaultThreads() : t;
      threadsGiven = true;
    } else if (a == "--study") study = true;
    else if (a == "--screen" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &onlyW, &onlyH);
    else if (a == "--size" && i + 1 < argc) onlySize = std::atoi(argv[++i]);
    else if (a == "--ref-visual" && i + 1 < argc) g_refVisual = argv[++i];
    else if (a == "--no-compare") compare = false;
    else {
      std::fprintf(stderr,
                   "usage: frame_bench [--frames N] [--rounds R] [--threads T|default] [--study]\n"
                   "                   [--screen WxH --size N] [--ref-visual default|chosen] [--no-compare]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);

  if (compare) {
    // One X server each, so that neither draws over the other.
    Xvfb xa, xb;
    if (!xa.Start(1280, 1024) || !xb.Start(1280, 1024)) {
      std::fprintf(stderr, "frame_bench: cannot start Xvfb\n");
      return 1;
    }
    // The same Mesa settings for both: the thread count whirlform's backend
    // picks when the user sets none, unless one is given here.
    std::optional<std::string> t = threadsGiven ? threads : std::optional<std::string>("0");
    std::printf("frame_bench: %d frames a run after %d of warm-up, %d rounds, both programs at once on Xvfb %s and %s "
                "(1280x1024), %ld processors, reference on the %s visual\n",
                frames, Run::kWarmup, rounds, xa.display.c_str(), xb.display.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                g_refVisual.c_str());
    for (bool sphere : {false, true}) {
      Case c{1280, 1024, 3, sphere, sphere, t};
      std::vector<Result> refRuns, wfRuns;
      for (int i = 0; i < rounds; i++) {
        // Who starts first, and on which server, changes every round.
        bool refFirst = i % 2 == 0;
        std::vector<Result> both = MeasureTogether({refFirst ? xa.display : xb.display, refFirst ? xb.display : xa.display},
                                                   {refFirst, !refFirst}, c, frames);
        refRuns.push_back(both[refFirst ? 0 : 1]);
        wfRuns.push_back(both[refFirst ? 1 : 0]);
      }
      PrintComparison(c, Combine(refRuns), Combine(wfRuns), rounds);
    }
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
    std::printf("  %-10s %4s %-13s %8s %10s %9s %9s %7s\n", "screen", "size", "shape", "threads", "CPU/frame",
                "mean", "p99", "missed");
    for (const Screen& s : screens) {
      Xvfb xvfb;
      if (!xvfb.Start(s.w, s.h)) {
        std::fprintf(stderr, "frame_bench: cannot start a %dx%d Xvfb\n", s.w, s.h);
        continue;
      }
      for (int size : s.sizes)
        for (bool sphere : {false, true})
          for (const std::string& t : settings) {
            Case c{s.w, s.h, size, sphere, sphere, t};
            Result r = Measure(xvfb.display, false, c, frames);
            std::string screenName = std::to_string(s.w) + "x" + std::to_string(s.h);
            if (!r.ok) {
              std::printf("  %-10s %4d %-13s %8s   failed: %s\n", screenName.c_str(), size,
                          sphere ? "sphere lit" : "cube unlit", t.c_str(), r.error.c_str());
              missedSum[t] += frames;
              continue;
            }
            std::printf("  %-10s %4d %-13s %8s %8.3fms %7.2fms %7.2fms %7d\n", screenName.c_str(), size,
                        sphere ? "sphere lit" : "cube unlit", t.c_str(), r.cpuPerFrameMs, r.meanMs, r.p99Ms,
                        r.missed);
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
    if (best.empty()) std::printf("  no setting drew every frame on time\n");
    else std::printf("  cheapest setting that missed no frame: LP_NUM_THREADS=%s\n", best.c_str());
  }
  return 0;
}
