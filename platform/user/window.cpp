// Windows: the tree, creation and destruction, texts, window longs. Where a
// window is and whether it shows is winpos.cpp.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "gdi/objects.h"
#include "user/core.h"

namespace wf::user {

State& state() {
  static State* s = new State;  // lives until exit: windows may be touched from exit paths
  return *s;
}

backend::Driver& driver() { return backend::current(); }
backend::Driver* driver_if_started() { return backend::active_driver(); }

void set_window_observer(const WindowObserver* obs) { state().observer = obs; }

// The pointer belongs to state().windows and dies with the record. Any send() can run a procedure
// that destroys the window, so callers look the handle up again after each message instead of
// keeping the pointer. An unknown handle gives null; only IsWindow goes on to try adopting it.
Window* find_window(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& map = state().windows;
  auto it = map.find(hwnd_value(hwnd));
  return it == map.end() ? nullptr : it->second.get();
}

// A native window's HWND is its native id, so the id serves as the key. The comparison rejects a
// record that has the same number but no native window, such as one whose native field was already
// zeroed.
Window* find_native(backend::NativeId id) {
  Window* w = id ? find_window(to_hwnd(uintptr_t(id))) : nullptr;
  return (w && w->native == id) ? w : nullptr;
}

// Returns a copy, so a caller can iterate over it while the tree changes.
std::vector<HWND> children(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? w->children : std::vector<HWND>();
}

std::vector<HWND> top_level_windows() { return state().top_levels; }

// Follows parent links only, never owner links, so an owned dialog is its own root. An unknown
// handle gives null.
HWND root_window(HWND hwnd) {
  Window* w = find_window(hwnd);
  while (w && w->parent) {
    Window* p = find_window(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : nullptr;
}

// A window does not count as its own descendant, and ownership does not count either.
bool is_descendant(HWND ancestor, HWND hwnd) {
  Window* w = find_window(hwnd);
  while (w && w->parent) {
    if (w->parent == ancestor) return true;
    w = find_window(w->parent);
  }
  return false;
}

// Requires the window and every ancestor to be visible. A parent link that leads to no record also
// answers false.
bool is_really_visible(HWND hwnd) {
  for (Window* w = find_window(hwnd); w; w = find_window(w->parent)) {
    if (!w->visible()) return false;
    if (!w->parent) return true;
  }
  return false;
}

// A modal window is owned by a top-level window, so a child given as owner is replaced by its
// root. The desktop and unknown handles give no owner.
HWND modal_owner(HWND requested) {
  Window* w = find_window(requested);
  if (!w || hwnd_value(requested) == hwnd_value(GetDesktopWindow())) return nullptr;
  return root_window(requested);
}

// Answers true only when this call did the disabling, and that answer is what enable_owner expects
// back. With nested modal loops, the inner one finds the owner already disabled, gets false, and
// so leaves it disabled for the outer one.
bool disable_owner(HWND owner) {
  if (!owner || !find_window(owner)) return false;
  return !EnableWindow(owner, FALSE);  // EnableWindow answers "was disabled"
}

void enable_owner(HWND owner, bool was_enabled) {
  if (owner && was_enabled && find_window(owner)) EnableWindow(owner, TRUE);
}

namespace {

// The desktop has a record in the window table but is not in top_levels, so enumeration, painting
// and searches do not meet it.
HWND g_desktop = nullptr;

// Numbers windows that have no native window. Handles share one table with native ids, so numbers
// already taken are skipped.
HWND allocate_hwnd() {
  State& s = state();
  while (s.windows.count(s.next_id)) ++s.next_id;
  return to_hwnd(s.next_id++);
}

// The front of the list is the top of the z-order. A topmost window goes to the very front, any
// other one just below the leading run of topmost windows: a normal window N2 added to [T1, T2,
// N1] gives [T1, T2, N2, N1].
void link_top_level(HWND hwnd, bool topmost) {
  auto& list = state().top_levels;
  auto pos = list.begin();
  if (!topmost) {
    while (pos != list.end()) {
      Window* o = find_window(*pos);
      if (!o || !(o->ex_style & WS_EX_TOPMOST)) break;
      ++pos;
    }
  }
  list.insert(pos, hwnd);
}

void unlink(Window* w) {
  State& s = state();
  if (w->parent) {
    if (Window* p = find_window(w->parent)) std::erase(p->children, w->hwnd);
  } else {
    std::erase(s.top_levels, w->hwnd);
  }
}

// The observer is told first, while the record is still complete and linked. Erasing the map entry
// frees the Window, so no pointer to it may be used after this. A handle that is already gone is
// ignored.
void erase_record(HWND hwnd) {
  State& s = state();
  auto it = s.windows.find(hwnd_value(hwnd));
  if (it == s.windows.end()) return;
  Window* w = it->second.get();
  if (s.observer && s.observer->destroyed) s.observer->destroyed(w);
  unlink(w);
  if (w->cls) --w->cls->windows;
  s.windows.erase(it);
}

// Packs all sizes of the class icon into one flat array, each as width, height and then its
// pixels: a 16x16 image with 256 pixels takes 258 entries. Only top-level native windows get one.
void set_native_icon(Window* w) {
  if (!w->native || w->parent || !w->cls) return;
  const std::vector<IconImage>* images = icon_images(w->cls->icon);
  if (!images || images->empty()) return;
  std::vector<uint32_t> data;
  for (const IconImage& im : *images) {
    data.push_back(uint32_t(im.width));
    data.push_back(uint32_t(im.height));
    data.insert(data.end(), im.argb.begin(), im.argb.end());
  }
  driver().set_icon(w->native, data.data(), int(data.size()));
}

bool covers_screen(const RECT& rc) {
  int sw = 0, sh = 0;
  driver().screen_size(&sw, &sh);
  return rc.left <= 0 && rc.top <= 0 && rc.right >= sw && rc.bottom >= sh;
}

void send_parent_notify(Window* child, UINT event) {
  // Each ancestor hears of it while the chain is children without WS_EX_NOPARENTNOTIFY.
  HWND hwnd = child->hwnd;
  // The id and handle are saved up front because an ancestor's handler may destroy the child. Each
  // ancestor is told about this original child, not about the window directly below it.
  LONG_PTR id = child->id;
  Window* c = child;
  while (c && (c->style & WS_CHILD) && !(c->ex_style & WS_EX_NOPARENTNOTIFY) && c->parent) {
    HWND parent = c->parent;
    send(parent, WM_PARENTNOTIFY, MAKEWPARAM(event, WORD(id)), reinterpret_cast<LPARAM>(hwnd));
    c = find_window(parent);
  }
}

// Works from the leaves up: children get WM_NCDESTROY and lose their records before their parent
// does. The child list is copied because each erased child unlinks itself from it.
void destroy_tree_ncdestroy(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) return;
  for (HWND c : std::vector<HWND>(w->children)) destroy_tree_ncdestroy(c);
  send(hwnd, WM_NCDESTROY, 0, 0);
  // Cleanup follows the last message, so anything the WM_NCDESTROY handler still posted to the
  // window is dropped as well. The record goes last, since the handler needs it to be found.
  kill_timers_for(hwnd);
  drop_messages_for(hwnd);
  imm_forget(hwnd);
  forget_window(hwnd);
  erase_record(hwnd);
}

// Works from the top down, the opposite of WM_NCDESTROY: a parent hears WM_DESTROY while its
// children still exist. The second lookup covers a handler that removed the window.
void send_destroy_tree(HWND hwnd) {
  if (!find_window(hwnd)) return;
  send(hwnd, WM_DESTROY, 0, 0);
  Window* w = find_window(hwnd);
  if (!w) return;
  for (HWND c : std::vector<HWND>(w->children)) send_destroy_tree(c);
}

// Marks the whole subtree before any destruction message goes out. The flag stops painting and
// window timers, makes a nested DestroyWindow return at once, and keeps new children from being
// created under these windows.
void mark_destroying(Window* w) {
  w->destroying = true;
  for (HWND c : w->children)
    if (Window* cw = find_window(c)) mark_destroying(cw);
}

// Destroys the native windows of a subtree: the topmost ones only, since a
// native window takes its native children with it.
void destroy_natives(Window* w) {
  if (w->native && !w->foreign) {
    driver().destroy_window(w->native);
    // The ids below went away together with this native window, so they are zeroed throughout the
    // subtree; otherwise a later step could destroy an id that no longer exists.
    std::vector<Window*> stack{w};
    while (!stack.empty()) {
      Window* x = stack.back();
      stack.pop_back();
      x->native = 0;
      for (HWND c : x->children)
        if (Window* cw = find_window(c)) stack.push_back(cw);
    }
    return;
  }
  for (HWND c : w->children)
    if (Window* cw = find_window(c)) destroy_natives(cw);
}

// For native windows that have already vanished: forgets their ids so that DestroyWindow won't ask
// the driver to destroy them again.
void clear_natives(Window* w) {
  if (!w->foreign) w->native = 0;
  for (HWND c : w->children)
    if (Window* cw = find_window(c)) clear_natives(cw);
}

}  // namespace

// Makes a record for another program's window so that it can act as a parent. The native id
// becomes the HWND, and an id that already has a record returns that record, foreign or not. Only
// the size is learned, so the rect starts at 0,0. Null means the id is out of range, does not
// exist or could not be adopted.
Window* adopt_foreign(backend::NativeId id) {
  if (!id || id > backend::kMaxHwnd) return nullptr;
  if (Window* w = find_window(to_hwnd(uintptr_t(id)))) return w;
  // Asked first of all (a preview's parent), this picks a display whose
  // windows other programs can name.
  backend::Driver& d = backend::current(backend::kForeignWindows);
  int w = 0, h = 0;
  if (!d.foreign_exists(id) || !d.adopt_foreign(id, &w, &h)) return nullptr;
  auto rec = std::make_unique<Window>();
  rec->hwnd = to_hwnd(uintptr_t(id));
  rec->native = id;
  rec->foreign = true;
  rec->created = true;
  rec->style = WS_VISIBLE;
  rec->rect = RECT{0, 0, w, h};
  rec->client = RECT{0, 0, w, h};
  Window* out = rec.get();
  state().windows.emplace(uintptr_t(id), std::move(rec));
  state().top_levels.push_back(out->hwnd);
  return out;
}

// The way out for foreign records, which DestroyWindow refuses. Our windows inside go through the
// full destruction with its messages; the foreign window itself gets none.
void destroy_foreign(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w || !w->foreign) return;
  // The other program's window took our native windows inside it along.
  clear_natives(w);
  for (HWND c : std::vector<HWND>(w->children)) DestroyWindow(c);
  erase_record(hwnd);
}

void native_gone(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) return;
  if (w->foreign) {
    destroy_foreign(hwnd);
    return;
  }
  // The ids are cleared before DestroyWindow, which would otherwise destroy the native window a
  // second time. The procedures still get their usual messages.
  clear_natives(w);
  DestroyWindow(hwnd);
}

