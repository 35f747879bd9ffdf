// libwf-gtk.so: dialog windows and their controls. A dialog is a GtkWindow
// holding a GtkFixed with one widget per control at the control's pixel
// rectangle. State lives in the core: a widget only shows it, and the
// pointer's actions on it are reported, never acted on here. Keys pressed in a
// dialog go to the core too (the dialog manager moves the focus, presses the
// default button, handles access keys), so GTK's own key handling is stopped.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/gtk/gtk_internal.h"
#include "backend/gtk/gtk_text.h"

using wf::gtkmod::events;
using wf::gtkmod::Quiet;
using wf::gtkmod::quiet;

// Shows the core's dialogs as GTK windows and reports what the user does to them. The core creates
// a dialog, adds controls to it, then shows it; its setters push state into the widgets, while
// signal handlers send user actions back through the events table under the handle given at
// creation. Setters whose changes would raise those signals hold a Quiet, and the handlers return
// while it is held, so the core's own changes do not echo back. One record type serves windows and
// controls, told apart by kind. Destroying a dialog also frees its controls' records, so no
// pointer to them may be used afterwards.
struct WfGtkWidget {
  int kind = 0;  // 0 for a dialog window, else WF_GTK_*
  // The core's name for this window or control; it is passed back unchanged in events and never
  // interpreted here.
  uint64_t handle = 0;
  GtkWidget* widget = nullptr;  // the window, or the control's widget
  GtkWidget* fixed = nullptr;   // a dialog's container
  // For a label control this is the widget itself. It stays null for combo boxes and scales, which
  // therefore ignore wf_gtk_set_text.
  GtkWidget* label = nullptr;   // the label inside a button, check box or frame
  WfGtkWidget* dialog = nullptr;
  // Used by dialogs only. The dialog owns these records and deletes the ones still listed when it
  // is destroyed.
  std::vector<WfGtkWidget*> controls;
};

