// Native windows: creation, geometry, mapping, focus, and the foreign
// windows of other programs that we watch.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

#include "backend/x11/x11_internal.h"

namespace wf::x11 {
namespace {
unsigned long channel(unsigned v8, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long max = mask >> shift;
  return ((v8 * max + 127) / 255) << shift;
}

unsigned long pixel_for(COLORREF c) {
  State& s = S();
  unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  Visual* v = s.visual.visual;
  if (v->c_class == TrueColor || v->c_class == DirectColor)
    return channel(r, v->red_mask) | channel(g, v->green_mask) | channel(b, v->blue_mask);
  XColor xc{};
  xc.red = static_cast<unsigned short>(r * 257);
  xc.green = static_cast<unsigned short>(g * 257);
  xc.blue = static_cast<unsigned short>(b * 257);
  xc.flags = DoRed | DoGreen | DoBlue;
  if (XAllocColor(s.dpy, s.colormap, &xc)) return xc.pixel;
  return (r + g + b) / 3 >= 128 ? WhitePixel(s.dpy, s.screen) : BlackPixel(s.dpy, s.screen);
}
}  // namespace

bool valid_xid(NativeId id) { return id != 0 && id <= kMaxXid; }

// Forgets a window and every window of ours inside it (X destroys them with it).
void forget_tree(Window w) {
  auto& wins = S().wins;
  std::vector<Window> todo{w};
  while (!todo.empty()) {
    Window cur = todo.back();
    todo.pop_back();
    wins.erase(cur);
    for (auto& [id, info] : wins)
      if (info.parent == cur) todo.push_back(id);
  }
  if (S().motion_win && !wins.count(S().motion_win)) S().motion_win = 0;
  if (S().x_focus && !wins.count(S().x_focus)) S().x_focus = 0;
}

void send_to_manager(Window w, Atom type, long l0, long l1, long l3) {
  State& s = S();
  XEvent m{};
  m.xclient.type = ClientMessage;
  m.xclient.window = w;
  m.xclient.message_type = type;
  m.xclient.format = 32;
  m.xclient.data.l[0] = l0;
  m.xclient.data.l[1] = l1;
  m.xclient.data.l[3] = l3;
  XSendEvent(s.dpy, s.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &m);
}

void request_focus(Window w) {
  if (Win* info = own(w); info && info->managed) {
    // The compositor gives a managed window the keyboard: it is asked, as
    // an application asks (EWMH source 1), never overruled.
    send_to_manager(w, S().atoms[kNetActiveWindow], 1, CurrentTime, 0);
    XFlush(S().dpy);
    return;
  }
  ErrorTrap trap(S().dpy);
  // Only a viewable window takes the focus; a refusal (BadMatch) is trapped.
  XSetInputFocus(S().dpy, w, RevertToParent, CurrentTime);
  XFlush(S().dpy);
}

NativeId create_window(const backend::WindowParams& p) {
  State& s = S();
  if (p.parent && !valid_xid(p.parent)) return 0;
  Window parent = p.parent ? Window(p.parent) : s.root;
  bool top = parent == s.root;
  XSetWindowAttributes a{};
  unsigned long mask = CWColormap | CWBorderPixel | CWEventMask;
  // Our visual may differ from the parent's (a foreign parent especially):
  // always give the colormap and border pixel, or X answers BadMatch.
  a.colormap = s.colormap;
  a.border_pixel = 0;
  a.event_mask = kEventMask;
  if (p.has_background) {
    // The class brush as X background: uncovered parts are filled by the
    // server at once, so a moved child leaves the brush colour behind.
    a.background_pixel = pixel_for(p.background);
    mask |= CWBackPixel;
  } else {
    a.background_pixmap = None;
    mask |= CWBackPixmap;
  }
  bool fullscreen = top && p.popup_fullscreen;
  bool managed = fullscreen && s.rootless;
  if (fullscreen) {
    a.override_redirect = managed ? False : True;
    mask |= CWOverrideRedirect;
    // A window manager raising another window would cover it: see that and rise again.
    a.event_mask |= VisibilityChangeMask;
    // The server repaints its brush wherever it is uncovered, and the core
    // invalidates it itself where its own child moves away: an Expose on
    // every move of the display window would only repeat that. Other
    // windows uncovering it are seen through VisibilityNotify instead.
    if (p.has_background) a.event_mask &= ~ExposureMask;
  }
  int w = p.w > 0 ? p.w : 1, h = p.h > 0 ? p.h : 1;
  int x = top ? p.x + s.origin_x : p.x, y = top ? p.y + s.origin_y : p.y;  // screen to root
  ErrorTrap trap(s.dpy);
  Window win = XCreateWindow(s.dpy, parent, x, y, unsigned(w), unsigned(h), 0, s.visual.depth, InputOutput,
                             s.visual.visual, mask, &a);
  set_title_props(win, p.title);
  set_class_prop(win, p.class_name);
  if (top) {
    set_client_machine(win);
    set_window_pid(win);
    long states[2];
    int count = 0;
    if (managed) states[count++] = long(s.atoms[kNetWmStateFullscreen]);
    if (p.topmost) states[count++] = long(s.atoms[kNetWmStateAbove]);
    if (count)
      XChangeProperty(s.dpy, win, s.atoms[kNetWmState], XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(states), count);
    if (managed) {
      // It takes the keyboard when the compositor gives it (ICCCM input hint).
      XWMHints hints{};
      hints.flags = InputHint;
      hints.input = True;
      XSetWMHints(s.dpy, win, &hints);
    }
  }
  if (trap.failed()) {
    // The parent is gone (a stale foreign id) or the request was refused.
    ErrorTrap cleanup(s.dpy);
    XDestroyWindow(s.dpy, win);
    cleanup.failed();
    return 0;
  }
  Win info;
  info.parent = parent;
  info.fullscreen = fullscreen;
  info.managed = managed;
  info.no_expose = !(a.event_mask & ExposureMask);
  info.x = x;
  info.y = y;
  info.w = w;
  info.h = h;
  s.wins[win] = info;
  return win;
}

void destroy_window(NativeId id) {
  State& s = S();
  auto it = s.wins.find(Window(id));
  if (it == s.wins.end()) return;
  bool foreign = it->second.foreign;
  if (Window(id) == s.blanked) unblank();
  forget_tree(Window(id));
  ErrorTrap trap(s.dpy);
  if (foreign) {
    XSelectInput(s.dpy, Window(id), NoEventMask);  // not ours to destroy: stop watching
  } else {
    XDestroyWindow(s.dpy, Window(id));
  }
  XFlush(s.dpy);
}

void move_window(NativeId id, int x, int y, int w, int h) {
  State& s = S();
  Win* win = own(id);
  if (!win) return;
  // X has no empty windows; the smallest is 1x1.
  w = w > 0 ? w : 1;
  h = h > 0 ? h : 1;
  if (win->parent == s.root) {
    x += s.origin_x;
    y += s.origin_y;
  }
  win->x = x;
  win->y = y;
  win->w = w;
  win->h = h;
  win->config_serial = NextRequest(s.dpy);
  XMoveResizeWindow(s.dpy, Window(id), x, y, unsigned(w), unsigned(h));
  // No flush: a frame moves its window just before the swap, which sends
  // it, and waiting for the next message flushes too.
}

void show_window(NativeId id, bool show) {
  State& s = S();
  Win* win = own(id);
  if (!win) return;
  if (show) {
    if (win->fullscreen) {
      win->focus_on_map = true;
      blank_others(Window(id));  // first, so the full-screen window is mapped above them
      XMapRaised(s.dpy, Window(id));
      // Not redirected, it is viewable once the server has mapped it: the
      // focus asked for right behind the map makes a key pressed the moment
      // it shows ours. A refusal is trapped, and MapNotify asks again.
      request_focus(Window(id));
    } else {
      XMapWindow(s.dpy, Window(id));
    }
  } else {
    if (Window(id) == s.blanked) unblank();
    XUnmapWindow(s.dpy, Window(id));
    win->mapped = false;
  }
  XFlush(s.dpy);
}

// Raising and focusing also serve another program's window (a second
// saver process brings the first one to the front).
void raise_window(NativeId id) {
  State& s = S();
  if (!s.wins.count(Window(id))) return;
  ErrorTrap trap(s.dpy);
  XRaiseWindow(s.dpy, Window(id));
  XFlush(s.dpy);
}

void focus_window(NativeId id) {
  State& s = S();
  auto it = s.wins.find(Window(id));
  if (it == s.wins.end()) return;
  if (it->second.foreign || it->second.mapped)
    request_focus(Window(id));
  else
    it->second.focus_on_map = true;
}

void set_cursor_hidden(NativeId id, bool hidden) {
  State& s = S();
  if (!own(id)) return;
  if (hidden)
    XDefineCursor(s.dpy, Window(id), s.blank_cursor);
  else
    XUndefineCursor(s.dpy, Window(id));
  XFlush(s.dpy);
}

bool foreign_exists(NativeId id) {
  State& s = S();
  if (!valid_xid(id)) return false;
  if (s.wins.count(Window(id))) return true;
  ErrorTrap trap(s.dpy);
  XWindowAttributes wa;
  Status ok = XGetWindowAttributes(s.dpy, Window(id), &wa);
  return !trap.failed() && ok;
}

bool adopt_foreign(NativeId id, int* w, int* h) {
  State& s = S();
  if (!valid_xid(id)) return false;
  if (auto it = s.wins.find(Window(id)); it != s.wins.end()) {
    *w = it->second.w;
    *h = it->second.h;
    return true;
  }
  ErrorTrap trap(s.dpy);
  XWindowAttributes wa;
  if (!XGetWindowAttributes(s.dpy, Window(id), &wa) || trap.failed()) return false;
  // Watch it: its DestroyNotify and ConfigureNotify reach us.
  XSelectInput(s.dpy, Window(id), StructureNotifyMask);
  if (trap.failed()) return false;
  Win info;
  info.foreign = true;
  info.mapped = wa.map_state != IsUnmapped;
  info.x = wa.x;
  info.y = wa.y;
  info.w = wa.width;
  info.h = wa.height;
  s.wins[Window(id)] = info;
  *w = wa.width;
  *h = wa.height;
  return true;
}
}  // namespace wf::x11
