// Configuration mode: the settings dialog, modal, without a saver window.
#include "settings/settings.h"
#include "shell/shell.h"

static const int ConfigDialogId = 2003;

int RunConfigDialog(HWND owner) {
  if (!RegisterConfigClasses(SaverInstance)) return 0;
  return (int)DialogBoxParamA(SaverInstance, MAKEINTRESOURCEA(ConfigDialogId), owner, ConfigDialogProc, 0);
}
