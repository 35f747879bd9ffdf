// libwf-gtk.so: the message box and the open-file chooser. Both are shown
// modal and left to the core's own loop: the module only records the answer
// and tells the core that there is one.
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "backend/gtk/gtk_internal.h"

using wf::gtkmod::events;

// Shows the message box and the open-file chooser as GTK dialogs, with one heap record per dialog
// that the caller holds as its handle until the matching close call deletes it. The signal
// handlers receive that record as their data, store the outcome in it and then call
// events.answered. That call carries no arguments, so the core reads the answer, state, path or
// filter back through the accessors. If a window is destroyed from elsewhere, the record lives on
// with a null dialog pointer. Callers must therefore still close it.
struct WfGtkBox {
  GtkWidget* dialog = nullptr;
  // Button ids by position; the position is also the button's GTK response number.
  std::vector<int> ids;
  int escape_id = 0;
  // 0 means not answered yet, so only a non-zero id counts as an answer.
  int answer = 0;
};

struct WfGtkChooser {
  GtkWidget* dialog = nullptr;
  // Borrowed pointers in the descriptor's order, so a position here is the filter index reported
  // to the core.
  std::vector<GtkFileFilter*> filters;
  // 0 while the user is choosing, 1 once a path is accepted, -1 when cancelled or the window is
  // gone.
  int state = 0;
  std::string path;
  int filter = 0;
};

namespace {

void tell_answered() {
  if (events.answered) events.answered();
}

// Button responses are indexes from 0 up, while GTK's own are negative. With ids {6, 7} and
// escape_id 2, response 1 answers 7 and GTK_RESPONSE_DELETE_EVENT (-4) answers 2. With escape_id 0
// the latter is ignored and the box stays open.
void on_box_response(GtkDialog*, gint response, gpointer data) {
  auto* box = static_cast<WfGtkBox*>(data);
  // The first answer stands: the box remains on screen until the core closes it, and may be
  // clicked again meanwhile.
  if (box->answer) return;
  if (response >= 0 && response < static_cast<int>(box->ids.size()))
    box->answer = box->ids[response];
  else if (box->escape_id)
    box->answer = box->escape_id;  // Esc or the close box
  else
    return;
  tell_answered();
}

// Null for any other value, and the box is then laid out without an image.
const char* icon_name(int icon) {
  switch (icon) {
    case WF_GTK_ICON_ERROR: return "dialog-error";
    case WF_GTK_ICON_QUESTION: return "dialog-question";
    case WF_GTK_ICON_WARNING: return "dialog-warning";
    case WF_GTK_ICON_INFO: return "dialog-information";
    default: return nullptr;
  }
}

// "*.bmp" -> "*.[bB][mM][pP]": file patterns match without regard to case.
std::string any_case(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    // std::isalpha is undefined for negative values, which bytes of non-ASCII UTF-8 text are where
    // char is signed.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void on_chooser_response(GtkDialog* d, gint response, gpointer data) {
  auto* c = static_cast<WfGtkChooser*>(data);
  // A settled chooser ignores further responses until wf_gtk_chooser_resume sets the state back to
  // 0.
  if (c->state != 0) return;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (!name) return;  // nothing local chosen yet
    c->path = name;
    g_free(name);
    GtkFileFilter* f = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d));
    for (size_t i = 0; i < c->filters.size(); ++i)
      if (c->filters[i] == f) c->filter = static_cast<int>(i);
    // Set after path and filter, and before the core is told, so whatever it reads back belongs
    // together.
    c->state = 1;
  } else {
    c->state = -1;
  }
  tell_answered();
}

// The window stays until the core closes it (Esc and the close box only
// answer), and the record forgets a window destroyed from elsewhere.
gboolean keep_on_delete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }
void on_box_destroyed(GtkWidget*, gpointer data) { static_cast<WfGtkBox*>(data)->dialog = nullptr; }
// Losing the window while undecided counts as a cancel, so a core waiting for an answer still gets
// one. After a decision the state is kept.
void on_chooser_destroyed(GtkWidget*, gpointer data) {
  auto* c = static_cast<WfGtkChooser*>(data);
  c->dialog = nullptr;
  if (c->state == 0) {
    c->state = -1;
    tell_answered();
  }
}

gboolean on_chooser_mapped(GtkWidget* w, GdkEvent*, gpointer) {
  wf::gtkmod::fit_to_screen(GTK_WINDOW(w));
  return FALSE;
}

// stat follows symbolic links, so a link to a regular file passes; a directory or a missing path
// does not.
bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" {

