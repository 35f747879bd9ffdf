// The dialog manager: modal dialog boxes from templates, the default dialog
// procedure, dialog units and the dialog item helpers.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "gdi/objects.h"
#include "user/controls.h"
#include "user/core.h"
#include "user/dialog_res.h"

namespace wf::dlg {

using user::find_window;
using user::Window;

namespace {

// Builds dialog boxes from templates and runs them modally. run_dialog disables the owner,
// create_dialog makes the window and its controls and sends WM_INITDIALOG, and a modal loop then
// runs until the ended flag is set. One Dialog object, owned by run_dialog and linked to the
// window during WM_NCCREATE, carries the font, the default button, the saved focus and the result,
// and it outlives the window. Messages reach the application's procedure first through
// dialog_proc, and default_dialog handles what it declines. Sizes in templates are scaled by the
// average width and height of the dialog's font.
struct Font : gdi::Object {
  Font() : gdi::Object(OBJ_FONT) {}
  FontInfo info;
};

// Rounds halves away from zero and multiplies in 64 bits: 7 * 6 / 4 is 10.5 and gives 11, and -7
// gives -11. A zero divisor returns -1.
int mul_div(int a, int b, int c) { return c ? int((int64_t(a) * b + (int64_t(a) * b >= 0 ? c / 2 : -c / 2)) / c) : -1; }

// Falls back to the first child, even a hidden or disabled one, if no child is a usable tab stop,
// so callers must check the result before focusing it.
HWND first_tab_stop(HWND dlg) {
  HWND first = nullptr;
  for (HWND c : user::children(dlg)) {
    Window* w = find_window(c);
    if (!w) continue;
    if (!first) first = c;
    if (w->visible() && w->enabled() && (w->style & WS_TABSTOP)) return c;
  }
  return first;
}

bool can_focus(HWND c) {
  Window* w = find_window(c);
  return w && w->visible() && w->enabled() && kind_of(c) != Kind::Static && kind_of(c) != Kind::Group;
}

// The remembered control may have been destroyed, hidden or disabled since, in which case the
// first tab stop is tried instead.
void restore_focus(Dialog* d) {
  HWND f = d->saved_focus;
  if (!f || !user::is_descendant(d->hwnd, f) || !can_focus(f)) f = GetNextDlgTabItem(d->hwnd, nullptr, FALSE);
  if (f && can_focus(f)) SetFocus(f);
}

// For these messages the dialog procedure's return value is itself the result, such as a brush for
// the WM_CTLCOLOR range. For others it only says "handled", and the result is in DWLP_MSGRESULT.
bool returns_directly(UINT msg) {
  switch (msg) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM: return true;
  }
  return msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC;
}

// The dialog's default handling of the messages its procedure leaves.
LRESULT default_dialog(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Dialog* d = dialog_of(hwnd);
  switch (msg) {
    case WM_CLOSE: {
      // The close box is Cancel; a disabled Cancel button refuses it.
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) {
        MessageBeep(0);
        return 0;
      }
      // Posted rather than sent, so WM_CLOSE returns before the procedure acts on the cancel. The
      // command goes out even if the dialog has no Cancel button, with a null handle.
      PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID: return (d && d->def_id) ? LRESULT(DWORD(MAKELONG(d->def_id, DC_HASDEFID))) : 0;
    case DM_SETDEFID: {
      if (!d) return FALSE;
      d->def_id = WORD(wp);
      HWND focus = GetFocus();
      // While a push button of the dialog has the focus, only the id is recorded and the button
      // styles stay as they are.
      if (!(focus && user::is_descendant(hwnd, focus) && is_push(kind_of(focus)))) {
        HWND def = GetDlgItem(hwnd, int(wp));
        for (HWND c : user::children(hwnd))
          if (is_push(kind_of(c))) SendMessageA(c, BM_SETSTYLE, c == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
      }
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      // A nonzero low word of lp means wp is the control's handle; otherwise wp says whether to go
      // to the previous tab stop.
      HWND to = LOWORD(lp) ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(hwnd, GetFocus(), wp != 0);
      if (to && user::is_descendant(hwnd, to)) SetFocus(to);
      return 0;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d ? d->font : nullptr);
    case WM_SETFONT:
      if (d) d->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_ACTIVATE:
      if (!d) break;
      if (LOWORD(wp) == WA_INACTIVE) {
        // The focus is remembered on deactivation so that the next activation can return to the
        // same control.
        HWND f = GetFocus();
        if (f && user::is_descendant(hwnd, f)) d->saved_focus = f;
      } else {
        restore_focus(d);
      }
      return 0;
    case WM_SETFOCUS:
      if (d) restore_focus(d);
      return 0;
    case WM_NCDESTROY:
      if (d) {
        // The default font is shared between dialogs and must survive; own_font marks one that was
        // created from the template.
        if (d->own_font && d->font) DeleteObject(d->font);
        d->font = nullptr;
        // The Dialog outlives its window: ended stops the modal loop, and the null hwnd keeps
        // run_dialog from destroying the window again.
        d->ended = true;
        d->hwnd = nullptr;
      }
      if (Window* w = find_window(hwnd)) w->dialog = nullptr;
      return DefWindowProcA(hwnd, msg, wp, lp);
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Creates the dialog window and its controls and runs WM_INITDIALOG.
HWND create_dialog(HINSTANCE inst, const WfDialogTemplate* t, HWND owner, DLGPROC proc, LPARAM param, Dialog* d) {
  register_control_classes();
  if (t->style & DS_SETFONT) {
    d->font = create_font(t->faceName, t->pointSize);
    d->own_font = d->font != nullptr;
  }
  if (!d->font) d->font = default_font();
  const FontInfo* fi = font_info(d->font);
  d->bux = fi ? fi->avg_width : 6;
  d->buy = fi ? fi->height : 12;

  // Horizontal units are quarters of the average width and vertical ones eighths of the height.
  // With a 6 by 12 font, 180 by 100 units become 270 by 150 pixels.
  int x = mul_div(t->x, d->bux, 4), y = mul_div(t->y, d->buy, 8);
  int w = mul_div(t->cx, d->bux, 4), h = mul_div(t->cy, d->buy, 8);
  // The window starts hidden so that WM_INITDIALOG can fill it in; run_dialog shows it afterwards.
  DWORD style = DWORD(t->style) & ~DWORD(WS_VISIBLE);
  DWORD ex = t->exStyle;
  if (t->style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;
  if (t->style & DS_SYSMODAL) ex |= WS_EX_TOPMOST;
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  bool top_level = !(style & WS_CHILD);
  if (t->style & (DS_CENTER | DS_CENTERMOUSE)) {
    x = (sw - w) / 2;
    y = (sh - h) / 2;
  } else if (top_level && t->x == 0 && t->y == 0 && !(t->style & DS_ABSALIGN)) {
    // A template that names no place: centred over the owner, else on the
    // screen, rather than in its corner.
    RECT o{0, 0, sw, sh};
    if (owner) GetWindowRect(user::root_window(owner), &o);
    x = o.left + (o.right - o.left - w) / 2;
    y = o.top + (o.bottom - o.top - h) / 2;
  } else if (owner && !(t->style & DS_ABSALIGN) && !(style & WS_CHILD)) {
    // Without DS_ABSALIGN, a template position is relative to the owner's client area.
    POINT o = user::client_origin(owner);
    x += o.x;
    y += o.y;
  }
  if (!(style & WS_CHILD)) {
    // Kept on the screen.
    x = std::max(0, std::min(x, sw - w));
    // If the dialog is taller than the screen, sh - h is negative and the outer max gives 0,
    // keeping its top edge visible.
    y = std::max(0, std::min(y, sh - h));
  }
  const char* cls = (t->className && *t->className) ? t->className : kDialogClass;
  // The last argument carries d to dialog_proc, which links it to the window during WM_NCCREATE.
  HWND dlg = CreateWindowExA(ex, cls, t->title ? t->title : "", style, x, y, w, h, owner,
                             reinterpret_cast<HMENU>(const_cast<char*>(t->menu)), inst, d);
  if (!dlg) return nullptr;
  if (!d->hwnd) {  // a class of the application's that does not end in DefDlgProc
    DestroyWindow(dlg);
    return nullptr;
  }
  // Set only after creation, so the dialog procedure does not see the creation messages.
  SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  realise_dialog(dlg, owner);
  if (t->style & DS_SETFONT) SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(d->font), FALSE);

  for (WORD i = 0; i < t->cdit; ++i) {
    // Creating a control or setting its font can run code that destroys the dialog, so this is
    // checked before each item.
    if (!find_window(dlg)) return nullptr;
    const WfDialogItem& it = t->items[i];
    int cx = mul_div(it.x, d->bux, 4), cy = mul_div(it.y, d->buy, 8);
    int cw = mul_div(it.cx, d->bux, 4), ch = mul_div(it.cy, d->buy, 8);
    HWND c =
        CreateWindowExA(it.exStyle | WS_EX_NOPARENTNOTIFY, it.className, it.text ? it.text : "", it.style | WS_CHILD,
                        cx, cy, cw, ch, dlg, reinterpret_cast<HMENU>(uintptr_t(it.id)), inst, nullptr);
    if (!c) {
      if (t->style & DS_NOFAILCREATE) continue;
      if (find_window(dlg)) DestroyWindow(dlg);
      return nullptr;
    }
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(d->font), FALSE);
    // The first default push button wins. The button type is a number within the masked bits, not
    // a flag, so it is compared as a whole.
    if (d->def_id == 0 && (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && strcasecmp(it.className, "BUTTON") == 0)
      d->def_id = it.id;
  }
  if (!find_window(dlg)) return nullptr;

  HWND first = first_tab_stop(dlg);
  LRESULT focus_it = SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!find_window(dlg)) return nullptr;
  // A nonzero answer asks for the focus to be set here; zero means the procedure has placed it. A
  // dialog already ended needs none.
  if (focus_it && !d->ended) {
    HWND f = first;
    // The procedure may have disabled or hidden it: then the next eligible one.
    Window* fw = find_window(f);
    if (!fw || !fw->visible() || !fw->enabled() || !(fw->style & WS_TABSTOP)) f = GetNextDlgTabItem(dlg, f, FALSE);
    if (f && can_focus(f)) SetFocus(f);
  }
  // Stored so that the activation that comes with showing the dialog returns to this control.
  if (HWND f = GetFocus(); f && user::is_descendant(dlg, f)) d->saved_focus = f;
  return dlg;
}

// Gives the loop's messages to the dialog's keyboard handling first. After the window is destroyed
// hwnd is null and messages pass through.
bool dialog_prefilter(MSG* m, void* arg) {
  auto* d = static_cast<Dialog*>(arg);
  return d->hwnd && IsDialogMessageA(d->hwnd, m);
}

void dialog_idle(void* arg) {
  auto* d = static_cast<Dialog*>(arg);
  if (!d->hwnd || (GetWindowLongA(d->hwnd, GWL_STYLE) & DS_NOIDLEMSG)) return;
  Window* w = find_window(d->hwnd);
  // The owner may have been destroyed while the dialog was open.
  if (w && w->owner && find_window(w->owner))
    SendMessageA(w->owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(d->hwnd));
}

}  // namespace

HFONT create_font(const char* face, int points) {
  auto f = std::make_unique<Font>();
  f->info.face = face ? face : "";
  f->info.points = points;
  measure_font(face, points, &f->info.avg_width, &f->info.height);
  return reinterpret_cast<HFONT>(gdi::add_object(std::move(f)));
}

// The pointer refers into the font object, so it must not be kept beyond the font's life.
const FontInfo* font_info(HFONT font) {
  Font* f = gdi::find<Font>(font, OBJ_FONT);
  return f ? &f->info : nullptr;
}

HFONT default_font() {
  static HFONT font = nullptr;
  // Checked on each call, so a handle whose font object is gone is replaced by a new font instead
  // of being returned.
  if (!font_info(font)) {
    font = create_font(nullptr, 0);
    if (gdi::Object* o = gdi::find_object(font)) o->stock = true;
  }
  return font;
}

// Without GTK's measurements, 9 points give a height of 9 * 96 / 72 = 12 and a width of (12 + 1) /
// 2 = 6. A size of 0 or less counts as 9.
void measure_font(const char* face, int points, int* avg_width, int* height) {
  if (const WfGtkModule* m = gtk())
    if (m->font_units(face, points, avg_width, height)) return;
  // Without a display: a model of a Japanese dialog font at 96 dpi, whose
  // cell is as high as its size in pixels and whose letters average half of
  // that.
  int pt = points > 0 ? points : 9;
  *height = mul_div(pt, 96, 72);
  *avg_width = (*height + 1) / 2;
}

Dialog* dialog_of(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? static_cast<Dialog*>(w->dialog) : nullptr;
}

LRESULT dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    Window* w = find_window(hwnd);
    auto* d = cs ? static_cast<Dialog*>(cs->lpCreateParams) : nullptr;
    if (w && d) {
      w->dialog = d;
      d->hwnd = hwnd;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC));
  if (proc && dialog_of(hwnd)) {
    // Cleared first so that a result left by an earlier message is not returned for this one.
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(hwnd, msg, wp, lp);
    if (r) return returns_directly(msg) ? LRESULT(r) : GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
    // The procedure may have destroyed the window, and then there is nothing left for the default
    // handling.
    if (!find_window(hwnd)) return 0;
  }
  return default_dialog(hwnd, msg, wp, lp);
}