void destroy_for_reset() {
  State& s = state();
  // Our own windows go first, with their messages, while the foreign parents still have records.
  // The lists are copied because each destruction changes top_levels.
  for (HWND h : std::vector<HWND>(s.top_levels)) {
    Window* w = find_window(h);
    if (w && !w->foreign) DestroyWindow(h);
  }
  for (HWND h : std::vector<HWND>(s.top_levels)) {
    if (Window* w = find_window(h); w && w->foreign) destroy_foreign(h);
  }
  // Anything left (records whose destruction was refused) goes without messages.
  s.windows.clear();
  s.top_levels.clear();
  // Records dropped by the clear above never went through erase_record, so the window counts of
  // the classes are zeroed by hand.
  for (auto& c : s.app_classes) c->windows = 0;
  for (auto& c : s.system_classes) c->windows = 0;
  g_desktop = nullptr;
}

}  // namespace wf::user

using namespace wf::user;
namespace backend = wf::backend;

// Builds the desktop record on first use, and again after a reset has dropped it. It bypasses
// CreateWindowExA: it has no class, no native window and gets no creation messages. Its size is
// the screen size at that moment.
HWND GetDesktopWindow(void) {
  State& s = state();
  if (!g_desktop || !find_window(g_desktop)) {
    auto rec = std::make_unique<Window>();
    rec->hwnd = allocate_hwnd();
    int sw = 0, sh = 0;
    driver().screen_size(&sw, &sh);
    rec->rect = RECT{0, 0, sw, sh};
    rec->client = rec->rect;
    rec->style = WS_VISIBLE | WS_CLIPCHILDREN;
    rec->created = true;
    rec->wndproc = DefWindowProcA;
    g_desktop = rec->hwnd;
    s.windows.emplace(hwnd_value(rec->hwnd), std::move(rec));
  }
  return g_desktop;
}

