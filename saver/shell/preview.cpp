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
// learns why nothing was drawn: an id written other than in decimal digits
// (0x..., a sign) is named as such, as its value says nothing.
static void ReportNoPreviewWindow(DWORD id, LPCSTR text) {
  int length = 0, digits = 0;
  while (text[length] != '\0' && text[length] != ' ' && text[length] != '\t') {
    if (text[length] >= '0' && text[length] <= '9') ++digits;
    ++length;
  }
  if (digits == length && length > 0)
    SaverReport("no window 0x%lx to draw in", (unsigned long)id);
  else if (length == 0)
    SaverReport("no window id to draw in");
  else
    SaverReport("the window id \"%.*s\" is not a decimal number", length > 64 ? 64 : length, text);
}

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
    ReportNoPreviewWindow(id, text);
    return -1;
  }
  int result = RunSaverWindow(parent);
  if (SaverWindow == NULL) ReportNoPreviewWindow(id, text);
  return result;
}
