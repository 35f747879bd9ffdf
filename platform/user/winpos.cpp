// Window positions: showing and hiding, moving and sizing, z-order and the
// coordinate mappings. The tree itself is window.cpp.
#include <algorithm>
#include <vector>

#include "user/core.h"

namespace wf::user {
namespace {

// Native parent coordinates of a child: the parent's client offset added.
void native_child_pos(Window* w, int* x, int* y) {
  *x = w->rect.left;
  *y = w->rect.top;
  // A child's rect counts from the parent's client corner, so the client offset has to be added
  // for the driver: left 10 in a parent whose client.left is 4 gives x 14. Without a parent the
  // rect position stands as it is.
  if (Window* p = find_window(w->parent)) {
    *x += p->client.left;
    *y += p->client.top;
  }
}

// Reports the rect the window already has, for changes that move nothing or have already been
// made. What a handler writes into wp is dropped here; position_window builds its own WINDOWPOS
// because it reads the answer back.
void send_windowpos(HWND hwnd, UINT msg, UINT flags) {
  Window* w = find_window(hwnd);
  if (!w) return;
  WINDOWPOS wp{hwnd, nullptr, w->rect.left, w->rect.top, w->width(), w->height(), flags};
  send(hwnd, msg, 0, reinterpret_cast<LPARAM>(&wp));
}

bool activates(int cmd) {
  return cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE && cmd != SW_HIDE &&
         cmd != SW_MINIMIZE;
}

}  // namespace

POINT client_origin(HWND hwnd) {
  POINT pt{0, 0};
  // Climbs to the top-level ancestor, adding the window offset and the client offset at each
  // level. A child with left 10 and client.left 2, in a top-level window with left 100 and
  // client.left 4, gives x 12 + 104 = 116. An unknown handle gives (0, 0).
  for (Window* w = find_window(hwnd); w; w = find_window(w->parent)) {
    pt.x += w->rect.left + w->client.left;
    pt.y += w->rect.top + w->client.top;
    if (!w->parent) break;
  }
  return pt;
}

// Focus or activation inside a window that goes away or hides moves elsewhere.
void leave_subtree(HWND hwnd) {
  State& s = state();
  Window* w = find_window(hwnd);
  if (!w) return;
  if (!w->parent && s.active == hwnd) {
    Window* owner = find_window(w->owner);
    // The owner takes over activation only if it can be used right now; otherwise the whole
    // application is deactivated.
    if (owner && !owner->destroying && owner->visible() && owner->enabled() && !owner->foreign)
      activate(owner->hwnd, false);
    else
      deactivate_app();
  }
  if (s.focus && (s.focus == hwnd || is_descendant(hwnd, s.focus))) {
    HWND f = s.focus;
    // Cleared before WM_KILLFOCUS goes out, so a handler no longer finds the old window in
    // s.focus. The handler may also destroy that window, hence the new lookup before the observer
    // is told.
    s.focus = nullptr;
    send(f, WM_KILLFOCUS, 0, 0);
    if (Window* fw = find_window(f); fw && s.observer && s.observer->focused) s.observer->focused(fw, false);
  }
  if (s.capture && (s.capture == hwnd || is_descendant(hwnd, s.capture))) ReleaseCapture();
}

void hide_window(HWND hwnd, bool destroying) {
  Window* w = find_window(hwnd);
  if (!w || !w->visible()) return;
  bool child = w->parent != nullptr;
  // A top-level window being destroyed is only taken off the screen.
  if (child || !destroying) send(hwnd, WM_SHOWWINDOW, FALSE, 0);
  send_windowpos(hwnd, WM_WINDOWPOSCHANGING, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  w = find_window(hwnd);
  if (!w) return;
  w->style &= ~WS_VISIBLE;
  if (w->native && !destroying) driver().show_window(w->native, false);
  if (State& s = state(); s.observer && s.observer->shown) s.observer->shown(w, false);
  // The parent's area under the child shows again.
  if (Window* p = find_window(w->parent); p && !p->foreign) invalidate(p, &w->rect, true);
  send_windowpos(hwnd, WM_WINDOWPOSCHANGED, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  leave_subtree(hwnd);
}

BOOL show_window(HWND hwnd, int cmd) {
  Window* w = find_window(hwnd);
  if (!w || w->foreign) return FALSE;
  bool was_visible = w->visible();
  if (cmd == SW_HIDE) {
    hide_window(hwnd, false);
    return was_visible;
  }
  if (!was_visible) {
    bool skip_showwindow = cmd == SW_SHOWNORMAL && !w->parent;
    if (!skip_showwindow) send(hwnd, WM_SHOWWINDOW, TRUE, 0);
    send_windowpos(hwnd, WM_WINDOWPOSCHANGING, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    w = find_window(hwnd);
    if (!w || w->destroying) return was_visible;
    w->style |= WS_VISIBLE;
    if (w->native) {
      driver().show_window(w->native, true);
      if (!w->parent) driver().raise_window(w->native);
    }
    if (State& s = state(); s.observer && s.observer->shown) s.observer->shown(w, true);
    invalidate_tree(w, true);
  }
  if (!w->parent && activates(cmd) && w->enabled()) activate(hwnd, false);
  if (!was_visible) {
    send_windowpos(hwnd, WM_WINDOWPOSCHANGED, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  }
  return was_visible;
}

// Records a new rect without calling the driver. With from_outside set, the window hears of it
// afterwards through WM_WINDOWPOSCHANGED; there is no WM_WINDOWPOSCHANGING, as the change has
// already happened.
void set_window_rect(Window* w, const RECT& rc, bool from_outside) {
  HWND hwnd = w->hwnd;
  bool moved = rc.left != w->rect.left || rc.top != w->rect.top;
  bool sized = (rc.right - rc.left) != w->width() || (rc.bottom - rc.top) != w->height();
  if (!moved && !sized) return;
  // Taken before w->rect is replaced, since they compare with the old size. The client rect is
  // relative to the window, so only its right and bottom shift: client 4 to 196 in a window shrunk
  // from 200 to 150 becomes 4 to 146.
  int dw = (rc.right - rc.left) - w->width(), dh = (rc.bottom - rc.top) - w->height();
  w->rect = rc;
  w->client.right += dw;
  w->client.bottom += dh;
  if (w->client.right < w->client.left) w->client.right = w->client.left;
  if (w->client.bottom < w->client.top) w->client.bottom = w->client.top;
  if (State& s = state(); s.observer && s.observer->moved) s.observer->moved(w);
  if (!from_outside || w->foreign) return;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
  send_windowpos(hwnd, WM_WINDOWPOSCHANGED, flags);
  w = find_window(hwnd);
  if (w && sized && w->cls && (w->cls->style & (CS_HREDRAW | CS_VREDRAW))) invalidate(w, nullptr, true);
}

}  // namespace wf::user

using namespace wf::user;

BOOL ShowWindow(HWND hwnd, int cmd) { return show_window(hwnd, cmd); }

namespace {
BOOL position_window(HWND hwnd, int x, int y, int cx, int cy, UINT flags, bool repaint) {
  Window* w = find_window(hwnd);
  if (!w || w->foreign) return FALSE;
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  WINDOWPOS wp{hwnd, nullptr, x, y, cx, cy, flags};
  // Filling in the current values shows the handler the real position and makes the later
  // comparison find no move unless the handler asks for one.
  if (flags & SWP_NOMOVE) {
    wp.x = w->rect.left;
    wp.y = w->rect.top;
  }
  if (flags & SWP_NOSIZE) {
    wp.cx = w->width();
    wp.cy = w->height();
  }
  send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  w = find_window(hwnd);
  if (!w || w->destroying) return w ? TRUE : FALSE;
  RECT old = w->rect;
  // Built from wp, not from the arguments, because the handler may have changed it; for that
  // reason negative sizes are cut to 0 a second time.
  RECT nr{wp.x, wp.y, wp.x + (wp.cx < 0 ? 0 : wp.cx), wp.y + (wp.cy < 0 ? 0 : wp.cy)};
  bool moved = nr.left != old.left || nr.top != old.top;
  bool sized = (nr.right - nr.left) != (old.right - old.left) || (nr.bottom - nr.top) != (old.bottom - old.top);
  RECT new_client = w->client;
  if (moved || sized) {
    NCCALCSIZE_PARAMS ncp{};
    ncp.rgrc[1] = old;
    ncp.rgrc[2] = RECT{old.left + w->client.left, old.top + w->client.top, old.left + w->client.right,
                       old.top + w->client.bottom};
    ncp.lppos = &wp;
    // Without a frame the client area is the window less the same insets as before.
    RECT insets{w->client.left, w->client.top, w->width() - w->client.right, w->height() - w->client.bottom};
    // Example: a 200 by 100 window with client 4, 20, 196, 96 has insets 4, 20, 4, 4. Moved to 50,
    // 50 at 300 by 150, it proposes 54, 70, 346, 196, which becomes the client rect 4, 20, 296,
    // 146 if the handler leaves it alone.
    ncp.rgrc[0] = RECT{nr.left + insets.left, nr.top + insets.top, nr.right - insets.right, nr.bottom - insets.bottom};
    send(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&ncp));
    w = find_window(hwnd);
    if (!w || w->destroying) return w ? TRUE : FALSE;
    new_client = RECT{ncp.rgrc[0].left - nr.left, ncp.rgrc[0].top - nr.top, ncp.rgrc[0].right - nr.left,
                      ncp.rgrc[0].bottom - nr.top};
    if (new_client.right < new_client.left) new_client.right = new_client.left;
    if (new_client.bottom < new_client.top) new_client.bottom = new_client.top;
    // Rect and client change together, before the driver and the observer are called, so neither
    // is given a half-updated window.
    w->rect = nr;
    w->client = new_client;
    if (w->native) {
      int nx, ny;
      native_child_pos(w, &nx, &ny);
      driver().move_window(w->native, nx, ny, w->width(), w->height());
    }
    if (State& s = state(); s.observer && s.observer->moved) s.observer->moved(w);
  }
  // The show and hide bits are left out because show_window sends its own messages for them below.
  UINT done = (flags & ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW)) | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
  if (moved || sized) {
    WINDOWPOS after{hwnd, wp.hwndInsertAfter, w->rect.left, w->rect.top, w->width(), w->height(), done};
    send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&after));
    w = find_window(hwnd);
    if (!w) return TRUE;
    if (repaint) {
      if (Window* p = find_window(w->parent); p && !p->foreign) invalidate(p, &old, true);
      invalidate_tree(w, true);
      // The parent is updated first, so the uncovered area is painted before the window itself.
      UpdateWindow(w->parent ? w->parent : hwnd);
      UpdateWindow(hwnd);
    }
  }
  // Showing waits until the geometry is final, so the window appears in its new place. With both
  // bits set, the hide comes last and wins.
  if (flags & SWP_SHOWWINDOW) show_window(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) show_window(hwnd, SW_HIDE);
  return TRUE;
}
}  // namespace

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return position_window(hwnd, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE, repaint != FALSE);
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  // Only the top/bottom placements are kept; other insert-after handles keep the order.
  if (after != HWND_TOP && after != HWND_BOTTOM) flags |= SWP_NOZORDER;
  BOOL ok = position_window(hwnd, x, y, cx, cy, flags, !(flags & SWP_NOREDRAW));
  if (ok && !(flags & SWP_NOZORDER)) {
    std::vector<HWND>* list = &state().top_levels;
    Window* ww = find_window(hwnd);
    if (!ww) return ok;
    if (Window* p = find_window(ww->parent)) list = &p->children;
    // The front of the list is the top of the z-order. Removing the handle before inserting it
    // again keeps it in the list once.
    std::erase(*list, hwnd);
    if (after == HWND_BOTTOM) {
      list->push_back(hwnd);
    } else {
      list->insert(list->begin(), hwnd);
      if (ww->native) driver().raise_window(ww->native);
    }
  }
  return ok;
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL GetWindowRect(HWND hwnd, LPRECT rc) {
  Window* w = find_window(hwnd);
  if (!w || !rc) return FALSE;
  POINT o{0, 0};
  // A top-level rect is already in screen coordinates; a child's needs the origin of its parent's
  // client area.
  if (w->parent) o = client_origin(w->parent);
  *rc = RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rc) {
  Window* w = find_window(hwnd);
  if (!w || !rc) return FALSE;
  *rc = RECT{0, 0, w->client_width(), w->client_height()};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT pt) {
  if (!find_window(hwnd) || !pt) return FALSE;
  POINT o = client_origin(hwnd);
  pt->x += o.x;
  pt->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT pt) {
  if (!find_window(hwnd) || !pt) return FALSE;
  POINT o = client_origin(hwnd);
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

// A null window stands for the screen. With origins (116, 50) and (100, 80) each point shifts by
// (16, -30). The result packs that shift as two 16-bit halves, x in the low one, and is returned
// even when pts is null.
int MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT count) {
  POINT a = from ? client_origin(from) : POINT{0, 0};
  POINT b = to ? client_origin(to) : POINT{0, 0};
  int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; pts && i < count; ++i) {
    pts[i].x += dx;
    pts[i].y += dy;
  }
  return MAKELONG(WORD(SHORT(dx)), WORD(SHORT(dy)));
}
