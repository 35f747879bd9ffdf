// libwf-gtk.so: GTK start-up, GLib's share of the one wait, icons, fonts and
// the operation table that the core asks for with wf_gtk_module().
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <map>

#include "backend/gtk/gtk_internal.h"

namespace wf::gtkmod {

// Its callbacks are null until init copies the core's table in. Being a copy, it outlives the
// struct passed to init, which is a local variable in the loader.
WfGtkEvents events{};
int quiet = 0;

namespace {

// g_started makes init a one-time step and g_ok keeps its result: a second call returns the first
// outcome and ignores its argument. While g_ok is false, prepare, set_icons and font_units return
// without touching GTK.
bool g_started = false;
bool g_ok = false;
gint g_priority = 0;
bool g_prepared = false;
// Borrowed pointers keyed by X window id. The destroy handler connected in remember_window removes
// the entry, so our_window does not return a window that has gone.
std::map<uint64_t, GtkWindow*> g_windows;

// The core passes its struct pollfd array as void*, and prepare and dispatch use it in place as
// GPollFD. A different size would misplace the entries after the first.
static_assert(sizeof(GPollFD) == sizeof(struct pollfd), "GPollFD must match struct pollfd");

// Dialog controls are placed at their dialog-unit rectangles, which are small
// by the standards of GTK themes: trim the padding so a widget fits its
// rectangle instead of pushing past it.
const char* const kDialogCss = R"css(
.wf-dialog button { padding: 0 4px; min-height: 0; min-width: 0; }
.wf-dialog button.wf-default { box-shadow: inset 0 0 0 1px @theme_fg_color; }
.wf-dialog checkbutton { padding: 0; min-height: 0; }
.wf-dialog checkbutton check { margin: 0 4px 0 0; min-width: 12px; min-height: 12px; }
.wf-dialog combobox button { padding: 0 2px 0 4px; min-height: 0; }
.wf-dialog combobox arrow { min-width: 12px; min-height: 12px; }
.wf-dialog scale { padding: 4px 6px; min-height: 0; }
.wf-dialog scale slider { min-width: 10px; min-height: 16px; margin: -7px -5px; border-radius: 2px; }
.wf-dialog scale marks { margin-top: 2px; }
.wf-dialog scale indicator { min-height: 4px; }
.wf-dialog frame > border { border-radius: 3px; }
.wf-dialog frame > label { padding: 0 2px; }
)css";

// Needs an open display, so init calls it after gtk_init_check. The provider covers the whole
// screen, but its selectors start with .wf-dialog, leaving other widgets to the theme. The screen
// holds its own reference.
void install_css() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kDialogCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

int init(const WfGtkEvents* ev, const char* gdk_backend) {
  if (g_started) return g_ok;
  g_started = true;
  if (ev) events = *ev;
  // GTK would otherwise set every locale category, numbers included; the rest
  // of the process runs in the C locale. Messages follow the user's language.
  gtk_disable_setlocale();
  std::setlocale(LC_MESSAGES, "");
  // The display the program's own backend uses, never another one GTK might find.
  gdk_set_allowed_backends(gdk_backend && *gdk_backend ? gdk_backend : "x11");
  // Xlib has one I/O error handler for every connection. GDK's would end the
  // process silently with status 1 when the display goes; the process's own
  // (in place before GTK started) reports the loss, on GDK's connection too.
  XIOErrorHandler own = XSetIOErrorHandler(nullptr);
  XIOErrorHandler xlib_default = XSetIOErrorHandler(own);
  g_ok = gtk_init_check(nullptr, nullptr);
  if (own != xlib_default) XSetIOErrorHandler(own);
  if (!g_ok) return 0;
  g_main_context_acquire(g_main_context_default());
  install_css();
  return 1;
}

int prepare(void* fds, int max, int64_t* timeout_ns) {
  if (!g_ok) return 0;
  GMainContext* ctx = g_main_context_default();
  gboolean ready = g_main_context_prepare(ctx, &g_priority);
  gint timeout_ms = -1;
  // The result is how many descriptors GLib wants, which can exceed max although no more than max
  // are written, so it is cut to what the array holds.
  int n = g_main_context_query(ctx, g_priority, &timeout_ms, static_cast<GPollFD*>(fds), max);
  if (n > max) n = max;
  if (ready) timeout_ms = 0;
  if (timeout_ms >= 0 && timeout_ns) {
    int64_t ns = static_cast<int64_t>(timeout_ms) * 1000000;
    // The wait is only ever shortened. With GLib asking for 20 ms, a caller's 50000000 or -1
    // becomes 20000000, while 5000000 stays.
    if (*timeout_ns < 0 || ns < *timeout_ns) *timeout_ns = ns;
  }
  g_prepared = true;
  return n;
}

void dispatch(void* fds, int count) {
  if (!g_prepared) return;
  // Cleared before handlers run, so a handler that waits in a nested loop has to go through
  // prepare again before its own dispatch.
  g_prepared = false;
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_check(ctx, g_priority, static_cast<GPollFD*>(fds), count)) g_main_context_dispatch(ctx);
}

