// The program's hook into the saver window: for now every message goes
// straight on to the shell's default handling.
#include "shell/shell.h"

LRESULT SaverHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SaverDefaultProc(hwnd, msg, wParam, lParam);
}
