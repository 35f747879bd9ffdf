// Process entry and the choice of mode from the command line.
#include <cstdio>

#include "shell/shell.h"

// A quoted name may contain blanks; an unquoted one ends at the first. CharNextA steps over
// double-byte characters whole, so a trail byte is not taken for a quote.
LPSTR SkipProgramName(LPSTR line) {
  LPSTR p = line;
  if (*p == '"') {
    p = CharNextA(p);
    while (*p != '\0' && *p != '"') p = CharNextA(p);
    if (*p == '"') p = CharNextA(p);
  } else if ((BYTE)*p > ' ') {
    while ((BYTE)*p > ' ') p = CharNextA(p);
  }
  while ((BYTE)*p >= 0x01 && (BYTE)*p <= ' ') p = CharNextA(p);
  return p;
}

void SaverEntry(void) {
  LPSTR tail = SkipProgramName(GetCommandLineA());
  ExitProcess((UINT)DispatchSaverMode(GetModuleHandleA(NULL), tail));
}

const char SaverUsageLine[] = "usage: whirlform [/c | /s | /p ID [Name=value ...] | /a]\n";

static int ChooseMode(LPSTR tail) {
  // Blanks, dashes and slashes are skipped and the first other character decides: "/s", "-S" and
  // "s" all run the saver. An empty tail opens the dialog without an owner.
  for (const char* p = tail;; ++p) {
    switch ((BYTE)*p) {
      case '\0': return RunConfigDialog(NULL);
      case ' ':
      case '-':
      case '/': continue;
      case 'C':
      case 'c': return RunConfigDialog(GetForegroundWindow());
      case 'S':
      case 's': return RunSaverWindow(NULL);
      case 'P':
      case 'p':
      case 'L':
      case 'l':
        // "/p123" and "/p 123" both hand "123" on.
        ++p;
        while (*p == ' ') ++p;
        return RunPreview(p);
      case 'A':
      case 'a':
        if (!SaverPasswordPlatform) return -1;
        ++p;
        while (*p == ' ') ++p;
        return RunPasswordChange(p);
      default: SaverReportUsage(); return -1;
    }
  }
}

struct DispatchCall {
  HINSTANCE instance;
  LPSTR tail;
  int result;
};

// Runs inside WfRunGuarded, so the platform check and the whole chosen mode are covered by the
// fault filter.
static void DispatchGuarded(void* arg) {
  DispatchCall* call = (DispatchCall*)arg;
  SaverInstance = call->instance;
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  // True for the Windows 95 family, not for NT. If the call fails, the platform id is not looked
  // at.
  SaverPasswordPlatform = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
  call->result = ChooseMode(call->tail);
}

static LONG DispatchFaultFilter(EXCEPTION_POINTERS* info, void*) { return UnhandledExceptionFilter(info); }

int DispatchSaverMode(HINSTANCE instance, LPSTR tail) {
  DispatchCall call = {instance, tail, 0};
  if (WfRunGuarded(DispatchGuarded, &call, DispatchFaultFilter, NULL)) {
    // The mode was cut short, so call.result may never have been set and a fixed status is
    // returned instead.
    SetSaverRunning(0);
    return SaverFaultResult;
  }
  return call.result;
}