namespace {

// Key under which a control's record hangs on its widget, so on_set_focus can get from a GTK
// widget back to the record.
const char* const kControlKey = "wf-control";

// Win32 virtual key of a GDK key value, 0 for keys the dialog manager does
// not know.
unsigned vk_of(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 0x60 + (keyval - GDK_KEY_KP_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return 0x70 + (keyval - GDK_KEY_F1);
  switch (keyval) {
    case GDK_KEY_Tab:
    // Shift+Tab usually arrives as this key value; it maps to plain Tab and the core tells the
    // direction from the shift modifier.
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return 0x09;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return 0x0D;
    case GDK_KEY_Escape: return 0x1B;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return 0x20;
    case GDK_KEY_BackSpace: return 0x08;
    case GDK_KEY_Page_Up:
    // With Num Lock off the keypad sends its own navigation values, here folded into the ordinary
    // keys.
    case GDK_KEY_KP_Page_Up: return 0x21;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return 0x22;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return 0x23;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return 0x24;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return 0x25;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return 0x26;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return 0x27;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return 0x28;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert: return 0x2D;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return 0x2E;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return 0x10;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return 0x11;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R: return 0x12;
    default: return 0;
  }
}

// Wider than the modifiers vk_of knows: Super, the level-3 shift and the lock keys have no code
// there, so they are not reported, but they must still reach GTK.
bool is_modifier(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
    case GDK_KEY_ISO_Level3_Shift:
    case GDK_KEY_Caps_Lock:
    case GDK_KEY_Num_Lock: return true;
    default: return false;
  }
}

// Serves press and release alike. GDK's state field describes the moment before the event, so
// pressing Shift itself is reported without WF_GTK_SHIFT and releasing it is reported with it. A
// key that is neither known nor a modifier is swallowed without a report.
gboolean on_key(GtkWidget* w, GdkEventKey* e, gpointer data) {
  auto* d = static_cast<WfGtkWidget*>(data);
  bool down = e->type == GDK_KEY_PRESS;
  // Access key underlines show only while Alt or Meta is held down.
  if (e->keyval == GDK_KEY_Alt_L || e->keyval == GDK_KEY_Alt_R || e->keyval == GDK_KEY_Meta_L ||
      e->keyval == GDK_KEY_Meta_R)
    gtk_window_set_mnemonics_visible(GTK_WINDOW(w), down);
  unsigned mods = 0;
  if (e->state & GDK_SHIFT_MASK) mods |= WF_GTK_SHIFT;
  if (e->state & GDK_CONTROL_MASK) mods |= WF_GTK_CONTROL;
  if (e->state & GDK_MOD1_MASK) mods |= WF_GTK_ALT;
  unsigned vk = vk_of(e->keyval);
  // X keycodes lie 8 above the kernel's key numbers: keycode 38 becomes 30. Values below 8 would
  // wrap around, so they give 0.
  unsigned scan = e->hardware_keycode >= 8 ? e->hardware_keycode - 8 : 0;
  if (vk && events.key) events.key(d->handle, down, vk, scan, mods);
  // Modifiers also reach GTK, which keeps its own idea of their state.
  return is_modifier(e->keyval) ? FALSE : TRUE;
}

// When the focus leaves with Alt still down, as on Alt+Tab, the release goes to another window;
// the underlines would stay without this.
gboolean on_focus_out(GtkWidget* w, GdkEvent*, gpointer) {
  gtk_window_set_mnemonics_visible(GTK_WINDOW(w), FALSE);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* d = static_cast<WfGtkWidget*>(data);
  if (events.close) events.close(d->handle);
  return TRUE;  // the core decides whether the window goes
}

// The focus may land on an inner part of a control, such as the button inside a combo box, so the
// search climbs the parents until one carries a record. A cleared focus is not reported.
void on_set_focus(GtkWindow*, GtkWidget* focus, gpointer) {
  if (quiet || !focus) return;
  for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w)) {
    if (auto* c = static_cast<WfGtkWidget*>(g_object_get_data(G_OBJECT(w), kControlKey))) {
      if (events.focused) events.focused(c->handle);
      return;
    }
  }
}

// GTK 3 also emits "clicked" when a check button is set from code, so without the quiet test
// wf_gtk_set_check would come back as a press by the user.
void on_clicked(GtkButton*, gpointer data) {
  if (quiet) return;
  auto* c = static_cast<WfGtkWidget*>(data);
  if (events.clicked) events.clicked(c->handle);
}

void on_combo_changed(GtkComboBox* combo, gpointer data) {
  if (quiet) return;
  auto* c = static_cast<WfGtkWidget*>(data);
  // The index is -1 when no item is active, which is not a choice to report.
  int index = gtk_combo_box_get_active(combo);
  if (index >= 0 && events.selected) events.selected(c->handle, index);
}

void on_scale_changed(GtkRange* range, gpointer data) {
  if (quiet) return;
  auto* c = static_cast<WfGtkWidget*>(data);
  // GTK keeps the position as a double; the core gets the nearest whole number, so 41.6 is
  // reported as 42.
  if (events.moved) events.moved(c->handle, static_cast<int>(std::lround(gtk_range_get_value(range))));
}