// Validates, settles the geometry, builds and registers the record, then runs the creation
// messages: WM_GETMINMAXINFO (not for children), WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE,
// WM_MOVE, and finally the show. Any handler may destroy the window, so w is looked up again
// between the steps, and null is returned once the window is gone or being destroyed.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent_hwnd, HMENU menu, HINSTANCE instance, LPVOID param) {
  State& s = state();
  WindowClass* cls = find_class(class_name);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (parent_hwnd && parent_hwnd == g_desktop) parent_hwnd = nullptr;
  Window* parent = nullptr;
  if (parent_hwnd) {
    parent = find_window(parent_hwnd);
    if (!parent && IsWindow(parent_hwnd)) parent = find_window(parent_hwnd);  // adopts a foreign window
    if (!parent || parent->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  bool child = (style & WS_CHILD) != 0;
  if (child && !parent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  install_signal_handlers();

  // Positions: CW_USEDEFAULT means something only for overlapped windows.
  bool overlapped = !child && !(style & WS_POPUP);
  int sw = 0, sh = 0;
  driver().screen_size(&sw, &sh);
  // A default x decides y as well, even if the caller gave one: on a 1920x1080 screen an
  // overlapped window lands at 240,135. A default width likewise decides the height, here
  // 1440x810. Other window kinds get 0.
  if (x == CW_USEDEFAULT) {
    x = overlapped ? sw / 8 : 0;
    if (overlapped)
      y = sh / 8;
    else if (y == CW_USEDEFAULT)
      y = 0;
  } else if (y == CW_USEDEFAULT) {
    y = 0;
  }
  if (width == CW_USEDEFAULT) {
    width = overlapped ? sw * 3 / 4 : 0;
    height = overlapped ? sh * 3 / 4 : 0;
  } else if (height == CW_USEDEFAULT) {
    height = 0;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;

  auto rec = std::make_unique<Window>();
  Window* w = rec.get();
  w->cls = cls;
  // WS_VISIBLE is held back so that the window counts as hidden while its creation messages run;
  // the show at the end acts on the caller's style argument.
  w->style = style & ~WS_VISIBLE;
  w->ex_style = ex_style;
  w->rect = RECT{x, y, x + width, y + height};
  // Provisional: the whole window counts as client area until WM_NCCALCSIZE has been answered.
  w->client = RECT{0, 0, width, height};
  w->wndproc = cls->wndproc;
  w->instance = instance;
  w->extra.assign(size_t(cls->wnd_extra), 0);
  if (child) {
    w->parent = parent->hwnd;
    w->id = LONG_PTR(reinterpret_cast<uintptr_t>(menu));
  } else if (parent) {
    // Ownership is between top-level windows, so a child given as parent stands for its root.
    w->owner = root_window(parent->hwnd);
  }

  // The native window exists (unmapped) before the first message, so that its
  // id can be the HWND the procedure sees.
  bool want_native = cls->native_window && (!parent || parent->native);
  // A child can only be native inside a native parent; otherwise it gets an allocated number as
  // its handle and exists in our tree alone.
  if (want_native) {
    backend::WindowParams p{};
    p.parent = child ? parent->native : 0;
    p.x = x;
    p.y = y;
    // A child's position counts from the parent's client area, the native one from the parent's
    // native window. With the client area starting at 3, x 5 becomes 8.
    if (child) {
      p.x += parent->client.left;
      p.y += parent->client.top;
    }
    p.w = width;
    p.h = height;
    // An undecorated popup over the whole screen is the full-screen kind.
    p.popup_fullscreen = !child && (style & WS_POPUP) && covers_screen(w->rect);
    p.topmost = (ex_style & WS_EX_TOPMOST) != 0;
    p.has_background = brush_color(cls->background, &p.background);
    p.title = (window_name && !IS_INTRESOURCE(window_name)) ? window_name : "";
    p.class_name = cls->name.c_str();
    backend::NativeId id = driver().create_window(p);
    // Nothing needs undoing here: the record is not in the table yet and the class count has not
    // been raised.
    if (!id) return nullptr;
    w->native = id;
    w->hwnd = to_hwnd(uintptr_t(id));
  } else {
    w->hwnd = allocate_hwnd();
  }
  HWND hwnd = w->hwnd;
  ++cls->windows;
  // Registered before the first message, so that the procedure can use its own handle. A child
  // joins its parent's list only after it has accepted WM_NCCREATE.
  s.windows.emplace(hwnd_value(hwnd), std::move(rec));
  if (!child) link_top_level(hwnd, (ex_style & WS_EX_TOPMOST) != 0);
  if (w->native) {
    apply_cursor(w);
    set_native_icon(w);
  }

  CREATESTRUCTA cs{param, instance, menu,        parent_hwnd, height,     width,
                   y,     x,        LONG(style), window_name, class_name, ex_style};
  if (!child) {
    MINMAXINFO mmi{};
    mmi.ptMaxSize = POINT{sw, sh};
    mmi.ptMaxPosition = POINT{0, 0};
    mmi.ptMinTrackSize = POINT{0, 0};
    mmi.ptMaxTrackSize = POINT{sw, sh};
    send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  }
  LRESULT ok = find_window(hwnd) ? send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) : FALSE;
  w = find_window(hwnd);
  if (!w) return nullptr;
  if (!ok) {
    // A refused WM_NCCREATE gets only WM_NCDESTROY.
    w->destroying = true;
    // DestroyWindow is not used here because it would send WM_DESTROY. The steps are those of the
    // normal end of a window, with destroying set first so that a nested DestroyWindow does
    // nothing.
    if (w->native) driver().destroy_window(w->native);
    w->native = 0;
    send(hwnd, WM_NCDESTROY, 0, 0);
    kill_timers_for(hwnd);
    drop_messages_for(hwnd);
    forget_window(hwnd);
    erase_record(hwnd);
    return nullptr;
  }
  w->created = true;
  if (child) {
    // The WM_NCCREATE handler may have destroyed the parent or begun to, so the pointer from the
    // start can't be relied on.
    Window* p = find_window(w->parent);
    if (!p || p->destroying) {
      DestroyWindow(hwnd);
      return nullptr;
    }
    p->children.push_back(hwnd);  // bottom of the z-order
  }

  // The procedure receives the window rect and shrinks it to the client area, which is stored
  // relative to the window's corner: {100,100,300,250} answered with {104,120,296,246} gives
  // {4,20,196,146}. An inverted answer is clamped to size zero.
  RECT nc = w->rect;
  send(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&nc));
  w = find_window(hwnd);
  if (!w || w->destroying) return nullptr;
  w->client = RECT{nc.left - w->rect.left, nc.top - w->rect.top, nc.right - w->rect.left, nc.bottom - w->rect.top};
  if (w->client.right < w->client.left) w->client.right = w->client.left;
  if (w->client.bottom < w->client.top) w->client.bottom = w->client.top;

  if (send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (find_window(hwnd)) DestroyWindow(hwnd);
    return nullptr;
  }
  w = find_window(hwnd);
  if (!w || w->destroying) return nullptr;

  // Layer rule: every window hears its size and position once after WM_CREATE
  // (top-level: client origin in screen coordinates; child: parent-client).
  send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client_width(), w->client_height()));
  w = find_window(hwnd);
  if (!w) return nullptr;
  POINT origin = child ? POINT{w->rect.left + w->client.left, w->rect.top + w->client.top} : client_origin(hwnd);
  send(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  w = find_window(hwnd);
  if (!w || w->destroying) return nullptr;
  if (child) send_parent_notify(w, WM_CREATE);

  if ((style & WS_VISIBLE) && find_window(hwnd)) show_window(hwnd, SW_SHOW);
  w = find_window(hwnd);
  return (w && !w->destroying) ? hwnd : nullptr;
}

