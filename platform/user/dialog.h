// The dialog manager's internal interface, shared by the dialog and control
// files of platform/user and the common dialogs.
//
// State lives here, in the core: a dialog's base units, default button and end
// flag; each control's check state, items, selection and position. Where GTK
// realises the windows (the x11 backend), every change is mirrored onto the
// widget and the widgets' reports come back as posted messages, so the same
// code runs unchanged on the headless backend, where there are no widgets.
#pragma once
#include <string>

#include "backend/gtk/gtk_module.h"
#include "user/window.h"
#include "win/commctrl.h"

namespace wf::dlg {

// Messages from the realisation to a control, in a range that no standard
// message uses.
constexpr UINT WM_WF_SELECT = 0x03F0;     // wParam: item picked from a drop-down list
constexpr UINT WM_WF_TRACK = 0x03F1;      // wParam: trackbar position set by the pointer
constexpr UINT WM_WF_TAKEFOCUS = 0x03F2;  // the widget took the keyboard focus

constexpr const char* kDialogClass = "#32770";
constexpr int kDialogExtra = 32;  // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER

// Fonts: a GDI font object that knows its measured metrics.
struct FontInfo {
  std::string face;
  int points = 0;
  int avg_width = 0;  // average of the 52 letters, rounded (the horizontal base unit)
  int height = 0;     // cell height (the vertical base unit)
};
HFONT create_font(const char* face, int points);
const FontInfo* font_info(HFONT font);
HFONT default_font();  // the font of controls that are given none
// Metrics of a font as this backend draws it.
void measure_font(const char* face, int points, int* avg_width, int* height);

// Per-dialog state (Window::dialog).
struct Dialog {
  HWND hwnd = nullptr;
  HFONT font = nullptr;
  bool own_font = false;
  int bux = 0, buy = 0;  // base units in pixels
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  WORD def_id = 0;  // 0: none set
  HWND saved_focus = nullptr;
};
Dialog* dialog_of(HWND hwnd);
LRESULT dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Controls.
void register_control_classes();
enum class Kind {
  None,
  Push,
  DefPush,
  Check,
  Radio,
  Group,
  Static,
  Combo,
  Trackbar
};
Kind kind_of(HWND hwnd);
// A push button (or the default push button) of a dialog.
inline bool is_push(Kind k) { return k == Kind::Push || k == Kind::DefPush; }

// Realisation on GTK (the module's events are core::core_gtk_events).
// The module when dialogs are realised by GTK here, else null (headless).
const WfGtkModule* gtk();
WfGtkWidget* widget_of(HWND hwnd);
// Creates the GTK window of a dialog (false: nothing to realise or it failed).
bool realise_dialog(HWND dlg, HWND owner);
// Creates the widget of a control whose dialog is realised.
void realise_control(HWND ctl);
// Whether dialogs on this backend are shown by GTK (they cannot be shown
// when gtk() is then null).
bool dialogs_need_gtk();
// The X id that a window owned by hwnd is made transient for.
uint64_t native_owner_id(HWND owner);
// After a box or chooser it owned: the keyboard goes back to a realised
// dialog's window.
void regain_focus(HWND top);
// Whether windows owned by hwnd should stay above others (its root is topmost).
bool owner_topmost(HWND owner);

}  // namespace wf::dlg
