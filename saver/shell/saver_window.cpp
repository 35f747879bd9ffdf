// The saver window: its class, both forms, the message loop and its procedure.
#include "shell/shell.h"

static const char* const SaverClassName = "WindowsScreenSaverClass";
static const char* const FullScreenTitle = "Screen Saver";
static const char* const PreviewTitle = "Preview";
static const int SaverIconId = 100;

int RunSaverWindow(HWND parent) {
  WNDCLASSA wc = {};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
  wc.lpfnWndProc = SaverWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = SaverInstance;
  wc.hIcon = LoadIconA(SaverInstance, MAKEINTRESOURCEA(SaverIconId));
  // Without a class cursor, the system has no shape to put back when the pointer moves, so
  // SetCursor(NULL) keeps it hidden.
  wc.hCursor = NULL;
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszMenuName = NULL;
  wc.lpszClassName = SaverClassName;

  DWORD exStyle, style;
  const char* title;
  int width, height;
  if (parent != NULL) {
    RECT rc;
    GetClientRect(parent, &rc);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    width = rc.right;
    height = rc.bottom;
    exStyle = 0;
    style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
    title = PreviewTitle;
    // Set before the window is created, because WM_CREATE and the other messages sent during
    // creation already read it.
    SaverPreviewMode = 1;
  } else {
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
    exStyle = WS_EX_TOPMOST;
    style = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    title = FullScreenTitle;
    // Title and class must both match, so a preview does not count as a running saver. The second
    // start brings the first forward and ends before loading the provider.
    HWND running = FindWindowA(SaverClassName, FullScreenTitle);
    if (running != NULL && IsWindow(running)) {
      SetForegroundWindow(running);
      return 0;
    }
    LoadPasswordProvider();
    SaverStarting();
  }

  // SaverWindow is assigned only when CreateWindowExA returns; handlers running during creation
  // must use their hwnd. If either call fails, the status stays SaverNoWindowResult.
  if (RegisterClassA(&wc) != 0)
    SaverWindow =
        CreateWindowExA(exStyle, SaverClassName, title, style, 0, 0, width, height, parent, NULL, SaverInstance, NULL);

  int result = SaverNoWindowResult;
  if (SaverWindow != NULL) {
    if (!SaverPreviewMode) SetForegroundWindow(SaverWindow);
    MSG msg = {};
    // With no window filter GetMessageA cannot fail; only WM_QUIT ends the loop.
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    result = (int)msg.wParam;
  }
  // Reached by previews too, which never called LoadPasswordProvider, so it has to cope with no
  // provider loaded.
  UnloadPasswordProvider();
  return result;
}

static bool IsInputMessage(UINT msg) {
  return msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN ||
         msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
}

LRESULT CALLBACK SaverWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      ImeModule = GetModuleHandleA("IMM32.DLL");
      if (ImeModule != NULL) {
        ImeAssociateProc = (SaverImmAssociateProc)(void (*)(void))GetProcAddress(ImeModule, "ImmAssociateContext");
        // Detaches the input method from the window and keeps the old context, which WM_DESTROY
        // puts back.
        if (ImeAssociateProc != NULL) SavedInputContext = ImeAssociateProc(hwnd, NULL);
      }
      GetCursorPos(&LastCursorPos);
      if (!SaverPreviewMode) SetCursor(NULL);
      break;
    case WM_DESTROY:
      if (ImeModule != NULL && ImeAssociateProc != NULL && SavedInputContext != NULL)
        ImeAssociateProc(hwnd, SavedInputContext);
      PostQuitMessage(0);
      break;
    case WM_PAINT:
      // Once unlocked, painting, timer and input messages no longer reach SaverHook.
      if (SaverUnlocked) return DefWindowProcA(hwnd, msg, wParam, lParam);
      if (!SaverPreviewMode) SetCursor(NULL);
      break;
    case WM_HELP:
    case WM_CONTEXTMENU:
      if (SaverPreviewMode) {
        HWND parent = GetParent(hwnd);
        // Help requests belong to the window hosting the preview, so they are posted there with
        // its own handle in wParam.
        if (parent != NULL && IsWindow(parent)) PostMessageA(parent, msg, (WPARAM)parent, lParam);
        return 1;
      }
      break;
    case WM_SYSCOMMAND:
      // Swallowed in full-screen mode, so these commands neither switch windows nor start a screen
      // saver over this one.
      if (!SaverPreviewMode && (wParam == SC_NEXTWINDOW || wParam == SC_PREVWINDOW || wParam == SC_SCREENSAVE))
        return 0;
      break;
    case WM_TIMER:
      if (SaverUnlocked) return 0;
      Sleep(0);
      break;
    // Keeps the title fixed; FindWindowA above recognizes a running saver by it.
    case WM_SETTEXT: return 0;
    default:
      if (IsInputMessage(msg) && SaverUnlocked) return DefWindowProcA(hwnd, msg, wParam, lParam);
      break;
  }
  return SaverHook(hwnd, msg, wParam, lParam);
}
