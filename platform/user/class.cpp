// Window classes and system colours.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "gdi/objects.h"
#include "user/core.h"

namespace wf::user {
namespace {

// Keeps the application and system window classes held in the shared State, and answers queries
// about classes and system colours. Registration gives a new class the next atom; lookups then
// match by atom, or by name without regard to case. find_class searches application classes first,
// so one of them can hide a system class of the same name. A class whose window count is above
// zero is not removed. The colours come from one constant table, which also backs the
// small-integer brushes and the cached brush handles.
std::string class_key(const char* name) { return name ? name : ""; }

bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Returns a borrowed pointer, or null when nothing matches. It stays good while the vector grows,
// because the list holds unique_ptrs and the class objects themselves do not move.
WindowClass* find_in(std::vector<std::unique_ptr<WindowClass>>& list, const char* name) {
  for (auto& c : list) {
    // An atom arrives as a small integer in pointer form, so this test must come before any string
    // compare, which would read from that address.
    if (IS_INTRESOURCE(name) ? c->atom == ATOM(reinterpret_cast<uintptr_t>(name)) : same_name(c->name, name))
      return c.get();
  }
  return nullptr;
}

// Copies the settings that both kinds of registration share. Name, atom and flags are left to the
// caller, so register_system_class can refresh an existing class without changing its identity.
void fill_class(WindowClass* c, const WNDCLASSA& wc) {
  c->style = wc.style;
  c->wndproc = wc.lpfnWndProc;
  // Negative extra sizes are stored as zero: -4 becomes 0.
  c->cls_extra = wc.cbClsExtra < 0 ? 0 : wc.cbClsExtra;
  c->wnd_extra = wc.cbWndExtra < 0 ? 0 : wc.cbWndExtra;
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
}

// Classic system colours (COLORREF 0x00BBGGRR), indexed by COLOR_*.
const COLORREF kSysColors[] = {RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219),
                               RGB(240, 240, 240), RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),
                               RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(180, 180, 180), RGB(244, 247, 252),
                               RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255), RGB(240, 240, 240),
                               RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
                               RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),
                               RGB(255, 255, 225), RGB(181, 181, 181), RGB(0, 102, 204),   RGB(185, 209, 234),
                               RGB(215, 228, 242), RGB(0, 120, 215),   RGB(240, 240, 240)};
// The table has 31 entries, so valid indexes run from 0 to 30.
constexpr int kSysColorCount = int(sizeof(kSysColors) / sizeof(kSysColors[0]));
// Filled on demand by GetSysColorBrush; a null slot means that brush has not been made yet.
HBRUSH g_sys_brushes[kSysColorCount];

}  // namespace

WindowClass* find_class(const char* name) {
  if (!name) return nullptr;
  State& s = state();
  if (!IS_INTRESOURCE(name) && name[0] == '#') {
    // "#32770"-style names denote an atom value.
    char* end = nullptr;
    unsigned long v = std::strtoul(name + 1, &end, 10);
    // "#" alone gives 0, "#12x" leaves text after the digits and "#70000" exceeds 16 bits; these
    // skip the atom search and are looked up as plain names below.
    if (end && !*end && v > 0 && v <= 0xFFFF) {
      const char* as_atom = MAKEINTRESOURCEA(v);
      if (WindowClass* c = find_in(s.app_classes, as_atom)) return c;
      if (WindowClass* c = find_in(s.system_classes, as_atom)) return c;
    }
  }
  if (WindowClass* c = find_in(s.app_classes, name)) return c;
  return find_in(s.system_classes, name);
}

ATOM register_system_class(const WNDCLASSA& wc, bool native_window) {
  if (!wc.lpszClassName || IS_INTRESOURCE(wc.lpszClassName) || !wc.lpfnWndProc) return 0;
  State& s = state();
  // Registering a name again reuses its entry: atom and address stay the same while the settings
  // below are overwritten.
  WindowClass* c = find_in(s.system_classes, wc.lpszClassName);
  if (!c) {
    s.system_classes.push_back(std::make_unique<WindowClass>());
    c = s.system_classes.back().get();
    c->name = class_key(wc.lpszClassName);
    c->atom = s.next_atom++;
    c->system = true;
  }
  fill_class(c, wc);
  c->native_window = native_window;
  return c->atom;
}

