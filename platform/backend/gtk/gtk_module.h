// The C interface of libwf-gtk.so, the GTK side of dialog windows, message
// boxes and the file chooser. The core opens the module on first use (dlopen)
// and calls its one export, wf_gtk_module(). The module knows nothing of the
// core: windows are plain numbers to it (HWND values and X window ids), and it
// reports what the user did through WfGtkEvents, which the core turns into
// posted messages. It never calls back into window procedures itself.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WF_GTK_ABI 2

typedef struct WfGtkWidget WfGtkWidget;    // a dialog window or one of its controls
typedef struct WfGtkBox WfGtkBox;          // a message box
typedef struct WfGtkChooser WfGtkChooser;  // an open-file chooser

// Modifier bits of WfGtkEvents.key
#define WF_GTK_SHIFT 1
#define WF_GTK_CONTROL 2
#define WF_GTK_ALT 4

typedef struct WfGtkEvents {
  // A key on a dialog window (vk: Win32 virtual key; scan: hardware scan code).
  void (*key)(uint64_t dialog, int down, unsigned vk, unsigned scan, unsigned mods);
  void (*clicked)(uint64_t control);              // the pointer pressed a button
  void (*selected)(uint64_t control, int index);  // an item picked from a drop-down list
  void (*moved)(uint64_t control, int pos);       // a trackbar moved by the pointer
  void (*focused)(uint64_t control);              // a control took the focus by the pointer
  void (*close)(uint64_t dialog);                 // the close box of a dialog window
  void (*answered)(void);                         // a message box or chooser has its answer
  // The primary button pressed on a trackbar beside its thumb, at (x, y) in
  // the control's pixels; the core pages toward it.
  void (*paged)(uint64_t control, int x, int y);
} WfGtkEvents;

typedef struct WfGtkIcon {
  int width, height;
  const uint32_t* argb;  // width*height pixels, top row first, 0xAARRGGBB
} WfGtkIcon;

// Message box
enum {
  WF_GTK_ICON_NONE = 0,
  WF_GTK_ICON_ERROR,
  WF_GTK_ICON_QUESTION,
  WF_GTK_ICON_WARNING,
  WF_GTK_ICON_INFO
};
typedef struct WfGtkButton {
  const char* label;  // with a GTK mnemonic
  int id;             // the answer when pressed, nonzero
} WfGtkButton;
typedef struct WfGtkBoxDesc {
  uint64_t owner;  // X id of the owner window (ours or another client's), 0 for none
  const char* caption;
  const char* text;
  int icon;
  const WfGtkButton* buttons;
  int count;
  int default_index;
  int escape_id;  // answer for Esc and the close box; 0: they do nothing
  int keep_above;
} WfGtkBoxDesc;

// File chooser
typedef struct WfGtkFilter {
  const char* name;
  const char* patterns;  // ';'-separated globs, matched without regard to case
} WfGtkFilter;
typedef struct WfGtkChooserDesc {
  uint64_t owner;
  const char* title;
  const WfGtkFilter* filters;
  int count;
  int filter;          // 0-based index of the filter shown first
  const char* folder;  // may be null or empty
  const char* name;    // proposed file name in that folder, may be empty
} WfGtkChooserDesc;

// Dialog windows and controls. Positions and sizes in pixels; a control's
// position is relative to the dialog's client area.
typedef struct WfGtkDialogDesc {
  uint64_t handle;  // the dialog's HWND value, reported back in events
  uint64_t owner;   // X id of the owner window, 0 for none
  const char* title;
  int x, y, width, height;  // client area; x, y on the screen
  const char* face;         // dialog font face, null for the default font
  int points;               // its size, 0 for the default
  int keep_above;
} WfGtkDialogDesc;
enum {
  WF_GTK_PUSH = 1,
  WF_GTK_CHECK,
  WF_GTK_GROUP,
  WF_GTK_LABEL,
  WF_GTK_COMBO,
  WF_GTK_SCALE
};
typedef struct WfGtkControlDesc {
  uint64_t handle;  // the control's HWND value
  int kind;
  const char* text;  // Win32 text; access keys marked with '&' unless no_prefix
  int no_prefix;
  int x, y, width, height;
  int visible, enabled;
  int is_default;  // default push button
} WfGtkControlDesc;

