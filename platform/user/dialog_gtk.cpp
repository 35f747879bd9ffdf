// Dialog windows realised by GTK (through libwf-gtk.so) on the x11 backend:
// each dialog and control gets a widget that mirrors the core's state, and
// the widgets' reports come back as posted messages. Nothing here runs a
// window procedure from inside GLib's dispatch.
#include <cstring>
#include <unordered_map>

#include "backend/gtk/gtk_loader.h"
#include "user/controls.h"
#include "user/core.h"

namespace wf::dlg {

using user::find_window;
using user::Window;

namespace {

// Keeps a table from window handles to GTK widgets and carries state both ways between them.
// Changes in the core arrive through the observer functions, which look the window up and do
// nothing if it has no widget. Reports from the widgets arrive through the ev_ functions, which
// turn them into queued input or posted messages. A dialog has to be realised before its controls,
// because each control's widget is created inside its dialog's. The observer is installed by gtk()
// the first time it finds the module.
struct Realised {
  WfGtkWidget* widget = nullptr;
  HWND dialog = nullptr;  // for a control: its dialog; for a dialog: itself
};
// Allocated once and never freed, so the table is still usable while static objects are destroyed
// at exit.
std::unordered_map<uintptr_t, Realised>& realised() {
  static auto* m = new std::unordered_map<uintptr_t, Realised>;
  return *m;
}

// The pointer is good until that window's own entry is erased; adding other entries does not move
// it.
Realised* find(HWND h) {
  auto it = realised().find(user::hwnd_value(h));
  return it == realised().end() ? nullptr : &it->second;
}

void on_shown(Window* w, bool visible) {
  if (Realised* r = find(w->hwnd)) gtk()->set_visible(r->widget, visible);
}

void on_moved(Window* w) {
  Realised* r = find(w->hwnd);
  if (!r) return;
  // A dialog's widget covers its client area in screen coordinates: with rect.left 100 and
  // client.left 4, x is 104. A control is placed by its whole rectangle, which is already relative
  // to the dialog's client area.
  if (r->dialog == w->hwnd)
    gtk()->set_geometry(r->widget, w->rect.left + w->client.left, w->rect.top + w->client.top, w->client_width(),
                        w->client_height());
  else
    gtk()->set_geometry(r->widget, w->rect.left, w->rect.top, w->width(), w->height());
}

void on_text(Window* w) {
  if (Realised* r = find(w->hwnd)) gtk()->set_text(r->widget, w->text.c_str(), no_prefix(w));
}

void on_enabled(Window* w, bool enabled) {
  if (Realised* r = find(w->hwnd)) gtk()->set_enabled(r->widget, enabled);
}

void on_focused(Window* w, bool gained) {
  // Only a gain is mirrored; a loss leaves the widget as it is.
  if (!gained) return;
  if (Realised* r = find(w->hwnd)) gtk()->set_focus(r->widget);
}

void on_destroyed(Window* w) {
  Realised* r = find(w->hwnd);
  if (!r) return;
  // The handle and the dialog test are taken before the erase, which frees the entry that r points
  // to.
  HWND h = w->hwnd;
  bool is_dialog = r->dialog == h;
  gtk()->destroy(r->widget);
  realised().erase(user::hwnd_value(h));
  if (is_dialog) {
    // The dialog's window took any controls still realised with it.
    for (auto it = realised().begin(); it != realised().end();) {
      // erase returns the following iterator, so the loop steps forward itself only when nothing
      // was removed.
      if (it->second.dialog == h)
        it = realised().erase(it);
      else
        ++it;
    }
  }
}

// Filled by position, so the order must match the fields of WindowObserver.
const user::WindowObserver kObserver = {on_shown, on_moved, on_text, on_enabled, on_focused, on_destroyed};

HWND to_hwnd(uint64_t v) { return user::to_hwnd(uintptr_t(v)); }

// The module's reports, turned into input and posted messages.
void ev_key(uint64_t dialog, int down, unsigned vk, unsigned scan, unsigned mods) {
  HWND dlg = to_hwnd(dialog);
  // The window may be gone by the time its widget reports, so this and the other handlers that
  // name a window look it up first.
  if (!find_window(dlg)) return;
  // Builds a key message's lParam: repeat count 1, the scan code in bits 16 to 23, and bits 30 and
  // 31 set on release. Scan code 0x1C gives 0x001C0001 on press and 0xC01C0001 on release. The Alt
  // bit is added later by input_key.
  LPARAM lp = 1 | (LPARAM(scan & 0xFF) << 16);
  if (!down) lp |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
  user::input_key(dlg, down != 0, vk, lp, (mods & WF_GTK_ALT) != 0);
}

void ev_clicked(uint64_t control) {
  HWND c = to_hwnd(control);
  if (!find_window(c)) return;
  // A click is replayed as a left press and release at (1, 1), so it takes the same path as real
  // mouse input, including capture and the check for disabled windows. The release carries key
  // state 0 because the button is no longer held.
  user::input_button(c, 0, true, 1, 1, MK_LBUTTON, false);
  user::input_button(c, 0, false, 1, 1, 0, false);
}

void ev_selected(uint64_t control, int index) {
  HWND c = to_hwnd(control);
  if (find_window(c)) user::post_message(c, WM_WF_SELECT, WPARAM(index), 0, false);
}

void ev_moved(uint64_t control, int pos) {
  HWND c = to_hwnd(control);
  if (find_window(c)) user::post_message(c, WM_WF_TRACK, WPARAM(pos), 0, false);
}

// Like ev_clicked, but at the point the module reports, so the control can tell where it was hit.
void ev_paged(uint64_t control, int x, int y) {
  HWND c = to_hwnd(control);
  if (!find_window(c)) return;
  user::input_button(c, 0, true, x, y, MK_LBUTTON, false);
  user::input_button(c, 0, false, x, y, 0, false);
}

void ev_focused(uint64_t control) {
  HWND c = to_hwnd(control);
  if (find_window(c)) user::post_message(c, WM_WF_TAKEFOCUS, 0, 0, false);
}

void ev_close(uint64_t dialog) {
  HWND d = to_hwnd(dialog);
  // Posted as the system menu's close command, so the dialog's own procedure decides what happens;
  // nothing is destroyed here.
  if (find_window(d)) user::post_message(d, WM_SYSCOMMAND, SC_CLOSE, 0, false);
}

// The message names no window and asks for nothing; it only puts an entry in the queue, so that a
// loop waiting there can come round.
void ev_answered() { user::post_message(nullptr, WM_NULL, 0, 0, false); }

// Zero means that the control gets no widget. Both push kinds share one value and are told apart
// by is_default in the description; radio buttons and check boxes share another.
int widget_kind(Kind k) {
  switch (k) {
    case Kind::Push:
    case Kind::DefPush: return WF_GTK_PUSH;
    case Kind::Check:
    case Kind::Radio: return WF_GTK_CHECK;
    case Kind::Group: return WF_GTK_GROUP;
    case Kind::Static: return WF_GTK_LABEL;
    case Kind::Combo: return WF_GTK_COMBO;
    case Kind::Trackbar: return WF_GTK_SCALE;
    default: return 0;
  }
}

}  // namespace

}  // namespace wf::dlg

