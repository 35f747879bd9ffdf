// The dialog manager and the standard controls on the headless backend:
// templates become windows, the modal loop runs, keys move the focus and
// press buttons, and the controls keep their state.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <win/resources.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "backend/gtk/gtk_text.h"
#include "headless_test.h"
#include "dialog_script.h"

namespace {

namespace hl = wf::headless;

// Id under which SetUp registers g_template and by which Run asks for it.
// MissingTemplateFailsWithMinusOne asks for 9999 instead, so the two numbers must stay different.
constexpr WORD kTemplateId = 700;

// A small dialog: OK (default) and Cancel, a label naming a combo box, two
// auto check boxes in a group, a disabled push button, a group box, a
// trackbar, and three check boxes of a second group.
enum : WORD {
  // The ids start above 100 to keep clear of IDOK (1) and IDCANCEL (2), which share the dialog
  // with them and end it in TestProc.
  IdCombo = 101,
  IdCheckA = 102,
  IdCheckB = 103,
  IdDisabled = 104,
  IdTrack = 105,
  IdX = 106,
  IdY = 107,
  IdZ = 108,
  IdPlain = 109,
};
#define CV (WS_CHILD | WS_VISIBLE)
// Array order matters: it is the order of the child windows and so the Tab order, and the tests
// index the array directly (seen[3] is the combo box). WS_GROUP splits it into three arrow-key
// groups: OK and Cancel; the "Kind" label through the trackbar; X, Y and Z. Moving an entry or a
// WS_GROUP bit changes what KeyboardInterface expects.
const WfDialogItem kItems[] = {
    {CV | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 150, 10, 50, 14, IDOK, "BUTTON", "&OK"},
    {CV | WS_TABSTOP | BS_PUSHBUTTON, 0, 150, 30, 50, 14, IDCANCEL, "BUTTON", "Cancel"},
    {CV | WS_GROUP | SS_LEFT, 0, 10, 10, 40, 8, 0xFFFF, "STATIC", "&Kind"},
    {CV | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 55, 10, 80, 60, IdCombo, "COMBOBOX", nullptr},
    {CV | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 10, 30, 70, 8, IdCheckA, "BUTTON", "Check &A"},
    {CV | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 10, 45, 70, 8, IdCheckB, "BUTTON", "Check &B"},
    {CV | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON, 0, 85, 45, 50, 14, IdDisabled, "BUTTON", "&Disabled"},
    {CV | WS_TABSTOP | BS_PUSHBUTTON, 0, 85, 60, 50, 14, IdPlain, "BUTTON", "&Plain"},
    {CV | BS_GROUPBOX, 0, 5, 80, 130, 45, 0xFFFF, "BUTTON", "&Size"},
    {CV | WS_TABSTOP | TBS_AUTOTICKS, 0, 10, 100, 115, 20, IdTrack, TRACKBAR_CLASSA, "Slider"},
    {CV | WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 150, 95, 55, 8, IdX, "BUTTON", "&X"},
    {CV | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 150, 110, 55, 8, IdY, "BUTTON", "&Y"},
    {CV | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 150, 125, 55, 8, IdZ, "BUTTON", "&Z"},
};
// Builds the same dialog for a given font size, so a size change is the one thing that can alter
// the layout. Position and size are in dialog units, not pixels. The item count is computed from
// kItems, so a new entry needs no second edit.
WfDialogTemplate MakeTemplate(WORD points) {
  return WfDialogTemplate{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                          0,
                          10,
                          20,
                          214,
                          145,
                          nullptr,
                          nullptr,
                          "Test dialog",
                          points,
                          "Test Face",
                          WORD(sizeof kItems / sizeof kItems[0]),
                          kItems};
}
// Global and writable because tests change it in place. LayoutScalesWithTheDialogFont and the
// centring test assign new contents without registering again, so they rely on the next Run using
// what is in here at that moment.
WfDialogTemplate g_template = MakeTemplate(9);

// What the dialog procedure saw, and what it does.
struct ProcLog {
  // Filled in at WM_INITDIALOG and never cleared, so after Run it still holds the handle of the
  // destroyed dialog. Script, Key and Item all reach the dialog through it.
  HWND dlg = nullptr;
  // Each message that reaches TestProc, handled or not, in order of arrival.
  // CreationSequenceAndInitialFocus depends on that order.
  std::vector<UINT> messages;
  std::vector<std::pair<WORD, WORD>> commands;  // id, code
  std::vector<std::pair<WORD, HWND>> scrolls;   // code, control
  WPARAM init_wparam = 0;
  LPARAM init_lparam = 0;
  // Starts true so that the test expecting false also fails when WM_SETFONT never arrives.
  bool controls_at_setfont = true;
  // Tests that count commands turn it off; otherwise the first Enter or Esc would end the dialog
  // before the remaining steps could read the result.
  bool end_on_command = true;  // IDOK/IDCANCEL end the dialog
  // Its return value becomes the answer to WM_INITDIALOG: TRUE leaves the initial focus to the
  // dialog manager, FALSE keeps the focus the callback set. When empty, TestProc answers TRUE.
  std::function<INT_PTR(HWND)> on_init;
};
// TestProc is a plain callback that can capture nothing, so it finds its log here and dereferences
// it unchecked: the pointer must be set whenever a dialog runs. Table tests point it at a fresh
// local log for each case and put it back to log_ after the loop, because the local one is gone by
// then.
ProcLog* g_log = nullptr;

// Records first, then acts. Messages without a case return FALSE, which leaves them to the dialog
// manager's default handling; the close tests depend on that to turn WM_CLOSE into a Cancel
// command.
INT_PTR CALLBACK TestProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  ProcLog& log = *g_log;
  log.messages.push_back(msg);
  switch (msg) {
    // The children are looked up while the message is being handled, since by the time a script
    // step runs the controls exist anyway.
    case WM_SETFONT: log.controls_at_setfont = GetWindow(dlg, GW_CHILD) != nullptr; return 0;
    case WM_INITDIALOG:
      // The handle is stored before on_init runs, so it is known even when the callback ends the
      // dialog at once.
      log.dlg = dlg;
      log.init_wparam = wp;
      log.init_lparam = lp;
      return log.on_init ? log.on_init(dlg) : TRUE;
    case WM_COMMAND:
      log.commands.emplace_back(LOWORD(wp), HIWORD(wp));
      // The result is the id times ten: 10 for IDOK, 20 for IDCANCEL. That keeps a normal end
      // distinct from the failure results -1 and 0 and from a bare button id.
      if (log.end_on_command && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) EndDialog(dlg, LOWORD(wp) * 10);
      return TRUE;
    case WM_HSCROLL: log.scrolls.emplace_back(LOWORD(wp), reinterpret_cast<HWND>(lp)); return TRUE;
  }
  return FALSE;
}

