// Stacking policy: the full-screen window rises again when another program
// covers it, but never over this process's own windows on GTK's connection
// (boxes and dialogs, in a window manager's frame or not).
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
    if (long pid = window_pid(w); pid >= 0) return pid == long(getpid());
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
// (a window manager's frame holds the client one or two levels down).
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

// Places one full-screen window: above every other program's window that
// covers part of it, and just below the lowest of this process's boxes and
// dialogs on GTK's connection, framed or not, so they can be seen and answered.
void place(Window ours, const Win& info) {
  State& s = S();
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int nkids = 0;
  ErrorTrap trap(s.dpy);
  if (!XQueryTree(s.dpy, s.root, &root, &parent, &kids, &nkids)) return;
  int at = -1, below_box = -1, lowest_box = -1;
  bool foreign_above = false;
  for (unsigned int i = 0; i < nkids && lowest_box < 0; ++i) {  // bottom to top
    if (kids[i] == ours) {
      at = int(i);
      below_box = at;
      continue;
    }
    // Our own other windows (the other monitors' black) are no cover to rise over.
    if (own(kids[i])) continue;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(s.dpy, kids[i], &wa) || wa.map_state != IsViewable || wa.c_class == InputOnly) continue;
    bool overlaps =
        wa.x < info.x + info.w && wa.x + wa.width > info.x && wa.y < info.y + info.h && wa.y + wa.height > info.y;
    if (holds_same_process(kids[i], 3)) {
      lowest_box = int(i);
    } else if (overlaps) {
      if (at >= 0) foreign_above = true;
      below_box = int(i);
    }
  }
  if (lowest_box >= 0) {
    // Nothing that covers us may sit between us and the box.
    if (below_box != at || at < 0 || at > lowest_box) {
      XWindowChanges wc{};
      wc.sibling = kids[lowest_box];
      wc.stack_mode = Below;
      XConfigureWindow(s.dpy, ours, CWSibling | CWStackMode, &wc);
    }
  } else if (foreign_above) {
    XRaiseWindow(s.dpy, ours);
  }
  if (kids) XFree(kids);
}
}  // namespace

void keep_fullscreen_placed() {
  State& s = S();
  for (auto& [id, info] : s.wins)
    if (info.fullscreen && !info.managed && info.mapped && info.parent == s.root) place(id, info);
  XFlush(s.dpy);
}

// Focus that no program holds: none, the root, or the window a window manager
// names in _NET_SUPPORTING_WM_CHECK, where it parks the focus when it has no
// client to give it to (a box of ours has just closed).
bool focus_parked(Window w) {
  State& s = S();
  if (w == None || w == PointerRoot || w == s.root) return true;
  Atom check = XInternAtom(s.dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(s.dpy);
  bool is = false;
  if (XGetWindowProperty(s.dpy, s.root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    is = type == XA_WINDOW && format == 32 && count == 1 && *reinterpret_cast<Window*>(data) == w;
    XFree(data);
  }
  return is;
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
