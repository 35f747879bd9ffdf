// The system's password provider, the screen-saver-running state and the
// password-change mode (all only on the platform family that has them).
#include "shell/shell.h"

// Keeps the password module, its verifier and the system's screen-saver-running state in step.
// Loading turns the state on only after the verifier is found, and unloading turns it off only if
// there was one. Password changing is separate and holds its own library just for the call.
void SetSaverRunning(BOOL on) {
  if (SaverPasswordPlatform != 1) return;
  UINT previous = 0;
  SystemParametersInfoA(SPI_SCREENSAVERRUNNING, on, &previous, 0);
}

void UnloadPasswordProvider(void) {
  if (!SaverPasswordPlatform || PasswordModule == NULL) return;
  FreeLibrary(PasswordModule);
  PasswordModule = NULL;
  // Still null when the lookup failed during loading; the running state was then never turned on.
  if (PasswordVerifier != NULL) {
    PasswordVerifier = NULL;
    SetSaverRunning(0);
  }
}

void LoadPasswordProvider(void) {
  if (!SaverPasswordPlatform) return;
  // Releases the module of an earlier load, whose handle would otherwise be overwritten.
  if (PasswordModule != NULL) UnloadPasswordProvider();

  HKEY desktop;
  if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &desktop) != ERROR_SUCCESS) return;
  // Zeroed first: data shorter than 4 bytes fill only the low bytes.
  DWORD usePassword = 0;
  DWORD size = sizeof(usePassword);
  if (RegQueryValueExA(desktop, "ScreenSaveUsePassword", NULL, NULL, (LPBYTE)&usePassword, &size) == ERROR_SUCCESS &&
      usePassword != 0) {
    PasswordModule = LoadLibraryA("PASSWORD.CPL");
    if (PasswordModule != NULL) {
      PasswordVerifier = (SaverPasswordVerifyProc)(void (*)(void))GetProcAddress(PasswordModule, "VerifyScreenSavePwd");
      if (PasswordVerifier != NULL)
        SetSaverRunning(1);
      else
        UnloadPasswordProvider();
    }
  }
  RegCloseKey(desktop);
}

int RunPasswordChange(LPCSTR text) {
  HWND owner = (HWND)(ULONG_PTR)ParseWindowHandle(text);
  // Text without leading digits parses to 0, which also ends up with the foreground window as
  // owner.
  if (owner == NULL || !IsWindow(owner)) owner = GetForegroundWindow();
  HMODULE mpr = LoadLibraryA("MPR.DLL");
  if (mpr == NULL) return 0;
  SaverPasswordChangeProc change = (SaverPasswordChangeProc)(void (*)(void))GetProcAddress(mpr, "PwdChangePasswordA");
  if (change != NULL) change("SCRSAVE", owner, 0, 0);
  FreeLibrary(mpr);
  return 0;
}
