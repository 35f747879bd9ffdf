// Default handling of the saver window: closing on input and the password gate.
#include "shell/shell.h"

// Posted, not sent: the current message is finished first, and WM_CLOSE then comes through the
// message loop to the password check in SaverDefaultProc.
static void RequestClose(HWND hwnd) { PostMessageA(hwnd, WM_CLOSE, 0, 0); }

// |dx| + |dy| in wrapping 32-bit arithmetic.
static DWORD CursorDistance(POINT from, POINT to) {
  // From (100,100) to (97,102), dx wraps to 0xFFFFFFFD and is negated to 3, dy is 2, and the sum 5
  // exceeds MouseCloseThreshold.
  DWORD dx = (DWORD)to.x - (DWORD)from.x;
  DWORD dy = (DWORD)to.y - (DWORD)from.y;
  if ((LONG)dx < 0) dx = 0u - dx;
  if ((LONG)dy < 0) dy = 0u - dy;
  return dx + dy;
}

LRESULT SaverDefaultProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (SaverPreviewMode || SaverUnlocked) return DefWindowProcA(hwnd, msg, wParam, lParam);

  if (msg == WM_CLOSE) {
    if (!SaverPasswordPlatform || VerifyBeforeClose(hwnd)) return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Measures from here after a refusal, so that motion made during the dialog does not ask
    // again.
    GetCursorPos(&LastCursorPos);
    return 0;
  }
  if (msg == AskPasswordMessage) {
    if (!SaverPasswordPlatform) return DefWindowProcA(hwnd, msg, wParam, lParam);
    return PasswordVerifier != NULL ? PasswordVerifier(hwnd) : 1;
  }
  // Must stay below the AskPasswordMessage test: VerifyBeforeClose sends that message with
  // SaverAsking already set. From here on, input and loss of activation are ignored while the
  // dialog is up.
  if (SaverAsking) return DefWindowProcA(hwnd, msg, wParam, lParam);

  switch (msg) {
    case WM_SHOWWINDOW:
      if (wParam) {
        SetCursor(NULL);
        // Where the pointer is counts once the shown window is told so: a
        // server that knew it only then reports a jump at the map.
        SaverPointerSeen = 0;
      }
      break;
    case WM_ACTIVATEAPP:
      if (wParam == 0) RequestClose(hwnd);
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: RequestClose(hwnd); break;
    case WM_SETCURSOR: SetCursor(NULL); return 1;
    case WM_MOUSEMOVE: {
      POINT p;
      GetCursorPos(&p);
      if (!SaverPointerSeen) {
        SaverPointerSeen = 1;
        LastCursorPos = p;
      } else if (CursorDistance(LastCursorPos, p) > MouseCloseThreshold) {
        RequestClose(hwnd);
        LastCursorPos = p;
      }
      break;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

BOOL VerifyBeforeClose(HWND hwnd) {
  if (SaverAsking) return 0;
  if (PasswordVerifier == NULL) {
    SaverUnlocked = 1;
    return 1;
  }
  DWORD now = GetTickCount();
  // Unsigned subtraction survives the tick count's wrap: 0x10 - 0xFFFFFFF0 is 32, still within the
  // interval.
  if (LastAskTime != NeverAsked && now - LastAskTime < ReaskInterval) return 0;

  SaverAsking = 1;
  MSG pending;
  PeekMessageA(&pending, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD);
  PeekMessageA(&pending, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD);
  LRESULT accepted = SendMessageA(hwnd, AskPasswordMessage, 0, 0);
  SaverUnlocked = accepted != 0;
  SaverAsking = 0;
  if (!accepted) SetCursor(NULL);
  // Taken after the answer, so time spent in the dialog does not use up the interval.
  LastAskTime = GetTickCount();
  return SaverUnlocked;
}