typedef struct WfGtkModule {
  int abi;
  // Opens GTK's own display connection on GDK's backend of that name ("x11":
  // $DISPLAY, "wayland": $WAYLAND_DISPLAY). 0 when GTK cannot start.
  int (*init)(const WfGtkEvents* events, const char* gdk_backend);
  // GLib's part of the one wait: prepare fills up to max struct pollfd and
  // lowers *timeout_ns (-1 = none) as GLib needs; dispatch runs after poll
  // with the same descriptors and their revents.
  int (*prepare)(void* pollfds, int max, int64_t* timeout_ns);
  void (*dispatch)(void* pollfds, int count);
  // Icon list given to every window the module creates.
  void (*set_icons)(const WfGtkIcon* icons, int count);
  // The Win32 screen (the primary monitor) in root coordinates: dialogs are
  // placed from its origin, and boxes and dialogs without an owner centred on it.
  void (*set_screen)(int x, int y, int width, int height);
  // Average character width (of the 52 letters, rounded) and height of a font, in pixels.
  int (*font_units)(const char* face, int points, int* avg_width, int* height);

  WfGtkBox* (*box_open)(const WfGtkBoxDesc* desc);
  int (*box_answer)(WfGtkBox* box);  // 0 while unanswered
  void (*box_close)(WfGtkBox* box);

  WfGtkChooser* (*chooser_open)(const WfGtkChooserDesc* desc);
  int (*chooser_state)(WfGtkChooser* c);         // 0 open, 1 accepted, -1 cancelled
  const char* (*chooser_path)(WfGtkChooser* c);  // after acceptance
  int (*chooser_filter)(WfGtkChooser* c);        // 0-based filter in use
  void (*chooser_resume)(WfGtkChooser* c);       // refuse the answer, keep it open
  uint64_t (*chooser_xid)(WfGtkChooser* c);
  void (*chooser_close)(WfGtkChooser* c);

  WfGtkWidget* (*dialog_create)(const WfGtkDialogDesc* desc);
  uint64_t (*dialog_xid)(WfGtkWidget* dialog);  // after show
  void (*dialog_show)(WfGtkWidget* dialog, int show);
  WfGtkWidget* (*control_create)(WfGtkWidget* dialog, const WfGtkControlDesc* desc);
  void (*destroy)(WfGtkWidget* w);  // a dialog takes its controls with it
  void (*set_text)(WfGtkWidget* w, const char* text, int no_prefix);
  void (*set_geometry)(WfGtkWidget* w, int x, int y, int width, int height);
  void (*set_visible)(WfGtkWidget* w, int visible);
  void (*set_enabled)(WfGtkWidget* w, int enabled);
  void (*set_focus)(WfGtkWidget* w);
  void (*set_check)(WfGtkWidget* w, int state);
  void (*set_default)(WfGtkWidget* w, int is_default);
  void (*combo_insert)(WfGtkWidget* w, int index, const char* text);  // -1 appends
  void (*combo_delete)(WfGtkWidget* w, int index);                    // -1 all
  void (*combo_select)(WfGtkWidget* w, int index);                    // -1 none
  void (*combo_popup)(WfGtkWidget* w, int show);
  void (*scale_set)(WfGtkWidget* w, int min, int max, int pos, int ticks);
  // Shows or hides the access-key underlines of a dialog.
  void (*show_mnemonics)(WfGtkWidget* dialog, int show);
} WfGtkModule;

const WfGtkModule* wf_gtk_module(void);
typedef const WfGtkModule* (*WfGtkModuleEntry)(void);

#ifdef __cplusplus
}
#endif
