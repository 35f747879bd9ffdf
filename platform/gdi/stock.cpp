// Stock objects, brushes and the generic object calls.
#include "gdi/objects.h"

#include <mutex>

namespace {
HGDIOBJ g_stock[DEFAULT_GUI_FONT + 1];
std::mutex g_stock_lock;  // a loader thread's memory DC takes its brush as the main thread paints

HGDIOBJ make_stock_brush(COLORREF c, bool hollow) {
  auto b = std::make_unique<wf::gdi::Brush>(c, hollow);
  b->stock = true;
  return wf::gdi::add_object(std::move(b));
}
}  // namespace

HGDIOBJ GetStockObject(int i) {
  if (i < 0 || i > DEFAULT_GUI_FONT) return nullptr;
  std::lock_guard<std::mutex> hold(g_stock_lock);
  if (!g_stock[i]) {
    switch (i) {
      case WHITE_BRUSH: g_stock[i] = make_stock_brush(RGB(255, 255, 255), false); break;
      case LTGRAY_BRUSH: g_stock[i] = make_stock_brush(RGB(192, 192, 192), false); break;
      case GRAY_BRUSH: g_stock[i] = make_stock_brush(RGB(128, 128, 128), false); break;
      case DKGRAY_BRUSH: g_stock[i] = make_stock_brush(RGB(64, 64, 64), false); break;
      case BLACK_BRUSH: g_stock[i] = make_stock_brush(RGB(0, 0, 0), false); break;
      case NULL_BRUSH: g_stock[i] = make_stock_brush(0, true); break;
      default: {
        // Pens, fonts and the default palette: typed placeholders until a
        // module needs more of them.
        DWORD type = (i >= WHITE_PEN && i <= NULL_PEN) ? OBJ_PEN : (i == DEFAULT_PALETTE ? OBJ_PAL : OBJ_FONT);
        if (i == 9) return nullptr;  // no stock object has index 9
        auto o = std::make_unique<wf::gdi::Object>(type);
        o->stock = true;
        g_stock[i] = wf::gdi::add_object(std::move(o));
      }
    }
  }
  return g_stock[i];
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return static_cast<HBRUSH>(wf::gdi::add_object(std::make_unique<wf::gdi::Brush>(color & 0xFFFFFF, false)));
}

DWORD GetObjectType(HGDIOBJ h) {
  wf::gdi::Object* o = wf::gdi::find_object(h);
  if (o) return o->type;
  wf::gdi::Dc* dc = wf::gdi::find_dc(static_cast<HDC>(h));
  if (dc) return dc->kind == wf::gdi::DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
  return 0;
}

BOOL DeleteObject(HGDIOBJ ho) {
  wf::gdi::Object* o = wf::gdi::find_object(ho);
  if (!o) return FALSE;
  if (o->stock) return TRUE;  // deleting a stock object is harmless and does nothing
  if (o->selected > 0) return FALSE;
  return wf::gdi::remove_object(ho) ? TRUE : FALSE;
}
