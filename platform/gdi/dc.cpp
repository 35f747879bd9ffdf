// Window device contexts: GetDC hands out a fresh DC for the window (or the
// screen for a null window); ReleaseDC gives it back.
#include <memory>

#include "gdi/objects.h"
#include "gdi/palette.h"
#include "user/window.h"

HDC GetDC(HWND hWnd) {
  if (hWnd && !wf::user::find_window(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto dc = std::make_unique<wf::gdi::Dc>();
  dc->kind = wf::gdi::DcKind::Window;
  dc->hwnd = hWnd;
  return wf::gdi::add_dc(std::move(dc));
}

int ReleaseDC(HWND hWnd, HDC hDC) {
  wf::gdi::Dc* dc = wf::gdi::find_dc(hDC);
  // Only a DC that GetDC made for this window; BeginPaint's goes back through EndPaint.
  if (!dc || dc->kind != wf::gdi::DcKind::Window || dc->from_paint || dc->hwnd != hWnd) return 0;
  wf::gdi::deselect_palette(*dc);
  wf::gdi::remove_dc(hDC);
  return 1;
}

HWND WindowFromDC(HDC hDC) {
  wf::gdi::Dc* dc = wf::gdi::find_dc(hDC);
  return dc && dc->kind == wf::gdi::DcKind::Window ? dc->hwnd : nullptr;
}
