// The shell's module state: one record holding the values it has at process
// start, and the names the other modules read it by.
#include "shell/shell.h"
#include "settings/settings.h"
#include "display/display.h"
#include "render/render.h"

ShellStateRecord ShellState;

HINSTANCE& SaverInstance = ShellState.SaverInstance;
HWND& SaverWindow = ShellState.SaverWindow;
BOOL& SaverPreviewMode = ShellState.SaverPreviewMode;
BOOL& SaverPasswordPlatform = ShellState.SaverPasswordPlatform;
HMODULE& ImeModule = ShellState.ImeModule;
SaverImmAssociateProc& ImeAssociateProc = ShellState.ImeAssociateProc;
HIMC& SavedInputContext = ShellState.SavedInputContext;
POINT& LastCursorPos = ShellState.LastCursorPos;
BOOL& SaverPointerSeen = ShellState.SaverPointerSeen;
BOOL& SaverUnlocked = ShellState.SaverUnlocked;
BOOL& SaverAsking = ShellState.SaverAsking;
HMODULE& PasswordModule = ShellState.PasswordModule;
SaverPasswordVerifyProc& PasswordVerifier = ShellState.PasswordVerifier;
DWORD& LastAskTime = ShellState.LastAskTime;

void ResetShellState(void) {
  ShellState = ShellStateRecord{};
  ResetSettingsOverrides();
}

void ResetSaverState(void) {
  ResetShellState();
  ResetDisplayState();
  ResetRenderState();
  SaverSettings = DefaultSettings();
}