// The modal loop runs steps (dialog_script.h); this dialog ends itself when
// they run out.
class Script : public dlgtest::Script {
 public:
  // The second argument is a function rather than a handle because the dialog does not exist yet
  // when a Script is built. It reads g_log at the time of the call and gives null while there is
  // no log or no dialog.
  explicit Script(std::vector<std::function<bool()>> steps)
      : dlgtest::Script(std::move(steps), [] { return g_log ? g_log->dlg : nullptr; }) {}
};
using dlgtest::Click;
using dlgtest::Do;
using dlgtest::kScriptRanOut;

void Key(UINT vk, bool alt = false) { dlgtest::Key(g_log->dlg, vk, alt); }

// Presses Shift, taps the key and releases Shift, all at one window chosen beforehand. Asking for
// the focus again between events would split them between two controls, as Tab moves the focus.
// Shift is released last so that it is not held for later keys.
void ShiftKey(UINT vk) {
  HWND to = GetFocus() ? GetFocus() : g_log->dlg;
  hl::inject_key(to, VK_SHIFT, true);
  hl::inject_key(to, vk, true);
  hl::inject_key(to, vk, false);
  hl::inject_key(to, VK_SHIFT, false);
}

// Works only while the dialog is up. A test that needs a control's handle after Run has to save it
// in a step, as Trackbar does.
HWND Item(int id) { return GetDlgItem(g_log->dlg, id); }

// Gives each test a registered template and an empty log. A test builds its Script first and then
// calls Run, which blocks until the dialog ends; whatever it wants to know about windows must be
// copied out by the steps, because they are destroyed when Run returns.
class DialogManagerTest : public wftest::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    g_log = &log_;
    // Earlier tests may have left another font size, style or position in the global template.
    g_template = MakeTemplate(9);
    ASSERT_TRUE(WfRegisterDialog(kTemplateId, &g_template));
  }
  void TearDown() override {
    // A hook can hold references to a test's local variables, as in
    // EndDialogDuringInitDialogNeverShowsIt, so it must not outlive the test.
    hl::set_idle_hook({});
    g_log = nullptr;
  }
  // Returns the value given to EndDialog, or the failure value of DialogBoxParamA when no dialog
  // could be made.
  INT_PTR Run(HWND owner = nullptr, LPARAM param = 0) {
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kTemplateId), owner, TestProc, param);
  }
  ProcLog log_;
};

// One step copies everything about the live dialog into locals; the comparisons with kItems follow
// after Run.
TEST_F(DialogManagerTest, TemplateBecomesDialogWithControlsInOrder) {
  struct Seen {
    std::string cls, text;
    int id;
    DWORD style;
    RECT rc;
  };
  std::vector<Seen> seen;
  RECT dlg_client{}, mapped{};
  DWORD dlg_style = 0, dlg_ex = 0;
  std::string title;
  Script s({Do([&] {
    HWND dlg = log_.dlg;
    GetClientRect(dlg, &dlg_client);
    // The template's size in dialog units. MapDialogRect turns it into pixels, which must come out
    // as exactly the client area, without caption or frame.
    mapped = RECT{0, 0, 214, 145};
    MapDialogRect(dlg, &mapped);
    dlg_style = DWORD(GetWindowLongA(dlg, GWL_STYLE));
    dlg_ex = DWORD(GetWindowLongA(dlg, GWL_EXSTYLE));
    char buf[64];
    GetWindowTextA(dlg, buf, sizeof buf);
    title = buf;
    // First child, then next sibling: this walks the controls in z-order, which has to match the
    // order of the template.
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      Seen x;
      char name[64];
      GetClassNameA(c, name, sizeof name);
      x.cls = name;
      GetWindowTextA(c, buf, sizeof buf);
      x.text = buf;
      x.id = GetDlgCtrlID(c);
      x.style = DWORD(GetWindowLongA(c, GWL_STYLE));
      GetWindowRect(c, &x.rc);
      // GetWindowRect gives screen coordinates. Subtracting the screen position of the client
      // origin makes them relative to the dialog, like the template's.
      POINT o{0, 0};
      ClientToScreen(dlg, &o);
      OffsetRect(&x.rc, -o.x, -o.y);
      seen.push_back(x);
    }
  })});
  EXPECT_EQ(Run(), kScriptRanOut);
  EXPECT_EQ(title, "Test dialog");
  EXPECT_EQ(dlg_client.right, mapped.right);
  EXPECT_EQ(dlg_client.bottom, mapped.bottom);
  EXPECT_TRUE(dlg_ex & WS_EX_DLGMODALFRAME);
  EXPECT_TRUE(dlg_style & WS_VISIBLE);  // shown although the template holds WS_VISIBLE back
  ASSERT_EQ(seen.size(), sizeof kItems / sizeof kItems[0]);
  for (size_t i = 0; i < seen.size(); ++i) {
    const WfDialogItem& it = kItems[i];
    SCOPED_TRACE(it.text ? it.text : "(combo)");
    EXPECT_STRCASEEQ(seen[i].cls.c_str(), it.className);
    EXPECT_EQ(seen[i].text, it.text ? it.text : "");
    // The label and the group box carry 0xFFFF, which must come back as 65535 and not as -1.
    EXPECT_EQ(seen[i].id, int(it.id));
    // Whole style words are compared, so a bit added or lost on the way fails. OK has the initial
    // focus and is the default button already, so no button has changed its look by then.
    EXPECT_EQ(seen[i].style, it.style);
  }
  // Positions in pixels are the template's dialog units times the base units
  // that the dialog's size shows: 214 x 145 units = client size.
  double ux = dlg_client.right / 214.0 * 4, uy = dlg_client.bottom / 145.0 * 8;
  // Working back from the client size avoids fixing font metrics in the test. If the client were
  // 428 pixels wide, ux would be 428 / 214 * 4 = 8 and OK, at x = 150, would be expected at 150 *
  // 8 / 4 = 300. One pixel is allowed for rounding.
  for (size_t i = 0; i < seen.size(); ++i) {
    const WfDialogItem& it = kItems[i];
    EXPECT_NEAR(seen[i].rc.left, it.x * ux / 4, 1.0) << i;
    EXPECT_NEAR(seen[i].rc.top, it.y * uy / 8, 1.0) << i;
    EXPECT_NEAR(seen[i].rc.right - seen[i].rc.left, it.cx * ux / 4, 1.0) << i;
    if (std::string(it.className) != "COMBOBOX") {
      EXPECT_NEAR(seen[i].rc.bottom - seen[i].rc.top, it.cy * uy / 8, 1.0) << i;
    }
  }
  // The drop-down list's window is its selection field; the template's height is the list's.
  RECT combo = seen[3].rc;
  EXPECT_LT(combo.bottom - combo.top, 60 * uy / 8);
  EXPECT_GT(combo.bottom - combo.top, 8);
}

