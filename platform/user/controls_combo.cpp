// COMBOBOX: the drop-down list kind (CBS_DROPDOWNLIST), whose selection
// field shows the selected item. The window has the field's height; the
// template's height is the dropped list's.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "user/controls.h"
#include "user/core.h"

namespace wf::dlg {

using user::find_window;
using user::Window;

namespace {

// Runs a drop-down list control from a state object attached to its window: the items, their data
// values and the selection live here, and a GTK widget, if present, is kept in step with them.
// ComboBoxProc receives the messages and changes the state through helpers that update the vectors
// first, then the widget, then tell the parent. WM_NCCREATE has to come first because it attaches
// the state, and the helpers return quietly when there is none. Selections made by the user send
// CBN_SELCHANGE, while those set with CB_SETCURSEL stay silent.
struct ComboState : ControlState {
  std::vector<std::string> items;
  // Runs parallel to items: entry i belongs to item i, so every insertion, deletion and reset has
  // to change both vectors.
  std::vector<LPARAM> data;
  // An index into items, or -1 when nothing is selected.
  int sel = -1;
  bool dropped = false;
  int list_height = 0;
};

// The kind is checked before the cast, so a window with another control's state, or with none yet,
// gives null.
ComboState* combo_of(HWND hwnd) {
  ControlState* st = control_of(hwnd);
  return (st && st->kind == Kind::Combo) ? static_cast<ComboState*>(st) : nullptr;
}

// *m may be null on return, so use it only when the returned widget is not null.
WfGtkWidget* widget(HWND hwnd, const WfGtkModule** m) {
  *m = gtk();
  return *m ? widget_of(hwnd) : nullptr;
}

// The selection field is one line of the font with the field's border.
int field_height(HFONT font) {
  const FontInfo* fi = font_info(font ? font : default_font());
  // A font 15 pixels high gives a field of 23; with no font information the result is 20.
  return (fi ? fi->height : 12) + 8;
}

void fit_height(HWND hwnd) {
  ComboState* st = combo_of(hwnd);
  Window* w = find_window(hwnd);
  if (!st || !w) return;
  int h = field_height(st->font);
  if (w->height() != h) SetWindowPos(hwnd, nullptr, 0, 0, w->width(), h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Choosing the item already selected does nothing, not even a notification. The new index is
// stored before the parent is told, so a handler that asks CB_GETCURSEL gets it.
void select(HWND hwnd, int index, bool notify) {
  ComboState* st = combo_of(hwnd);
  if (!st || index == st->sel) return;
  st->sel = index;
  const WfGtkModule* m;
  if (WfGtkWidget* wd = widget(hwnd, &m)) m->combo_select(wd, index);
  if (notify) notify_parent(hwnd, CBN_SELCHANGE);
}

// A request for the state the list is already in returns early, so losing the focus with a closed
// list sends no CBN_CLOSEUP.
void drop(HWND hwnd, bool show) {
  ComboState* st = combo_of(hwnd);
  if (!st || st->dropped == show) return;
  st->dropped = show;
  const WfGtkModule* m;
  if (WfGtkWidget* wd = widget(hwnd, &m)) m->combo_popup(wd, show);
  notify_parent(hwnd, show ? CBN_DROPDOWN : CBN_CLOSEUP);
}

bool sorted(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w && (w->style & CBS_SORT);
}

// Returns the index where the item landed. An index below 0 or beyond the end appends, and a null
// text is stored as an empty string.
int insert(HWND hwnd, int index, const char* text) {
  ComboState* st = combo_of(hwnd);
  if (!st) return CB_ERR;
  std::string t = text ? text : "";
  int count = int(st->items.size());
  if (index < 0 || index > count) index = count;
  st->items.insert(st->items.begin() + index, t);
  st->data.insert(st->data.begin() + index, 0);
  // The selection follows its item: with item 2 selected, inserting at 1 makes it 3, while
  // inserting at 3 leaves it at 2. A selection of -1 is never shifted.
  if (st->sel >= index) ++st->sel;
  const WfGtkModule* m;
  if (WfGtkWidget* wd = widget(hwnd, &m)) {
    m->combo_insert(wd, index, t.c_str());
    if (st->sel >= 0) m->combo_select(wd, st->sel);
  }
  return index;
}

// Finds the first item greater than the text, ignoring case, so equal texts go after those already
// present. With "apple" and "Pear", "banana" gets 1 and "PEAR" gets 2. The result is only
// meaningful if the list is in order.
int sorted_position(ComboState* st, const char* text) {
  int i = 0;
  for (; i < int(st->items.size()); ++i)
    if (strcasecmp(st->items[size_t(i)].c_str(), text ? text : "") > 0) break;
  return i;
}

void step(HWND hwnd, int to) {
  ComboState* st = combo_of(hwnd);
  if (!st || st->items.empty()) return;
  // The empty list was ruled out above because clamp needs an upper bound that is not below the
  // lower one.
  to = std::clamp(to, 0, int(st->items.size()) - 1);
  select(hwnd, to, true);
}

}  // namespace

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r = 0;
  ComboState* st = combo_of(hwnd);
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      auto s = std::make_unique<ComboState>();
      s->kind = Kind::Combo;
      s->font = default_font();
      s->list_height = cs->cy;
      // Ownership passes to the window only when it is found; otherwise the unique_ptr frees the
      // state.
      if (Window* w = find_window(hwnd)) w->control = s.release();
      return DefWindowProcA(hwnd, msg, wp, lp);
    }
    case WM_CREATE:
      fit_height(hwnd);
      realise_control(hwnd);
      return 0;
    case WM_SETFONT:
      // This must run before fit_height, which computes the height from the font in the state.
      common_message(hwnd, msg, wp, lp, &r);
      fit_height(hwnd);
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS;
      // An open list takes Enter and Esc itself.
      if (st && st->dropped) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case CB_ADDSTRING: {
      if (!st) return CB_ERR;
      const char* text = reinterpret_cast<const char*>(lp);
      return insert(hwnd, sorted(hwnd) ? sorted_position(st, text) : -1, text);
    }
    case CB_INSERTSTRING: {
      if (!st) return CB_ERR;
      int index = int(wp);
      // An index equal to the count, or -1, gets through and appends. CBS_SORT is not consulted
      // here, unlike in CB_ADDSTRING.
      if (index > int(st->items.size())) return CB_ERR;
      return insert(hwnd, index, reinterpret_cast<const char*>(lp));
    }
    case CB_DELETESTRING: {
      if (!st) return CB_ERR;
      int index = int(wp);
      if (index < 0 || index >= int(st->items.size())) return CB_ERR;
      st->items.erase(st->items.begin() + index);
      st->data.erase(st->data.begin() + index);
      // Deleting the selected item clears the selection without a notification. Deleting an
      // earlier one moves it down: with item 3 selected, deleting item 1 leaves 2.
      if (st->sel == index)
        st->sel = -1;
      else if (st->sel > index)
        --st->sel;
      const WfGtkModule* m;
      if (WfGtkWidget* wd = widget(hwnd, &m)) {
        m->combo_delete(wd, index);
        m->combo_select(wd, st->sel);
      }
      return LRESULT(st->items.size());
    }
    case CB_RESETCONTENT: {
      if (!st) return CB_ERR;
      st->items.clear();
      st->data.clear();
      st->sel = -1;
      const WfGtkModule* m;
      // Here -1 stands for all items rather than one index.
      if (WfGtkWidget* wd = widget(hwnd, &m)) m->combo_delete(wd, -1);
      return CB_OKAY;
    }
    case CB_GETCOUNT: return st ? LRESULT(st->items.size()) : CB_ERR;
    case CB_GETCURSEL: return st ? LRESULT(st->sel) : CB_ERR;
    case CB_SETCURSEL: {
      if (!st) return CB_ERR;
      int index = int(wp);
      // An index that names no item (-1 included) clears the selection.
      if (index < 0 || index >= int(st->items.size())) {
        select(hwnd, -1, false);
        return CB_ERR;
      }
      select(hwnd, index, false);
      return index;
    }
    case CB_GETLBTEXTLEN: {
      if (!st || int(wp) < 0 || int(wp) >= int(st->items.size())) return CB_ERR;
      return LRESULT(st->items[wp].size());
    }
    case CB_GETLBTEXT: {
      if (!st || int(wp) < 0 || int(wp) >= int(st->items.size()) || !lp) return CB_ERR;
      const std::string& t = st->items[wp];
      // The message carries no buffer size, so the caller must provide room for the length from
      // CB_GETLBTEXTLEN plus the terminator.
      std::memcpy(reinterpret_cast<char*>(lp), t.c_str(), t.size() + 1);
      return LRESULT(t.size());
    }
    case CB_SETITEMDATA:
      if (!st || int(wp) < 0 || int(wp) >= int(st->items.size())) return CB_ERR;
      st->data[wp] = lp;
      return CB_OKAY;
    case CB_GETITEMDATA:
      if (!st || int(wp) < 0 || int(wp) >= int(st->items.size())) return CB_ERR;
      return st->data[wp];
    case CB_FINDSTRINGEXACT: {
      if (!st || !lp) return CB_ERR;
      int n = int(st->items.size());
      int start = int(wp);
      for (int k = 1; k <= n; ++k) {
        // The search begins after the start item and wraps, reaching that item last: with three
        // items and a start of 1 the order is 2, 0, 1. A start of -1 begins at item 0.
        int i = ((start < 0 ? -1 : start) + k) % n;
        if (strcasecmp(st->items[size_t(i)].c_str(), reinterpret_cast<const char*>(lp)) == 0) return i;
      }
      return CB_ERR;
    }
    case CB_SHOWDROPDOWN: drop(hwnd, wp != 0); return TRUE;
    case CB_GETDROPPEDSTATE: return (st && st->dropped) ? TRUE : FALSE;
    case WM_WF_SELECT:
      // The flag is cleared before select, so a parent that handles CBN_SELCHANGE already sees the
      // list as closed.
      if (st) st->dropped = false;
      if (st && int(wp) >= 0 && int(wp) < int(st->items.size())) select(hwnd, int(wp), true);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // SetFocus can run application code that destroys this window, so the state is looked up
      // again.
      if ((st = combo_of(hwnd))) drop(hwnd, !st->dropped);
      return 0;
    case WM_KILLFOCUS: drop(hwnd, false); return 0;
    case WM_KEYDOWN: {
      if (!st) return 0;
      int n = int(st->items.size());
      switch (wp) {
        case VK_UP:
        // With no selection, the first arrow key picks item 0. At either end step clamps the
        // target and select then finds nothing to change.
        case VK_LEFT: step(hwnd, st->sel < 0 ? 0 : st->sel - 1); break;
        case VK_DOWN:
        case VK_RIGHT: step(hwnd, st->sel < 0 ? 0 : st->sel + 1); break;
        case VK_PRIOR: step(hwnd, st->sel - 8); break;
        case VK_NEXT: step(hwnd, st->sel < 0 ? 7 : st->sel + 8); break;
        case VK_HOME: step(hwnd, 0); break;
        case VK_END: step(hwnd, n - 1); break;
        case VK_F4: drop(hwnd, !st->dropped); break;
        case VK_RETURN:
        case VK_ESCAPE: drop(hwnd, false); break;
      }
      return 0;
    }
    case WM_SYSKEYDOWN:
      // Alt with Up or Down toggles the list. Other Alt keys must go on to the default procedure,
      // which handles Alt+F4.
      if (wp == VK_DOWN || wp == VK_UP) {
        if (st) drop(hwnd, !st->dropped);
        return 0;
      }
      break;
    case WM_CHAR: {
      // Type-ahead: the next item that starts with the character.
      if (!st || st->items.empty() || wp < 0x20 || wp > 0x7E) return 0;
      int n = int(st->items.size());
      int c = std::tolower(int(wp));
      for (int k = 1; k <= n; ++k) {
        // Repeating a character cycles through its matches: with "Alpha", "Beta", "Avocado" and
        // item 0 selected, "a" picks 2 and a second "a" wraps to 0.
        int i = ((st->sel < 0 ? -1 : st->sel) + k) % n;
        const std::string& t = st->items[size_t(i)];
        if (!t.empty() && std::tolower(static_cast<unsigned char>(t[0])) == c) {
          select(hwnd, i, true);
          break;
        }
      }
      return 0;
    }
  }
  if (common_message(hwnd, msg, wp, lp, &r)) return r;
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The realisation's view of a combo box: its items and selection.
bool combo_items(HWND hwnd, std::vector<std::string>* items, int* sel) {
  ComboState* st = combo_of(hwnd);
  // On failure the outputs are left untouched.
  if (!st) return false;
  *items = st->items;
  *sel = st->sel;
  return true;
}

}  // namespace wf::dlg
