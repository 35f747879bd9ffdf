// The default window procedure.
#include <cstring>

#include "user/core.h"

namespace wf::user {
namespace {

// Supplies the fallback answer to each message that a window's own procedure passes on. Window
// text is kept in the Window itself: it is written here, forwarded to the native title for the
// program's own top-level windows and to the observer, and read back through copy_text. Several
// cases turn one message into others, so a position change becomes WM_SIZE and WM_MOVE, and
// SC_CLOSE becomes WM_CLOSE and then DestroyWindow. Sending can run application code that destroys
// the window, so the Window pointer has to be looked up again before it is used after a send.
void store_text(Window* w, const char* text) {
  w->text = text ? text : "";
  if (w->native && !w->foreign && !w->parent) {
    if (backend::Driver* d = driver_if_started(); d) d->set_title(w->native, w->text.c_str());
  }
  if (State& s = state(); s.observer && s.observer->text_changed) s.observer->text_changed(w);
}

// Copies at most max-1 bytes without cutting a UTF-8 sequence in two.
LRESULT copy_text(const std::string& text, char* buf, size_t max) {
  if (!buf || max == 0) return 0;
  size_t n = text.size() < max - 1 ? text.size() : max - 1;
  // If the first byte left out is a continuation byte, the cut moves back to the start of its
  // sequence. For the bytes 61 C3 A9 and max 3, n goes from 2 to 1 and only the "a" is copied.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  return LRESULT(n);
}

}  // namespace
}  // namespace wf::user

using namespace wf::user;

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = find_window(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lp);
      // A name that is really an integer resource id is not a pointer and must not be read as
      // text.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) store_text(w, cs->lpszName);
      return TRUE;
    }
    case WM_NCCALCSIZE:
    case WM_NCPAINT: return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_NCACTIVATE: return TRUE;  // allows the change
    case WM_SETTEXT: store_text(w, reinterpret_cast<const char*>(lp)); return TRUE;
    case WM_GETTEXT: return copy_text(w->text, reinterpret_cast<char*>(lp), size_t(wp));
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Beginning and ending the paint is what validates the update region; without it WM_PAINT
      // would keep coming back.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls ? w->cls->background : nullptr;
      if (!brush) return 0;  // the application erases
      RECT rc{0, 0, w->client_width(), w->client_height()};
      FillRect(reinterpret_cast<HDC>(wp), &rc, brush);
      return 1;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOSIZE))
        send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client_width(), w->client_height()));
      if (!(pos->flags & SWP_NOMOVE)) {
        // The WM_SIZE handler may have destroyed the window.
        w = find_window(hwnd);
        if (!w) return 0;
        // A child reports its client origin relative to its parent, a top-level window in screen
        // coordinates.
        POINT o = w->parent ? POINT{w->rect.left + w->client.left, w->rect.top + w->client.top} : client_origin(hwnd);
        send(hwnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
      }
      return 0;
    }
    case WM_ACTIVATE:
      // The high word is set for a minimised window, which must not take the focus.
      if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE:
      if (w->parent) {
        // The parent is asked first, and any nonzero answer from it is final.
        LRESULT r = send(w->parent, WM_MOUSEACTIVATE, wp, lp);
        if (r) return r;
      }
      return MA_ACTIVATE;
    case WM_SETCURSOR: {
      // The parent decides first; then the class cursor in the client area.
      if (w->parent && !(w->style & WS_POPUP)) {
        if (send(w->parent, WM_SETCURSOR, wp, lp)) return TRUE;
        w = find_window(hwnd);
        if (!w) return FALSE;
      }
      // HTERROR is negative, so the word has to be read as signed for the comparison to match.
      short hit = short(LOWORD(lp));
      if (hit == HTERROR) {
        WORD mouse = HIWORD(lp);
        if (mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN || mouse == WM_MBUTTONDOWN) MessageBeep(0);
        return FALSE;
      }
      if (hit == HTCLIENT) {
        // No class cursor: the cursor stays as it is (layer choice).
        if (w->cls && w->cls->cursor) {
          SetCursor(w->cls->cursor);
          return TRUE;
        }
        return FALSE;
      }
      SetCursor(LoadCursorA(nullptr, IDC_ARROW));
      return TRUE;
    }
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {  // the low four bits are the system's own
        // Going through WM_CLOSE lets the window's procedure refuse or ask first.
        case SC_CLOSE: send(hwnd, WM_CLOSE, 0, 0); return 0;
        default:
          // Moving, sizing, menus, window switching and screen savers belong
          // to the window manager and the session here.
          return 0;
      }
    case WM_SYSKEYDOWN:
      // Bit 29 of lp is set while Alt is held.
      if (wp == VK_F4 && (lp & (LPARAM(1) << 29))) {
        // Alt+F4 closes the top-level window.
        HWND top = root_window(hwnd);
        Window* t = find_window(top);
        if (t && !t->foreign) send(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_HELP: {
      // Help requests climb from child to parent and from a top-level window to its owner,
      // stopping at a foreign window.
      HWND to = w->parent ? w->parent : w->owner;
      if (to) {
        Window* t = find_window(to);
        if (t && !t->foreign) send(to, WM_HELP, wp, lp);
      }
      return TRUE;
    }
    case WM_CONTEXTMENU:
      if (w->parent) {
        Window* p = find_window(w->parent);
        if (p && !p->foreign) send(w->parent, WM_CONTEXTMENU, wp, lp);
      }
      return 0;
    case WM_CANCELMODE:
      // A capture held by another window is left alone.
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_GETMINMAXINFO:
    case WM_SHOWWINDOW:
    case WM_ACTIVATEAPP:
    case WM_WINDOWPOSCHANGING:
    default: return 0;
  }
}