// A primary press beside the thumb goes to the core, which pages toward it
// as a trackbar does, wherever in the control it lands; GTK would only react
// inside its thin trough, and by jumping there. Presses on the thumb are left
// to GTK, which drags it and reports the moves.
gboolean on_scale_pressed(GtkWidget* widget, GdkEventButton* ev, gpointer data) {
  if (quiet || ev->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto* c = static_cast<WfGtkWidget*>(data);
  // GDK sends an extra double-click event after the second ordinary press. It is swallowed here,
  // since that press has already been handled.
  if (ev->type != GDK_BUTTON_PRESS) return TRUE;  // a double click pages once per press
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
  // The event may be relative to an inner window of the scale, so the position is worked out from
  // root coordinates: take off the window's origin, then the widget's place in that window.
  int x = int(std::lround(ev->x_root)) - ox - a.x;
  int y = int(std::lround(ev->y_root)) - oy - a.y;
  int start = 0, end = 0;
  gtk_range_get_slider_range(GTK_RANGE(widget), &start, &end);
  bool vertical = gtk_orientable_get_orientation(GTK_ORIENTABLE(widget)) == GTK_ORIENTATION_VERTICAL;
  int along = vertical ? y : x;
  // Themes give the thumb's extent as little more than its middle; as drawn
  // it is about half as long as the control is thick.
  int half = std::max((end - start) / 2, (vertical ? a.width : a.height) / 4);
  // With a control 200 wide and 24 high and a slider range of 90 to 100, half is max(5, 6) = 6 and
  // middle is 95, so 89 to 101 counts as the thumb. A press at 150 is then reported at 199, one at
  // 40 at 0.
  int middle = (start + end) / 2;
  if (along >= middle - half && along <= middle + half) return FALSE;
  // GTK's own press handling is cut off by the TRUE below, so the focus has to be taken here. The
  // core hears of the focus change before the paging.
  if (!gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);
  // The side of the thumb as drawn decides the direction: report the
  // control's near end on that side.
  int to = along < middle ? 0 : (vertical ? a.height : a.width) - 1;
  if (events.paged) events.paged(c->handle, vertical ? x : to, vertical ? to : y);
  return TRUE;
}

// CSS font declaration for a dialog font; inherited by every control.
std::string font_css(const char* face, int points) {
  std::string css = "window.wf-dialog {";
  if (face && *face) {
    css += " font-family:";
    std::string families = wf::gtkmod::font_family(face);
    size_t start = 0;
    bool first = true;
    while (start < families.size()) {
      size_t end = families.find(',', start);
      if (end == std::string::npos) end = families.size();
      std::string f = families.substr(start, end - start);
      std::string quoted;
      for (char ch : f) {
        if (ch == '"' || ch == '\\') quoted += '\\';
        quoted += ch;
      }
      css += first ? " \"" : ", \"";
      css += quoted + "\"";
      first = false;
      start = end + 1;
    }
    css += ";";
  }
  if (points > 0) {
    char size[40];  // bounded, and the write is checked where fortify is on
    std::snprintf(size, sizeof size, " font-size: %dpt;", points);
    css += size;
  }
  css += " }";
  return css;
}

// With no_prefix the text is shown literally; otherwise its access key marking is converted to the
// form GTK underlines.
void set_label_text(GtkLabel* label, const char* text, int no_prefix) {
  if (no_prefix)
    gtk_label_set_text(label, text ? text : "");
  else
    gtk_label_set_text_with_mnemonic(label, wf::text::to_gtk_mnemonic(text).c_str());
}

GtkWidget* new_label(const char* text, int no_prefix) {
  GtkWidget* l = gtk_label_new(nullptr);
  set_label_text(GTK_LABEL(l), text, no_prefix);
  return l;
}

// Screen (0,0) in root coordinates is the core's: the primary monitor's
// top-left as the x11 backend chose it. GDK may see the monitors otherwise.
void move_to_screen_point(GtkWindow* win, int x, int y) {
  // With the screen at root position 1920,0 the point 100,50 becomes 2020,50.
  GdkRectangle screen = wf::gtkmod::screen();
  gtk_window_move(win, screen.x + x, screen.y + y);
}
}  // namespace

