// Shared state of the GTK module (libwf-gtk.so).
#pragma once
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "backend/gtk/gtk_module.h"

namespace wf::gtkmod {

extern WfGtkEvents events;

// Set while the module itself changes a widget, so the widget's signals are
// not reported as the user's doing.
extern int quiet;
struct Quiet {
  Quiet() { ++quiet; }
  ~Quiet() { --quiet; }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

// Windows the module made, by X id, so an owner id can be one of ours.
void remember_window(GtkWindow* w);
void forget_window(GtkWindow* w);
GtkWindow* our_window(uint64_t xid);
uint64_t window_xid(GtkWidget* w);

// Makes w a transient of the window with X id owner (ours or another
// client's) and, when centre is set, centres it over that window. Over an
// override-redirect owner of this process, w is override-redirect itself
// (the result says so) and no transient.
bool attach_owner(GtkWindow* w, uint64_t owner, bool centre);
// Keyboard focus to w once it is mapped (no window manager does it for us
// under a bare X server).
void focus_when_mapped(GtkWindow* w);
// Before w goes: the focus it holds goes straight back to its owner. Were it
// left to fall back to the root, a window manager would hand it to a window
// of its choice.
void return_focus(GtkWindow* w);
// The Win32 screen (the primary monitor) in root coordinates, as the core
// last gave it; where it gave none, GDK's primary monitor.
GdkRectangle screen();
void set_screen(int x, int y, int width, int height);
// Resizes a shown window that does not fit the screen's work area.
void fit_to_screen(GtkWindow* w);

// Pango font family list for a Win32 face name (with Japanese fallbacks).
std::string font_family(const char* face);

}  // namespace wf::gtkmod

// The module's operations, gathered into the table in gtk_module.cpp.
extern "C" {
WfGtkBox* wf_gtk_box_open(const WfGtkBoxDesc* desc);
int wf_gtk_box_answer(WfGtkBox* box);
void wf_gtk_box_close(WfGtkBox* box);

WfGtkChooser* wf_gtk_chooser_open(const WfGtkChooserDesc* desc);
int wf_gtk_chooser_state(WfGtkChooser* c);
const char* wf_gtk_chooser_path(WfGtkChooser* c);
int wf_gtk_chooser_filter(WfGtkChooser* c);
void wf_gtk_chooser_resume(WfGtkChooser* c);
uint64_t wf_gtk_chooser_xid(WfGtkChooser* c);
void wf_gtk_chooser_close(WfGtkChooser* c);

WfGtkWidget* wf_gtk_dialog_create(const WfGtkDialogDesc* desc);
uint64_t wf_gtk_dialog_xid(WfGtkWidget* dialog);
void wf_gtk_dialog_show(WfGtkWidget* dialog, int show);
WfGtkWidget* wf_gtk_control_create(WfGtkWidget* dialog, const WfGtkControlDesc* desc);
void wf_gtk_destroy(WfGtkWidget* w);
void wf_gtk_set_text(WfGtkWidget* w, const char* text, int no_prefix);
void wf_gtk_set_geometry(WfGtkWidget* w, int x, int y, int width, int height);
void wf_gtk_set_visible(WfGtkWidget* w, int visible);
void wf_gtk_set_enabled(WfGtkWidget* w, int enabled);
void wf_gtk_set_focus(WfGtkWidget* w);
void wf_gtk_set_check(WfGtkWidget* w, int state);
void wf_gtk_set_default(WfGtkWidget* w, int is_default);
void wf_gtk_combo_insert(WfGtkWidget* w, int index, const char* text);
void wf_gtk_combo_delete(WfGtkWidget* w, int index);
void wf_gtk_combo_select(WfGtkWidget* w, int index);
void wf_gtk_combo_popup(WfGtkWidget* w, int show);
void wf_gtk_scale_set(WfGtkWidget* w, int min, int max, int pos, int ticks);
void wf_gtk_show_mnemonics(WfGtkWidget* dialog, int show);
}