// Returns 0 for a parent that is not a window and -1 if the dialog cannot be created; otherwise
// the value given to EndDialog.
INT_PTR run_dialog(HINSTANCE inst, const WfDialogTemplate* t, HWND parent, DLGPROC proc, LPARAM param) {
  if (parent && !IsWindow(parent)) return 0;
  if (dialogs_need_gtk() && !gtk()) return -1;  // nothing could show it
  HWND owner = user::modal_owner(parent);
  // A drag in progress has to let go of the mouse, or its window would keep receiving input meant
  // for the dialog.
  if (HWND cap = GetCapture()) SendMessageA(cap, WM_CANCELMODE, 0, 0);
  // The earlier state is kept so that an owner that was already disabled, as under another modal
  // dialog, is not enabled at the end.
  bool owner_was_enabled = user::disable_owner(owner);

  auto d = std::make_unique<Dialog>();
  d->modal = true;
  HWND dlg = create_dialog(inst, t, owner, proc, param, d.get());
  if (!dlg || !d->hwnd) {
    user::enable_owner(owner, owner_was_enabled);
    return -1;
  }
  // If EndDialog was called during WM_INITDIALOG, the dialog is never shown and the loop is
  // skipped.
  if (!d->ended) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    // Showing the window runs handlers that may end or destroy the dialog, so both are tested
    // again.
    if (d->hwnd && !d->ended) {
      if (HWND f = GetFocus(); !f || !user::is_descendant(dlg, f)) restore_focus(d.get());
      user::ModalHooks hooks;
      hooks.prefilter = dialog_prefilter;
      hooks.idle = dialog_idle;
      hooks.arg = d.get();
      user::run_modal_loop(&d->ended, &hooks);
    }
  }
  INT_PTR result = d->result;
  // The owner first, so that activation goes back to it.
  user::enable_owner(owner, owner_was_enabled);
  if (d->hwnd) DestroyWindow(d->hwnd);
  return result;
}

}  // namespace wf::dlg

