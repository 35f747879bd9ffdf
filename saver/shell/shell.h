#pragma once
#include <windows.h>

// ---- Module state of the shell (one of each per process) ----

extern HINSTANCE SaverInstance;     // the program's own module
extern HWND SaverWindow;            // the saver window, full screen or preview
extern BOOL SaverPreviewMode;       // 1 once the saver window is created as a preview child
extern BOOL SaverPasswordPlatform;  // 1 on the platform family with password providers

typedef HIMC (*SaverImmAssociateProc)(HWND hwnd, HIMC context);
extern HMODULE ImeModule;                       // "IMM32.DLL" when already loaded; never loaded or freed here
extern SaverImmAssociateProc ImeAssociateProc;  // its "ImmAssociateContext"
extern HIMC SavedInputContext;                  // the context detached from the saver window
extern POINT LastCursorPos;                     // where mouse motion is measured from

// ---- State of the password gate ----

typedef BOOL (*SaverPasswordVerifyProc)(HWND owner);
typedef DWORD (*SaverPasswordChangeProc)(LPCSTR provider, HWND owner, DWORD reserved1, DWORD reserved2);
extern BOOL SaverUnlocked;                        // set once closing is allowed; never cleared
extern BOOL SaverAsking;                          // 1 while the provider's dialog is up
extern HMODULE PasswordModule;                    // "PASSWORD.CPL"
extern SaverPasswordVerifyProc PasswordVerifier;  // its "VerifyScreenSavePwd"
extern DWORD LastAskTime;                         // tick count when the last ask ended

const DWORD NeverAsked = 0xFFFFFFFF;

// Puts the state above back to its values at process start, so that one
// process can start the saver more than once (the tests do).
void ResetShellState(void);
const DWORD MouseCloseThreshold = 4;     // |dx| + |dy| that may pass without closing
const DWORD ReaskInterval = 200;         // ms after a refusal during which closing is refused silently
const UINT AskPasswordMessage = WM_APP;  // "ask for the password"; nonzero result allows closing

// Process statuses that no mode result produces.
const int SaverNoWindowResult = 2;  // the saver window could not be registered or created
const int SaverFaultResult = 3;     // the fault guard handled a processor fault

// The line printed on stderr for a command line that cannot be used.
extern const char SaverUsageLine[];

// ---- Operations ----

[[noreturn]] void SaverEntry(void);
// The command tail after the program name and the blanks behind it.
LPSTR SkipProgramName(LPSTR line);
int DispatchSaverMode(HINSTANCE instance, LPSTR tail);
DWORD ParseWindowHandle(LPCSTR text);
int RunPreview(LPCSTR text);
int RunConfigDialog(HWND owner);
int RunSaverWindow(HWND parent);
LRESULT CALLBACK SaverWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

LRESULT SaverDefaultProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL VerifyBeforeClose(HWND hwnd);
void LoadPasswordProvider(void);
void UnloadPasswordProvider(void);
void SetSaverRunning(BOOL on);
int RunPasswordChange(LPCSTR text);

// Written by the display subsystem: receives every saver-window message that
// SaverWindowProc does not finish itself and ends it in SaverDefaultProc.
LRESULT SaverHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Written by the display subsystem: called once as the full-screen saver
// starts, when no other one runs, before its window is created, for work
// that may begin that early.
void SaverStarting(void);