extern "C" {

WfGtkWidget* wf_gtk_dialog_create(const WfGtkDialogDesc* desc) {
  auto* d = new WfGtkWidget;
  d->handle = desc->handle;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  d->widget = win;
  gtk_window_set_title(GTK_WINDOW(win), desc->title ? desc->title : "");
  // A window that can't be resized takes its size from its content, so the size request on the
  // fixed container decides the dialog's inner size.
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
  GtkStyleContext* sc = gtk_widget_get_style_context(win);
  gtk_style_context_add_class(sc, "wf-dialog");
  std::string css = font_css(desc->face, desc->points);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  // One step above application priority, so the dialog's font wins over application-wide style
  // rules. The style context holds its own reference, which is why ours can be dropped next.
  gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(provider);
  d->fixed = gtk_fixed_new();
  gtk_widget_set_size_request(d->fixed, desc->width, desc->height);
  gtk_container_add(GTK_CONTAINER(win), d->fixed);
  // Only the container is shown; the window stays hidden until wf_gtk_dialog_show, so controls can
  // be added unseen.
  gtk_widget_show(d->fixed);
  move_to_screen_point(GTK_WINDOW(win), desc->x, desc->y);
  if (desc->keep_above) gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), d);
  g_signal_connect(win, "key-release-event", G_CALLBACK(on_key), d);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), d);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), d);
  g_signal_connect(win, "set-focus", G_CALLBACK(on_set_focus), d);
  wf::gtkmod::attach_owner(GTK_WINDOW(win), desc->owner, false);
  wf::gtkmod::remember_window(GTK_WINDOW(win));
  wf::gtkmod::focus_when_mapped(GTK_WINDOW(win));
  return d;
}

uint64_t wf_gtk_dialog_xid(WfGtkWidget* d) { return d ? wf::gtkmod::window_xid(d->widget) : 0; }

void wf_gtk_dialog_show(WfGtkWidget* d, int show) {
  if (!d) return;
  if (show) {
    gtk_widget_show(d->widget);
    gtk_window_present(GTK_WINDOW(d->widget));
  } else {
    wf::gtkmod::return_focus(GTK_WINDOW(d->widget));
    gtk_widget_hide(d->widget);
  }
  gdk_display_flush(gdk_display_get_default());
}

WfGtkWidget* wf_gtk_control_create(WfGtkWidget* d, const WfGtkControlDesc* desc) {
  // Only a dialog can hold controls; a control passed as the parent is refused with null.
  if (!d || d->kind != 0) return nullptr;
  auto* c = new WfGtkWidget;
  c->kind = desc->kind;
  c->handle = desc->handle;
  c->dialog = d;
  GtkWidget* w = nullptr;
  switch (desc->kind) {
    case WF_GTK_PUSH:
    case WF_GTK_CHECK: {
      w = desc->kind == WF_GTK_PUSH ? gtk_button_new() : gtk_check_button_new();
      // The label is a child of our own rather than the button's built-in one, so its alignment
      // can be set and wf_gtk_set_text can reach it later.
      c->label = new_label(desc->text, desc->no_prefix);
      // An ellipsized label needs little width, so a long text is cut short instead of pushing the
      // button beyond its rectangle.
      gtk_label_set_ellipsize(GTK_LABEL(c->label), PANGO_ELLIPSIZE_END);
      if (desc->kind == WF_GTK_CHECK) gtk_label_set_xalign(GTK_LABEL(c->label), 0.0f);
      gtk_label_set_mnemonic_widget(GTK_LABEL(c->label), w);
      gtk_container_add(GTK_CONTAINER(w), c->label);
      gtk_widget_show(c->label);
      g_signal_connect(w, "clicked", G_CALLBACK(on_clicked), c);
      break;
    }
    case WF_GTK_GROUP: {
      w = gtk_frame_new(nullptr);
      c->label = new_label(desc->text, desc->no_prefix);
      gtk_frame_set_label_widget(GTK_FRAME(w), c->label);
      // The 0.5 sets the caption halfway across the frame's top line.
      gtk_frame_set_label_align(GTK_FRAME(w), 0.0f, 0.5f);
      gtk_widget_show(c->label);
      break;
    }
    case WF_GTK_LABEL: {
      w = new_label(desc->text, desc->no_prefix);
      c->label = w;
      gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
      gtk_label_set_yalign(GTK_LABEL(w), 0.0f);
      gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
      // Breaks inside a word only when it doesn't fit on a line by itself, as a long path may not.
      gtk_label_set_line_wrap_mode(GTK_LABEL(w), PANGO_WRAP_WORD_CHAR);
      break;
    }
    case WF_GTK_COMBO: {
      w = gtk_combo_box_text_new();
      g_signal_connect(w, "changed", G_CALLBACK(on_combo_changed), c);
      break;
    }
    case WF_GTK_SCALE: {
      // The range is provisional; wf_gtk_scale_set gives the real one.
      w = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(w), FALSE);
      gtk_scale_set_digits(GTK_SCALE(w), 0);
      // Makes GTK round dragged values to whole steps.
      gtk_range_set_round_digits(GTK_RANGE(w), 0);
      g_signal_connect(w, "value-changed", G_CALLBACK(on_scale_changed), c);
      g_signal_connect(w, "button-press-event", G_CALLBACK(on_scale_pressed), c);
      break;
    }
    // Nothing refers to the record yet, so an unknown kind only has to free it.
    default: delete c; return nullptr;
  }
  c->widget = w;
  g_object_set_data(G_OBJECT(w), kControlKey, c);
  gtk_widget_set_size_request(w, desc->width, desc->height);
  gtk_fixed_put(GTK_FIXED(d->fixed), w, desc->x, desc->y);
  gtk_widget_set_sensitive(w, desc->enabled);
  // Has to come after c->widget is set, as the call works on that widget.
  if (desc->is_default) wf_gtk_set_default(c, 1);
  gtk_widget_set_visible(w, desc->visible);
  d->controls.push_back(c);
  return c;
}

