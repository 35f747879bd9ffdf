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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const double kTickMs = 33.0;
const double kWarmupMs = 3000;  // start-up allocations settle before the first RSS figure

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

// Starts argv with extra "NAME=value" entries in the environment, output discarded.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envs = extraEnv;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& x : extraEnv)
      if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
    if (!replaced) envs.push_back(*e);
  }
  std::vector<char*> envp, args;
  for (std::string& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (std::string& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool Start() {
    for (int n = 300; n < 400; n++) {
      if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
      if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
      display = ":" + std::to_string(n);
      pid = Spawn({"/usr/bin/Xvfb", display, "-screen", "0", "1280x1024x24", "-noreset", "-nolisten", "tcp"}, {});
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

double RssMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

void WriteUserReg(const std::string& home, int style, bool lit) {
  mkdir((home + "/whirlform").c_str(), 0700);
  const char* key = "[HKEY_CURRENT_USER\\Software\\Zorvik\\Screen Saver.Whirlform";
  char text[2048];
  std::snprintf(text, sizeof text,
                "REGEDIT4\n\n%s]\n\"Lighting\"=dword:%08x\n\n%s\\Object]\n\"Size\"=dword:00000003\n"
                "\"Style\"=dword:%08x\n\"Moveable\"=dword:00000001\n\"X-AXIS\"=dword:00000001\n"
                "\"Y-AXIS\"=dword:00000001\n\"Z-AXIS\"=dword:00000001\n",
                key, lit ? 1 : 0, key, style);
  std::ofstream(home + "/whirlform/user.reg") << text;
}

struct Soak {
  std::string error;
  double rssStart = -1, rssEnd = -1, measuredMs = 0;
  long frames = 0, missed = 0;
  double longestMs = 0;
};

Soak Run(const std::string& display, int style, bool lit, double seconds) {
  Soak r;
  char tmpl[] = "/tmp/wf-soak-XXXXXX";
  if (!mkdtemp(tmpl)) {
    r.error = "no temporary folder";
    return r;
  }
  std::string home = tmpl;
  WriteUserReg(home, style, lit);

  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    r.error = "cannot open " + display;
    return r;
  }
  XSetErrorHandler(XErrorIgnored);
  Window root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);
  XSync(x, False);

  pid_t pid = Spawn({SelfDir() + "/whirlform", "/s"}, {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + home,
                                                      "WHIRLFORM_BACKEND=x11", "GSETTINGS_BACKEND=memory"});
  if (pid < 0) {
    r.error = "cannot start whirlform";
    XCloseDisplay(x);
    return r;
  }
  Window top = 0, child = 0;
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
      if (e.type == CreateNotify && e.xcreatewindow.parent == root && !top && e.xcreatewindow.override_redirect) {
        top = e.xcreatewindow.window;
        XSelectInput(x, top, SubstructureNotifyMask);
        XSync(x, False);
        Window rr, pr, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(x, top, &rr, &pr, &kids, &n) && n > 0) child = kids[0];
        if (kids) XFree(kids);
      } else if (e.type == CreateNotify && top && e.xcreatewindow.parent == top && !child) {
        child = e.xcreatewindow.window;
      } else if (e.type == ConfigureNotify && child && e.xconfigure.window == child) {
        if (firstMove < 0) firstMove = t;
        if (measureFrom < 0 && t - firstMove >= kWarmupMs) {
          measureFrom = t;
          r.rssStart = RssMb(pid);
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
      r.rssEnd = RssMb(pid);
      r.measuredMs = lastMove - measureFrom;
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      r.error = "the saver ended early";
      pid = -1;
      break;
    }
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) != pid; i++) SleepMs(10);
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  XCloseDisplay(x);
  std::string rm = "rm -rf '" + home + "'";
  if (std::system(rm.c_str()) != 0) {
  }
  if (r.error.empty() && r.rssEnd < 0) r.error = "saw " + std::to_string(r.frames) + " frames only";
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  bool lit = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--seconds-each" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--lit" && i + 1 < argc) lit = std::atoi(argv[++i]) != 0;
    else {
      std::fprintf(stderr, "usage: soak_bench [--seconds-each N] [--lit 0|1]\n");
      return 2;
    }
  }
  Xvfb xvfb;
  if (!xvfb.Start()) {
    std::fprintf(stderr, "soak_bench: cannot start Xvfb\n");
    return 1;
  }
  std::printf("soak_bench: /s with each shape, travelling on, %s, %.0f s each after %.0f s of warm-up, Xvfb %s 1280x1024\n",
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
