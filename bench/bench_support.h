// What the benches that run whirlform on a private Xvfb share: the clock,
// starting and stopping programs, the settings file they start with, figures
// from /proc, and the saver's windows as another X client sees them.
#pragma once
#include <X11/Xlib.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

double NowMs();  // monotonic
void SleepMs(double ms);

// The folder this program was started from (where whirlform and the other
// programs of the build are).
std::string SelfDir();

// Environment changes for a child: a value sets the variable, nullopt unsets it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Starts argv[0] (a path) with our environment and the changes; quiet sends
// its output to /dev/null. -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argv, const EnvChanges& env, bool quiet);

// SIGTERM, then SIGKILL when it has not ended within graceMs; reaps it.
void Stop(pid_t pid, int graceMs);

// A fresh folder under /tmp named after prefix, "" when none could be made.
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& dir);

// <home>/whirlform/user.reg with these settings, travelling on all three axes,
// no texture.
void WriteUserReg(const std::string& home, bool lit, int size, int style);

// On-CPU time of every thread of the process, in ms; -1 when it is gone.
double ProcessCpuMs(pid_t pid);
// A size field of /proc/<pid>/status ("VmHWM", "VmRSS") in MiB; -1 when missing.
double StatusMb(pid_t pid, const char* field);

// What decoding the file costs at best, in ms: libjpeg-turbo or libpng
// decoding it into a fresh buffer of red, green, blue (a BMP: read() of the
// whole file into a fresh buffer). -1 when it cannot. *pixels, when given,
// gets the picture's size in pixels, and *width and *height its sides.
double DecodeFloorMs(const std::string& path, double* pixels = nullptr, int* width = nullptr, int* height = nullptr);

// A private Xvfb of the given size, on the first free display number in
// [firstDisplay, endDisplay); stopped when this goes.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool Start(int w, int h, int firstDisplay, int endDisplay);
  ~Xvfb();
};

// An X error handler that lets the bench go on: windows it looks at may go
// at any time.
int XErrorIgnored(Display*, XErrorEvent*);

// The saver's windows seen from outside: its override-redirect top-level
// window on the root, and the display window inside it.
struct SaverWindows {
  Display* x = nullptr;
  Window root = 0, top = 0, child = 0;
  bool childMapped = false;
  int childW = 0, childH = 0;

  // Opens the display and selects what shows the windows coming; call it
  // before the saver starts. False when the display cannot be opened.
  bool Open(const std::string& display);
  void Close();
  // Follows one event; true when it is a ConfigureNotify of the display
  // window (it moves once a frame when travelling).
  bool Handle(const XEvent& e);

 private:
  void WatchTop(Window w);
};

}  // namespace bench
