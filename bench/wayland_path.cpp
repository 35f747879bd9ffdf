#include "wayland_path.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "wayland_support.h"

namespace bench {
namespace {

struct Figures {
  double clientMs = 0, peerMs = 0, seconds = 0;
  int frames = -1;  // counted where they can be seen from outside (X)
};

// CPU of each path's client and peer over the same `seconds`, after a
// warm-up, so that both meet the same load of the machine; frames counted
// where they can be seen from outside (X).
void SampleTogether(Figures* onX, pid_t xClient, pid_t xPeer, SaverWindows* watch, Figures* onWayland, pid_t wlClient,
                    pid_t wlPeer, int seconds) {
  SleepMs(1500);
  double xc0 = ProcessCpuMs(xClient), xp0 = ProcessCpuMs(xPeer);
  double wc0 = ProcessCpuMs(wlClient), wp0 = ProcessCpuMs(wlPeer), t0 = NowMs();
  onX->frames = 0;
  while (NowMs() - t0 < seconds * 1000.0) {
    pollfd pfd{ConnectionNumber(watch->x), POLLIN, 0};
    poll(&pfd, 1, 50);
    while (XPending(watch->x)) {
      XEvent e;
      XNextEvent(watch->x, &e);
      if (watch->Handle(e)) ++onX->frames;
    }
  }
  double t1 = NowMs();
  onX->clientMs = ProcessCpuMs(xClient) - xc0;
  onX->peerMs = ProcessCpuMs(xPeer) - xp0;
  onWayland->clientMs = ProcessCpuMs(wlClient) - wc0;
  onWayland->peerMs = ProcessCpuMs(wlPeer) - wp0;
  onX->seconds = onWayland->seconds = (t1 - t0) / 1000.0;
}

// CPU of the client over `seconds`.
Figures Sample(pid_t client, pid_t peer, int seconds) {
  SleepMs(1500);
  Figures f;
  double c0 = ProcessCpuMs(client), p0 = ProcessCpuMs(peer), t0 = NowMs();
  SleepMs(seconds * 1000.0);
  f.seconds = (NowMs() - t0) / 1000.0;
  f.clientMs = ProcessCpuMs(client) - c0;
  f.peerMs = ProcessCpuMs(peer) - p0;
  return f;
}

// weston sleeps its outputs after its idle time (nobody types on a headless
// one): it shows nothing more and answers no frame callbacks.
void MeasureWestonAsleep(const std::string& saver, const std::string& home, int w, int h, int seconds) {
  std::string runtime = MakeTempDir("frame-bench-weston");
  chmod(runtime.c_str(), 0700);
  pid_t weston = Spawn({"/usr/bin/weston", "--backend=headless-backend.so", "--socket=wf-bench",
                        "--width=" + std::to_string(w), "--height=" + std::to_string(h), "--idle-time=3"},
                       {{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", std::nullopt}}, true);
  for (int i = 0; i < 100 && access((runtime + "/wf-bench").c_str(), F_OK) != 0; ++i) SleepMs(50);
  pid_t p = Spawn({saver, "/s"},
                  {{"WAYLAND_DISPLAY", std::string("wf-bench")},
                   {"XDG_RUNTIME_DIR", runtime},
                   {"DISPLAY", std::nullopt},
                   {"WHIRLFORM_BACKEND", std::string("wayland")},
                   {"XDG_CONFIG_HOME", home},
                   {"LP_NUM_THREADS", std::string("0")}},
                  true);
  SleepMs(500);
  double a = ProcessCpuMs(p), t0 = NowMs();
  SleepMs(2000);
  double drawing = (ProcessCpuMs(p) - a) / ((NowMs() - t0) / 1000.0);
  SleepMs(3500);  // past the idle time and the fade
  double b = ProcessCpuMs(p), t1 = NowMs();
  SleepMs(seconds * 1000.0);
  double asleep = (ProcessCpuMs(p) - b) / ((NowMs() - t1) / 1000.0);
  std::printf("  client CPU with weston's outputs asleep %.2f ms/s against %.1f ms/s drawing: %.1f %% (goal <= 5 %%)\n",
              asleep, drawing, drawing > 0 ? 100.0 * asleep / drawing : 0.0);
  Stop(p, 2000);
  Stop(weston, 2000);
  RemoveTree(runtime);
}

void Print(const char* name, const Figures& f, int frames) {
  double total = f.clientMs + f.peerMs;
  std::printf("  %-28s client %6.1f ms/s  peer %6.1f ms/s  together %6.1f ms/s  %5.2f ms/frame (%d frames%s)\n", name,
              f.clientMs / f.seconds, f.peerMs / f.seconds, total / f.seconds, total / frames, frames,
              f.frames < 0 ? " at the 33 ms cadence" : "");
}
}  // namespace

bool MeasureWaylandPath(int w, int h, int size, int seconds) {
  std::string home = MakeTempDir("frame-bench-wl");
  WriteUserReg(home, false, size, 0);
  std::string saver = SelfDir() + "/whirlform";
  std::printf(
      "\nWayland path: whirlform /s (cube, size %d) at %dx%d, both paths at once for %d s, CPU of the client and of "
      "its "
      "peer (the compositor, or the X server)\n",
      size, w, h, seconds);

  // Both paths run at once, each on its own display server, so that a change
  // in the machine's load meets both alike.
  Xvfb xvfb;
  if (!xvfb.Start(w, h, 170, 260)) {
    std::fprintf(stderr, "frame_bench: cannot start Xvfb\n");
    return false;
  }
  wftest::Sway sway({std::to_string(w) + "x" + std::to_string(h)});
  if (!sway.ok()) {
    std::fprintf(stderr, "frame_bench: %s\n", sway.error().c_str());
    return false;
  }
  // What each peer costs with nobody drawing: Xvfb sleeps, the headless
  // backend of sway ticks its output's frame timer.
  double xvfbIdle = 0, swayIdle = 0;
  {
    SleepMs(1000);  // past their start
    double x0 = ProcessCpuMs(xvfb.pid), s0 = ProcessCpuMs(sway.pid()), t0 = NowMs();
    SleepMs(3000);
    double secs = (NowMs() - t0) / 1000.0;
    xvfbIdle = (ProcessCpuMs(xvfb.pid) - x0) / secs;
    swayIdle = (ProcessCpuMs(sway.pid()) - s0) / secs;
    std::printf("  peers alone, nothing drawing: Xvfb %.1f ms/s, sway %.1f ms/s (its headless output's frame clock)\n",
                xvfbIdle, swayIdle);
  }
  // X11: frames counted from its display window's moves.
  SaverWindows watch;
  if (!watch.Open(xvfb.display)) return false;
  pid_t x = Spawn({saver, "/s"},
                  {{"DISPLAY", xvfb.display},
                   {"WHIRLFORM_BACKEND", std::string("x11")},
                   {"XDG_CONFIG_HOME", home},
                   {"LP_NUM_THREADS", std::string("0")}},
                  true);
  EnvChanges env;
  for (auto& [k, v] : sway.Env()) env[k] = v;
  env["WHIRLFORM_BACKEND"] = std::string("wayland");
  env["XDG_CONFIG_HOME"] = home;
  env["LP_NUM_THREADS"] = std::string("0");
  pid_t wl = Spawn({saver, "/s"}, env, true);
  Figures onX, onWayland;
  SampleTogether(&onX, x, xvfb.pid, &watch, &onWayland, wl, sway.pid(), seconds);
  Stop(x, 2000);
  watch.Close();

  int xFrames = onX.frames > 0 ? onX.frames : 1;
  int wlFrames = int(onWayland.seconds * 1000.0 / 33.0);
  Print("X11 (client + Xvfb)", onX, xFrames);
  Print("Wayland (client + sway)", onWayland, wlFrames);
  double perX = (onX.clientMs + onX.peerMs) / xFrames, perWl = (onWayland.clientMs + onWayland.peerMs) / wlFrames;
  std::printf("  Wayland / X11 CPU per frame: %.2fx (goal <= 1.0x)\n", perWl / perX);
  // Where the difference is: what drawing adds to each peer, beside what it
  // costs with nothing to draw.
  double addX = onX.clientMs + onX.peerMs - xvfbIdle * onX.seconds;
  double addWl = onWayland.clientMs + onWayland.peerMs - swayIdle * onWayland.seconds;
  std::printf("  the same with each peer's cost alone taken off: %.2fx\n", (addWl / wlFrames) / (addX / xFrames));

  // sway nested in another: the host hides the nested output's window, and
  // the nested sway gets no more frames for it, nor the saver.
  {
    wftest::Sway host({std::to_string(w) + "x" + std::to_string(h)});
    wftest::Sway nested({""}, &host);
    if (host.ok() && nested.ok()) {
      EnvChanges nenv = env;
      for (auto& [k, v] : nested.Env()) nenv[k] = v;
      pid_t n = Spawn({saver, "/s"}, nenv, true);
      Figures drawing = Sample(n, nested.pid(), seconds);
      host.Msg("workspace 2");
      Figures hidden = Sample(n, nested.pid(), seconds);
      double d = drawing.clientMs / drawing.seconds, o = hidden.clientMs / hidden.seconds;
      std::printf(
          "  client CPU with its output not shown (sway nested in sway, hidden by the host) %.2f ms/s against %.1f "
          "ms/s drawing: %.1f %% (goal <= 5 %%)\n",
          o, d, d > 0 ? 100.0 * o / d : 0.0);
      Stop(n, 2000);
    } else {
      std::printf("  no nested sway: %s\n", (host.ok() ? nested.error() : host.error()).c_str());
    }
  }

  // The outputs off: the compositor stops showing the surface and its frame
  // callbacks, and the saver stops drawing.
  sway.Msg("output * dpms off");
  std::string outputs;
  sway.Run({"swaymsg", "-t", "get_outputs", "-r"}, &outputs);
  if (outputs.find("\"dpms\": false") == std::string::npos) {
    std::printf("  outputs off: sway refuses to turn its headless outputs off here; weston's idle sleep instead:\n");
    Stop(wl, 2000);
    wl = -1;
    MeasureWestonAsleep(saver, home, w, h, seconds);
  } else {
    Figures off = Sample(wl, sway.pid(), seconds);
    double drawing = onWayland.clientMs / onWayland.seconds, idle = off.clientMs / off.seconds;
    std::printf("  client CPU with the outputs off %.1f ms/s against %.1f ms/s drawing: %.1f %% (goal <= 5 %%)\n", idle,
                drawing, 100.0 * idle / drawing);
    sway.Msg("output * dpms on");
  }
  if (wl > 0) Stop(wl, 2000);
  RemoveTree(home);
  return true;
}
}  // namespace bench
