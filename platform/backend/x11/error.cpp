// X errors: trapped around the requests that may fail, otherwise ignored;
// a lost connection ends the process through the core.
#include <unistd.h>

#include <cstdio>

#include "backend/x11/x11_internal.h"
#include "kernel/log.h"

namespace wf::x11 {

bool g_debug = false;

namespace {
unsigned long g_trap_serial = 0;  // errors for requests from here on are trapped
bool g_trap_active = false;
int g_trap_error = 0;
}  // namespace

int on_x_error(Display* dpy, XErrorEvent* e) {
  if (g_trap_active && e->serial >= g_trap_serial) {
    if (!g_trap_error) g_trap_error = e->error_code;
    return 0;
  }
  // Expected in normal running (a foreign parent died under a child, a GL
  // drawable went away): ignored.
  if (g_debug) {
    char text[128] = "";
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    log_line("X error %s (request %d.%d, resource 0x%lx)", text, e->request_code, e->minor_code, e->resourceid);
  }
  return 0;
}

int on_x_io_error(Display*) {
  std::fflush(stdout);  // what the program printed still reaches its reader
  wf::core::core_connection_lost("the connection to the X display was lost");
  // The core ends the process; never return into Xlib.
  _exit(backend::kExitNoDisplay);
}

ErrorTrap::ErrorTrap(Display* dpy)
    : dpy_(dpy), saved_serial_(g_trap_serial), saved_active_(g_trap_active), saved_error_(g_trap_error) {
  g_trap_serial = NextRequest(dpy);
  g_trap_active = true;
  g_trap_error = 0;
}

ErrorTrap::~ErrorTrap() {
  g_trap_serial = saved_serial_;
  g_trap_active = saved_active_;
  g_trap_error = saved_error_;
}

bool ErrorTrap::failed() {
  XSync(dpy_, False);
  return g_trap_error != 0;
}

}  // namespace wf::x11
