// The dialog manager's keyboard interface: Tab and Shift+Tab between tab
// stops, arrows inside a group, Enter for the default button, Esc for
// Cancel, and access keys (Alt+letter, or the letter alone where the focused
// control takes no characters).
#include <cctype>

#include "backend/gtk/gtk_text.h"
#include "user/controls.h"
#include "user/core.h"

namespace wf::dlg {

using user::find_window;
using user::Window;

namespace {

// Tab stops and letter labels use this test. Neither a hidden nor a disabled control qualifies,
// even with WS_TABSTOP set.
bool eligible_tab(HWND c) {
  Window* w = find_window(c);
  return w && w->visible() && w->enabled() && (w->style & WS_TABSTOP);
}

// Unlike eligible_tab this ignores WS_TABSTOP, because the arrows may reach group members that Tab
// skips. A child of Kind::None passes.
bool takes_focus(HWND c) {
  Window* w = find_window(c);
  if (!w || !w->visible() || !w->enabled()) return false;
  Kind k = kind_of(c);
  return k != Kind::Static && k != Kind::Group;
}

int index_of(const std::vector<HWND>& kids, HWND h) {
  for (size_t i = 0; i < kids.size(); ++i)
    if (kids[i] == h) return int(i);
  return -1;
}

// The TRUE in lParam marks wParam as a window handle. With FALSE, WM_NEXTDLGCTL would read wParam
// as a direction.
void focus_control(HWND dlg, HWND to) { SendMessageA(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(to), TRUE); }

// Returns a direct child of dlg, so the result can be looked up in the dialog's child list. With
// the focus elsewhere, or on dlg itself, the walk up finds no such child and the fallback is
// returned.
HWND focus_in(HWND dlg, HWND fallback) {
  HWND f = GetFocus();
  if (f && user::is_descendant(dlg, f)) {
    // The control of the dialog that holds the focus (it may sit deeper).
    while (Window* w = find_window(f)) {
      if (w->parent == dlg) return f;
      f = w->parent;
    }
  }
  return fallback;
}

// A null button still sends the command, with lParam 0, so Esc produces IDCANCEL in a dialog that
// has no Cancel button. A disabled button only beeps.
void press(HWND dlg, int id, HWND button) {
  if (button && !IsWindowEnabled(button)) {
    MessageBeep(0);
    return;
  }
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// A focused push button wins over the dialog's default. Otherwise DM_GETDEFID answers with the id
// in the low word and DC_HASDEFID in the high word, and without that mark IDOK is used.
void press_default(HWND dlg) {
  HWND f = focus_in(dlg, nullptr);
  if (f && is_push(kind_of(f))) {
    press(dlg, GetDlgCtrlID(f), f);
    return;
  }
  LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
  int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
  press(dlg, id, GetDlgItem(dlg, id));
}

void move_in_group(HWND dlg, HWND from, bool previous) {
  HWND cur = focus_in(dlg, from);
  if (!cur || cur == dlg) return;
  HWND next = cur;
  size_t n = user::children(dlg).size();
  // GetNextDlgGroupItem can return labels, so step on until something takes the focus. The bound
  // of n ends the walk when cur never comes up again, for instance because it is hidden.
  for (size_t guard = 0; guard < n; ++guard) {
    next = GetNextDlgGroupItem(dlg, next, previous);
    if (!next || next == cur || takes_focus(next)) break;
  }
  if (!next || next == cur || !takes_focus(next)) return;
  focus_control(dlg, next);
  Window* w = find_window(next);
  // Moving to an automatic radio button also selects it; other kinds only receive the focus.
  if (w && kind_of(next) == Kind::Radio && (w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
    SendMessageA(next, BM_CLICK, 0, 0);
}

// Keys that can be access keys: the letters and digits (whose virtual keys
// are their upper-case ASCII codes).
bool letter_key(UINT vk) { return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'); }

// Returns 0 when the control has no access key, which equals none of the keys that letter_key
// admits.
char mnemonic_of(HWND c) {
  Window* w = find_window(c);
  if (!w) return 0;
  Kind k = kind_of(c);
  if (k == Kind::None || k == Kind::Combo || k == Kind::Trackbar) return 0;
  if (k == Kind::Static && no_prefix(w)) return 0;
  return text::mnemonic_key(w->text.c_str());
}

// The access key: true when a control of the dialog has it.
bool access_key(HWND dlg, UINT vk) {
  if (!letter_key(vk)) return false;
  unsigned char key = static_cast<unsigned char>(vk);
  std::vector<HWND> kids = user::children(dlg);
  int n = int(kids.size());
  if (n == 0) return false;
  // This is -1 when no child has the focus, and the scan below then begins at child 0. With the
  // focus on child 2 of 5 the order is 3, 4, 0, 1, 2: the focused control comes last, so repeating
  // a shared key moves on to the next match.
  int start = index_of(kids, focus_in(dlg, nullptr));
  HWND match = nullptr;
  int count = 0;
  for (int k = 1; k <= n; ++k) {
    HWND c = kids[size_t((start + k + n) % n)];
    Window* w = find_window(c);
    if (!w || !w->visible() || !w->enabled()) continue;
    if (static_cast<unsigned char>(mnemonic_of(c)) != key) continue;
    if (!match) match = c;
    ++count;
  }
  if (!match) return false;
  Kind k = kind_of(match);
  if (k == Kind::Static || k == Kind::Group) {
    // A label names the control after it.
    int at = index_of(kids, match);
    // The search runs to the end of the list without wrapping. The key counts as used even when no
    // control follows, so the caller does not beep.
    for (int i = at + 1; i < n; ++i) {
      if (takes_focus(kids[size_t(i)]) && eligible_tab(kids[size_t(i)])) {
        focus_control(dlg, kids[size_t(i)]);
        break;
      }
    }
    return true;
  }
  if (count > 1) {
    focus_control(dlg, match);  // several share the key: each press moves on
    return true;
  }
  if (k == Kind::DefPush) {
    press(dlg, GetDlgCtrlID(match), match);
    return true;
  }
  // Combos and trackbars have no mnemonic and labels returned above, so what arrives here is a
  // single button, check box or radio button.
  SendMessageA(match, BM_CLICK, 0, 0);
  return true;
}

}  // namespace

}  // namespace wf::dlg

using namespace wf::dlg;
using wf::user::find_window;
using wf::user::Window;

// A null ctl, or one that is not a direct child, yields the first tab stop, or the last one when
// going back.
HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  std::vector<HWND> kids = wf::user::children(dlg);
  int n = int(kids.size());
  if (n == 0) return nullptr;
  int start = ctl ? index_of(kids, ctl) : -1;
  if (start < 0) {
    for (int k = 0; k < n; ++k) {
      HWND c = kids[size_t(previous ? n - 1 - k : k)];
      if (eligible_tab(c)) return c;
    }
    return nullptr;
  }
  // Wraps around at either end.
  for (int k = 1; k <= n; ++k) {
    // The remainder of a negative number is negative in C++, hence the added n. Going back from
    // child 0 of 4 gives -1, then 3. At k == n the start itself is tested, so a lone tab stop
    // returns itself.
    HWND c = kids[size_t(((start + (previous ? -k : k)) % n + n) % n)];
    if (eligible_tab(c)) return c;
  }
  return nullptr;
}

// A group runs from the nearest WS_GROUP child at or before ctl up to the next one, or to the ends
// of the list. When no other member is visible and enabled, the starting child is returned.
HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
  std::vector<HWND> kids = wf::user::children(dlg);
  int n = int(kids.size());
  if (n == 0) return nullptr;
  int at = ctl ? index_of(kids, ctl) : -1;
  if (at < 0) at = 0;
  auto starts_group = [&](int i) {
    Window* w = find_window(kids[size_t(i)]);
    return w && (w->style & WS_GROUP);
  };
  int first = at;
  while (first > 0 && !starts_group(first)) --first;
  int end = at + 1;
  while (end < n && !starts_group(end)) ++end;
  int size = end - first;
  for (int k = 1; k < size; ++k) {
    // With WS_GROUP on children 1 and 4, first is 1 and size is 3. Going forward from child 3
    // gives 1 + (2 + 1) % 3 = 1, so the step wraps inside the group.
    int i = first + (((at - first) + (previous ? -k : k)) % size + size) % size;
    Window* w = find_window(kids[size_t(i)]);
    if (w && w->visible() && w->enabled()) return kids[size_t(i)];
  }
  return kids[size_t(at)];
}

// TRUE means the message was used up here and must not be dispatched as well; FALSE leaves it to
// the caller's normal handling.
BOOL IsDialogMessageA(HWND dlg, LPMSG m) {
  if (!dlg || !m || !find_window(dlg) || !dialog_of(dlg)) return FALSE;
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return FALSE;
  switch (m->message) {
    case WM_KEYDOWN: {
      // The control that receives the key says which keys it wants for itself. Each such break
      // ends in FALSE, so the key reaches the control.
      LRESULT code = SendMessageA(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
      if (code & DLGC_WANTALLKEYS) break;
      switch (m->wParam) {
        case VK_TAB: {
          if (code & DLGC_WANTTAB) break;
          bool back = GetKeyState(VK_SHIFT) < 0;
          HWND next = GetNextDlgTabItem(dlg, focus_in(dlg, nullptr), back);
          if (next) focus_control(dlg, next);
          return TRUE;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
          if (code & DLGC_WANTARROWS) break;
          move_in_group(dlg, m->hwnd, m->wParam == VK_LEFT || m->wParam == VK_UP);
          return TRUE;
        case VK_RETURN: press_default(dlg); return TRUE;
        case VK_ESCAPE: {
          press(dlg, IDCANCEL, GetDlgItem(dlg, IDCANCEL));
          return TRUE;
        }
        default:
          // A letter alone is an access key where the control takes no characters.
          if (!(code & DLGC_WANTCHARS) && GetKeyState(VK_CONTROL) >= 0 && access_key(dlg, UINT(m->wParam))) return TRUE;
      }
      break;
    }
    case WM_SYSKEYDOWN:
      // An Alt+letter that matches nothing beeps and is still used up. Other system keys, such as
      // F10, return FALSE and go on to the window.
      if (letter_key(UINT(m->wParam))) {
        if (!access_key(dlg, UINT(m->wParam))) MessageBeep(0);
        return TRUE;
      }
      break;
    case WM_SYSCHAR: return TRUE;  // the key was dealt with at WM_SYSKEYDOWN
  }
  return FALSE;
}