// Destroys in a fixed order: owned windows, notice to the parents, hiding and giving up the focus,
// WM_DESTROY from the top down, the native windows, then WM_NCDESTROY from the bottom up. Handlers
// run at many of these steps, so the window is looked up again; TRUE is also the answer when a
// nested call has already taken over.
BOOL DestroyWindow(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w || w->foreign || hwnd == g_desktop) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->destroying) return FALSE;  // already on its way (re-entrant call from its own destruction)
  State& s = state();

  // Owned windows go first.
  if (!w->parent) {
    for (HWND t : std::vector<HWND>(s.top_levels)) {
      Window* o = find_window(t);
      if (o && o->owner == hwnd && !o->destroying) DestroyWindow(t);
    }
    w = find_window(hwnd);
    if (!w || w->destroying) return TRUE;
  }
  if (w->parent && w->created) send_parent_notify(w, WM_DESTROY);
  w = find_window(hwnd);
  if (!w || w->destroying) return TRUE;
  if (w->visible()) hide_window(hwnd, true);
  leave_subtree(hwnd);
  w = find_window(hwnd);
  if (!w || w->destroying) return TRUE;

  mark_destroying(w);
  send_destroy_tree(hwnd);
  w = find_window(hwnd);
  if (!w) return TRUE;
  leave_subtree(hwnd);  // in case WM_DESTROY handlers moved the focus back
  // Native windows go between the two rounds of messages: WM_DESTROY handlers still have a live
  // native window, WM_NCDESTROY handlers no longer do.
  if ((w = find_window(hwnd))) destroy_natives(w);
  destroy_tree_ncdestroy(hwnd);
  return TRUE;
}