void wf_gtk_destroy(WfGtkWidget* w) {
  if (!w) return;
  Quiet q;
  if (w->kind == 0) {
    for (WfGtkWidget* c : w->controls) delete c;
    w->controls.clear();
    wf::gtkmod::return_focus(GTK_WINDOW(w->widget));
    gtk_widget_destroy(w->widget);
    gdk_display_flush(gdk_display_get_default());
  } else {
    if (w->dialog) {
      auto& list = w->dialog->controls;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == w) {
          list.erase(it);
          break;
        }
      }
    }
    gtk_widget_destroy(w->widget);
  }
  delete w;
}

void wf_gtk_set_text(WfGtkWidget* w, const char* text, int no_prefix) {
  if (!w) return;
  Quiet q;
  if (w->kind == 0)
    gtk_window_set_title(GTK_WINDOW(w->widget), text ? text : "");
  else if (w->label)
    set_label_text(GTK_LABEL(w->label), text, no_prefix);
}

// A dialog's position is in screen coordinates, a control's is relative to its dialog's container.
// For a dialog the size is that of the container, without the window frame.
void wf_gtk_set_geometry(WfGtkWidget* w, int x, int y, int width, int height) {
  if (!w) return;
  if (w->kind == 0) {
    move_to_screen_point(GTK_WINDOW(w->widget), x, y);
    gtk_widget_set_size_request(w->fixed, width, height);
  } else {
    gtk_fixed_move(GTK_FIXED(w->dialog->fixed), w->widget, x, y);
    gtk_widget_set_size_request(w->widget, width, height);
  }
}

void wf_gtk_set_visible(WfGtkWidget* w, int visible) {
  if (!w) return;
  if (w->kind == 0)
    wf_gtk_dialog_show(w, visible);
  else
    gtk_widget_set_visible(w->widget, visible);
}

void wf_gtk_set_enabled(WfGtkWidget* w, int enabled) {
  // A disabled dialog window keeps its look: GTK's modality keeps the pointer
  // off it while a box or chooser it owns is up.
  if (w && w->kind != 0) gtk_widget_set_sensitive(w->widget, enabled);
}

void wf_gtk_set_focus(WfGtkWidget* w) {
  if (!w) return;
  Quiet q;
  if (w->kind == 0) {
    // Leaves no control with the focus; keys still reach on_key, which is connected to the window.
    gtk_window_set_focus(GTK_WINDOW(w->widget), nullptr);
  } else {
    gtk_widget_grab_focus(w->widget);
  }
}