TEST_F(DialogManagerTest, LayoutScalesWithTheDialogFont) {
  struct Case {
    WORD points;
    RECT client;
  };
  std::vector<Case> cases = {{9, {}}, {18, {}}, {27, {}}};
  for (Case& c : cases) {
    // Each size starts from a fresh platform, with its own log, so nothing of the previous dialog
    // is measured.
    wftest::ResetPlatform();
    g_template = MakeTemplate(c.points);
    ProcLog log;
    g_log = &log;
    Script s({Do([&] { GetClientRect(log.dlg, &c.client); })});
    EXPECT_EQ(Run(), kScriptRanOut);
  }
  g_log = &log_;
  // Guards the ratios below: a client area of zero size would satisfy them at any scale.
  EXPECT_GT(cases[0].client.right, 100);
  for (size_t i = 1; i < cases.size(); ++i) {
    double k = double(cases[i].points) / cases[0].points;
    // 18 points against 9 gives k = 2 and a tolerance of 6 pixels; 27 points gives k = 3 and 9
    // pixels. The tolerance grows with k because a rounding error in the 9-point size is
    // multiplied too.
    EXPECT_NEAR(cases[i].client.right, cases[0].client.right * k, 3 * k) << cases[i].points;
    EXPECT_NEAR(cases[i].client.bottom, cases[0].client.bottom * k, 3 * k) << cases[i].points;
  }
}

TEST_F(DialogManagerTest, CreationSequenceAndInitialFocus) {
  log_.on_init = [](HWND) { return TRUE; };
  HWND focus = nullptr;
  Script s({Do([&] { focus = GetFocus(); })});
  EXPECT_EQ(Run(nullptr, 0x1234), kScriptRanOut);
  // WM_SETFONT reaches the procedure before any control exists, then WM_INITDIALOG.
  auto setfont = std::find(log_.messages.begin(), log_.messages.end(), UINT(WM_SETFONT));
  auto init = std::find(log_.messages.begin(), log_.messages.end(), UINT(WM_INITDIALOG));
  // Both searches must have found something before the iterators are compared; otherwise a missing
  // WM_INITDIALOG would count as coming after WM_SETFONT.
  ASSERT_NE(setfont, log_.messages.end());
  ASSERT_NE(init, log_.messages.end());
  EXPECT_LT(setfont, init);
  EXPECT_FALSE(log_.controls_at_setfont);
  EXPECT_EQ(log_.init_lparam, 0x1234);
  // The procedure is the dialog's from WM_SETFONT on: it sees no creation messages.
  EXPECT_EQ(log_.messages.front(), UINT(WM_SETFONT));
  EXPECT_EQ(std::count(log_.messages.begin(), log_.messages.end(), UINT(WM_CREATE)), 0);
  EXPECT_NE(focus, nullptr);
}

