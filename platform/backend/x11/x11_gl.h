// GLX for the x11 backend (filled in by glx.cpp).
#pragma once
#include <X11/Xlib.h>

#include "backend/backend.h"

namespace wf::x11 {
// Called once the display is open: picks the one visual every window is
// created with and sets the pixel-format and gl_* entries of the driver.
// Returns the visual, depth and colormap to create windows with.
struct VisualChoice {
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;  // 0: the default colormap fits
};
VisualChoice install_gl(Display* dpy, int screen, backend::Driver& d);
}  // namespace wf::x11
