// Update regions (kept as a bounding rect), WM_PAINT generation, BeginPaint
// and EndPaint, rectangles.
#include <algorithm>

#include "gdi/objects.h"
#include "user/core.h"

namespace wf::user {
namespace {

bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Rects that don't meet give an inverted result, which empty() then catches: {0,0,10,10} with
// {20,0,30,10} yields left 20 and right 10.
RECT intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

bool contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Foreign windows, windows without a procedure and windows being destroyed neither collect an
// update area nor get WM_PAINT.
bool paintable(const Window* w) { return w && !w->foreign && w->wndproc && !w->destroying; }

// Depth-first search for the first window that needs WM_PAINT. A hidden window rules out its whole
// subtree, while one that merely fails the filter is still searched below, since the filter window
// may sit deeper in the tree.
bool find_paint(HWND hwnd, HWND filter, HWND* out) {
  Window* w = find_window(hwnd);
  if (!w || !w->visible()) return false;
  // Parents paint before their children.
  if (paintable(w) && (w->has_update || w->internal_paint) &&
      (!filter || filter == hwnd || is_descendant(filter, hwnd))) {
    *out = hwnd;
    return true;
  }
  for (HWND c : w->children)
    if (find_paint(c, filter, out)) return true;
  return false;
}

}  // namespace

// Adds rc, in client coordinates of w (null for the whole client area), to the update rect and
// passes the overlapping part on to visible children. An area that falls outside the client area
// changes nothing.
void invalidate(Window* w, const RECT* rc, bool erase) {
  if (!paintable(w)) return;
  RECT client{0, 0, w->client_width(), w->client_height()};
  RECT r = rc ? intersect(*rc, client) : client;
  if (empty(r)) return;
  bool covered = false;
  for (HWND c : w->children) {
    Window* cw = find_window(c);
    if (!cw || !cw->visible()) continue;
    if (w->style & WS_CLIPCHILDREN) {
      // Clipped children are not part of the parent's region; area wholly
      // under one child leaves the parent valid.
      if (contains(cw->rect, r)) covered = true;
      continue;
    }
    RECT part = intersect(r, cw->rect);
    if (empty(part)) continue;
    // A child's rect is in the parent's client coordinates and its client rect is relative to that
    // rect, so the sum is the child's client origin. With rect {10,10,60,60} and client offset
    // 2,2, the part {10,10,20,20} becomes {-2,-2,8,8}, which the recursive call cuts to {0,0,8,8}.
    int dx = cw->rect.left + cw->client.left, dy = cw->rect.top + cw->client.top;
    RECT local{part.left - dx, part.top - dy, part.right - dx, part.bottom - dy};
    invalidate(cw, &local, erase);
  }
  if (covered) return;
  // Only a bounding box is kept, so {0,0,10,10} joined with {90,90,100,100} marks all of
  // {0,0,100,100}.
  if (w->has_update) {
    w->update = RECT{std::min(w->update.left, r.left), std::min(w->update.top, r.top),
                     std::max(w->update.right, r.right), std::max(w->update.bottom, r.bottom)};
  } else {
    w->update = r;
    w->has_update = true;
  }
  // The request to erase sticks: a later invalidation without erase does not withdraw it.
  if (erase) w->erase_pending = true;
}

// Walks the children itself because invalidate() does not pass anything on from a WS_CLIPCHILDREN
// parent. It also gets through a foreign window, which takes no update area, to our windows inside
// it.
void invalidate_tree(Window* w, bool erase) {
  if (!w) return;
  invalidate(w, nullptr, erase);
  for (HWND c : std::vector<HWND>(w->children)) {
    Window* cw = find_window(c);
    if (cw && cw->visible()) invalidate_tree(cw, erase);
  }
}

bool paint_window(HWND filter, HWND* out) {
  for (HWND h : state().top_levels)
    if (find_paint(h, filter, out)) return true;
  return false;
}

}  // namespace wf::user

using namespace wf::user;

