// The standard controls BUTTON and STATIC, and the registration of every
// control class. Their state is here; a realised widget only shows it.
#include <strings.h>

#include <cstring>
#include <memory>

#include "user/controls.h"
#include "user/core.h"

namespace wf::dlg {

using user::find_window;
using user::Window;

// Runs the BUTTON and STATIC controls and registers all the control classes during static
// initialisation. Each control's state is attached to its Window in WM_NCCREATE, reached through
// control_of, and deleted in WM_NCDESTROY. For buttons, mouse and space-key messages set a pushed
// flag; the matching release calls click, which updates the check state, sends BN_CLICKED to the
// parent and then refreshes the widget. Focus changes inside a dialog move the default-button
// style between its push buttons. Messages a control does not handle itself go to common_message
// and then to DefWindowProcA.
ControlState* control_of(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? static_cast<ControlState*>(w->control) : nullptr;
}

// The low word of wParam carries the control id, cut to 16 bits, and the high word the code: id 5
// with code 2 gives 0x00020005. The send is synchronous, so the parent's handler may change or
// destroy the control before this returns; look its state up again afterwards.
void notify_parent(HWND ctl, WORD code) {
  Window* w = find_window(ctl);
  if (!w || !w->parent) return;
  SendMessageA(w->parent, WM_COMMAND, MAKEWPARAM(WORD(w->id), code), reinterpret_cast<LPARAM>(ctl));
}

// Returns true when the message is finished and *result holds the answer. On false *result is
// untouched and the caller must pass the message on.
bool common_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  ControlState* st = control_of(hwnd);
  switch (msg) {
    case WM_SETFONT:
      if (st) st->font = reinterpret_cast<HFONT>(wp);
      *result = 0;
      return true;
    case WM_GETFONT: *result = reinterpret_cast<LRESULT>(st ? st->font : nullptr); return true;
    case WM_WF_TAKEFOCUS:
      // A control that is disabled or already has the focus is left alone, so no needless focus
      // messages are sent.
      if (GetFocus() != hwnd && IsWindowEnabled(hwnd)) SetFocus(hwnd);
      *result = 0;
      return true;
    case WM_NCDESTROY:
      if (Window* w = find_window(hwnd)) {
        delete static_cast<ControlState*>(w->control);
        // Cleared so that control_of returns null for any message that still arrives, including
        // those sent during the default handling below.
        w->control = nullptr;
      }
      *result = DefWindowProcA(hwnd, msg, wp, lp);
      return true;
  }
  return false;
}

// The class has to be checked as well, because the low style bits mean different things to
// different control classes.
bool no_prefix(const Window* w) {
  return w && w->cls && strcasecmp(w->cls->name.c_str(), "STATIC") == 0 && (w->style & SS_NOPREFIX);
}

Kind kind_of(HWND hwnd) {
  ControlState* st = control_of(hwnd);
  return st ? st->kind : Kind::None;
}

namespace {

// check holds a BST_ value from 0 to 2. pushed is true between a press and its release, and a
// release counts as a click only while it is set.
struct ButtonState : ControlState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
};

// Guards the downcast: the kinds excluded here do not carry a ButtonState. A new kind with another
// state type must be added to this test.
ButtonState* button_of(HWND hwnd) {
  ControlState* st = control_of(hwnd);
  return (st && st->kind != Kind::Static && st->kind != Kind::Combo && st->kind != Kind::Trackbar)
             ? static_cast<ButtonState*>(st)
             : nullptr;
}

// The exact type comes from the style, since Kind does not tell automatic boxes from those the
// application checks itself. A missing window gives 0, the same value as BS_PUSHBUTTON.
DWORD button_type(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? (w->style & BS_TYPEMASK) : 0;
}

// Styles not listed, BS_PUSHBUTTON among them, are treated as plain push buttons.
Kind kind_of_style(DWORD style) {
  switch (style & BS_TYPEMASK) {
    case BS_DEFPUSHBUTTON: return Kind::DefPush;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: return Kind::Check;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return Kind::Radio;
    case BS_GROUPBOX: return Kind::Group;
    default: return Kind::Push;
  }
}

UINT max_check(DWORD type) {
  switch (type) {
    case BS_3STATE:
    case BS_AUTO3STATE: return BST_INDETERMINATE;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return BST_CHECKED;
    default: return 0;  // push buttons and group boxes have no check state
  }
}

// Without a toolkit module or a widget this does nothing; the stored state remains the one that
// counts.
void show_check(HWND hwnd) {
  ButtonState* st = button_of(hwnd);
  if (!st) return;
  if (const WfGtkModule* m = gtk())
    if (WfGtkWidget* wd = widget_of(hwnd)) m->set_check(wd, int(st->check));
}

void set_check(HWND hwnd, UINT state) {
  ButtonState* st = button_of(hwnd);
  if (!st) return;
  DWORD type = button_type(hwnd);
  UINT top = max_check(type);
  if (top == 0) return;
  // A two-state box shows any nonzero state as checked.
  st->check = state > top ? top : state;
  show_check(hwnd);
}

