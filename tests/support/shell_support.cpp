/*
 * Overwrites the shell's globals one by one and closes no window or module. State added to the
 * shell needs a line here, or it carries over between tests.
 */
#include "shell_support.h"

#include "saver.h"

namespace wftest {
void ResetShellState(HINSTANCE instance) {
  SaverInstance = instance;
  SaverWindow = NULL;
  SaverPreviewMode = 0;
  SaverPasswordPlatform = 0;
  ImeModule = NULL;
  ImeAssociateProc = NULL;
  SavedInputContext = NULL;
  LastCursorPos = POINT{0, 0};
  SaverUnlocked = 0;
  SaverAsking = 0;
  PasswordModule = NULL;
  PasswordVerifier = NULL;
  LastAskTime = NeverAsked;
  SettingsOverrides = SaverOverrideRecord{};
}
}  // namespace wftest