// System classes are untouched and next_atom is not rewound, so classes registered afterwards do
// not take the atom of one that survived.
void reset_classes() {
  State& s = state();
  // Classes still referenced by live windows stay (reset destroys the windows first).
  std::erase_if(s.app_classes, [](const std::unique_ptr<WindowClass>& c) { return c->windows == 0; });
}

bool brush_color(HBRUSH brush, COLORREF* color) {
  if (!brush) return false;
  uintptr_t v = reinterpret_cast<uintptr_t>(brush);
  // Such a brush is an index plus one, which keeps zero free for "no brush". For example 6 selects
  // kSysColors[5], which is white, and 31 is the highest value treated this way.
  if (v >= 1 && v <= uintptr_t(kSysColorCount)) {  // (HBRUSH)(COLOR_x + 1)
    *color = kSysColors[v - 1];
    return true;
  }
  auto* b = gdi::find<gdi::Brush>(brush, OBJ_BRUSH);
  // A hollow brush has nothing to paint with, so it fails like an unknown handle and *color is
  // left unwritten.
  if (!b || b->hollow) return false;
  *color = b->color;
  return true;
}

}  // namespace wf::user

using namespace wf::user;

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = state();
  // Only application classes are checked, so a system class name may be reused. Case is ignored:
  // after "Main", registering "MAIN" fails.
  if (find_in(s.app_classes, wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_unique<WindowClass>();
  c->name = wc->lpszClassName;
  c->atom = s.next_atom++;
  fill_class(c.get(), *wc);
  // Read the atom before the move below, which leaves c null.
  ATOM atom = c->atom;
  s.app_classes.push_back(std::move(c));
  return atom;
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  State& s = state();
  for (auto it = s.app_classes.begin(); it != s.app_classes.end(); ++it) {
    WindowClass* c = it->get();
    bool match =
        IS_INTRESOURCE(name) ? c->atom == ATOM(reinterpret_cast<uintptr_t>(name)) : (name && same_name(c->name, name));
    if (!match) continue;
    // Windows refer to their class by pointer, so removing one still in use would leave them
    // dangling.
    if (c->windows > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
    // Erasing destroys the class and invalidates the iterator, so the loop must not continue.
    s.app_classes.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR name, LPWNDCLASSA out) {
  WindowClass* c = find_class(name);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = c->style;
  out->lpfnWndProc = c->wndproc;
  out->cbClsExtra = c->cls_extra;
  out->cbWndExtra = c->wnd_extra;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  out->lpszMenuName = nullptr;
  // Points into the class's own string, so the caller may use it only while the class stays
  // registered.
  out->lpszClassName = c->name.c_str();
  return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR buf, int max) {
  Window* w = find_window(hwnd);
  if (!w || !buf || max <= 0) return 0;
  const std::string& name = w->cls ? w->cls->name : std::string();
  // One byte is kept for the terminator, which the result does not count. With "BUTTON" and max 5,
  // n is 4 and the buffer holds "BUTT".
  int n = int(name.size()) < max - 1 ? int(name.size()) : max - 1;
  std::memcpy(buf, name.data(), size_t(n));
  buf[n] = 0;
  return n;
}

DWORD GetSysColor(int index) {
  if (index < 0 || index >= kSysColorCount) return 0;
  return kSysColors[index];
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kSysColorCount) return nullptr;
  // The brush is created on the first request for an index, and later calls return the same
  // handle.
  if (!g_sys_brushes[index]) {
    auto b = std::make_unique<wf::gdi::Brush>(kSysColors[index], false);
    b->stock = true;  // system brushes are never freed
    g_sys_brushes[index] = static_cast<HBRUSH>(wf::gdi::add_object(std::move(b)));
  }
  return g_sys_brushes[index];
}
