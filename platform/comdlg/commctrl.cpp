// Common-controls initialisation. The trackbar class, like every standard
// control class, is registered from the start; these calls only make sure.
#include "user/dialog.h"
#include "win/commctrl.h"

void InitCommonControls(void) { wf::dlg::register_control_classes(); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  wf::dlg::register_control_classes();
  return TRUE;
}
