#include "backend/x11/x11_gl.h"

namespace wf::x11 {
VisualChoice install_gl(Display* dpy, int screen, backend::Driver&) {
  VisualChoice v;
  v.visual = DefaultVisual(dpy, screen);
  v.depth = DefaultDepth(dpy, screen);
  return v;
}
}  // namespace wf::x11