namespace wf::core {
// Zero-initialised first, so an event not assigned below is left null.
WfGtkEvents core_gtk_events() {
  using namespace wf::dlg;
  WfGtkEvents e{};
  e.key = ev_key;
  e.clicked = ev_clicked;
  e.selected = ev_selected;
  e.moved = ev_moved;
  e.focused = ev_focused;
  e.close = ev_close;
  e.answered = ev_answered;
  e.paged = ev_paged;
  return e;
}
}  // namespace wf::core

namespace wf::dlg {

// The observer is set once, and only when there is a module. The observer functions use the result
// without a null check, which holds because the table gains entries only after a module was found.
const WfGtkModule* gtk() {
  const WfGtkModule* m = wf::gtk::module();
  static bool observing = false;
  if (m && !observing) {
    observing = true;
    user::set_window_observer(&kObserver);
  }
  return m;
}

WfGtkWidget* widget_of(HWND hwnd) {
  Realised* r = find(hwnd);
  return r ? r->widget : nullptr;
}

uint64_t native_owner_id(HWND owner) {
  HWND root = user::root_window(owner);
  // A realised dialog takes its X id from its GTK window; other roots use the id of their native
  // window, and 0 means there is none.
  if (Realised* r = find(root); r && r->dialog == root && gtk()) return gtk()->dialog_xid(r->widget);
  Window* w = find_window(root);
  return w ? w->native : 0;
}

void regain_focus(HWND top) {
  Realised* r = find(top);
  if (!r || r->dialog != top) return;
  user::Window* w = find_window(top);
  // The window is shown before the widget is given the focus, and the focus is restored only if
  // the core still has it inside this dialog.
  if (w && w->visible()) gtk()->dialog_show(r->widget, 1);
  if (HWND f = GetFocus(); f && user::is_descendant(top, f))
    if (Realised* c = find(f)) gtk()->set_focus(c->widget);
}

bool owner_topmost(HWND owner) {
  Window* w = find_window(user::root_window(owner));
  return w && (w->ex_style & WS_EX_TOPMOST);
}

bool realise_dialog(HWND dlg, HWND owner) {
  const WfGtkModule* m = gtk();
  Window* w = find_window(dlg);
  Dialog* d = dialog_of(dlg);
  // The last test refuses a second realisation, which would overwrite the entry and lose the first
  // widget.
  if (!m || !w || !d || find(dlg)) return false;
  // A font is described only when the dialog owns one; otherwise the module gets a null face and 0
  // points.
  const FontInfo* fi = d->own_font ? font_info(d->font) : nullptr;
  WfGtkDialogDesc desc{};
  desc.handle = user::hwnd_value(dlg);
  desc.owner = owner ? native_owner_id(owner) : 0;
  desc.title = w->text.c_str();
  desc.x = w->rect.left + w->client.left;
  desc.y = w->rect.top + w->client.top;
  desc.width = w->client_width();
  desc.height = w->client_height();
  desc.face = fi ? fi->face.c_str() : nullptr;
  desc.points = fi ? fi->points : 0;
  desc.keep_above = (w->ex_style & WS_EX_TOPMOST) || owner_topmost(owner);
  WfGtkWidget* wd = m->dialog_create(&desc);
  if (!wd) return false;
  // Recorded only once the widget exists. An entry whose dialog is its own handle is what marks a
  // dialog throughout this code.
  realised()[desc.handle] = Realised{wd, dlg};
  return true;
}

void realise_control(HWND ctl) {
  Window* c = find_window(ctl);
  if (!c || !c->parent || find(ctl)) return;
  Realised* parent = find(c->parent);
  // The parent must itself be a realised dialog, so a control nested inside another control gets
  // no widget.
  if (!parent || parent->dialog != c->parent) return;
  const WfGtkModule* m = gtk();
  int kind = widget_kind(kind_of(ctl));
  if (!m || !kind) return;
  WfGtkControlDesc desc{};
  desc.handle = user::hwnd_value(ctl);
  desc.kind = kind;
  desc.text = c->text.c_str();
  desc.no_prefix = no_prefix(c);
  desc.x = c->rect.left;
  desc.y = c->rect.top;
  desc.width = c->width();
  desc.height = c->height();
  desc.visible = c->visible();
  desc.enabled = c->enabled();
  desc.is_default = kind_of(ctl) == Kind::DefPush;
  WfGtkWidget* wd = m->control_create(parent->widget, &desc);
  if (!wd) return;
  realised()[desc.handle] = Realised{wd, c->parent};
  // The description has no check state, items or position, so these are copied from the core once
  // the widget exists. Combo items go in before the selection, which is an index into them.
  switch (kind_of(ctl)) {
    case Kind::Check:
    case Kind::Radio: m->set_check(wd, int(button_check(ctl))); break;
    case Kind::Combo: {
      std::vector<std::string> items;
      int sel = -1;
      if (combo_items(ctl, &items, &sel)) {
        for (const std::string& s : items) m->combo_insert(wd, -1, s.c_str());
        m->combo_select(wd, sel);
      }
      break;
    }
    case Kind::Trackbar: {
      int mn, mx, pos;
      bool ticks;
      if (trackbar_state(ctl, &mn, &mx, &pos, &ticks)) m->scale_set(wd, mn, mx, pos, ticks);
      break;
    }
    default: break;
  }
}

// Reads a flag of the current backend, so it can be true even when the module could not be loaded.
bool dialogs_need_gtk() { return (backend::current().flags & backend::kGtkDialogs) != 0; }

}  // namespace wf::dlg
