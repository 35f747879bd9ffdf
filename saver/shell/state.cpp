// Module state of the shell and of its password gate, with the values it
// holds at process start, and the reset to those values.
#include "shell/shell.h"
#include "settings/settings.h"

HINSTANCE SaverInstance = NULL;
HWND SaverWindow = NULL;
BOOL SaverPreviewMode = 0;
BOOL SaverPasswordPlatform = 0;
HMODULE ImeModule = NULL;
SaverImmAssociateProc ImeAssociateProc = NULL;
HIMC SavedInputContext = NULL;
POINT LastCursorPos = {0, 0};

BOOL SaverUnlocked = 0;
BOOL SaverAsking = 0;
HMODULE PasswordModule = NULL;
SaverPasswordVerifyProc PasswordVerifier = NULL;
DWORD LastAskTime = NeverAsked;

void ResetShellState(void) {
  SaverInstance = NULL;
  SaverWindow = NULL;
  SaverPreviewMode = 0;
  SaverPasswordPlatform = 0;
  ImeModule = NULL;
  ImeAssociateProc = NULL;
  SavedInputContext = NULL;
  LastCursorPos.x = 0;
  LastCursorPos.y = 0;

  SaverUnlocked = 0;
  SaverAsking = 0;
  PasswordModule = NULL;
  PasswordVerifier = NULL;
  LastAskTime = NeverAsked;
  // The shell reads them from its command line.
  ResetSettingsOverrides();
}