WfGtkBox* wf_gtk_box_open(const WfGtkBoxDesc* desc) {
  auto* box = new WfGtkBox;
  box->escape_id = desc->escape_id;
  std::string text = desc->text ? desc->text : "";
  // Line ends of CR LF keep only the LF: "a\r\nb" becomes "a\nb".
  std::string clean;
  for (char ch : text)
    if (ch != '\r') clean += ch;
  // A plain dialog laid out as GTK's classic message dialog: the type's icon,
  // the text beside it, and the buttons at the right at their own width.
  // GtkMessageDialog itself centres the text under no icon and stretches the
  // buttons over the whole box.
  GtkWidget* d = gtk_dialog_new();
  box->dialog = d;
  gtk_window_set_title(GTK_WINDOW(d), desc->caption ? desc->caption : "");
  gtk_window_set_type_hint(GTK_WINDOW(d), GDK_WINDOW_TYPE_HINT_DIALOG);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  gtk_widget_set_margin_bottom(row, 6);
  if (const char* icon = icon_name(desc->icon)) {
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  }
  GtkWidget* label = gtk_label_new(clean.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Caps the natural width at about 60 characters; longer lines wrap instead of widening the box.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  // Showing the dialog later does not show what was packed into it, so the row is shown here.
  gtk_widget_show_all(row);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), row, TRUE, TRUE, 0);
  // The message type for assistive technology, as GtkMessageDialog gives it.
  atk_object_set_role(gtk_widget_get_accessible(d), ATK_ROLE_ALERT);
  for (int i = 0; i < desc->count; ++i) {
    gtk_dialog_add_button(GTK_DIALOG(d), desc->buttons[i].label, i);
    box->ids.push_back(desc->buttons[i].id);
  }
  // The row of buttons keeps the text's margin from the box's edges.
  if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), 0))
    if (GtkWidget* buttons = gtk_widget_get_parent(first)) {
      gtk_widget_set_margin_start(buttons, 12);
      gtk_widget_set_margin_end(buttons, 12);
      gtk_widget_set_margin_bottom(buttons, 12);
    }
  if (desc->default_index >= 0 && desc->default_index < desc->count) {
    gtk_dialog_set_default_response(GTK_DIALOG(d), desc->default_index);
    if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), desc->default_index)) gtk_widget_grab_focus(b);
  }
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(d), FALSE);
  if (desc->keep_above) gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  g_signal_connect(d, "response", G_CALLBACK(on_box_response), box);
  // GtkDialog's own handler runs first and emits the response; this one then stops the default
  // destruction.
  g_signal_connect(d, "delete-event", G_CALLBACK(keep_on_delete), nullptr);
  g_signal_connect(d, "destroy", G_CALLBACK(on_box_destroyed), box);
  if (wf::gtkmod::attach_owner(GTK_WINDOW(d), desc->owner, true)) {
    // Without a frame of the window manager's, the caption heads the box.
    GtkWidget* head = gtk_label_new(nullptr);
    // Escaped, so an ampersand or angle bracket in the caption is shown and not parsed as markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", desc->caption ? desc->caption : "");
    gtk_label_set_markup(GTK_LABEL(head), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(head), 0.0f);
    gtk_widget_set_margin_start(head, 12);
    gtk_widget_set_margin_top(head, 12);
    gtk_widget_show(head);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(d));
    gtk_box_pack_start(GTK_BOX(content), head, FALSE, FALSE, 0);
    // The text row was packed earlier, so the heading has to be moved above it.
    gtk_box_reorder_child(GTK_BOX(content), head, 0);
  }
  wf::gtkmod::remember_window(GTK_WINDOW(d));
  wf::gtkmod::focus_when_mapped(GTK_WINDOW(d));
  gtk_widget_show(d);
  // Sends the queued requests now, without waiting for the loop to turn.
  gdk_display_flush(gdk_display_get_default());
  return box;
}

int wf_gtk_box_answer(WfGtkBox* box) { return box ? box->answer : 0; }

void wf_gtk_box_close(WfGtkBox* box) {
  if (!box) return;
  if (box->dialog) {
    // Drops the handlers that hold this record before it is deleted; keep_on_delete, connected
    // with null data, stays.
    g_signal_handlers_disconnect_by_data(box->dialog, box);
    wf::gtkmod::return_focus(GTK_WINDOW(box->dialog));
    gtk_widget_destroy(box->dialog);
  }
  gdk_display_flush(gdk_display_get_default());
  delete box;
}

