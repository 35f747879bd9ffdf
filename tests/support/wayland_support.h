// A private sway on its headless backend for the Wayland end-to-end tests,
// and the real tools that drive and watch it (swaymsg, grim, wtype, and the
// virtual-pointer client wf-wl-pointer).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "png_reader.h"
#include "process.h"

namespace wftest {

class Sway {
 public:
  // Starts sway with outputs of these sizes ("1280x1024"), the first named
  // HEADLESS-1 and so on. It refuses to run as root, so as root it runs as
  // the user nobody. `error` says why when it did not start.
  // With a host: sway nested in it (its wayland backend), one output (WL-1,
  // WL-2, ...) per entry of `outputs`, each a window of the host, sized by
  // the host's layout. Closing such a window in the host removes the output.
  explicit Sway(const std::vector<std::string>& outputs = {"1280x1024"}, const Sway* host = nullptr);
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  bool running();
  // What a client of this compositor needs: WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
  // SWAYSOCK; DISPLAY unset (a session without X). Added to `base`.
  EnvChanges Env(EnvChanges base = {}) const;

  // Runs a tool against the compositor; its exit code (-1 when it did not end
  // within timeout_ms). out gets its stdout.
  // A bare name is a tool in /usr/bin.
  int Run(std::vector<std::string> argv, std::string* out = nullptr, int timeout_ms = 10000);
  int Msg(const std::string& command, std::string* out = nullptr) { return Run({"swaymsg", command}, out); }
  // A screenshot of one output (empty name: all) read back; false when grim failed.
  bool Shot(const std::string& output, PngImage* image, const std::string& keep_as = "");
  // Names of the outputs, as wlr-randr prints them.
  std::vector<std::string> Outputs();
  // Ends the compositor the hard way (SIGKILL), as a crash would.
  void Kill();

 private:
  std::string runtime_, home_, socket_, error_;
  pid_t pid_ = -1;
};

// Pixels that are not black in a screenshot.
size_t LitPixels(const PngImage& image);

}  // namespace wftest
