// Stacking policy: the full-screen window rises again when another program
// covers it, but never over this process's own windows on GTK's connection.
#include <X11/Xatom.h>
#include <unistd.h>

#include "backend/x11/x11_internal.h"

namespace wf::x11 {

// A window of this process on another X connection (GTK's message boxes and
// dialogs) counts as ours: focus moving there is no switch to another program.
bool same_process(Window w) {
  State& s = S();
  if (w == None || w == PointerRoot) return false;
  ErrorTrap trap(s.dpy);
  for (int depth = 0; w && w != s.root && depth < 16; ++depth) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(s.dpy, w, s.atoms[kNetWmPid], 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      long pid = (type == XA_CARDINAL && format == 32 && count == 1) ? *reinterpret_cast<long*>(data) : -1;
      XFree(data);
      if (pid >= 0) return pid == long(getpid());
    }
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int nkids = 0;
    if (!XQueryTree(s.dpy, w, &root, &parent, &kids, &nkids)) return false;
    if (kids) XFree(kids);
    w = parent;
  }
  return false;
}

namespace {
// Whether a window of this process sits at w or in the few levels below it
// (a window manager's frame holds the client one level down).
bool holds_same_process(Window w, int depth) {
  if (same_process(w)) return true;
  if (depth == 0) return false;
  State& s = S();
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int nkids = 0;
  ErrorTrap trap(s.dpy);
  if (!XQueryTree(s.dpy, w, &root, &parent, &kids, &nkids)) return false;
  bool found = false;
  for (unsigned int i = 0; i < nkids && !found; ++i) found = holds_same_process(kids[i], depth - 1);
  if (kids) XFree(kids);
  return found;
}

}  // namespace
// The full-screen window is obscured: by another program (rise again), or only
// by our own boxes and dialogs on GTK's connection (they must stay visible).
bool covered_by_another_program(Window ours) {
  State& s = S();
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int nkids = 0;
  ErrorTrap trap(s.dpy);
  if (!XQueryTree(s.dpy, s.root, &root, &parent, &kids, &nkids)) return true;
  bool above = false, foreign = false;
  for (unsigned int i = 0; i < nkids && !foreign; ++i) {  // bottom to top
    if (kids[i] == ours) {
      above = true;
      continue;
    }
    if (!above) continue;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(s.dpy, kids[i], &wa) || wa.map_state != IsViewable || wa.c_class == InputOnly) continue;
    if (!own(kids[i]) && !holds_same_process(kids[i], 2)) foreign = true;
  }
  if (kids) XFree(kids);
  return foreign;
}

// A box can be answered only where no other client holds the keyboard: a
// grab of our own that succeeds is let go at once.
bool boxes_answerable() {
  State& s = S();
  int got = XGrabKeyboard(s.dpy, s.root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (got == GrabSuccess) XUngrabKeyboard(s.dpy, CurrentTime);
  XFlush(s.dpy);
  return got != AlreadyGrabbed && got != GrabFrozen;
}
}  // namespace wf::x11