// This query can have a side effect: an unknown number that names another program's window is
// adopted and has a record from then on. CreateWindowExA and PostMessageA rely on this by looking
// the handle up again afterwards.
BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (find_window(hwnd)) return TRUE;
  uintptr_t v = hwnd_value(hwnd);
  if (v > backend::kMaxHwnd) return FALSE;
  return adopt_foreign(backend::NativeId(v)) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) { return is_really_visible(hwnd) ? TRUE : FALSE; }

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = find_window(hwnd);
  return (w && w->enabled()) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  Window* w = find_window(hwnd);
  return (w && (w->style & WS_MINIMIZE)) ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND hwnd) { return (parent && is_descendant(parent, hwnd)) ? TRUE : FALSE; }

// The owner is reported for popups only; for an overlapped window with an owner the answer is
// null, and GetWindow with GW_OWNER is the way to get it.
HWND GetParent(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  Window* w = find_window(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent ? w->parent : GetDesktopWindow();
    case GA_ROOT: return root_window(hwnd);
    case GA_ROOTOWNER: {
      HWND r = root_window(hwnd);
      // Alternates the two kinds of link: up the parents to a root, then from owner to owner until
      // a window has none.
      for (Window* o = find_window(r); o && o->owner; o = find_window(o->owner)) r = o->owner;
      return r;
    }
  }
  return nullptr;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  Window* w = find_window(hwnd);
  if (!w) return nullptr;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  // Siblings are the parent's children or, for a window without a parent, the top-level windows,
  // both ordered from top to bottom. A window found in neither list, such as the desktop, has no
  // siblings.
  const std::vector<HWND>* list = &state().top_levels;
  if (w->parent) {
    Window* p = find_window(w->parent);
    if (!p) return nullptr;
    list = &p->children;
  }
  auto it = std::find(list->begin(), list->end(), hwnd);
  if (it == list->end()) return nullptr;
  switch (cmd) {
    case GW_HWNDFIRST: return list->front();
    case GW_HWNDLAST: return list->back();
    case GW_HWNDNEXT: return (it + 1 == list->end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == list->begin() ? nullptr : *(it - 1);
  }
  return nullptr;
}

HWND GetTopWindow(HWND hwnd) {
  if (!hwnd) return state().top_levels.empty() ? nullptr : state().top_levels.front();
  return GetWindow(hwnd, GW_CHILD);
}

// Searches our own windows in z-order first, then those of other programs. A null argument matches
// anything; class names ignore case, titles must match exactly.
HWND FindWindowA(LPCSTR class_name, LPCSTR title) {
  for (HWND h : state().top_levels) {
    Window* w = find_window(h);
    if (!w || w->foreign || w->destroying) continue;
    if (class_name) {
      if (IS_INTRESOURCE(class_name)) {
        if (!w->cls || w->cls->atom != ATOM(reinterpret_cast<uintptr_t>(class_name))) continue;
      } else if (!w->cls || strcasecmp(w->cls->name.c_str(), class_name) != 0) {
        continue;
      }
    }
    if (title && w->text != title) continue;
    return h;
  }
  backend::Driver& d = driver();
  // A class given as an atom is compared with our own classes only; the search among other
  // programs takes a name.
  if (!class_name || !IS_INTRESOURCE(class_name)) {
    backend::NativeId id = d.find_foreign(class_name, title);
    if (id && adopt_foreign(id)) return to_hwnd(uintptr_t(id));
  }
  return nullptr;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  Window* w = find_window(hwnd);
  if (!w || w->foreign) return FALSE;
  // Goes through the window procedure, which can thus intercept the change. A null text is sent as
  // an empty string.
  return send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buf, int max) {
  Window* w = find_window(hwnd);
  if (!w || !buf || max <= 0) return 0;
  if (w->foreign) {
    buf[0] = 0;
    return 0;
  }
  return int(send(hwnd, WM_GETTEXT, WPARAM(max), reinterpret_cast<LPARAM>(buf)));
}

int GetWindowTextLengthA(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w || w->foreign) return 0;
  return int(send(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

namespace {
// The whole value must fit: with 8 extra bytes, an 8-byte value fits only at index 0, while a
// 4-byte one also fits at index 4.
bool extra_slot(Window* w, int index, size_t size) { return index >= 0 && size_t(index) + size <= w->extra.size(); }

// Indexes from 0 up address the extra bytes of the class, negative ones the fixed fields. A return
// of 0 may be a real value or a failure; the last error is set only on failure.
LONG_PTR get_long(HWND hwnd, int index, size_t size) {
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index >= 0) {
    if (!extra_slot(w, index, size)) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    if (size == sizeof(LONG)) {
      LONG v;
      // Copied bytewise because the index need not be aligned for the type.
      std::memcpy(&v, w->extra.data() + index, sizeof v);
      return v;
    }
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  switch (index) {
    case GWLP_WNDPROC: return LONG_PTR(reinterpret_cast<intptr_t>(w->wndproc));
    case GWLP_HINSTANCE: return LONG_PTR(reinterpret_cast<intptr_t>(w->instance));
    case GWL_HWNDPARENT: return LONG_PTR(reinterpret_cast<intptr_t>(w->parent ? w->parent : w->owner));
    case GWL_STYLE: return LONG_PTR(LONG(w->style));
    case GWL_EXSTYLE: return LONG_PTR(LONG(w->ex_style));
    case GWLP_USERDATA: return w->user_data;
    case GWLP_ID: return w->id;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR set_long(HWND hwnd, int index, LONG_PTR value, size_t size) {
  Window* w = find_window(hwnd);
  if (!w || w->foreign) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Reading the old value first also checks the index: get_long sets the last error for a bad one,
  // so the failure paths below simply return 0.
  LONG_PTR old = get_long(hwnd, index, size);
  if (index >= 0) {
    if (!extra_slot(w, index, size)) return 0;
    if (size == sizeof(LONG)) {
      LONG v = LONG(value);
      std::memcpy(w->extra.data() + index, &v, sizeof v);
    } else {
      std::memcpy(w->extra.data() + index, &value, sizeof value);
    }
    return old;
  }
  switch (index) {
    case GWLP_WNDPROC: w->wndproc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); break;
    case GWL_HWNDPARENT:
      // Changes the owner of a top-level window only; a child keeps its parent, and the call just
      // returns it.
      if (!w->parent) w->owner = reinterpret_cast<HWND>(value);
      break;
    case GWL_STYLE: {
      // Visibility and enabling keep going through ShowWindow/EnableWindow.
      DWORD keep = WS_VISIBLE | WS_DISABLED | WS_CHILD;
      // The bits in keep come from the current style, all others from the new value, so passing 0
      // neither hides nor enables the window.
      w->style = (w->style & keep) | (DWORD(value) & ~keep);
      break;
    }
    case GWL_EXSTYLE: w->ex_style = DWORD(value); break;
    case GWLP_USERDATA: w->user_data = value; break;
    case GWLP_ID: w->id = value; break;
    default: return 0;
  }
  return old;
}
}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return get_long(hwnd, index, sizeof(LONG_PTR)); }
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  return set_long(hwnd, index, value, sizeof(LONG_PTR));
}
LONG GetWindowLongA(HWND hwnd, int index) { return LONG(get_long(hwnd, index, sizeof(LONG))); }
LONG SetWindowLongA(HWND hwnd, int index, LONG value) { return LONG(set_long(hwnd, index, value, sizeof(LONG))); }

// Answers whether the window was disabled before, not whether the call succeeded. If the state
// already matches, no message is sent.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = find_window(hwnd);
  if (!w) return FALSE;
  BOOL was_disabled = w->enabled() ? FALSE : TRUE;
  if (bool(enable) == w->enabled()) return was_disabled;
  State& s = state();
  if (!enable) {
    // While the window still counts as enabled, it is told to end any mode it is in, and the focus
    // is taken from it or its descendants. Both can run handlers that destroy it, hence the
    // lookups.
    send(hwnd, WM_CANCELMODE, 0, 0);
    w = find_window(hwnd);
    if (!w) return was_disabled;
    if (s.focus && (s.focus == hwnd || is_descendant(hwnd, s.focus))) SetFocus(nullptr);
    w = find_window(hwnd);
    if (!w) return was_disabled;
    w->style |= WS_DISABLED;
  } else {
    w->style &= ~WS_DISABLED;
  }
  // The observer hears of it once the style has changed but before WM_ENABLE, whose handler may
  // destroy the window and leave w dangling.
  if (s.observer && s.observer->enabled) s.observer->enabled(w, enable != FALSE);
  send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled;
}
