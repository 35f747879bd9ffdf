/*
 * Runs a separate X server through a helper script, points WF_TEST_DISPLAY at it and can put a
 * window manager on it. Start has to succeed before StartWindowManager, which hands the stored
 * display name to the manager and opens a connection of its own to watch the root window. On
 * destruction the manager goes first, then the server, and the variable gets back the value Start
 * saved.
 */
#include "private_server.h"

#include <X11/Xlib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "test_support.h"

namespace wftest {

bool PrivateServer::Start(const std::string& geometry) {
  std::string cmd = std::string("bash ") + WF_SOURCE_DIR + "/scripts/xvfb-start " + geometry;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char disp[64] = "";
  int pid = -1;
  // The script must print a display name and a pid, such as ":99 1234". With fewer than two fields
  // Start fails before it touches the environment.
  bool ok = std::fscanf(p, "%63s %d", disp, &pid) == 2;
  pclose(p);
  if (!ok) return false;
  display_ = disp;
  pid_ = pid;
  const char* old = std::getenv("WF_TEST_DISPLAY");
  saved_ = old ? old : "";
  setenv("WF_TEST_DISPLAY", display_.c_str(), 1);
  return true;
}

bool PrivateServer::StartWindowManager(const std::vector<std::string>& argv) {
  // fluxbox: no wallpaper, whose helper would open a window of its own.
  std::string fb = home_.path() + "/.fluxbox";
  if (std::system(("mkdir -p '" + fb + "' && echo 'background: none' > '" + fb + "/overlay'").c_str()) != 0)
    return false;
  wm_ = Process::Start(argv, {{"DISPLAY", display_}, {"HOME", home_.path()}});
  if (!wm_) return false;
  // A manager announces itself through _NET_SUPPORTING_WM_CHECK on the root.
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool up = false;
  WaitUntil(
      [&] {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                               &data) == Success &&
            n > 0)
          up = true;
        if (data) XFree(data);
        // Also ends the wait when the manager has exited, so an early death does not cost the full
        // ten seconds.
        return up || !wm_->running();
      },
      10000, 25);
  // Its own windows (toolbars) come after the announcement: the root's
  // children stop changing.
  std::vector<Window> last;
  bool first = true;
  if (up)
    WaitUntil(
        [&] {
          Window root = 0, parent = 0, *children = nullptr;
          unsigned count = 0;
          std::vector<Window> now;
          if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
            now.assign(children, children + count);
            if (children) XFree(children);
          }
          // The first poll has nothing to compare with, so it never counts as still, even when the
          // list is empty.
          bool still = !first && now == last;
          first = false;
          last = now;
          return still;
        },
        3000, 150);
  XCloseDisplay(d);
  return up;
}

void PrivateServer::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // With the pid cleared, the destructor does not signal a number the system may have given to
    // another process.
    pid_ = -1;
  }
}

PrivateServer::~PrivateServer() {
  wm_.reset();
  if (pid_ > 0) kill(pid_, SIGTERM);
  if (saved_.empty())
    unsetenv("WF_TEST_DISPLAY");
  else
    setenv("WF_TEST_DISPLAY", saved_.c_str(), 1);
}

}  // namespace wftest
