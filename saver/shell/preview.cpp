// The preview's window handle, as the caller writes it on the command line.
#include "shell/shell.h"

DWORD ParseWindowHandle(LPCSTR text) {
  DWORD value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (DWORD)(*p - '0');
  return value;
}

int RunPreview(LPCSTR text) {
  HWND parent = (HWND)(ULONG_PTR)ParseWindowHandle(text);
  if (parent == NULL || !IsWindow(parent)) return -1;
  return RunSaverWindow(parent);
}