TEST_F(DialogManagerTest, FocusFollowsWhatInitDialogAsks) {
  struct Case {
    const char* name;
    std::function<INT_PTR(HWND)> init;
    int want_focus_id;
  };
  std::vector<Case> cases = {
      {"TRUE focuses the first tab stop", [](HWND) { return INT_PTR(TRUE); }, IDOK},
      {"first tab stop disabled by the procedure: the next one",
       [](HWND d) {
         EnableWindow(GetDlgItem(d, IDOK), FALSE);
         return INT_PTR(TRUE);
       },
       IDCANCEL},
      {"FALSE keeps the focus the procedure set",
       [](HWND d) {
         SetFocus(GetDlgItem(d, IdCheckB));
         return INT_PTR(FALSE);
       },
       IdCheckB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases disable controls and move the focus, so each one gets a fresh platform and log.
    wftest::ResetPlatform();
    ProcLog log;
    g_log = &log;
    log.on_init = c.init;
    int focus_id = -1;
    HWND init_wparam_was_ok = nullptr;
    Script s({Do([&] {
      focus_id = GetDlgCtrlID(GetFocus());
      init_wparam_was_ok = GetDlgItem(log.dlg, IDOK);
    })});
    EXPECT_EQ(Run(), kScriptRanOut);
    EXPECT_EQ(focus_id, c.want_focus_id);
    // wParam names the control chosen for the focus before the procedure ran. In the second case
    // that is still OK, although the procedure then disables it and the focus goes to Cancel. Only
    // handle values are compared, as the windows no longer exist.
    EXPECT_EQ(reinterpret_cast<HWND>(log.init_wparam), init_wparam_was_ok);
  }
  g_log = &log_;
}

TEST_F(DialogManagerTest, OwnerIsDisabledWhileTheDialogRunsAndResultIsReturned) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "OwnerClass";
  ASSERT_TRUE(RegisterClassA(&wc));
  // A popup without caption or border has its client origin at its window origin, (100, 50), which
  // the position checks below count on.
  HWND owner = CreateWindowExA(0, "OwnerClass", "owner", WS_POPUP | WS_VISIBLE, 100, 50, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_TRUE(owner);
  BOOL enabled_during = TRUE;
  HWND dlg_owner = nullptr;
  RECT dlg_rect{};
  Script s({Do([&] {
              enabled_during = IsWindowEnabled(owner);
              // For a popup window GetParent returns the owner.
              dlg_owner = GetParent(log_.dlg);
              GetWindowRect(log_.dlg, &dlg_rect);
            }),
            Do([&] { Key(VK_RETURN); })});
  // Enter is sent while the initial focus is on OK, so the result is 1 * 10.
  EXPECT_EQ(Run(owner), IDOK * 10);
  EXPECT_FALSE(enabled_during);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(dlg_owner, owner);
  // The template's position (10, 20 units) is relative to the owner's client area.
  EXPECT_GT(dlg_rect.left, 100 + 10);
  EXPECT_GT(dlg_rect.top, 50 + 20);
  EXPECT_LT(dlg_rect.left, 100 + 10 * 4);
  EXPECT_LT(dlg_rect.top, 50 + 20 * 4);
  // A disabled owner stays disabled after the dialog.
  EnableWindow(owner, FALSE);
  Script s2({Do([&] { Key(VK_ESCAPE); })});
  EXPECT_EQ(Run(owner), IDCANCEL * 10);
  // The dialog has to remember that the owner was disabled beforehand; enabling it unconditionally
  // at the end would pass the first half of the test and fail here.
  EXPECT_FALSE(IsWindowEnabled(owner));
}

TEST_F(DialogManagerTest, EndDialogDuringInitDialogNeverShowsIt) {
  log_.on_init = [](HWND d) {
    EndDialog(d, 77);
    return INT_PTR(TRUE);
  };
  bool idle_seen = false;
  // The hook is set directly instead of through a Script, to show that the modal loop never goes
  // idle when the result is already there after WM_INITDIALOG.
  hl::set_idle_hook([&] { idle_seen = true; });
  EXPECT_EQ(Run(), 77);
  EXPECT_FALSE(idle_seen);
  // The handle was logged before EndDialog was called, so it must now name a window that is gone.
  EXPECT_FALSE(IsWindow(log_.dlg));
  EXPECT_EQ(std::count(log_.messages.begin(), log_.messages.end(), UINT(WM_SHOWWINDOW)), 0);
}

TEST_F(DialogManagerTest, MissingTemplateFailsWithMinusOne) {
  // The same missing id in both forms Win32 accepts: as an integer resource and as "#" followed by
  // the decimal number.
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(9999), nullptr, TestProc, 0), -1);
  EXPECT_EQ(DialogBoxParamA(nullptr, "#9999", nullptr, TestProc, 0), -1);
  // An owner handle that names no window: 0, as the compatible behaviour is.
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kTemplateId), reinterpret_cast<HWND>(0x7E000001), TestProc, 0),
            0);
}