void set_icons(const WfGtkIcon* icons, int count) {
  if (!g_ok) return;
  GList* list = nullptr;
  for (int i = 0; i < count; ++i) {
    const WfGtkIcon& ic = icons[i];
    if (ic.width <= 0 || ic.height <= 0 || !ic.argb) continue;
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, ic.width, ic.height);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < ic.height; ++y) {
      for (int x = 0; x < ic.width; ++x) {
        // 0x80FF4020 is stored as the bytes FF 40 20 80, the R, G, B, A order of a pixbuf. Rows
        // advance by the rowstride, which may exceed width * 4.
        uint32_t v = ic.argb[y * ic.width + x];
        guchar* p = px + y * stride + x * 4;
        p[0] = (v >> 16) & 0xff;
        p[1] = (v >> 8) & 0xff;
        p[2] = v & 0xff;
        p[3] = (v >> 24) & 0xff;
      }
    }
    list = g_list_append(list, pb);
  }
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

// Returns 0 when GTK is not running, leaving the outputs unset, or when a measured size is not
// positive. A named face without a size gets 9 points; without a face, the user's GTK font keeps
// its own size unless points is positive.
int font_units(const char* face, int points, int* avg_width, int* height) {
  if (!g_ok) return 0;
  PangoContext* ctx = gdk_pango_context_get();
  PangoFontDescription* desc = nullptr;
  if (face && *face) {
    desc = pango_font_description_new();
    pango_font_description_set_family(desc, font_family(face).c_str());
    pango_font_description_set_size(desc, (points > 0 ? points : 9) * PANGO_SCALE);
  } else {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    desc = pango_font_description_from_string(name ? name : "Sans 10");
    g_free(name);
    if (points > 0) pango_font_description_set_size(desc, points * PANGO_SCALE);
  }
  PangoLayout* layout = pango_layout_new(ctx);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  // Round to the nearest pixel, as the average of the 52 letters is defined.
  *avg_width = (logical.width + 26 * PANGO_SCALE) / (52 * PANGO_SCALE);
  PangoFontMetrics* m = pango_context_get_metrics(ctx, desc, nullptr);
  *height = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m));
  pango_font_metrics_unref(m);
  g_object_unref(layout);
  pango_font_description_free(desc);
  g_object_unref(ctx);
  return *avg_width > 0 && *height > 0;
}

void on_window_destroy(GtkWidget* w, gpointer) { forget_window(GTK_WINDOW(w)); }

// The X window whose box or dialog w is (attach_owner), and whether w is
// override-redirect for it.
const char kOwner[] = "wf-owner";
const char kBare[] = "wf-bare";
Window owner_of(GtkWidget* w) {
  return static_cast<Window>(reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(w), kOwner)));
}
bool is_bare(GtkWidget* w) { return g_object_get_data(G_OBJECT(w), kBare) != nullptr; }
void set_owner(GtkWindow* w, uint64_t owner, bool bare) {
  g_object_set_data(G_OBJECT(w), kOwner, reinterpret_cast<gpointer>(static_cast<uintptr_t>(owner)));
  if (bare) g_object_set_data(G_OBJECT(w), kBare, GINT_TO_POINTER(1));
}

long window_pid(Display* xd, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(xd, w, XInternAtom(xd, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

Window x_focus() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), &focus, &revert);
  return focus;
}

void set_x_focus(Window w) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), w, RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
}

gboolean on_map_focus(GtkWidget* w, GdkEvent*, gpointer) {
  GdkWindow* gw = gtk_widget_get_window(w);
  if (!gw) return FALSE;
  if (!GDK_IS_X11_WINDOW(gw)) {  // Wayland: the compositor decides
    gdk_window_focus(gw, GDK_CURRENT_TIME);
    return FALSE;
  }
  Window xid = gdk_x11_window_get_xid(gw);
  // No window manager hands the focus to an override-redirect window.
  if (is_bare(w)) {
    set_x_focus(xid);
    return FALSE;
  }
  gdk_window_focus(gw, GDK_CURRENT_TIME);
  // Within one program the keyboard passes from a window to its box
  // directly: a compositor may leave the request above unanswered (sway
  // only marks the window urgent), and the box would sit there unfocused.
  if (Window owner = owner_of(w); owner && x_focus() == owner) set_x_focus(xid);
  return FALSE;
}

}  // namespace