// 0 is clear, 1 checked, 2 undetermined. State 2 is drawn as inconsistent with active off, and
// each call sets both properties, so going from 2 to 1 leaves no trace of the former.
void wf_gtk_set_check(WfGtkWidget* w, int state) {
  if (!w || w->kind != WF_GTK_CHECK) return;
  Quiet q;
  gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(w->widget), state == 2);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->widget), state == 1);
}

// Only switches a style class. GTK's own default widget is not set, because Return goes to the
// core, which decides what to press.
void wf_gtk_set_default(WfGtkWidget* w, int is_default) {
  if (!w || w->kind != WF_GTK_PUSH) return;
  GtkStyleContext* sc = gtk_widget_get_style_context(w->widget);
  if (is_default)
    gtk_style_context_add_class(sc, "wf-default");
  else
    gtk_style_context_remove_class(sc, "wf-default");
}

void wf_gtk_combo_insert(WfGtkWidget* w, int index, const char* text) {
  if (!w || w->kind != WF_GTK_COMBO) return;
  Quiet q;
  // GTK appends the item when the index is negative.
  gtk_combo_box_text_insert_text(GTK_COMBO_BOX_TEXT(w->widget), index, text ? text : "");
}

// A negative index empties the list. Removing the active item changes the selection, which the
// Quiet keeps from being reported.
void wf_gtk_combo_delete(WfGtkWidget* w, int index) {
  if (!w || w->kind != WF_GTK_COMBO) return;
  Quiet q;
  if (index < 0)
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w->widget));
  else
    gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(w->widget), index);
}

void wf_gtk_combo_select(WfGtkWidget* w, int index) {
  if (!w || w->kind != WF_GTK_COMBO) return;
  Quiet q;
  // An index of -1 leaves no item selected.
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->widget), index);
}

void wf_gtk_combo_popup(WfGtkWidget* w, int show) {
  if (!w || w->kind != WF_GTK_COMBO) return;
  if (show)
    gtk_combo_box_popup(GTK_COMBO_BOX(w->widget));
  else
    gtk_combo_box_popdown(GTK_COMBO_BOX(w->widget));
}

void wf_gtk_scale_set(WfGtkWidget* w, int min, int max, int pos, int ticks) {
  if (!w || w->kind != WF_GTK_SCALE) return;
  Quiet q;
  // An empty range is widened by one: min 5 and max 5 become 5 to 6.
  GtkRange* r = GTK_RANGE(w->widget);
  // GTK needs a range that is not empty.
  gtk_range_set_range(r, min, max > min ? max : min + 1);
  // The page step is a fifth of the range, but at least 1: 0 to 100 pages by 20, 0 to 3 by 1.
  gtk_range_set_increments(r, 1, max - min >= 5 ? (max - min) / 5 : 1);
  // Comes after the range because GTK clamps the value to the range in force: 300 set while the
  // old range still ended at 100 would become 100.
  gtk_range_set_value(r, pos);
  // Marks add up, so the old ones go before new ones are drawn. A range of 0 to 10 gets 11 marks;
  // one wider than 1000 gets none, as each mark costs a call and space.
  gtk_scale_clear_marks(GTK_SCALE(w->widget));
  if (ticks && max > min && max - min <= 1000)
    for (int v = min; v <= max; ++v) gtk_scale_add_mark(GTK_SCALE(w->widget), v, GTK_POS_BOTTOM, nullptr);
}

// Sets the same window property that on_key switches with Alt, so the next Alt press or release,
// or loss of focus, overrides it.
void wf_gtk_show_mnemonics(WfGtkWidget* d, int show) {
  if (d && d->kind == 0) gtk_window_set_mnemonics_visible(GTK_WINDOW(d->widget), show);
}

}  // extern "C"
