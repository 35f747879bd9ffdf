#pragma once
#include <windows.h>

const DWORD NeverAsked = 0xFFFFFFFF;

typedef HIMC (*SaverImmAssociateProc)(HWND hwnd, HIMC context);
typedef BOOL (*SaverPasswordVerifyProc)(HWND owner);
typedef DWORD (*SaverPasswordChangeProc)(LPCSTR provider, HWND owner, DWORD reserved1, DWORD reserved2);

// ---- Module state of the shell (one record per process) ----

// Each field starts as its initializer says; ResetShellState puts a fresh
// record in place. The names below are the fields the other modules read.
typedef struct ShellStateRecord {
  HINSTANCE SaverInstance = NULL;                 // the program's own module
  HWND SaverWindow = NULL;                        // the saver window, full screen or preview
  BOOL SaverPreviewMode = 0;                      // 1 once the saver window is created as a preview child
  BOOL SaverPasswordPlatform = 0;                 // 1 on the platform family with password providers
  HMODULE ImeModule = NULL;                       // "IMM32.DLL" when already loaded; never loaded or freed here
  SaverImmAssociateProc ImeAssociateProc = NULL;  // its "ImmAssociateContext"
  HIMC SavedInputContext = NULL;                  // the context detached from the saver window
  POINT LastCursorPos = {0, 0};                   // where mouse motion is measured from
  BOOL SaverPointerSeen = 0;                      // a mouse move came since the window was shown

  // The password gate.
  BOOL SaverUnlocked = 0;                           // set once closing is allowed; never cleared
  BOOL SaverAsking = 0;                             // 1 while the provider's dialog is up
  HMODULE PasswordModule = NULL;                    // "PASSWORD.CPL"
  SaverPasswordVerifyProc PasswordVerifier = NULL;  // its "VerifyScreenSavePwd"
  DWORD LastAskTime = NeverAsked;                   // tick count when the last ask ended
} ShellStateRecord;

extern ShellStateRecord ShellState;

extern HINSTANCE& SaverInstance;
extern HWND& SaverWindow;
extern BOOL& SaverPreviewMode;
extern BOOL& SaverPasswordPlatform;
extern HMODULE& ImeModule;
extern SaverImmAssociateProc& ImeAssociateProc;
extern HIMC& SavedInputContext;
extern POINT& LastCursorPos;
extern BOOL& SaverPointerSeen;
extern BOOL& SaverUnlocked;
extern BOOL& SaverAsking;
extern HMODULE& PasswordModule;
extern SaverPasswordVerifyProc& PasswordVerifier;
extern DWORD& LastAskTime;

// Puts the record above back to process start, and forgets the settings
// words (the shell reads them from its command line).
void ResetShellState(void);
// Every module's state as at process start, the settings' defaults
// included, so that one process can start the saver more than once (the
// tests and fuzzers do).
void ResetSaverState(void);
const DWORD MouseCloseThreshold = 4;     // |dx| + |dy| that may pass without closing
const DWORD ReaskInterval = 200;         // ms after a refusal during which closing is refused silently
const UINT AskPasswordMessage = WM_APP;  // "ask for the password"; nonzero result allows closing

// Process statuses that no mode result produces.
const int SaverNoWindowResult = 2;  // the saver window could not be registered or created
const int SaverFaultResult = 3;     // the fault guard handled a processor fault

// The line printed on stderr for a command line that cannot be used.
extern const char SaverUsageLine[];

// Everything the saver prints goes through these: "whirlform: " and the
// formatted text as one line, or the usage line as it is.
[[gnu::format(printf, 1, 2)]] void SaverReport(LPCSTR format, ...);
void SaverReportUsage(void);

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
