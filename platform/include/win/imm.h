#pragma once
#include "types.h"

// Input contexts: every window starts with the default context of the
// process; associating null detaches the input method from the window.
HIMC ImmAssociateContext(HWND hWnd, HIMC hIMC);
HIMC ImmGetContext(HWND hWnd);
BOOL ImmReleaseContext(HWND hWnd, HIMC hIMC);
