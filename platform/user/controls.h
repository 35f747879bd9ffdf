// Shared by the control files of platform/user.
#pragma once
#include <string>
#include <vector>

#include "user/dialog.h"

namespace wf::dlg {

// Window::control of every standard control starts with this.
struct ControlState {
  virtual ~ControlState() = default;
  Kind kind = Kind::None;
  HFONT font = nullptr;
};
ControlState* control_of(HWND hwnd);

// WM_COMMAND with the control's id and a notification code to its parent.
void notify_parent(HWND ctl, WORD code);
// Messages every control handles alike (fonts, the realisation's focus
// report, destruction). True when handled, with the result in *result.
bool common_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
// A static whose text shows '&' as it is.
bool no_prefix(const user::Window* w);

// What a realisation needs to build a control's widget.
UINT button_check(HWND hwnd);
bool combo_items(HWND hwnd, std::vector<std::string>* items, int* sel);
bool trackbar_state(HWND hwnd, int* min, int* max, int* pos, bool* ticks);

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace wf::dlg