WfGtkChooser* wf_gtk_chooser_open(const WfGtkChooserDesc* desc) {
  auto* c = new WfGtkChooser;
  // GTK's own words for its buttons, in the user's language.
  GtkWidget* d = gtk_file_chooser_dialog_new(desc->title ? desc->title : "", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                             g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                             g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  c->dialog = d;
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(fc, TRUE);
  for (int i = 0; i < desc->count; ++i) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, desc->filters[i].name ? desc->filters[i].name : "");
    std::string patterns = desc->filters[i].patterns ? desc->filters[i].patterns : "";
    size_t start = 0;
    // Splits at semicolons. "*.bmp;*.dib" has 11 characters: the first pass takes 0 to 5, the
    // second 6 to 11, and start becomes 12, which ends the loop. Empty pieces, as after a trailing
    // semicolon, are skipped.
    while (start <= patterns.size()) {
      size_t end = patterns.find(';', start);
      if (end == std::string::npos) end = patterns.size();
      std::string p = patterns.substr(start, end - start);
      if (!p.empty()) gtk_file_filter_add_pattern(f, any_case(p).c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(fc, f);  // the chooser holds the reference
    c->filters.push_back(f);
  }
  // An index out of range leaves the choice of filter to GTK.
  if (desc->filter >= 0 && desc->filter < static_cast<int>(c->filters.size()))
    gtk_file_chooser_set_filter(fc, c->filters[desc->filter]);
  std::string folder = desc->folder ? desc->folder : "";
  if (!folder.empty()) gtk_file_chooser_set_current_folder(fc, folder.c_str());
  if (desc->name && *desc->name) {
    // An absolute name stands alone; otherwise the folder is put before it, with a slash only if
    // it lacks one: "/data" and "/data/" with "x.bmp" both give "/data/x.bmp". Without a folder
    // the name stays relative to the current directory.
    std::string full = desc->name[0] == '/'
                           ? std::string(desc->name)
                           : (folder.empty() ? std::string() : folder + (folder.back() == '/' ? "" : "/")) + desc->name;
    if (is_file(full)) gtk_file_chooser_select_filename(fc, full.c_str());
  }
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  g_signal_connect(d, "response", G_CALLBACK(on_chooser_response), c);
  g_signal_connect(d, "delete-event", G_CALLBACK(keep_on_delete), nullptr);
  g_signal_connect(d, "destroy", G_CALLBACK(on_chooser_destroyed), c);
  g_signal_connect_after(d, "map-event", G_CALLBACK(on_chooser_mapped), nullptr);
  wf::gtkmod::attach_owner(GTK_WINDOW(d), desc->owner, false);
  // Centring on the parent is used only for an owner window this module made; any other owner, or
  // none, gives the middle of the screen.
  if (desc->owner && wf::gtkmod::our_window(desc->owner))
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER_ON_PARENT);
  else
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  wf::gtkmod::remember_window(GTK_WINDOW(d));
  wf::gtkmod::focus_when_mapped(GTK_WINDOW(d));
  gtk_widget_show(d);
  gdk_display_flush(gdk_display_get_default());
  return c;
}

int wf_gtk_chooser_state(WfGtkChooser* c) { return c ? c->state : -1; }
// Points into the record: valid until the path changes, by a new choice or a resume, or the
// chooser is closed.
const char* wf_gtk_chooser_path(WfGtkChooser* c) { return c ? c->path.c_str() : ""; }
int wf_gtk_chooser_filter(WfGtkChooser* c) { return c ? c->filter : 0; }

// Lets the user go on choosing in the same window after an answer, by reopening the check in
// on_chooser_response. The filter index is kept.
void wf_gtk_chooser_resume(WfGtkChooser* c) {
  if (!c) return;
  c->state = 0;
  c->path.clear();
}

uint64_t wf_gtk_chooser_xid(WfGtkChooser* c) { return c && c->dialog ? wf::gtkmod::window_xid(c->dialog) : 0; }

void wf_gtk_chooser_close(WfGtkChooser* c) {
  if (!c) return;
  if (c->dialog) {
    // Must precede the destroy: on_chooser_destroyed would otherwise report a cancel to the core
    // while it is closing an undecided chooser.
    g_signal_handlers_disconnect_by_data(c->dialog, c);
    wf::gtkmod::return_focus(GTK_WINDOW(c->dialog));
    gtk_widget_destroy(c->dialog);
  }
  gdk_display_flush(gdk_display_get_default());
  delete c;
}

}  // extern "C"