// Tab order, arrows in groups, Enter, Esc and access keys, as a table: keys
// pressed from a starting focus, and where the focus ends or which command
// the procedure hears.
TEST_F(DialogManagerTest, KeyboardInterface) {
  struct Case {
    const char* name;
    int start;  // control focused first (0: as the dialog sets it)
    std::function<void()> keys;
    int want_focus;  // -1: not checked
    std::vector<std::pair<WORD, WORD>> want_commands;
  };
  auto tab = [] { Key(VK_TAB); };
  // Tab runs through the enabled tab stops of the whole dialog, while arrows stay in the group
  // marked by WS_GROUP: from Z, Tab wraps to OK but Down wraps to X. In the access key cases, a
  // label or group box passes the focus on to the next control that can take it, while a button is
  // clicked.
  std::vector<Case> cases = {
      {"Tab from OK goes to Cancel", IDOK, tab, IDCANCEL, {}},
      {"Tab skips the label and stops on the combo box", IDCANCEL, tab, IdCombo, {}},
      {"Tab skips the disabled button", IdCheckB, tab, IdPlain, {}},
      {"Tab skips the group box and static", IdPlain, tab, IdTrack, {}},
      {"Tab wraps round from the last control", IdZ, tab, IDOK, {}},
      {"Shift+Tab goes back", IdCombo, [] { ShiftKey(VK_TAB); }, IDCANCEL, {}},
      {"Shift+Tab wraps from the first", IDOK, [] { ShiftKey(VK_TAB); }, IdZ, {}},
      {"Down moves inside a group", IdX, [] { Key(VK_DOWN); }, IdY, {}},
      {"Down wraps to the group's first", IdZ, [] { Key(VK_DOWN); }, IdX, {}},
      {"Up wraps to the group's last", IdX, [] { Key(VK_UP); }, IdZ, {}},
      {"arrows skip the disabled button", IdCheckB, [] { Key(VK_RIGHT); }, IdPlain, {}},
      {"Down in a group of push buttons", IDOK, [] { Key(VK_DOWN); }, IDCANCEL, {}},
      {"Enter on a check box presses the default button", IdCheckA, [] { Key(VK_RETURN); }, -1, {{IDOK, BN_CLICKED}}},
      {"Enter on a push button presses that button", IdPlain, [] { Key(VK_RETURN); }, -1, {{IdPlain, BN_CLICKED}}},
      {"Esc is Cancel", IdCheckA, [] { Key(VK_ESCAPE); }, -1, {{IDCANCEL, BN_CLICKED}}},
      {"Alt+letter of a check box checks it", IDOK, [] { Key('A', true); }, IdCheckA, {{IdCheckA, BN_CLICKED}}},
      {"Alt+letter of a label focuses the control after it", IDOK, [] { Key('K', true); }, IdCombo, {}},
      {"Alt+letter of a group box focuses the control after it", IDOK, [] { Key('S', true); }, IdTrack, {}},
      {"Alt+letter of a default button presses it", IdCheckA, [] { Key('O', true); }, IdCheckA, {{IDOK, BN_CLICKED}}},
      {"Alt+letter of a disabled button does nothing", IDOK, [] { Key('D', true); }, IDOK, {}},
      {"a letter alone is an access key on a button", IDCANCEL, [] { Key('B'); }, IdCheckB, {{IdCheckB, BN_CLICKED}}},
      {"Alt+letter of a push button presses it", IDOK, [] { Key('P', true); }, IdPlain, {{IdPlain, BN_CLICKED}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wftest::ResetPlatform();
    ProcLog log;
    // With IDOK and IDCANCEL no longer ending the dialog, the last step still runs and can read
    // the focus.
    log.end_on_command = false;
    g_log = &log;
    // Matches no expected focus, so a final step that never ran cannot pass.
    int focus = -2;
    Script s({Do([&] {
                if (c.start) SetFocus(GetDlgItem(log.dlg, c.start));
                // Cleared after the starting focus is set, so that the log holds only what the
                // keys cause.
                log.commands.clear();
              }),
              Do(c.keys), Do([&] { focus = GetDlgCtrlID(GetFocus()); })});
    EXPECT_EQ(Run(), kScriptRanOut);
    if (c.want_focus >= 0) {
      EXPECT_EQ(focus, c.want_focus);
    }
    // Compares the full list, so an extra or repeated command fails as well. Where the table has
    // {}, the keys must cause no command at all.
    EXPECT_EQ(log.commands, c.want_commands);
  }
  g_log = &log_;
}

TEST_F(DialogManagerTest, CloseBoxAndWmCloseAreCancel) {
  for (UINT how : {UINT(WM_CLOSE), UINT(WM_SYSCOMMAND)}) {
    wftest::ResetPlatform();
    ProcLog log;
    g_log = &log;
    Script s({Do([&] {
      if (how == WM_CLOSE)
        PostMessageA(log.dlg, WM_CLOSE, 0, 0);
      else
        PostMessageA(log.dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    })});
    // TestProc handles neither message itself, so 20 can only come from a WM_COMMAND with IDCANCEL
    // that the dialog manager made out of them.
    EXPECT_EQ(Run(), IDCANCEL * 10) << how;
  }
  g_log = &log_;
}

TEST_F(DialogManagerTest, DefaultButtonLookFollowsTheFocus) {
  // The button type sits in the low style bits and is a number, not a set of flags, so it has to
  // be masked out and compared as a whole.
  auto is_default = [](int id) { return (GetWindowLongA(Item(id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; };
  std::vector<std::pair<bool, bool>> looks;  // OK, Cancel
  LRESULT defid = 0;
  // Each focus change and the look at its effect are in separate steps, which lets the modal loop
  // run in between.
  Script s({Do([&] { SetFocus(Item(IDCANCEL)); }), Do([&] {
              looks.emplace_back(is_default(IDOK), is_default(IDCANCEL));
              SetFocus(Item(IdCheckA));
            }),
            Do([&] {
              looks.emplace_back(is_default(IDOK), is_default(IDCANCEL));
              defid = SendMessageA(log_.dlg, DM_GETDEFID, 0, 0);
            })});
  EXPECT_EQ(Run(), kScriptRanOut);
  ASSERT_EQ(looks.size(), 2u);
  EXPECT_EQ(looks[0], std::make_pair(false, true));  // focused push button looks default
  EXPECT_EQ(looks[1], std::make_pair(true, false));  // back to the dialog's default
  // The look moved to Cancel and back, but the dialog's default id stayed OK throughout.
  // DM_GETDEFID returns the id in the low word and DC_HASDEFID in the high word.
  EXPECT_EQ(defid, MAKELONG(IDOK, DC_HASDEFID));
}

TEST_F(DialogManagerTest, OtherWindowsTimersRunWhileTheDialogIsUp) {
  // Static, because a lambda used as a window procedure cannot capture. The initializer runs only
  // once per process, hence the separate reset for repeated runs.
  static int ticks = 0;
  ticks = 0;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TIMER) ++ticks;
    return DefWindowProcA(h, m, w, l);
  };
  wc.lpszClassName = "TimerOwner";
  ASSERT_TRUE(RegisterClassA(&wc));
  // Neither the dialog nor its owner: its WM_TIMER messages get through only if the modal loop
  // dispatches for other windows too.
  HWND other = CreateWindowExA(0, "TimerOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  hl::use_virtual_clock(true);
  SetTimer(other, 10, 33, nullptr);
  // The first step reports true once five ticks are counted, at 33 ms each, and Esc comes after
  // it. If the timer stood still, the script could not reach Esc and the dialog would not return
  // IDCANCEL * 10.
  Script s({[&] { return ticks >= 5; }, Do([&] { Key(VK_ESCAPE); })});
  EXPECT_EQ(Run(), IDCANCEL * 10);
  EXPECT_GE(ticks, 5);
  hl::use_virtual_clock(false);
}

// Controls: messages and what the pointer and keys do to them.
TEST_F(DialogManagerTest, CheckBoxes) {
  struct Result {
    UINT after_check7, after_click, after_second_click, push_check, disabled_click;
    size_t clicks;
  } r{};
  Script s({Do([&] {
              CheckDlgButton(log_.dlg, IdCheckA, 7);  // any nonzero state shows as checked
              r.after_check7 = IsDlgButtonChecked(log_.dlg, IdCheckA);
              CheckDlgButton(log_.dlg, IdCheckA, BST_UNCHECKED);
              // A push button has no check state, so this must have no effect and the query on the
              // next line must give 0.
              CheckDlgButton(log_.dlg, IDOK, BST_CHECKED);
              r.push_check = IsDlgButtonChecked(log_.dlg, IDOK);
              log_.commands.clear();
              // Clicks and the reading of their effect are in different steps, so that the
              // injected input is processed first.
              Click(Item(IdCheckA));
            }),
            Do([&] {
              r.after_click = IsDlgButtonChecked(log_.dlg, IdCheckA);
              Click(Item(IdCheckA));
            }),
            Do([&] {
              r.after_second_click = IsDlgButtonChecked(log_.dlg, IdCheckA);
              EnableWindow(Item(IdCheckB), FALSE);
              Click(Item(IdCheckB));
            }),
            Do([&] {
              r.disabled_click = IsDlgButtonChecked(log_.dlg, IdCheckB);
              r.clicks = log_.commands.size();
            })});
  // Set after the Script is built but before Run, which is when the steps are executed.
  log_.end_on_command = false;
  EXPECT_EQ(Run(), kScriptRanOut);
  EXPECT_EQ(r.after_check7, UINT(BST_CHECKED));
  EXPECT_EQ(r.push_check, 0u);
  EXPECT_EQ(r.after_click, UINT(BST_CHECKED));
  EXPECT_EQ(r.after_second_click, UINT(BST_UNCHECKED));
  EXPECT_EQ(r.disabled_click, UINT(BST_UNCHECKED));
  std::vector<std::pair<WORD, WORD>> want = {{IdCheckA, BN_CLICKED}, {IdCheckA, BN_CLICKED}};
  EXPECT_EQ(log_.commands, want);
  // Three clicks were made, but the one on the disabled box must neither toggle it nor send a
  // command.
  EXPECT_EQ(r.clicks, 2u);
}

TEST_F(DialogManagerTest, SpaceTogglesTheFocusedCheckBox) {
  // Starts at a value other than BST_CHECKED, so the test cannot pass if the last step is skipped.
  UINT state = 9;
  Script s({Do([&] { SetFocus(Item(IdCheckB)); }), Do([&] { Key(VK_SPACE); }),
            Do([&] { state = IsDlgButtonChecked(log_.dlg, IdCheckB); })});
  EXPECT_EQ(Run(), kScriptRanOut);
  EXPECT_EQ(state, UINT(BST_CHECKED));
}

TEST_F(DialogManagerTest, ComboBoxDropDownList) {
  struct Step {
    const char* what;
    std::function<LRESULT()> act;
    LRESULT want;
  };
  auto send = [](UINT m, WPARAM w, LPARAM l) { return SendDlgItemMessageA(g_log->dlg, IdCombo, m, w, l); };
  // The steps build on each other and must stay in order: the count of 3 needs the three
  // additions, and "cleared" looks at what "-1 clears" left behind. CB_SETCURSEL with -1 returns
  // CB_ERR although clearing succeeds, so the selection is checked separately.
  std::vector<Step> steps = {
      {"no selection at first", [&] { return send(CB_GETCURSEL, 0, 0); }, CB_ERR},
      {"first item at 0", [&] { return send(CB_ADDSTRING, 0, LPARAM("立方体")); }, 0},
      {"second at 1", [&] { return send(CB_ADDSTRING, 0, LPARAM("球")); }, 1},
      {"third at 2", [&] { return send(CB_ADDSTRING, 0, LPARAM("板")); }, 2},
      {"count", [&] { return send(CB_GETCOUNT, 0, 0); }, 3},
      {"select 2", [&] { return send(CB_SETCURSEL, 2, 0); }, 2},
      {"selected 2", [&] { return send(CB_GETCURSEL, 0, 0); }, 2},
      {"index == count is refused", [&] { return send(CB_SETCURSEL, 3, 0); }, CB_ERR},
      {"and clears the selection", [&] { return send(CB_GETCURSEL, 0, 0); }, CB_ERR},
      {"select 1", [&] { return send(CB_SETCURSEL, 1, 0); }, 1},
      {"-1 clears", [&] { return send(CB_SETCURSEL, WPARAM(-1), 0); }, CB_ERR},
      {"cleared", [&] { return send(CB_GETCURSEL, 0, 0); }, CB_ERR},
      {"7 clears",
       [&] {
         // Selects something first so that there is a selection for the invalid index to clear.
         send(CB_SETCURSEL, 0, 0);
         send(CB_SETCURSEL, 7, 0);
         return send(CB_GETCURSEL, 0, 0);
       },
       CB_ERR},
      {"item text length", [&] { return send(CB_GETLBTEXTLEN, 1, 0); }, LRESULT(std::strlen("球"))},
      {"insert in front moves the selection",
       [&] {
         // The selection follows the item, not the index: item 1 is selected, a new item goes in
         // at 0, and the same item is now at 2.
         send(CB_SETCURSEL, 1, 0);
         send(CB_INSERTSTRING, 0, LPARAM("筒"));
         return send(CB_GETCURSEL, 0, 0);
       },
       2},
  };
  std::vector<LRESULT> got;
  Script s({Do([&] {
    for (const Step& st : steps) got.push_back(st.act());
  })});
  EXPECT_EQ(Run(), kScriptRanOut);
  ASSERT_EQ(got.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(got[i], steps[i].want) << steps[i].what;
}

TEST_F(DialogManagerTest, ComboBoxSortsWhenAskedAndMovesWithArrows) {
  // A sorted combo box created on its own, outside any dialog.
  HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  // For a child window the menu argument carries the control id, here 5.
  HWND sorted = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST | CBS_SORT, 0, 0, 50, 80, parent,
                                reinterpret_cast<HMENU>(5), nullptr, nullptr);
  ASSERT_TRUE(sorted);
  // Each addition returns the index at which the string landed. "Banana" comes in at 1, between
  // "apple" and "pear", so sorting ignores case; by byte values the capital B would have put it at
  // 0.
  EXPECT_EQ(SendMessageA(sorted, CB_ADDSTRING, 0, LPARAM("pear")), 0);
  EXPECT_EQ(SendMessageA(sorted, CB_ADDSTRING, 0, LPARAM("apple")), 0);
  EXPECT_EQ(SendMessageA(sorted, CB_ADDSTRING, 0, LPARAM("zucchini")), 2);
  EXPECT_EQ(SendMessageA(sorted, CB_ADDSTRING, 0, LPARAM("Banana")), 1);
  char buf[32];
  SendMessageA(sorted, CB_GETLBTEXT, 2, LPARAM(buf));
  EXPECT_STREQ(buf, "pear");

  std::vector<LRESULT> sel;
  Script s({Do([&] {
              for (const char* t : {"a", "b", "c"}) SendDlgItemMessageA(log_.dlg, IdCombo, CB_ADDSTRING, 0, LPARAM(t));
              SetFocus(Item(IdCombo));
              log_.commands.clear();
            }),
            Do([&] { Key(VK_DOWN); }),
            Do([&] { sel.push_back(SendDlgItemMessageA(log_.dlg, IdCombo, CB_GETCURSEL, 0, 0)); }),
            Do([&] { Key(VK_DOWN); }), Do([&] { Key(VK_DOWN); }), Do([&] { Key(VK_DOWN); }),
            Do([&] { sel.push_back(SendDlgItemMessageA(log_.dlg, IdCombo, CB_GETCURSEL, 0, 0)); }),
            Do([&] { Key(VK_HOME); }),
            Do([&] { sel.push_back(SendDlgItemMessageA(log_.dlg, IdCombo, CB_GETCURSEL, 0, 0)); })});
  log_.end_on_command = false;
  EXPECT_EQ(Run(), kScriptRanOut);
  // Starting without a selection, the first Down selects item 0. Three more go to 1 and 2 and then
  // stay on 2, the last item, and Home returns to 0.
  EXPECT_EQ(sel, (std::vector<LRESULT>{0, 2, 0}));
  // Each change of the selection is reported (none for Down on the last
  // item); the keys stay in the combo box.
  size_t changes = 0;
  for (auto& c : log_.commands)
    if (c.first == IdCombo && c.second == CBN_SELCHANGE) ++changes;
  // The selection went to 0, 1, 2 and back to 0. The fourth Down changed nothing and is not
  // counted.
  EXPECT_EQ(changes, 4u);
  // Equal totals mean the log holds nothing but these notifications: no key reached a button or
  // made another kind of command.
  EXPECT_EQ(changes, log_.commands.size());
}

TEST_F(DialogManagerTest, Trackbar) {
  auto send = [](UINT m, WPARAM w, LPARAM l) { return SendDlgItemMessageA(g_log->dlg, IdTrack, m, w, l); };
  struct Step {
    const char* what;
    std::function<LRESULT()> act;
    LRESULT want;
  };
  // Another table whose steps depend on the ones before. Setting the range to 1..5 moves the
  // position from 0 to 1, and the range then gives five ticks, both ends included.
  std::vector<Step> steps = {
      {"range starts 0", [&] { return send(TBM_GETRANGEMIN, 0, 0); }, 0},
      {"to 100", [&] { return send(TBM_GETRANGEMAX, 0, 0); }, 100},
      {"position 0", [&] { return send(TBM_GETPOS, 0, 0); }, 0},
      {"set 1..5: min",
       [&] {
         send(TBM_SETRANGE, TRUE, MAKELONG(1, 5));
         return send(TBM_GETRANGEMIN, 0, 0);
       },
       1},
      {"max", [&] { return send(TBM_GETRANGEMAX, 0, 0); }, 5},
      {"position moved into the range", [&] { return send(TBM_GETPOS, 0, 0); }, 1},
      {"set 3",
       [&] {
         send(TBM_SETPOS, TRUE, 3);
         return send(TBM_GETPOS, 0, 0);
       },
       3},
      {"9 clamps to 5",
       [&] {
         send(TBM_SETPOS, TRUE, 9);
         return send(TBM_GETPOS, 0, 0);
       },
       5},
      {"-4 clamps to 1",
       [&] {
         send(TBM_SETPOS, FALSE, -4);
         return send(TBM_GETPOS, 0, 0);
       },
       1},
      {"one tick per step", [&] { return send(TBM_GETNUMTICS, 0, 0); }, 5},
      {"narrowing the range moves the position",
       [&] {
         // Puts the position at the upper end first, so that shrinking the range to 1..4 has to
         // pull it from 5 to 4.
         send(TBM_SETPOS, TRUE, 5);
         send(TBM_SETRANGE, TRUE, MAKELONG(1, 4));
         return send(TBM_GETPOS, 0, 0);
       },
       4},
  };
  std::vector<LRESULT> got;
  std::vector<LRESULT> keyed;
  HWND track = nullptr;
  Script s({Do([&] {
              // Saved for the comparison after Run, when the control can no longer be looked up.
              track = Item(IdTrack);
              for (const Step& st : steps) got.push_back(st.act());
              // The table ends with the range 1..4 and position 4; the key steps need a known
              // start with room on both sides.
              send(TBM_SETRANGE, TRUE, MAKELONG(1, 5));
              send(TBM_SETPOS, TRUE, 3);
              SetFocus(Item(IdTrack));
              log_.scrolls.clear();
            }),
            Do([&] { Key(VK_RIGHT); }), Do([&] { keyed.push_back(send(TBM_GETPOS, 0, 0)); }),
            Do([&] { Key(VK_RIGHT); }), Do([&] { Key(VK_RIGHT); }),
            Do([&] { keyed.push_back(send(TBM_GETPOS, 0, 0)); }), Do([&] { Key(VK_HOME); }),
            Do([&] { keyed.push_back(send(TBM_GETPOS, 0, 0)); }), Do([&] { Key(VK_LEFT); }),
            Do([&] { keyed.push_back(send(TBM_GETPOS, 0, 0)); })});
  EXPECT_EQ(Run(), kScriptRanOut);
  ASSERT_EQ(got.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(got[i], steps[i].want) << steps[i].what;
  // From 3, Right goes to 4. Two more reach 5 and stop there, Home goes to 1, and Left cannot go
  // below it.
  EXPECT_EQ(keyed, (std::vector<LRESULT>{4, 5, 1, 1}));
  ASSERT_FALSE(log_.scrolls.empty());
  // Right moves towards the maximum, which a trackbar reports as TB_LINEDOWN in WM_HSCROLL, with
  // its own handle in lParam.
  EXPECT_EQ(log_.scrolls.front().first, TB_LINEDOWN);
  EXPECT_EQ(log_.scrolls.front().second, track);
}

TEST_F(DialogManagerTest, EnableWindowReportsThePreviousState) {
  std::vector<BOOL> r;
  Script s({Do([&] {
    HWND b = Item(IdCheckA);
    r.push_back(EnableWindow(b, FALSE));  // was enabled: 0
    r.push_back(EnableWindow(b, FALSE));  // was disabled: nonzero
    // Still disabled by the calls before, so this also returns nonzero, even though it enables the
    // window.
    r.push_back(EnableWindow(b, TRUE));
    r.push_back(IsWindowEnabled(b));
  })});
  EXPECT_EQ(Run(), kScriptRanOut);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], FALSE);
  // EnableWindow promises nonzero rather than TRUE, so the results are compared with FALSE.
  EXPECT_NE(r[1], FALSE);
  EXPECT_NE(r[2], FALSE);
  EXPECT_NE(r[3], FALSE);
}

TEST(ResourceTest, StringsAndBadRecords) {
  wftest::ResetPlatform();
  ASSERT_TRUE(WfRegisterString(41, "ワールフォーム (OpenGL)"));
  char buf[64];
  EXPECT_EQ(LoadStringA(nullptr, 41, buf, sizeof buf), int(std::strlen("ワールフォーム (OpenGL)")));
  EXPECT_STREQ(buf, "ワールフォーム (OpenGL)");
  // Truncation never splits a character: "ワ" is three bytes.
  char small[5];
  // Five bytes leave four for text after the terminator. The first character takes three and the
  // second would need bytes 4 to 6, so only one fits and the returned length is 3.
  EXPECT_EQ(LoadStringA(nullptr, 41, small, sizeof small), 3);
  EXPECT_STREQ(small, "ワ");
  // An id that was never registered gives length 0.
  EXPECT_EQ(LoadStringA(nullptr, 42, buf, sizeof buf), 0);

  // The item has a null class name, so no control could be created from it; the registration as a
  // whole must be refused.
  WfDialogItem bad_item = {CV, 0, 0, 0, 10, 10, 1, nullptr, "x"};
  WfDialogTemplate bad = {WS_POPUP, 0, 0, 0, 10, 10, nullptr, nullptr, "t", 9, "f", 1, &bad_item};
  EXPECT_FALSE(WfRegisterDialog(800, &bad));
  EXPECT_FALSE(WfRegisterDialog(800, nullptr));

  static const COLORREF pal[16] = {RGB(1, 2, 3), RGB(255, 0, 0)};
  const char* rows_ok[] = {"01", ".1"};
  // The icon is declared two pixels wide, and the second row has only one character.
  const char* rows_short[] = {"01", "1"};
  WfIconImage ok = {2, 2, pal, rows_ok}, shrt = {2, 2, pal, rows_short};
  EXPECT_TRUE(WfRegisterIcon(900, &ok, 1));
  EXPECT_FALSE(WfRegisterIcon(901, &shrt, 1));
}

TEST(MnemonicText, WinToGtk) {
  struct Case {
    const char* win;
    const char* gtk;
    // The access key as an upper-case character, or 0 when the text has none.
    char key;
  };
  // "&" marks the next character and becomes GTK's "_", "&&" is a literal ampersand, and a literal
  // "_" is doubled because GTK would read a single one as a mark. In "a && b &c" the pair is
  // skipped and C is the key. A lone "&" at the end is dropped, and a marked character outside
  // ASCII keeps its mark but yields no key.
  const Case cases[] = {
      {"光源処理(&L)", "光源処理(_L)", 'L'},
      {"&&Both", "&Both", 0},
      {"snake_case", "snake__case", 0},
      {"&lower", "_lower", 'L'},
      {"trailing&", "trailing", 0},
      {"a && b &c", "a & b _c", 'C'},
      {"", "", 0},
      {"&1st", "_1st", '1'},
      {"&ワ", "_ワ", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wf::text::to_gtk_mnemonic(c.win), c.gtk) << c.win;
    EXPECT_EQ(wf::text::mnemonic_key(c.win), c.key) << c.win;
  }
}

}  // namespace

// A template at (0,0) names no place: the dialog is centred on the screen,
// unless DS_ABSALIGN says (0,0) is meant; other places are kept.
TEST_F(DialogManagerTest, TemplateAtTheOriginIsCentredUnlessAbsolute) {
  struct Case {
    const char* what;
    short x, y;
    // Style bits added to those of MakeTemplate for one case.
    DWORD extra;
    bool centred;
  };
  const Case cases[] = {
      {"origin", 0, 0, 0, true},
      {"origin, DS_ABSALIGN", 0, 0, DS_ABSALIGN, false},
      {"a place of its own", 10, 20, 0, false},
  };
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hl::reset();
    // Rebuilt for each case, so that DS_ABSALIGN from the second does not carry over into the
    // third.
    g_template = MakeTemplate(9);
    g_template.style |= c.extra;
    g_template.x = c.x;
    g_template.y = c.y;
    ProcLog log;
    g_log = &log;
    RECT r{};
    Script s({Do([&] { GetWindowRect(log.dlg, &r); })});
    EXPECT_EQ(Run(), kScriptRanOut);
    if (c.centred) {
      // Compares twice the centre with the full screen width, which avoids halving. An odd
      // remainder leaves a difference of 1: a dialog 321 wide on a screen of 1024 runs from 351 to
      // 672, and the sum is 1023.
      EXPECT_LE(std::abs((r.left + r.right) - sw), 1) << r.left << "," << r.right;
      EXPECT_LE(std::abs((r.top + r.bottom) - sh), 1) << r.top << "," << r.bottom;
    } else {
      // A dialog at the origin or at (10, 20) units starts near the top left corner; the quarter
      // of the screen is a loose limit that needs no font metrics.
      EXPECT_LT(r.left, sw / 4);
      EXPECT_LT(r.top, sh / 4);
    }
  }
  g_log = &log_;
}