// Realizes the widget if needed, so the X window has an id before it is shown. 0 stands for a null
// widget or a window that is not an X11 one.
uint64_t window_xid(GtkWidget* w) {
  if (!w) return 0;
  gtk_widget_realize(w);
  GdkWindow* gw = gtk_widget_get_window(w);
  return gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_window_get_xid(gw) : 0;
}

void remember_window(GtkWindow* w) {
  uint64_t id = window_xid(GTK_WIDGET(w));
  if (id) g_windows[id] = w;
  g_signal_connect(w, "destroy", G_CALLBACK(on_window_destroy), nullptr);
}

// Searches by pointer instead of asking window_xid, which could realize a window that is being
// destroyed. More than one id may map to the pointer, so the walk covers the whole map.
void forget_window(GtkWindow* w) {
  for (auto it = g_windows.begin(); it != g_windows.end();) {
    if (it->second == w)
      it = g_windows.erase(it);
    else
      ++it;
  }
}

GtkWindow* our_window(uint64_t xid) {
  auto it = g_windows.find(xid);
  return it == g_windows.end() ? nullptr : it->second;
}

namespace {
GdkRectangle g_screen{0, 0, 0, 0};

// Centred on the rectangle (root coordinates) at the window's natural size.
void centre_on(GtkWindow* w, const GdkRectangle& r) {
  GtkRequisition req;
  gtk_widget_get_preferred_size(GTK_WIDGET(w), nullptr, &req);
  gtk_window_move(w, r.x + (r.width - req.width) / 2, r.y + (r.height - req.height) / 2);
}
}  // namespace

void set_screen(int x, int y, int width, int height) { g_screen = GdkRectangle{x, y, width, height}; }

GdkRectangle screen() {
  if (g_screen.width > 0 && g_screen.height > 0) return g_screen;
  GdkRectangle r{0, 0, 0, 0};
  if (GdkDisplay* d = gdk_display_get_default())
    if (GdkMonitor* m = gdk_display_get_primary_monitor(d)) gdk_monitor_get_geometry(m, &r);
  return r;
}

bool attach_owner(GtkWindow* w, uint64_t owner, bool centre) {
  // Without an owner: centred on the primary monitor, the Win32 screen.
  if (!owner) {
    if (centre) centre_on(w, screen());
    return false;
  }
  set_owner(w, owner, false);
  if (GtkWindow* ours = our_window(owner)) {
    gtk_window_set_transient_for(w, ours);
    if (centre) gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
    return false;
  }
  GdkDisplay* display = gdk_display_get_default();
  // Another program's window by X id: only an X display has such ids.
  if (!GDK_IS_X11_DISPLAY(display)) {
    if (centre) centre_on(w, screen());
    return false;
  }
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes wa{};
  Window child = 0;
  int ox = 0, oy = 0;
  bool unmanaged = XGetWindowAttributes(xd, static_cast<Window>(owner), &wa) && wa.override_redirect &&
                   XTranslateCoordinates(xd, static_cast<Window>(owner), wa.root, 0, 0, &ox, &oy, &child);
  bool bare = unmanaged && window_pid(xd, static_cast<Window>(owner)) == long(getpid());
  gdk_x11_display_error_trap_pop_ignored(display);
  // Never a transient of an override-redirect window: some shells crash on
  // one (weston's), and no window manager stacks it above its owner for sure.
  if (unmanaged && !bare) {
    if (centre) centre_on(w, screen());
    return false;
  }
  if (bare) {
    // An override-redirect owner of this process (the full-screen saver):
    // the window is override-redirect too, above its owner, and takes the
    // focus itself.
    gtk_widget_realize(GTK_WIDGET(w));
    gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(w)), TRUE);
    set_owner(w, owner, true);
    if (centre) centre_on(w, GdkRectangle{ox, oy, wa.width, wa.height});
    return true;
  }
  gdk_x11_display_error_trap_push(display);
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(owner));
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!foreign) {
    if (centre) centre_on(w, screen());
    return false;
  }
  gtk_widget_realize(GTK_WIDGET(w));
  gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(w)), foreign);
  if (centre) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(foreign, &ox, &oy);
    int ow = gdk_window_get_width(foreign), oh = gdk_window_get_height(foreign);
    int ww = 0, wh = 0;
    GtkRequisition req;
    gtk_widget_get_preferred_size(GTK_WIDGET(w), nullptr, &req);
    ww = req.width;
    wh = req.height;
    gtk_window_move(w, ox + (ow - ww) / 2, oy + (oh - wh) / 2);
  }
  g_object_unref(foreign);
  return false;
}

