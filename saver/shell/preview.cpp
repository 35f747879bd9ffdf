// The preview's window handle, as the caller writes it on the command line,
// and the settings that may follow it.
#include <cstdio>

#include "settings/settings.h"
#include "shell/shell.h"

DWORD ParseWindowHandle(LPCSTR text) {
  DWORD value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (DWORD)(*p - '0');
  return value;
}

// The caller of a preview reads only the status; a person trying it by hand
// learns why nothing was drawn.
static void ReportNoPreviewWindow(DWORD id) { SaverReport("no window 0x%lx to draw in", (unsigned long)id); }

int RunPreview(LPCSTR text) {
  DWORD id = ParseWindowHandle(text);
  HWND parent = (HWND)(ULONG_PTR)id;
  LPCSTR rest = text;
  while (*rest >= '0' && *rest <= '9') rest = CharNextA(rest);
  // Refused before any window is made, so nothing is drawn.
  if (!ReadSettingsOverrides(rest)) {
    SaverReportUsage();
    return -1;
  }
  if (parent == NULL || !IsWindow(parent)) {
    ReportNoPreviewWindow(id);
    return -1;
  }
  int result = RunSaverWindow(parent);
  if (SaverWindow == NULL) ReportNoPreviewWindow(id);
  return result;
}