// The auto radio buttons of the group that hwnd belongs to, hwnd excluded.
void uncheck_group_radios(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w || !w->parent) return;
  HWND first = GetNextDlgGroupItem(w->parent, hwnd, FALSE);
  HWND h = first;
  // The walk normally ends on returning to its first item; the guard stops it after 4096 steps if
  // the group never closes into a ring.
  for (int guard = 0; h && guard < 4096; ++guard) {
    // Radio buttons of the non-automatic type are skipped, as the application manages those.
    if (h != hwnd && button_type(h) == BS_AUTORADIOBUTTON) set_check(h, BST_UNCHECKED);
    h = GetNextDlgGroupItem(w->parent, h, FALSE);
    if (h == first) break;
  }
}

void click(HWND hwnd) {
  if (!IsWindowEnabled(hwnd)) return;
  ButtonState* st = button_of(hwnd);
  if (!st || st->kind == Kind::Group) return;
  // Types without a case keep their check state, and the application changes it in response to
  // BN_CLICKED. The three-state box cycles 0, 1, 2, 0.
  switch (button_type(hwnd)) {
    case BS_AUTOCHECKBOX: set_check(hwnd, st->check ? BST_UNCHECKED : BST_CHECKED); break;
    case BS_AUTO3STATE: set_check(hwnd, (st->check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
      uncheck_group_radios(hwnd);
      set_check(hwnd, BST_CHECKED);
      break;
  }
  // Sent after the check state has changed, so a handler that queries the button sees the new
  // value.
  notify_parent(hwnd, BN_CLICKED);
  // A box the application checks itself shows its state, not the toolkit's guess.
  show_check(hwnd);
}

// The heavy border follows the focus among a dialog's push buttons and goes
// back to the default button when the focus leaves them.
void show_default(HWND dlg, HWND which) {
  for (HWND c : user::children(dlg)) {
    Kind k = kind_of(c);
    if (!is_push(k)) continue;
    // With which null no child matches, so all the push buttons become plain.
    bool on = c == which;
    Window* w = find_window(c);
    if (!w) continue;
    DWORD type = on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    // Style and kind must change together: button_type reads the style, while WM_GETDLGCODE
    // answers from the kind.
    if ((w->style & BS_TYPEMASK) != type) {
      w->style = (w->style & ~BS_TYPEMASK) | type;
      if (ControlState* st = control_of(c)) st->kind = on ? Kind::DefPush : Kind::Push;
    }
    if (const WfGtkModule* m = gtk())
      if (WfGtkWidget* wd = widget_of(c)) m->set_default(wd, on);
  }
}

// The reply packs a marker in the high word and the id in the low word. Without the marker the
// dialog has no default button, and the null result makes show_default clear the border
// everywhere.
HWND dialog_default_button(HWND dlg) {
  LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
  if (HIWORD(def) != DC_HASDEFID) return nullptr;
  return GetDlgItem(dlg, LOWORD(def));
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r = 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      auto st = std::make_unique<ButtonState>();
      st->kind = kind_of_style(DWORD(cs->style));
      st->font = default_font();
      // Ownership passes to the window. If the window is not found, the unique_ptr still frees the
      // state.
      if (Window* w = find_window(hwnd)) w->control = st.release();
      return DefWindowProcA(hwnd, msg, wp, lp);
    }
    // WM_NCCREATE comes earlier, so kind and font are already set when the control is realised.
    case WM_CREATE: realise_control(hwnd); return 0;
    case WM_GETDLGCODE: {
      switch (kind_of(hwnd)) {
        case Kind::Push: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case Kind::DefPush: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case Kind::Radio: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case Kind::Group: return DLGC_STATIC;
        default: return DLGC_BUTTON;
      }
    }
    case BM_GETCHECK: {
      ButtonState* st = button_of(hwnd);
      // BM_SETSTYLE can turn a checked box into a push button without clearing check, so the type
      // decides whether the value is reported.
      return (st && max_check(button_type(hwnd))) ? LRESULT(st->check) : 0;
    }
    case BM_SETCHECK: set_check(hwnd, UINT(wp)); return 0;
    case BM_GETSTATE: {
      ButtonState* st = button_of(hwnd);
      if (!st) return 0;
      // A checked button that is pressed and has the focus gives 1 + 4 + 8 = 13.
      return LRESULT(st->check | (st->pushed ? 0x0004 : 0) | (GetFocus() == hwnd ? 0x0008 : 0));
    }
    case BM_SETSTATE:
      if (ButtonState* st = button_of(hwnd)) st->pushed = wp != 0;
      return 0;
    case BM_SETSTYLE: {
      Window* w = find_window(hwnd);
      if (!w) return 0;
      // Only the low 16 bits, which belong to the button, are replaced; the window's WS_ bits
      // above them stay. 0x50010003 with wp 1 becomes 0x50010001.
      w->style = (w->style & 0xFFFF0000u) | (DWORD(wp) & 0xFFFF);
      if (ControlState* st = control_of(hwnd)) st->kind = kind_of_style(w->style);
      if (const WfGtkModule* m = gtk())
        if (WfGtkWidget* wd = widget_of(hwnd)) m->set_default(wd, (wp & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
      return 0;
    }
    case BM_CLICK:
      // Tested before the messages are sent, because the press would otherwise take the focus and
      // the capture even on a disabled button.
      if (!IsWindowEnabled(hwnd)) return 0;
      SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
      SendMessageA(hwnd, WM_LBUTTONUP, 0, 0);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      ButtonState* st = button_of(hwnd);
      if (!st || st->kind == Kind::Group) return 0;
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // SetFocus runs other handlers that may destroy this control, so the earlier pointer cannot
      // be reused.
      if ((st = button_of(hwnd))) st->pushed = true;
      // With the capture held, the release arrives here even when the mouse has left the button.
      SetCapture(hwnd);
      return 0;
    }
    case WM_LBUTTONUP: {
      ButtonState* st = button_of(hwnd);
      if (!st || !st->pushed) return 0;
      // Cleared before click runs the parent's handler, so a nested release cannot click a second
      // time.
      st->pushed = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      RECT rc;
      GetClientRect(hwnd, &rc);
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // Releasing outside cancels the click: on a client 75 wide, x = 75 is already outside. A
      // client of zero size contains no point, so it is accepted separately, which lets BM_CLICK
      // work there too.
      if (PtInRect(&rc, pt) || (rc.right == 0 && rc.bottom == 0)) click(hwnd);
      return 0;
    }
    case WM_KEYDOWN:
      // Key repeat just sets the flag again; the click comes with the release.
      if (wp == VK_SPACE)
        if (ButtonState* st = button_of(hwnd); st && st->kind != Kind::Group) st->pushed = true;
      return 0;
    case WM_KEYUP:
      if (wp == VK_SPACE) {
        ButtonState* st = button_of(hwnd);
        if (st && st->pushed) {
          st->pushed = false;
          click(hwnd);
        }
      }
      return 0;
    case WM_SETFOCUS: {
      Window* w = find_window(hwnd);
      if (w && w->parent && dialog_of(w->parent) && is_push(kind_of(hwnd))) show_default(w->parent, hwnd);
      return 0;
    }
    case WM_KILLFOCUS: {
      // Losing the focus in mid-press cancels it, and the later release is then ignored.
      if (ButtonState* st = button_of(hwnd)) st->pushed = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      Window* w = find_window(hwnd);
      if (!w || !w->parent || !dialog_of(w->parent) || !is_push(kind_of(hwnd))) return 0;
      HWND next = reinterpret_cast<HWND>(wp);
      Window* nw = find_window(next);
      // wp names the window gaining the focus. If that is a push button of the same dialog, its
      // own WM_SETFOCUS moves the border, so the default is restored only in the other cases.
      bool to_push = nw && nw->parent == w->parent && is_push(kind_of(next));
      if (!to_push) show_default(w->parent, dialog_default_button(w->parent));
      return 0;
    }
  }
  if (common_message(hwnd, msg, wp, lp, &r)) return r;
  return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r = 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto st = std::make_unique<ControlState>();
      st->kind = Kind::Static;
      st->font = default_font();
      if (Window* w = find_window(hwnd)) w->control = st.release();
      return DefWindowProcA(hwnd, msg, wp, lp);
    }
    case WM_CREATE: realise_control(hwnd); return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    // Mouse hits pass through to the window underneath, so a label does not take clicks.
    case WM_NCHITTEST: return HTTRANSPARENT;
  }
  if (common_message(hwnd, msg, wp, lp, &r)) return r;
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The constructor runs before main, so whatever registration uses must already work at that point.
struct Registrar {
  Registrar() { register_control_classes(); }
};
// The classes exist from the start, as the system's controls do.
Registrar g_registrar;

}  // namespace

