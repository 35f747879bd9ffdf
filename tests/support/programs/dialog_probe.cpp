// wf-dialog-probe: the platform's message box and open-file dialog on the
// real display, for end-to-end tests. Prints what it got, one line each.
//   wf-dialog-probe box TYPE TEXT CAPTION   -> "answer N"
//   wf-dialog-probe timer-box               -> "tick N" lines (33 ms timer), a box
//                                              after tick 3, then "answer N"
//   wf-dialog-probe open FOLDER [NAME]      -> "picked PATH OFFSET" or "cancelled ERROR"
//   wf-dialog-probe dialog                  -> a dialog whose procedure puts the focus on
//                                              its second check box; on OK "checks A B list N",
//                                              then "result N"
#include <commctrl.h>
#include <commdlg.h>
#include <win/resources.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int g_ticks = 0;
// True while the message box is open, so ticks that arrive through the box's own message loop are
// printed with " box" at the end.
bool g_box_up = false;

// Entered again while the box is up: MessageBoxA blocks inside the third tick, and its loop
// dispatches further timer messages here. The output is tick 1, tick 2, tick 3, then lines such as
// "tick 4 box", and at last the answer.
LRESULT CALLBACK TimerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      std::printf("tick %d%s\n", ++g_ticks, g_box_up ? " box" : "");
      // Output to a pipe is block-buffered, so without the flush a waiting test would not see the
      // line while the program runs.
      std::fflush(stdout);
      if (g_ticks == 3 && !g_box_up) {
        g_box_up = true;
        int r = MessageBoxA(hwnd, "The timer keeps running", "probe", MB_OK | MB_ICONINFORMATION);
        g_box_up = false;
        std::printf("answer %d\n", r);
        std::fflush(stdout);
        // Leads to WM_DESTROY, whose quit message ends the loop in TimerBox.
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

int TimerBox() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = TimerProc;
  // Win32 takes a system colour index plus one as a class brush, so that index zero differs from
  // no brush.
  wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
  wc.lpszClassName = "ProbeTimer";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "ProbeTimer", "probe timer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 400, 200, 150,
                           nullptr, nullptr, nullptr, nullptr);
  if (!w) return 2;
  SetTimer(w, 10, 33, nullptr);
  MSG m;
  // Leaves the loop on WM_QUIT (0) and on an error (-1) alike.
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return 0;
}

int Open(const char* folder, const char* name) {
  // Pairs of label and pattern, each ended by a null. The literal's implicit terminator adds the
  // second null in a row that ends the list.
  static const char filter[] = "Bitmap files (*.bmp)\0*.bmp\0All files\0*\0";
  char file[MAX_PATH] = {};
  // The buffer is both input and output: a name given here is proposed by the dialog, and the
  // chosen path overwrites it.
  if (name) std::snprintf(file, sizeof file, "%s", name);
  OPENFILENAMEA ofn{};
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder;
  ofn.lpstrTitle = "Probe: pick a bitmap";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  ofn.lpstrDefExt = "bmp";
  // The offset is where the file name starts in the path: 5 for /tmp/a.bmp. After a failure the
  // extended error is 0 when the user cancelled, nonzero when the dialog itself failed.
  if (GetOpenFileNameA(&ofn))
    std::printf("picked %s %u\n", file, unsigned(ofn.nFileOffset));
  else
    std::printf("cancelled %lu\n", static_cast<unsigned long>(CommDlgExtendedError()));
  std::fflush(stdout);
  return 0;
}

#define CV (WS_CHILD | WS_VISIBLE)
// Positions and sizes are in dialog units, not pixels. ProbeDialogProc addresses the controls by
// the ids 11, 12 and 13, so they must change together.
const WfDialogItem kItems[] = {
    {CV | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 110, 8, 50, 14, IDOK, "BUTTON", "OK"},
    {CV | WS_TABSTOP, 0, 110, 26, 50, 14, IDCANCEL, "BUTTON", "Cancel"},
    {CV | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 8, 8, 90, 10, 11, "BUTTON", "First &box"},
    {CV | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 8, 22, 90, 10, 12, "BUTTON", "Second b&ox"},
    {CV | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 8, 40, 90, 60, 13, "COMBOBOX", nullptr},
};
const WfDialogTemplate kTemplate = {WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                                    0,
                                    0,
                                    0,
                                    170,
                                    62,
                                    nullptr,
                                    nullptr,
                                    "probe dialog",
                                    9,
                                    "Sans",
                                    sizeof kItems / sizeof kItems[0],
                                    kItems};

INT_PTR CALLBACK ProbeDialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      for (const char* s : {"one", "two", "three"}) SendDlgItemMessageA(dlg, 13, CB_ADDSTRING, 0, LPARAM(s));
      SendDlgItemMessageA(dlg, 13, CB_SETCURSEL, 0, 0);
      SetFocus(GetDlgItem(dlg, 12));
      // FALSE tells the dialog manager that the focus is already set. TRUE would make it focus the
      // first tab stop, the OK button, and undo the SetFocus above.
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        // Read before EndDialog, while the controls still exist. With only the second box ticked
        // and the list untouched this prints "checks 0 1 list 0".
        std::printf("checks %u %u list %ld\n", IsDlgButtonChecked(dlg, 11), IsDlgButtonChecked(dlg, 12),
                    long(SendDlgItemMessageA(dlg, 13, CB_GETCURSEL, 0, 0)));
        std::fflush(stdout);
        EndDialog(dlg, 1);
      } else if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, 0);
      }
      return TRUE;
  }
  return FALSE;
}

int Dialog() {
  InitCommonControls();
  // The id must match the one given to DialogBoxParamA, and the template has to be registered
  // before that call looks it up.
  WfRegisterDialog(300, &kTemplate);
  INT_PTR r = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(300), nullptr, ProbeDialogProc, 0);
  std::printf("result %ld\n", long(r));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  WfInitProcess(argc, argv);
  if (argc >= 5 && !std::strcmp(argv[1], "box")) {
    // Base 0 lets TYPE be decimal or hexadecimal: 0x24 and 36 ask for the same box.
    int r = MessageBoxA(nullptr, argv[3], argv[4], UINT(std::strtoul(argv[2], nullptr, 0)));
    std::printf("answer %d\n", r);
    return 0;
  }
  if (argc >= 2 && !std::strcmp(argv[1], "timer-box")) return TimerBox();
  if (argc >= 3 && !std::strcmp(argv[1], "open")) return Open(argv[2], argc >= 4 ? argv[3] : nullptr);
  if (argc >= 2 && !std::strcmp(argv[1], "dialog")) return Dialog();
  std::fprintf(stderr, "usage: wf-dialog-probe box TYPE TEXT CAPTION | timer-box | open FOLDER [NAME] | dialog\n");
  return 2;
}