BOOL InvalidateRect(HWND hwnd, const RECT* rc, BOOL erase) {
  if (!hwnd) {
    // With no window given, rc is ignored and every top-level window is invalidated whole,
    // together with its visible descendants.
    for (HWND h : std::vector<HWND>(state().top_levels)) invalidate_tree(find_window(h), erase != FALSE);
    return TRUE;
  }
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  invalidate(w, rc, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rc) {
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  if (!w->has_update) return TRUE;
  // With a bounding rect only a rect covering the whole update validates it.
  if (!rc || contains(*rc, w->update)) {
    // internal_paint is left as it is, so a window with that flag set still gets a WM_PAINT after
    // validation.
    w->has_update = false;
    w->erase_pending = false;
  }
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rc, HRGN, UINT flags) {
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  std::vector<HWND> targets{hwnd};
  if (flags & RDW_ALLCHILDREN) {
    // The list grows while it is walked, which gathers the subtree level by level. It is indexed
    // because push_back may move the elements and would invalidate iterators.
    for (size_t i = 0; i < targets.size(); ++i)
      for (HWND c : children(targets[i])) targets.push_back(c);
  }
  for (HWND h : targets) {
    Window* t = find_window(h);
    if (!t) continue;
    // rc is in the coordinates of hwnd and means nothing to a descendant, so descendants are
    // handled whole.
    const RECT* r = (h == hwnd) ? rc : nullptr;
    if (flags & RDW_INVALIDATE) invalidate(t, r, (flags & RDW_ERASE) != 0);
    if (flags & RDW_INTERNALPAINT) t->internal_paint = true;
    if (flags & RDW_NOINTERNALPAINT) t->internal_paint = false;
    if (flags & RDW_VALIDATE) ValidateRect(h, r);
    if (flags & RDW_NOERASE) t->erase_pending = false;
  }
  // Painting waits until all flags are applied to all targets. The WM_PAINT handlers may destroy
  // windows in the list; UpdateWindow looks each handle up again and passes over those that are
  // gone.
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
    for (HWND h : targets) UpdateWindow(h);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rc, BOOL erase) {
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  if (!w->has_update) {
    if (rc) *rc = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (rc) *rc = w->update;
  // The rect was copied out above, so whatever the WM_ERASEBKGND handler does can't alter the
  // answer. The handler may destroy the window, hence the second lookup before the flag is
  // cleared.
  if (erase && w->erase_pending) {
    auto dc = std::make_unique<wf::gdi::Dc>();
    dc->hwnd = hwnd;
    dc->from_paint = true;
    HDC hdc = wf::gdi::add_dc(std::move(dc));
    if (send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0))
      if (Window* ww = find_window(hwnd)) ww->erase_pending = false;
    wf::gdi::remove_dc(hdc);
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  // Sent directly, bypassing the queue, when there is something to paint.
  if ((w->has_update || w->internal_paint) && paintable(w) && is_really_visible(hwnd)) send(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Hands out a DC and moves the pending update into ps, leaving the window valid. The DC stays
// registered until EndPaint removes it. For a paint caused by internal_paint alone, rcPaint is
// {0,0,0,0}.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  Window* w = find_window(hwnd);
  if (!w || !ps) return nullptr;
  auto dc = std::make_unique<wf::gdi::Dc>();
  dc->hwnd = hwnd;
  dc->from_paint = true;
  HDC hdc = wf::gdi::add_dc(std::move(dc));
  RECT area = w->has_update ? w->update : RECT{0, 0, 0, 0};
  bool erase = w->erase_pending;
  // Validated before the erase, so that an invalidation from WM_ERASEBKGND stays.
  w->has_update = false;
  w->erase_pending = false;
  w->internal_paint = false;
  *ps = PAINTSTRUCT{};
  ps->hdc = hdc;
  ps->rcPaint = area;
  // fErase tells the caller that the background is still to be drawn: it is TRUE when the handler
  // returned 0. The window may be gone after this send, so w is not used again.
  if (erase) ps->fErase = send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE;
  return hdc;
}

// Releases only DCs marked from_paint, so a DC obtained another way survives being passed here.
// The update state needs no work, as BeginPaint has already cleared it.
BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) {
    wf::gdi::Dc* dc = wf::gdi::find_dc(ps->hdc);
    if (dc && dc->from_paint) wf::gdi::remove_dc(ps->hdc);
  }
  return TRUE;
}

int FillRect(HDC hdc, const RECT* rc, HBRUSH brush) {
  // Window DCs have no pixels of their own here: a native window's
  // background is its class brush, and GL draws the rest. The call answers
  // whether it was well formed.
  COLORREF color;
  if (!rc || !wf::gdi::find_dc(hdc) || !brush_color(brush, &color)) return FALSE;
  return TRUE;
}

BOOL SetRect(LPRECT rc, int l, int t, int r, int b) {
  if (!rc) return FALSE;
  *rc = RECT{l, t, r, b};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT rc) { return SetRect(rc, 0, 0, 0, 0); }

BOOL IsRectEmpty(const RECT* rc) { return (!rc || rc->right <= rc->left || rc->bottom <= rc->top) ? TRUE : FALSE; }

BOOL CopyRect(LPRECT dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  if (!a || !b) return FALSE;
  return (a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom) ? TRUE : FALSE;
}

BOOL OffsetRect(LPRECT rc, int dx, int dy) {
  if (!rc) return FALSE;
  rc->left += dx;
  rc->right += dx;
  rc->top += dy;
  rc->bottom += dy;
  return TRUE;
}

// Negative amounts shrink the rect and can turn it inside out: {0,0,10,10} with dx -6 gets left 6
// and right 4, which IsRectEmpty reports as empty.
BOOL InflateRect(LPRECT rc, int dx, int dy) {
  if (!rc) return FALSE;
  rc->left -= dx;
  rc->right += dx;
  rc->top -= dy;
  rc->bottom += dy;
  return TRUE;
}

// An empty rect is left out, because its coordinates would stretch the result: {0,0,0,0} with
// {50,50,60,60} gives {50,50,60,60}, not {0,0,60,60}. dst may be the same object as a or b.
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
  if (ea && eb) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (ea)
    *dst = *b;
  else if (eb)
    *dst = *a;
  else
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  return TRUE;
}

BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  // Rects that only touch do not intersect: {0,0,10,10} and {10,0,20,10} give left 10 and right
  // 10. The result is built in r first, so dst may be one of the inputs.
  if (r.right <= r.left || r.bottom <= r.top) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *dst = r;
  return TRUE;
}

// Left and top edges are inside, right and bottom are outside, so a point on the border of two
// adjoining rects belongs to just one of them.
BOOL PtInRect(const RECT* rc, POINT pt) {
  return (rc && pt.x >= rc->left && pt.x < rc->right && pt.y >= rc->top && pt.y < rc->bottom) ? TRUE : FALSE;
}
