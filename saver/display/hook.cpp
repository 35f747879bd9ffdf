// The program's hook into the saver window: settings on creation, the display
// window on the first paint, and every message on to the shell's default.
#include "display/display.h"
#include "render/render.h"
#include "settings/settings.h"
#include "shell/shell.h"

LRESULT SaverHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      LoadSettings();
      ApplySettingsOverrides();
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      // The class registers once per process, so only the first paint gets
      // this far; a display window that failed is not tried again.
      if (RegisterDisplayClass(SaverInstance) != 0) CreateDisplayWindow(SaverInstance, hwnd);
      EndPaint(hwnd, &ps);
      break;
    }
    default: break;
  }
  return SaverDefaultProc(hwnd, msg, wParam, lParam);
}

// Once no other saver runs: the picture loads and scales while the window
// and the GL context are made.
void SaverStarting(void) { PrepareTexture(); }
