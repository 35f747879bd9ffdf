// The GDI handle table shared by every GDI object kind (brushes, palettes,
// bitmaps, fonts) and device contexts. Stock objects are never freed.
#pragma once
#include <atomic>
#include <memory>

#include "windows.h"

namespace wf::gdi {

struct Object {
  explicit Object(DWORD t) : type(t) {}
  virtual ~Object() = default;
  DWORD type;                    // OBJ_BRUSH, OBJ_PAL, OBJ_BITMAP, OBJ_FONT, ...
  bool stock = false;            // DeleteObject leaves stock objects alone
  std::atomic<int> selected{0};  // number of DCs it is selected into (stock ones: any thread's)
};

struct Brush : Object {
  Brush(COLORREF c, bool null_brush) : Object(OBJ_BRUSH), color(c), hollow(null_brush) {}
  COLORREF color;
  bool hollow;
};

// Registers an object and returns its handle.
HGDIOBJ add_object(std::unique_ptr<Object> obj);
Object* find_object(HGDIOBJ h);
template <class T>
T* find(HGDIOBJ h, DWORD type) {
  Object* o = find_object(h);
  return (o && o->type == type) ? static_cast<T*>(o) : nullptr;
}
// Removes and destroys a (non-stock) object; false when unknown.
bool remove_object(HGDIOBJ h);
// One selection fewer, never below none.
void drop_selection(Object* o);

// Device contexts. A window DC belongs to a window; a memory DC has a
// selected bitmap. Kinds extend the fields they need.
enum class DcKind {
  Window,
  Memory
};
struct Dc {
  DcKind kind = DcKind::Window;
  HWND hwnd = nullptr;
  HGDIOBJ bitmap = nullptr;  // selected bitmap (memory DC)
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  HPALETTE palette = nullptr;  // selected logical palette
  bool from_paint = false;     // made by BeginPaint
};
HDC add_dc(std::unique_ptr<Dc> dc);
Dc* find_dc(HDC h);
bool remove_dc(HDC h);

}  // namespace wf::gdi