using namespace wf::dlg;
using wf::user::find_window;
using wf::user::Window;

INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const WfDialogTemplate* t = find_dialog_template(name);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return run_dialog(inst, t, parent, proc, param);
}

// Only records the result and sets the flag. The window stays alive until run_dialog leaves its
// loop, so the calling handler can go on using it.
BOOL EndDialog(HWND hdlg, INT_PTR result) {
  Dialog* d = dialog_of(hdlg);
  if (!d) return FALSE;
  d->result = result;
  d->ended = true;
  // Wakes a loop that waits, so that it sees the flag.
  PostMessageA(nullptr, WM_NULL, 0, 0);
  return TRUE;
}

// If several children share an id, the first in child order is returned.
HWND GetDlgItem(HWND hdlg, int id) {
  for (HWND c : wf::user::children(hdlg)) {
    Window* w = find_window(c);
    if (w && int(w->id) == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Window* w = find_window(hwnd);
  return (w && (w->style & WS_CHILD)) ? int(w->id) : 0;
}

LRESULT SendDlgItemMessageA(HWND hdlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(hdlg, id);
  return c ? SendMessageA(c, msg, wp, lp) : 0;
}

BOOL SetDlgItemTextA(HWND hdlg, int id, LPCSTR text) {
  HWND c = GetDlgItem(hdlg, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

// If the control is missing, the buffer is still set to an empty string, provided it has room.
UINT GetDlgItemTextA(HWND hdlg, int id, LPSTR buf, int max) {
  HWND c = GetDlgItem(hdlg, id);
  if (!c) {
    if (buf && max > 0) buf[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextA(c, buf, max));
}

BOOL CheckDlgButton(HWND hdlg, int id, UINT check) {
  HWND c = GetDlgItem(hdlg, id);
  if (!c) return FALSE;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hdlg, int id) {
  HWND c = GetDlgItem(hdlg, id);
  return c ? UINT(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

// Converts in place with the dialog's own font: with a 6 by 12 font, a right edge of 50 units
// becomes 75 pixels. It fails for a window that is not a dialog.
BOOL MapDialogRect(HWND hdlg, LPRECT rc) {
  Dialog* d = dialog_of(hdlg);
  if (!d || !rc) return FALSE;
  rc->left = mul_div(rc->left, d->bux, 4);
  rc->right = mul_div(rc->right, d->bux, 4);
  rc->top = mul_div(rc->top, d->buy, 8);
  rc->bottom = mul_div(rc->bottom, d->buy, 8);
  return TRUE;
}

// The low word is the width and the high word the height. They come from the default font, so they
// do not fit a dialog that has its own; MapDialogRect does.
LONG GetDialogBaseUnits(void) {
  const FontInfo* fi = font_info(default_font());
  int x = fi ? fi->avg_width : 8, y = fi ? fi->height : 16;
  return MAKELONG(x, y);
}

LRESULT DefDlgProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return dialog_proc(hwnd, msg, wp, lp); }