// Unlike BM_GETCHECK this returns the stored value whatever the button type, and 0 for a window
// that is not a button.
UINT button_check(HWND hwnd) {
  ButtonState* st = button_of(hwnd);
  return st ? st->check : 0;
}

void register_control_classes() {
  static bool done = false;
  // The static registrar and any explicit caller can both get here; later calls do nothing.
  if (done) return;
  done = true;
  auto reg = [](const char* name, WNDPROC proc, UINT style, int extra) {
    WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.lpszClassName = name;
    // Registered as system classes, they cannot be removed through UnregisterClassA, which
    // searches the application list alone.
    user::register_system_class(wc, false);
  };
  reg("BUTTON", ButtonProc, CS_DBLCLKS | CS_PARENTDC, 0);
  reg("STATIC", StaticProc, CS_DBLCLKS | CS_PARENTDC, 0);
  reg("COMBOBOX", ComboBoxProc, CS_DBLCLKS | CS_PARENTDC, 0);
  reg(TRACKBAR_CLASSA, TrackbarProc, CS_DBLCLKS, 0);
  // The dialog class is the one here that reserves extra window bytes.
  reg(kDialogClass, dialog_proc, CS_DBLCLKS | CS_SAVEBITS, kDialogExtra);
}

}  // namespace wf::dlg
