// A small Win32 program on our platform for the end-to-end tests of the X11
// backend. It logs every message its window procedure receives, one line each:
//   msg hwnd=<id> <NAME> 0x<message> wp=0x<wParam> lp=0x<lParam>
//
//   wf-x11-probe fullscreen [--hide-cursor]   a top-most popup over the screen
//   wf-x11-probe popup                        a 400x300 popup at 100,100 (not full-screen)
//   wf-x11-probe child <id> [--animate]       a child inside window <id>
//
// Exit codes: 0 after WM_QUIT, 2 bad usage, 3 window id refused, 4 creation failed.
#include <windows.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The procedure tells animation ticks from other timers by this id, to keep them out of the log.
constexpr UINT_PTR kAnimTimer = 77;
bool g_hide_cursor = false;
// Set only once CreateWindowExA returns, so messages sent during creation are handled while it is
// still null.
HWND g_main = nullptr;
int g_anim_step = 0;

// Names of the messages the probe reports.
#define NAME(x) \
  { x, #x }
// In NAME the stringized argument is not macro-expanded, so one entry holds both the number and
// the spelling: WM_SIZE becomes {0x0005, "WM_SIZE"}.
const struct {
  UINT id;
  const char* name;
} kMessageNames[] = {NAME(WM_CREATE),
                     NAME(WM_DESTROY),
                     NAME(WM_MOVE),
                     NAME(WM_SIZE),
                     NAME(WM_ACTIVATE),
                     NAME(WM_SETFOCUS),
                     NAME(WM_KILLFOCUS),
                     NAME(WM_PAINT),
                     NAME(WM_CLOSE),
                     NAME(WM_ERASEBKGND),
                     NAME(WM_SHOWWINDOW),
                     NAME(WM_ACTIVATEAPP),
                     NAME(WM_SETCURSOR),
                     NAME(WM_GETMINMAXINFO),
                     NAME(WM_WINDOWPOSCHANGING),
                     NAME(WM_WINDOWPOSCHANGED),
                     NAME(WM_NCCREATE),
                     NAME(WM_NCDESTROY),
                     NAME(WM_NCCALCSIZE),
                     NAME(WM_NCHITTEST),
                     NAME(WM_NCPAINT),
                     NAME(WM_NCACTIVATE),
                     NAME(WM_KEYDOWN),
                     NAME(WM_KEYUP),
                     NAME(WM_CHAR),
                     NAME(WM_SYSKEYDOWN),
                     NAME(WM_SYSKEYUP),
                     NAME(WM_SYSCHAR),
                     NAME(WM_SYSCOMMAND),
                     NAME(WM_TIMER),
                     NAME(WM_MOUSEMOVE),
                     NAME(WM_LBUTTONDOWN),
                     NAME(WM_LBUTTONUP),
                     NAME(WM_LBUTTONDBLCLK),
                     NAME(WM_RBUTTONDOWN),
                     NAME(WM_RBUTTONUP),
                     NAME(WM_MBUTTONDOWN),
                     NAME(WM_MBUTTONUP),
                     NAME(WM_MOUSEWHEEL),
                     NAME(WM_PARENTNOTIFY)};
#undef NAME

const char* MessageName(UINT m) {
  for (const auto& n : kMessageNames)
    if (n.id == m) return n.name;
  // An unlisted message still appears in the log, identified by the number printed after the name.
  return "WM_?";
}

// Logs a message before acting on it, so the line is out even if the handling blocks or crashes. A
// WM_SIZE to 400x300 ends in lp=0x12c0190: height 300 (0x12c) in the high word, width 400 (0x190)
// in the low one.
LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // At one tick every 10 ms the animation would drown the other messages.
  if (!(msg == WM_TIMER && wp == kAnimTimer)) {
    std::printf("msg hwnd=%lu %s 0x%04x wp=0x%llx lp=0x%llx\n", (unsigned long)(uintptr_t)hwnd, MessageName(msg), msg,
                (unsigned long long)wp, (unsigned long long)(ULONG_PTR)lp);
    std::fflush(stdout);
  }
  switch (msg) {
    case WM_SETCURSOR:
      if (g_hide_cursor) {
        SetCursor(nullptr);
        // TRUE ends the cursor handling here. Passing the message on to DefWindowProcA could set a
        // cursor again.
        return TRUE;
      }
      break;
    case WM_TIMER:
      if (wp == kAnimTimer) {
        // Keeps requests to the X server in flight (a preview drawing away).
        RECT rc;
        GetClientRect(GetParent(hwnd), &rc);
        // The inset alternates between 8 and 4, so successive ticks ask for different geometry. In
        // a 200x100 parent the child goes from 184x84 at 8,8 to 192x92 at 4,4. The parent's size
        // is read anew at each tick, so the child also follows a resize.
        int d = (g_anim_step++ % 2) ? 4 : 8;
        MoveWindow(hwnd, d, d, rc.right - 2 * d, rc.bottom - 2 * d, FALSE);
        return 0;
      }
      break;
    case WM_DESTROY:
      // Only the main window's end may stop the loop; PostQuitMessage makes GetMessageA return 0
      // in Loop.
      if (hwnd == g_main) PostQuitMessage(0);
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Both window classes share ProbeProc and differ in name and background colour. False, also when
// the name is already registered, becomes exit code 4 in main.
bool Register(const char* name, COLORREF background) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ProbeProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = CreateSolidBrush(background);
  wc.lpszClassName = name;
  return RegisterClassA(&wc) != 0;
}

int Loop() {
  MSG m;
  BOOL r;
  while ((r = GetMessageA(&m, nullptr, 0, 0)) != 0) {
    if (r == -1) break;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  // For WM_QUIT, wParam carries the value given to PostQuitMessage, so a normal end prints "quit
  // code=0".
  std::printf("quit code=%d\n", int(m.wParam));
  std::fflush(stdout);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // The default action of SIGALRM ends the process after 120 seconds, even when the message loop
  // hangs.
  alarm(120);  // never outlives a broken test run
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s fullscreen [--hide-cursor] | popup | child ID [--animate]\n", argv[0]);
    return 2;
  }
  bool animate = false;
  // Options are accepted after any mode and unknown words are skipped, so the window id of child
  // mode passes through here unharmed.
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--hide-cursor")) g_hide_cursor = true;
    if (!std::strcmp(argv[i], "--animate")) animate = true;
  }

  if (!std::strcmp(argv[1], "fullscreen")) {
    if (!Register("WfProbe", RGB(0, 0, 0))) return 4;
    int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    g_main = CreateWindowExA(WS_EX_TOPMOST, "WfProbe", "Probe \xe3\x83\x97\xe3\x83\xad\xe3\x83\xbc\xe3\x83\x96",
                             WS_POPUP | WS_VISIBLE, 0, 0, cx, cy, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!g_main) return 4;
    POINT cursor = {};
    GetCursorPos(&cursor);
    // Printed after creation and before the loop: messages sent during creation are logged ahead
    // of this line, posted ones after it. A test can wait for "ready" to learn the window id.
    std::printf("ready hwnd=%lu screen=%dx%d virtual=%d,%d,%dx%d monitors=%d cursor=%ld,%ld\n",
                (unsigned long)(uintptr_t)g_main, cx, cy, GetSystemMetrics(SM_XVIRTUALSCREEN),
                GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
                GetSystemMetrics(SM_CYVIRTUALSCREEN), GetSystemMetrics(SM_CMONITORS), (long)cursor.x, (long)cursor.y);
    std::fflush(stdout);
    return Loop();
  }

  if (!std::strcmp(argv[1], "popup")) {
    if (!Register("WfProbe", RGB(0, 0, 0))) return 4;
    g_main = CreateWindowExA(0, "WfProbe", "Probe popup", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    if (!g_main) return 4;
    std::printf("ready hwnd=%lu\n", (unsigned long)(uintptr_t)g_main);
    std::fflush(stdout);
    return Loop();
  }

  if (!std::strcmp(argv[1], "child") && argc >= 3) {
    // Base 0 accepts the decimal form that the "ready" lines print as well as 0x notation. Text
    // that is no number gives 0, a null handle.
    HWND parent = reinterpret_cast<HWND>(uintptr_t(std::strtoull(argv[2], nullptr, 0)));
    // Checked before anything is created, so a bad id has its own exit code, 3, distinct from a
    // failed creation.
    if (!IsWindow(parent)) {
      std::printf("refused id=%s\n", argv[2]);
      std::fflush(stdout);
      return 3;
    }
    RECT rc;
    GetClientRect(parent, &rc);
    if (!Register("WfProbeChild", RGB(0, 200, 0))) return 4;
    // Leaves a margin of 8 pixels on every side: a 400x300 client area gives a 384x284 child. This
    // equals the animation's first inset, so the first visible change comes with the second tick.
    g_main = CreateWindowExA(0, "WfProbeChild", "Probe child", WS_CHILD | WS_VISIBLE, 8, 8, rc.right - 16,
                             rc.bottom - 16, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!g_main) return 4;
    if (animate) SetTimer(g_main, kAnimTimer, 10, nullptr);
    std::printf("ready hwnd=%lu parent=%lu client=%ldx%ld\n", (unsigned long)(uintptr_t)g_main,
                (unsigned long)(uintptr_t)parent, (long)rc.right, (long)rc.bottom);
    std::fflush(stdout);
    return Loop();
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