void focus_when_mapped(GtkWindow* w) { g_signal_connect(w, "map-event", G_CALLBACK(on_map_focus), nullptr); }

void return_focus(GtkWindow* w) {
  Window owner = owner_of(GTK_WIDGET(w));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (!owner || !gw || !GDK_IS_X11_WINDOW(gw) || !gtk_widget_get_mapped(GTK_WIDGET(w))) return;
  if (x_focus() == gdk_x11_window_get_xid(gw)) set_x_focus(owner);
}

void fit_to_screen(GtkWindow* w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gw) return;
  GdkMonitor* mon = gdk_display_get_monitor_at_window(gdk_display_get_default(), gw);
  if (!mon) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(mon, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  // Caps the size at nine tenths of the work area. In a 1000x700 area at 0,0 a 1200x500 window
  // becomes 900x500 and is centred at 50,100.
  int nw = std::min(width, area.width * 9 / 10), nh = std::min(height, area.height * 9 / 10);
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  // Pulls a window that fits back inside: 300 wide at x 900 in a 1000 wide area moves to 700.
  // std::clamp requires an upper bound not below the lower one, hence std::max.
  int nx = std::clamp(x, area.x, std::max(area.x, area.x + area.width - nw));
  int ny = std::clamp(y, area.y, std::max(area.y, area.y + area.height - nh));
  if (nw != width || nh != height) {
    // Shrunk to fit: centred in the work area.
    gtk_window_resize(w, nw, nh);
    nx = area.x + (area.width - nw) / 2;
    ny = area.y + (area.height - nh) / 2;
  }
  if (nx != x || ny != y) gtk_window_move(w, nx, ny);
}

std::string font_family(const char* face) {
  // Faces of the Windows dialog fonts and what serves them here; the face
  // itself stays first so an installed font of that name wins.
  struct Alias {
    const char* face;
    const char* fallback;
  };
  static const Alias kAliases[] = {
      {"ＭＳ Ｐゴシック", "IPAPGothic,IPA Pゴシック"},
      {"MS PGothic", "IPAPGothic,IPA Pゴシック"},
      {"MS UI Gothic", "IPAPGothic,IPA Pゴシック"},
      {"ＭＳ ゴシック", "IPAGothic,IPAゴシック"},
      {"MS Gothic", "IPAGothic,IPAゴシック"},
      {"ＭＳ 明朝", "IPAMincho,IPAGothic"},
      {"MS Mincho", "IPAMincho,IPAGothic"},
  };
  std::string out = face ? face : "";
  for (const Alias& a : kAliases) {
    if (face && std::strcmp(face, a.face) == 0) {
      out += ',';
      out += a.fallback;
      break;
    }
  }
  if (!out.empty()) out += ',';
  out += "IPAPGothic,Sans";
  return out;
}

}  // namespace wf::gtkmod

namespace {
// Filled by position, so the order must be that of WfGtkModule. Swapping entries of the same type,
// such as wf_gtk_set_visible and wf_gtk_set_enabled, would still compile and call the wrong one.
const WfGtkModule kModule = {
    WF_GTK_ABI,
    wf::gtkmod::init,
    wf::gtkmod::prepare,
    wf::gtkmod::dispatch,
    wf::gtkmod::set_icons,
    wf::gtkmod::set_screen,
    wf::gtkmod::font_units,
    wf_gtk_box_open,
    wf_gtk_box_answer,
    wf_gtk_box_close,
    wf_gtk_chooser_open,
    wf_gtk_chooser_state,
    wf_gtk_chooser_path,
    wf_gtk_chooser_filter,
    wf_gtk_chooser_resume,
    wf_gtk_chooser_xid,
    wf_gtk_chooser_close,
    wf_gtk_dialog_create,
    wf_gtk_dialog_xid,
    wf_gtk_dialog_show,
    wf_gtk_control_create,
    wf_gtk_destroy,
    wf_gtk_set_text,
    wf_gtk_set_geometry,
    wf_gtk_set_visible,
    wf_gtk_set_enabled,
    wf_gtk_set_focus,
    wf_gtk_set_check,
    wf_gtk_set_default,
    wf_gtk_combo_insert,
    wf_gtk_combo_delete,
    wf_gtk_combo_select,
    wf_gtk_combo_popup,
    wf_gtk_scale_set,
    wf_gtk_show_mnemonics,
};
}  // namespace

extern "C" __attribute__((visibility("default"))) const WfGtkModule* wf_gtk_module(void) { return &kModule; }
