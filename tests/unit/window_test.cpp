// Windows on the headless backend: classes, handles, geometry, texts, window
// longs, foreign windows, activation, the default procedure, cursor, input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "imm.h"
#include "user/window.h"
#include "window_support.h"
#include "windows.h"

using namespace wftest;

namespace {

namespace hl = wf::headless;

// Reads a window handle as a backend id. The cast is enough because a native window's id is its
// HWND. For a control that has no native window the result is still a number, but
// hl::native_window answers it with null, and the tests use that to tell the two kinds apart.
wf::backend::NativeId nid(HWND h) { return wf::backend::NativeId(reinterpret_cast<uintptr_t>(h)); }
// The reverse of nid, needed for foreign windows, whose ids come from the backend and not from
// CreateWindowExA. The cast creates nothing, so a number that names no window becomes a handle
// that IsWindow refuses.
HWND as_hwnd(wf::backend::NativeId id) { return reinterpret_cast<HWND>(uintptr_t(id)); }

const char* kClass = "WindowTestClass";

// Windows of kClass run through LogProc, so a test can read what a window heard with messages_of
// and take a message over by setting g_hook. The log goes on growing during a test, which is why
// the tests clear g_log right before the step they measure.
class WindowTest : public wftest::LoggedWindowTest {
 protected:
  void SetUp() override {
    LoggedWindowTest::SetUp();
    // Two of these arguments are tested further down. CS_DBLCLKS lets windows of this class
    // receive WM_LBUTTONDBLCLK, and the 24 extra bytes hold three pointer-sized window longs at
    // offsets 0, 8 and 16. Changing either breaks DoubleClicks or WindowLongs.
    ASSERT_NE(RegisterLogClass(kClass, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), CS_DBLCLKS, 24), 0);
  }
  // The style has no frame or caption, so the client area equals the window rectangle: the
  // defaults give a window from (10,20) to (310,220) with a 300x200 client area. A visible window
  // made here also takes the activation from the one before it. Pass plain WS_POPUP for a hidden
  // one.
  HWND Top(DWORD style = WS_POPUP | WS_VISIBLE, int x = 10, int y = 20, int w = 300, int h = 200,
           const char* title = "top") {
    return CreateWindowExA(0, kClass, title, style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
  }
  // The position is relative to the parent's client area. For a WS_CHILD window the menu parameter
  // carries the control id, which is why an integer is cast to HMENU; WindowLongs reads it back
  // through GWLP_ID.
  HWND Child(HWND parent, int x, int y, int w, int h, int id = 0, DWORD extra = WS_VISIBLE) {
    return CreateWindowExA(0, kClass, "c", WS_CHILD | extra, x, y, w, h, parent, reinterpret_cast<HMENU>(intptr_t(id)),
                           nullptr, nullptr);
  }
  // Empties the queue of this thread, whichever window a message is for. The messages are
  // dispatched and not just dropped, because a WM_PAINT comes back until its window has been
  // painted. Dispatching writes to g_log, so a test that counts messages clears the log after this
  // call, or before it when it wants the painting logged.
  void Drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
};

TEST_F(WindowTest, ClassRegistration) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = LogProc;
  wc.lpszClassName = "windowtestclass";  // names compare case-insensitively
  SetLastError(0);
  // The name differs from kClass in letter case alone, so it counts as taken. A failed
  // registration returns 0 and gives its reason through the last error, which is reset beforehand
  // so that an older error can't pass for this one.
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

  WNDCLASSA info{};
  ASSERT_TRUE(GetClassInfoA(nullptr, "WINDOWTESTCLASS", &info));
  EXPECT_EQ(info.lpfnWndProc, LogProc);
  EXPECT_EQ(info.cbWndExtra, 24);

  // This window holds the class in use. It has to be destroyed before the second UnregisterClassA,
  // which otherwise would be refused like the first.
  HWND w = Top(WS_POPUP);
  EXPECT_FALSE(UnregisterClassA(kClass, nullptr));  // a window still uses it
  char name[64];
  // The count leaves out the terminating null, so it is 15 here. The name comes back in the
  // spelling used at registration, whatever spelling a lookup used.
  EXPECT_EQ(GetClassNameA(w, name, sizeof name), int(std::strlen(kClass)));
  EXPECT_STREQ(name, kClass);
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA(kClass, nullptr));
  EXPECT_EQ(Top(), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(WindowTest, SystemClassesSurviveAndAreShadowedByApplicationClasses) {
  WNDCLASSA sys{};
  sys.lpfnWndProc = DefWindowProcA;
  sys.lpszClassName = "WfTestButton";
  // The returned atom identifies the class, so getting the same atom from a second call shows that
  // repeated registration adds no second entry.
  ATOM a1 = wf::user::register_system_class(sys);
  ASSERT_NE(a1, 0);
  EXPECT_EQ(wf::user::register_system_class(sys), a1);  // again: the same class
  HWND parent = Top();
  HWND ctl =
      CreateWindowExA(0, "wftestbutton", "ok", WS_CHILD | WS_VISIBLE, 1, 2, 30, 10, parent, nullptr, nullptr, nullptr);
  ASSERT_TRUE(ctl);
  // Not a native window: an id from the core's own range, no headless record.
  EXPECT_GE(reinterpret_cast<uintptr_t>(ctl), uintptr_t(0x7F000000));
  EXPECT_EQ(hl::native_window(nid(ctl)), nullptr);
  // The parent is a native window whose id is its HWND, above every X id.
  ASSERT_NE(hl::native_window(nid(parent)), nullptr);
  EXPECT_GE(reinterpret_cast<uintptr_t>(parent), uintptr_t(1) << 29);

  WNDCLASSA app{};
  app.lpfnWndProc = LogProc;
  app.lpszClassName = "WFTESTBUTTON";
  EXPECT_NE(RegisterClassA(&app), 0);  // allowed: it shadows the system class
  // The lookup ignores case and prefers the application class, so it finds the one registered as
  // WFTESTBUTTON although the system class has exactly the spelling asked for.
  EXPECT_EQ(wf::user::find_class("WfTestButton")->wndproc, LogProc);
  // The reset comes in the middle of the test to remove the shadowing class while the process goes
  // on. The windows made above are not used after it.
  wftest::ResetPlatform();  // application classes go, the system class stays
  ASSERT_NE(wf::user::find_class("WfTestButton"), nullptr);
  EXPECT_TRUE(wf::user::find_class("WfTestButton")->system);
}

TEST_F(WindowTest, GeometryInScreenAndClientCoordinates) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 10, 20, 300, 200);
  HWND child = Child(top, 5, 6, 50, 40);
  HWND grand = Child(child, 1, 2, 10, 8);
  struct Case {
    HWND h;
    RECT window, client;
    POINT origin;
  };
  // Offsets add up through the parents. The child's left edge is 10 + 5 = 15 and its top 20 + 6 =
  // 26; the grandchild adds (1,2) and starts at (16,28). Right and bottom are exclusive, so a
  // width of 10 ends at 26. Client rectangles start at (0,0) whatever the depth.
  const Case cases[] = {
      {top, {10, 20, 310, 220}, {0, 0, 300, 200}, {10, 20}},
      {child, {15, 26, 65, 66}, {0, 0, 50, 40}, {15, 26}},
      {grand, {16, 28, 26, 36}, {0, 0, 10, 8}, {16, 28}},
  };
  for (const Case& c : cases) {
    RECT r;
    ASSERT_TRUE(GetWindowRect(c.h, &r));
    EXPECT_TRUE(EqualRect(&r, &c.window)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    ASSERT_TRUE(GetClientRect(c.h, &r));
    EXPECT_TRUE(EqualRect(&r, &c.client));
    POINT p{0, 0};
    ClientToScreen(c.h, &p);
    EXPECT_EQ(p.x, c.origin.x);
    EXPECT_EQ(p.y, c.origin.y);
    // Converting the screen point back must give (0,0) again, which catches an offset applied in
    // one direction only.
    ScreenToClient(c.h, &p);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
  }
  // The native windows sit at the same places relative to their native parents.
  const hl::NativeWindow* n = hl::native_window(nid(child));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->parent, nid(top));
  EXPECT_EQ(n->x, 5);
  EXPECT_EQ(n->w, 50);
  EXPECT_TRUE(n->mapped);
}

TEST_F(WindowTest, MoveWindowMessagesAndRepaint) {
  HWND top = Top();
  HWND child = Child(top, 0, 0, 50, 40);
  Drain();
  struct Case {
    int x, y, w, h;
    BOOL repaint;
    std::vector<UINT> want;
  };
  // The rows build on each other: each starts from the place and size the row before left. The
  // first only moves the child, the second only widens it from 50 to 60, the third repeats the
  // second, and the last changes both. Reordering them changes which messages are due.
  const Case cases[] = {
      {10, 10, 50, 40, FALSE, {WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_MOVE}},
      {10, 10, 60, 40, FALSE, {WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_SIZE}},
      {10, 10, 60, 40, FALSE, {WM_WINDOWPOSCHANGING}},  // no change
      {20,
       30,
       70,
       50,
       TRUE,
       {WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE, WM_PAINT, WM_ERASEBKGND}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " repaint " << c.repaint);
    g_log.clear();
    ASSERT_TRUE(MoveWindow(child, c.x, c.y, c.w, c.h, c.repaint));
    // Read before Drain, so the WM_PAINT of the last row must have been delivered inside
    // MoveWindow and not later from the queue. WM_ERASEBKGND follows WM_PAINT because the erasing
    // is asked for while the paint is being handled.
    EXPECT_EQ(messages_of(child), c.want);
    MSG m;
    // The null window makes this look at the parent too: a move without repaint must leave no
    // paint waiting for the child or for the area it uncovered. PM_NOREMOVE keeps the check from
    // disturbing the queue.
    if (!c.repaint) {
      EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    }
    Drain();
    RECT r;
    GetWindowRect(child, &r);
    // The 10 is the left edge of the parent on the screen. In the last row the child's x is 20, so
    // its left edge is at 30, while the backend's record below keeps the parent-relative 20.
    EXPECT_EQ(r.left, 10 + c.x);
    EXPECT_EQ(r.bottom - r.top, c.h);
    const hl::NativeWindow* n = hl::native_window(nid(child));
    EXPECT_EQ(n->x, c.x);
    EXPECT_EQ(n->h, c.h);
  }
}

TEST_F(WindowTest, ShowWindowAnswersPreviousVisibility) {
  HWND w = Top(WS_POPUP);
  struct Step {
    int cmd;
    BOOL want_result;
    bool want_showwindow;
    bool visible_after;
  };
  // Each step starts from the visibility the previous one left. The result tells whether the
  // window was visible before the call, so the first SW_SHOW answers FALSE and the second TRUE.
  // Repeating a command changes nothing and sends no WM_SHOWWINDOW.
  const Step steps[] = {
      {SW_SHOW, FALSE, true, true},   {SW_SHOW, TRUE, false, true},        {SW_HIDE, TRUE, true, false},
      {SW_HIDE, FALSE, false, false}, {SW_SHOWNORMAL, FALSE, false, true},  // SW_SHOWNORMAL: no WM_SHOWWINDOW
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.cmd);
    g_log.clear();
    EXPECT_EQ(bool(ShowWindow(w, s.cmd)), bool(s.want_result));
    EXPECT_EQ(!messages_of(w, {WM_SHOWWINDOW}).empty(), s.want_showwindow);
    EXPECT_EQ(bool(IsWindowVisible(w)), s.visible_after);
    EXPECT_EQ(hl::native_window(nid(w))->mapped, s.visible_after);
  }
  // A child of a hidden parent is not really visible.
  HWND c = Child(w, 0, 0, 5, 5);
  // The last step left the window visible, so it has to be hidden here for the check. Hiding a
  // parent leaves the child's own WS_VISIBLE bit set; IsWindowVisible answers FALSE because it
  // takes the parents into account.
  ShowWindow(w, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(c));
  EXPECT_TRUE(GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(WindowTest, TextsWithUtf8) {
  HWND w = Top();
  ASSERT_TRUE(SetWindowTextA(w, "日本語 text"));
  char buf[64];
  // Lengths count bytes, not characters: three characters of 3 bytes each and the 5 bytes of "
  // text" make 14.
  EXPECT_EQ(GetWindowTextA(w, buf, sizeof buf), int(std::strlen("日本語 text")));
  EXPECT_STREQ(buf, "日本語 text");
  EXPECT_EQ(GetWindowTextLengthA(w), int(std::strlen("日本語 text")));
  EXPECT_EQ(hl::native_window(nid(w))->title, "日本語 text");
  // A short buffer never ends inside a character: 4 bytes hold "日" (3) only.
  EXPECT_EQ(GetWindowTextA(w, buf, 5), 3);
  EXPECT_STREQ(buf, "日");
  // A procedure that refuses WM_SETTEXT keeps its title.
  g_hook = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    if (m != WM_SETTEXT) return false;
    *r = 0;
    return true;
  };
  // SetWindowTextA passes on the procedure's answer. The hook above sets it to 0 and returns true,
  // which keeps the message from the default handling that would have stored the text.
  EXPECT_FALSE(SetWindowTextA(w, "other"));
  GetWindowTextA(w, buf, sizeof buf);
  EXPECT_STREQ(buf, "日本語 text");
  // The title given at creation is set by DefWindowProc's WM_NCCREATE.
  g_hook = nullptr;
  HWND t = Top(WS_POPUP, 0, 0, 10, 10, "Screen Saver");
  GetWindowTextA(t, buf, sizeof buf);
  EXPECT_STREQ(buf, "Screen Saver");
}

// Takes only WM_USER for itself, with an answer the test can recognise. The rest goes on to
// LogProc, so the window keeps logging and keeps its default behaviour while subclassed.
LRESULT SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return 77;
  return LogProc(h, m, w, l);
}

TEST_F(WindowTest, WindowLongs) {
  HWND w = Top(WS_POPUP);
  HWND c = Child(w, 0, 0, 5, 5, 1234);
  EXPECT_EQ(GetWindowLongPtrA(c, GWLP_ID), 1234);
  // The setter returns the value it replaces, so each call also checks the one before.
  // 0x1234567890 needs more than 32 bits and would come back cut if the slot were only as wide as
  // a LONG.
  EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 0x1234567890LL), 0);
  EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 5), 0x1234567890LL);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 5);
  // WS_POPUP is the top bit of the style and GetWindowLongA returns a signed value, hence the
  // casts to DWORD on both sides. The exact match also shows that the hidden window has no
  // WS_VISIBLE bit.
  EXPECT_EQ(DWORD(GetWindowLongA(w, GWL_STYLE)), DWORD(WS_POPUP));
  // Extra bytes of the class (where a dialog keeps DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER).
  for (int index : {DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER}) {
    SetWindowLongPtrA(w, index, LONG_PTR(1000 + index));
    EXPECT_EQ(GetWindowLongPtrA(w, index), LONG_PTR(1000 + index));
  }
  // Zero is a legal window long, so only the last error tells a refused index from a stored zero.
  // Clearing it first makes that distinction reliable.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(w, 24), 0);  // past the 24 extra bytes
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
  // Subclassing through GWLP_WNDPROC.
  EXPECT_EQ(reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc))),
            LogProc);
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 77);
}

TEST_F(WindowTest, ParentsAndOwners) {
  HWND owner = Top(WS_POPUP);
  HWND child = Child(owner, 0, 0, 5, 5);
  HWND popup = CreateWindowExA(0, kClass, "", WS_POPUP, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
  HWND overlapped = CreateWindowExA(0, kClass, "", WS_OVERLAPPED, 0, 0, 5, 5, owner, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetParent(child), owner);
  EXPECT_EQ(GetParent(popup), owner);  // owned by the top-level ancestor of the child given
  // The overlapped window does have an owner, as its destruction below shows, but GetParent
  // reports an owner only for WS_POPUP windows.
  EXPECT_EQ(GetParent(overlapped), nullptr);
  EXPECT_TRUE(IsChild(owner, child));
  // IsChild follows the chain of parents and not ownership, so an owned popup doesn't count.
  EXPECT_FALSE(IsChild(owner, popup));
  // A child can't serve as owner itself, so modal_owner climbs to its top-level window. The
  // desktop yields null, meaning no owner at all.
  EXPECT_EQ(wf::user::modal_owner(child), owner);
  EXPECT_EQ(wf::user::modal_owner(GetDesktopWindow()), nullptr);
  // Owned windows go with their owner.
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(popup));
  EXPECT_FALSE(IsWindow(overlapped));
  // WS_CHILD without a parent is refused.
  EXPECT_EQ(CreateWindowExA(0, kClass, "", WS_CHILD, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(WindowTest, FindWindow) {
  HWND a = Top(WS_POPUP, 0, 0, 10, 10, "Screen Saver");
  HWND b = Top(WS_POPUP, 0, 0, 10, 10, "Preview");
  auto fid = hl::create_foreign_window(640, 480, "OtherClass", "Other Window");
  struct Case {
    const char* cls;
    const char* title;
    HWND want;
  };
  // A null class or title matches anything. Class names are compared without regard to case,
  // titles exactly. Both of our windows share one class, so the title decides between them, and
  // the last row shows that the search also covers windows of other programs.
  const Case cases[] = {
      {"windowtestclass", "Screen Saver", a},
      {kClass, "Preview", b},
      {nullptr, "Preview", b},
      {kClass, "screen saver", nullptr},  // titles compare exactly
      {"NoSuchClass", nullptr, nullptr},
      {"OtherClass", "Other Window", as_hwnd(fid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.cls ? c.cls : "(null)") << " / " << (c.title ? c.title : "(null)"));
    EXPECT_EQ(FindWindowA(c.cls, c.title), c.want);
  }
  EXPECT_TRUE(IsWindow(as_hwnd(fid)));
}

TEST_F(WindowTest, ForeignWindowsAreAdoptedAndWatched) {
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(uintptr_t(12345))));  // a bogus id is refused
  auto fid = hl::create_foreign_window(152, 112);
  HWND f = as_hwnd(fid);
  ASSERT_TRUE(IsWindow(f));
  RECT r;
  ASSERT_TRUE(GetClientRect(f, &r));
  EXPECT_EQ(r.right, 152);
  EXPECT_EQ(r.bottom, 112);
  // Puts one of our windows inside a window we don't own, sized to its client area, as a saver
  // preview is. GetParent must then name the foreign window, and the backend must record it as the
  // native parent.
  HWND preview = CreateWindowExA(0, kClass, "Preview", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, f, nullptr,
                                 nullptr, nullptr);
  ASSERT_TRUE(preview);
  HWND inner = Child(preview, 10, 10, 20, 20);
  const hl::NativeWindow* n = hl::native_window(nid(preview));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->parent, fid);
  EXPECT_EQ(GetParent(preview), f);
  EXPECT_TRUE(PostMessageA(f, WM_HELP, 0, 0));  // accepted, dropped
  MSG m;
  // Empties the queue by hand instead of calling Drain, in order to look at the target of each
  // message: the WM_HELP posted to the foreign window must not turn up here.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    EXPECT_NE(m.hwnd, f);
    DispatchMessageA(&m);
  }
  EXPECT_EQ(SendMessageA(f, WM_USER, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(f));  // not ours

  g_log.clear();
  // When the foreign window goes, our windows in it go at once, without a message loop in between.
  // Both the direct child and the window nested in it must still hear WM_DESTROY and then
  // WM_NCDESTROY. Afterwards their handles serve only as keys into the log.
  hl::destroy_foreign_window(fid);
  EXPECT_FALSE(IsWindow(preview));
  EXPECT_FALSE(IsWindow(inner));
  EXPECT_FALSE(IsWindow(f));
  EXPECT_EQ(messages_of(preview, {WM_DESTROY, WM_NCDESTROY}), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(messages_of(inner, {WM_DESTROY, WM_NCDESTROY}), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(hl::native_window(nid(preview)), nullptr);
}

TEST_F(WindowTest, ActivationBetweenOurWindowsAndOtherPrograms) {
  HWND a = Top();
  HWND b = Top();
  ASSERT_EQ(GetActiveWindow(), b);
  ASSERT_EQ(GetForegroundWindow(), b);
  Drain();
  // Selects which messages are compared. The results come in the order they were logged, not in
  // the order of this list, so the expectations below do check sequence. They check it for one
  // window at a time and say nothing of how the messages of a and b interleave.
  const std::initializer_list<UINT> act = {WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS};

  // Between our own windows: no WM_ACTIVATEAPP.
  g_log.clear();
  ASSERT_TRUE(SetForegroundWindow(a));
  EXPECT_EQ(messages_of(b, act), (std::vector<UINT>{WM_NCACTIVATE, WM_ACTIVATE, WM_KILLFOCUS}));
  EXPECT_EQ(messages_of(a, act), (std::vector<UINT>{WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
  // In WM_ACTIVATE the low word of wParam tells whether the window gains or loses the activation,
  // and lParam names the window on the other side. The loser must therefore see a, and the winner
  // b.
  for (const LoggedMessage& r : g_log) {
    if (r.hwnd == b && r.msg == WM_ACTIVATE) {
      EXPECT_EQ(LOWORD(r.wp), WA_INACTIVE);
      EXPECT_EQ(reinterpret_cast<HWND>(r.lp), a);
    }
    if (r.hwnd == a && r.msg == WM_ACTIVATE) {
      EXPECT_EQ(reinterpret_cast<HWND>(r.lp), b);
    }
  }
  EXPECT_EQ(GetFocus(), a);
  EXPECT_EQ(hl::focused_native(), nid(a));

  // Another program takes over: every top-level window hears WM_ACTIVATEAPP(FALSE).
  g_log.clear();
  // The second argument says that the focus went to another program. Window b was inactive
  // already, so it hears WM_ACTIVATEAPP and no deactivation of its own.
  hl::inject_focus_loss(a, true);
  EXPECT_EQ(messages_of(a, act), (std::vector<UINT>{WM_NCACTIVATE, WM_ACTIVATE, WM_ACTIVATEAPP, WM_KILLFOCUS}));
  EXPECT_EQ(messages_of(b, act), (std::vector<UINT>{WM_ACTIVATEAPP}));
  for (const LoggedMessage& r : g_log)
    if (r.msg == WM_ACTIVATEAPP || r.msg == WM_NCACTIVATE) {
      EXPECT_EQ(r.wp, WPARAM(FALSE));
    }
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);

  // And gives it back.
  g_log.clear();
  // On the way back WM_ACTIVATEAPP comes first, whereas on the way out it came after WM_ACTIVATE.
  // The same window gets the activation and the focus again.
  hl::inject_focus_gain(a);
  EXPECT_EQ(messages_of(a, act), (std::vector<UINT>{WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
  EXPECT_EQ(GetForegroundWindow(), a);

  // A focus loss to another of our windows is not an application switch.
  g_log.clear();
  hl::inject_focus_loss(a, false);
  EXPECT_TRUE(messages_of(a, act).empty());
}

TEST_F(WindowTest, DefaultProcedure) {
  struct Case {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    bool destroys;
  };
  // The low four bits of a system command belong to the system: 0xF063 & 0xFFF0 is 0xF060,
  // SC_CLOSE. Bit 29 of a key message's lParam says that Alt was held, so F4 closes the window
  // with that bit and does nothing without it.
  const Case cases[] = {
      {WM_CLOSE, 0, 0, true},
      {WM_SYSCOMMAND, 0xF063, 0, true},  // SC_CLOSE with the system's low bits
      {WM_SYSCOMMAND, SC_SCREENSAVE, 0, false},
      {WM_SYSKEYDOWN, VK_F4, LPARAM(1) << 29, true},  // Alt+F4
      {WM_SYSKEYDOWN, VK_F4, 0, false},
      {WM_KEYDOWN, VK_ESCAPE, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.msg << " " << c.wp);
    HWND w = Top();
    g_log.clear();
    SendMessageA(w, c.msg, c.wp, c.lp);
    EXPECT_EQ(!IsWindow(w), c.destroys);
    // The system command and Alt+F4 must close by way of WM_CLOSE, which gives a procedure the
    // chance to refuse. The WM_CLOSE row is left out because its own message would be in the log
    // anyway.
    if (c.destroys && c.msg != WM_CLOSE) {
      EXPECT_FALSE(messages_of(w, {WM_CLOSE}).empty());
    }
    if (IsWindow(w)) DestroyWindow(w);
  }
  HWND w = Top();
  CREATESTRUCTA cs{};
  EXPECT_EQ(DefWindowProcA(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)), TRUE);
  EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, 0), HTCLIENT);
}

TEST_F(WindowTest, HelpContextMenuAndMouseActivationGoUpToTheParent) {
  HWND owner = Top();
  HWND parent = Top();
  HWND child = Child(parent, 0, 0, 10, 10);
  HWND owned = CreateWindowExA(0, kClass, "", WS_POPUP, 0, 0, 5, 5, owner, nullptr, nullptr, nullptr);
  struct Case {
    HWND from;
    UINT msg;
    HWND want_to;  // null: nobody else hears it
  };
  // WM_HELP goes to the parent of a child and also to the owner of an owned window. WM_CONTEXTMENU
  // climbs only from a child to its parent, so for the owned popup it ends there.
  const Case cases[] = {
      {child, WM_HELP, parent},         {owned, WM_HELP, owner},           {child, WM_CONTEXTMENU, parent},
      {owned, WM_CONTEXTMENU, nullptr}, {child, WM_MOUSEACTIVATE, parent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.msg);
    g_log.clear();
    // 0x12345 is a mark: finding it again at the receiver shows that lParam was passed on
    // unchanged.
    SendMessageA(c.from, c.msg, reinterpret_cast<WPARAM>(c.from), 0x12345);
    std::vector<HWND> others;
    for (const LoggedMessage& r : g_log) {
      if (r.msg != c.msg || r.hwnd == c.from) continue;
      others.push_back(r.hwnd);
      EXPECT_EQ(r.lp, 0x12345);
    }
    EXPECT_EQ(others, c.want_to ? std::vector<HWND>{c.want_to} : std::vector<HWND>{});
  }
}

TEST_F(WindowTest, SetCursorAsksTheParentFirstThenTheClassCursor) {
  HCURSOR cross = LoadCursorA(nullptr, IDC_CROSS);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_TRUE(cross);
  ASSERT_NE(cross, arrow);
  WNDCLASSA wc{};
  wc.lpfnWndProc = LogProc;
  wc.lpszClassName = "CrossCursor";
  wc.hCursor = cross;
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND parent = Top();
  HWND child =
      CreateWindowExA(0, "CrossCursor", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  struct Case {
    bool parent_handles;
    HCURSOR want;
    LRESULT want_result;
  };
  // When the parent answers TRUE the matter is settled and the arrow set before stays. When it
  // declines, the child's class cursor, the cross, is put in place. The result is TRUE both times,
  // so the cursor itself has to be compared to tell the two apart.
  const Case cases[] = {{true, arrow, TRUE}, {false, cross, TRUE}};
  for (const Case& c : cases) {
    SetCursor(arrow);
    g_log.clear();
    // The lambda holds references to this round's c and to parent. It is replaced in the next
    // round and has to be cleared after the loop before another message is sent, since c no longer
    // exists then.
    g_hook = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
      if (h != parent || m != WM_SETCURSOR || !c.parent_handles) return false;
      *r = TRUE;
      return true;
    };
    // The low word of lParam is the hit-test code and the high word the mouse message behind the
    // request. HTCLIENT matters, as the class cursor applies to the client area.
    LRESULT r = SendMessageA(child, WM_SETCURSOR, reinterpret_cast<WPARAM>(child), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(r, c.want_result);
    EXPECT_EQ(GetCursor(), c.want);
    EXPECT_EQ(messages_of(parent, {WM_SETCURSOR}).size(), 1u);  // asked once
  }
  // A window without a class cursor leaves it as it is.
  g_hook = nullptr;
  SetCursor(cross);
  EXPECT_EQ(SendMessageA(parent, WM_SETCURSOR, reinterpret_cast<WPARAM>(parent), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            FALSE);
  EXPECT_EQ(GetCursor(), cross);
}

TEST_F(WindowTest, NullCursorHidesItOnEveryNativeWindow) {
  HWND a = Top();
  HWND ac = Child(a, 0, 0, 10, 10);
  EXPECT_FALSE(hl::native_window(nid(a))->cursor_hidden);
  HCURSOR before = SetCursor(nullptr);
  EXPECT_EQ(before, LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_TRUE(hl::native_window(nid(a))->cursor_hidden);
  EXPECT_TRUE(hl::native_window(nid(ac))->cursor_hidden);
  HWND later = Top();
  EXPECT_TRUE(hl::native_window(nid(later))->cursor_hidden);  // a new window starts hidden too
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_FALSE(hl::native_window(nid(a))->cursor_hidden);
  // The display count starts at 0 and the cursor shows while it isn't negative. ShowCursor returns
  // the new count: hiding gives -1, showing gives 0 again. This works apart from
  // SetCursor(nullptr), which hides the cursor by taking its shape away.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_TRUE(hl::native_window(nid(later))->cursor_hidden);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_FALSE(hl::native_window(nid(later))->cursor_hidden);
}

TEST_F(WindowTest, InputGoesToTheRightWindow) {
  hl::use_virtual_clock(true);  // Sleep below then only moves the clock
  HWND top = Top(WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
  HWND child = Child(top, 100, 50, 80, 60);
  Drain();
  struct Case {
    std::function<void()> inject;
    HWND want_hwnd;
    UINT want_msg;
    WPARAM want_wp;
    int want_x, want_y;  // mouse messages only
  };
  // The child covers x 100 to 179 and y 50 to 109 of the top window. A press at (110,60) thus
  // reaches it as (10,10), motion at (179,109) hits its last pixel as (79,59), and (180,110) is
  // just outside and stays with the top window. A coordinate of -1 marks a key, whose lParam is no
  // position.
  const Case cases[] = {
      {[&] { hl::inject_key(top, 'Q', true); }, top, WM_KEYDOWN, 'Q', -1, -1},
      {[&] { hl::inject_key(top, 'Q', true, true); }, top, WM_SYSKEYDOWN, 'Q', -1, -1},
      {[&] { hl::inject_key(top, VK_F10, true); }, top, WM_SYSKEYDOWN, VK_F10, -1, -1},
      {[&] { hl::inject_button(top, 0, true, 110, 60); }, child, WM_LBUTTONDOWN, MK_LBUTTON, 10, 10},
      {[&] { hl::inject_button(top, 1, true, 5, 5); }, top, WM_RBUTTONDOWN, MK_RBUTTON, 5, 5},
      {[&] { hl::inject_button(top, 2, true, 399, 299); }, top, WM_MBUTTONDOWN, MK_MBUTTON, 399, 299},
      {[&] { hl::inject_motion(top, 179, 109); }, child, WM_MOUSEMOVE, 0, 79, 59},
      {[&] { hl::inject_motion(top, 180, 110); }, top, WM_MOUSEMOVE, 0, 180, 110},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    c.inject();
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, c.want_hwnd);
    EXPECT_EQ(m.message, c.want_msg);
    EXPECT_EQ(m.wParam, c.want_wp);
    if (c.want_x >= 0) {
      EXPECT_EQ(GET_X_LPARAM(m.lParam), c.want_x);
      EXPECT_EQ(GET_Y_LPARAM(m.lParam), c.want_y);
    }
    // Releases so the next case starts clean (and no double click forms).
    hl::inject_button(top, 0, false, 0, 0);
    hl::inject_button(top, 1, false, 0, 0);
    hl::inject_button(top, 2, false, 0, 0);
    Drain();
    Sleep(600);  // past the double-click time
  }
  // Keys follow the focus to a child.
  SetFocus(child);
  // Injected at the top window's native window although the child has the focus: the native target
  // of a key doesn't decide who receives it.
  hl::inject_key(top, 'Z', true);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  EXPECT_EQ(m.hwnd, child);
  // A disabled window gets no input.
  EnableWindow(top, FALSE);
  // Disabling sends messages of its own, and releases or paints may still be waiting. They are
  // cleared away first so that the range check below, which spans keyboard and mouse messages,
  // sees only what is injected after this.
  Drain();
  hl::inject_key(top, 'Z', true);
  hl::inject_button(top, 0, true, 5, 5);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_KEYFIRST, WM_MOUSELAST, PM_REMOVE));
}

TEST_F(WindowTest, DoubleClicks) {
  hl::use_virtual_clock(true);
  WNDCLASSA wc{};
  wc.lpfnWndProc = LogProc;
  wc.lpszClassName = "NoDoubleClicks";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND with = Top();
  HWND without = CreateWindowExA(0, "NoDoubleClicks", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
  Drain();
  struct Case {
    HWND w;
    int gap_ms, dx;
    UINT want_second;
  };
  // A second press counts as a double click when it is soon enough, near enough and the class asks
  // for it. Each later row breaks exactly one of these conditions and must give a plain
  // WM_LBUTTONDOWN.
  const Case cases[] = {
      {with, 100, 0, WM_LBUTTONDBLCLK},
      {with, 600, 0, WM_LBUTTONDOWN},     // too slow
      {with, 100, 10, WM_LBUTTONDOWN},    // too far
      {without, 100, 0, WM_LBUTTONDOWN},  // class without CS_DBLCLKS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gap_ms << " ms, " << c.dx << " px");
    hl::inject_button(c.w, 0, true, 20, 20);
    hl::inject_button(c.w, 0, false, 20, 20);
    hl::advance_clock_ns(int64_t(c.gap_ms) * 1000000);
    hl::inject_button(c.w, 0, true, 20 + c.dx, 20);
    hl::inject_button(c.w, 0, false, 20 + c.dx, 20);
    std::vector<UINT> got;
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) got.push_back(m.message);
    EXPECT_EQ(got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, c.want_second, WM_LBUTTONUP}));
    // A full second separates the cases. Without it the last press of one case could pair with the
    // first press of the next on the same window.
    hl::advance_clock_ns(1000'000'000);
  }
  // A third quick press starts over.
  for (int i = 0; i < 3; ++i) {
    hl::inject_button(with, 0, true, 20, 20);
    hl::inject_button(with, 0, false, 20, 20);
    hl::advance_clock_ns(100'000'000);
  }
  std::vector<UINT> got;
  MSG m;
  // WM_LBUTTONUP lies between the two ends of this range and can't be excluded by the filter, so
  // the loop skips it. The expected sequence shows that a double click uses up both its presses:
  // the third, just 100 ms after the second, begins a new pair.
  while (PeekMessageA(&m, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, PM_REMOVE))
    if (m.message != WM_LBUTTONUP) got.push_back(m.message);
  EXPECT_EQ(got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
}

// The core tells double clicks from the times the backend reports with each press.
TEST_F(WindowTest, DoubleClicksFromTheEventTimes) {
  HWND top = Top();
  Drain();
  struct Case {
    DWORD first, second;
    int dx, second_button;
    UINT want_second;
  };
  // The limits are inclusive: 500 ms and 2 pixels still pair, 501 ms or 3 pixels don't. In the
  // last row the difference is taken modulo 2^32, so 0x00000010 - 0xFFFFFF00 is 0x110, or 272 ms.
  // A signed or widened subtraction would get this row wrong.
  const Case cases[] = {
      {1000, 1400, 0, 0, WM_LBUTTONDBLCLK},
      {1000, 1500, 2, 0, WM_LBUTTONDBLCLK},  // at the limits: 500 ms, half of SM_CXDOUBLECLK
      {1000, 1501, 0, 0, WM_LBUTTONDOWN},
      {1000, 1100, 3, 0, WM_LBUTTONDOWN},
      {1000, 1100, 0, 1, WM_RBUTTONDOWN},                  // another button
      {0xFFFFFF00u, 0x00000010u, 0, 0, WM_LBUTTONDBLCLK},  // the 32-bit time wraps between them
  };
  DWORD base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " -> " << c.second << ", " << c.dx << " px, button "
                                    << c.second_button);
    base += 100000;  // far from the case before
    // An extra click at a time of its own cuts the link to the previous case, so that the press at
    // c.first begins a new pair and can't complete an old one.
    wf::core::core_button(nid(top), 0, true, 20, 20, MK_LBUTTON, base);
    wf::core::core_button(nid(top), 0, false, 20, 20, 0, base);
    wf::core::core_button(nid(top), 0, true, 20, 20, MK_LBUTTON, c.first);
    wf::core::core_button(nid(top), 0, false, 20, 20, 0, c.first);
    wf::core::core_button(nid(top), c.second_button, true, 20 + c.dx, 20, 0, c.second);
    std::vector<UINT> got;
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
      if (m.message != WM_LBUTTONUP && m.message != WM_MOUSEMOVE) got.push_back(m.message);
    // The press at `base` is too far from the one at `first` in every case but the wrap.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], c.want_second);
    // The button pressed last is released with the same time and place, so no button is still held
    // when the next case starts.
    wf::core::core_button(nid(top), c.second_button, false, 20 + c.dx, 20, 0, c.second);
    Drain();
  }
}

// What the core does with a report by native id: the window whose native
// window it is gets it; other ids reach nobody.
TEST_F(WindowTest, NativeIdsMapToTheirWindows) {
  HWND top = Top();
  HWND child = Child(top, 100, 100, 50, 40);
  HWND gone = Top();
  // The id is noted while the window exists. After DestroyWindow it stands for a late report about
  // a window that has gone, which must reach nobody.
  wf::backend::NativeId gone_id = nid(gone);
  DestroyWindow(gone);
  // System classes have no native window: a control inside ours is reached
  // through our window's native one, a top-level one by its own HWND.
  HWND control =
      CreateWindowExA(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE, 200, 0, 20, 20, top, nullptr, nullptr, nullptr);
  HWND free_control =
      CreateWindowExA(0, "BUTTON", "f", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(hl::native_window(nid(control)), nullptr);
  ASSERT_EQ(hl::native_window(nid(free_control)), nullptr);
  Drain();
  struct Case {
    const char* what;
    wf::backend::NativeId id;
    HWND want;  // null: nobody
  };
  const Case cases[] = {
      {"top-level", nid(top), top},
      {"child", nid(child), child},
      {"zero", 0, nullptr},
      {"destroyed", gone_id, nullptr},
      {"never made", wf::backend::kFirstHeadlessId + 0x0FFFFFFF, nullptr},
      {"a control inside a native window", nid(control), nullptr},
      {"a window in no native window", nid(free_control), free_control},
      {"the desktop", nid(GetDesktopWindow()), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls the core directly, as a backend would, because the ids tried here include some that
    // belong to no native window.
    wf::core::core_motion(c.id, 5, 6, 0);
    MSG m;
    bool got = PeekMessageA(&m, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE);
    EXPECT_EQ(got, c.want != nullptr);
    // PeekMessageA fills m only when it finds a message, so its fields are looked at only then.
    if (got && c.want) {
      EXPECT_EQ(m.hwnd, c.want);
      EXPECT_EQ(m.lParam, MAKELPARAM(5, 6));
    }
    Drain();
  }
}

TEST_F(WindowTest, ExposeFromOutsideRepaintsThatPart) {
  HWND top = Top();
  HWND child = Child(top, 100, 100, 50, 40);
  Drain();
  struct Case {
    HWND w;
    RECT rc;
  };
  // The rectangles are in the client coordinates of the window named, and the update rectangle
  // must match them exactly. The last is just 2 by 1 pixels, so rounding or growing the area would
  // show.
  const Case cases[] = {{top, {5, 6, 20, 30}}, {child, {0, 0, 50, 40}}, {child, {10, 10, 12, 11}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.w == top ? "top" : "child") << " " << c.rc.left << "," << c.rc.top);
    RECT r;
    // Nothing may be waiting before the report, otherwise the update rectangle would be a union
    // with older damage. The check at the end of the loop ensures the same for the next case:
    // painting has used the region up.
    ASSERT_FALSE(GetUpdateRect(c.w, &r, FALSE));
    wf::core::core_expose(nid(c.w), c.rc);
    ASSERT_TRUE(GetUpdateRect(c.w, &r, FALSE));
    EXPECT_EQ(r.left, c.rc.left);
    EXPECT_EQ(r.top, c.rc.top);
    EXPECT_EQ(r.right, c.rc.right);
    EXPECT_EQ(r.bottom, c.rc.bottom);
    g_log.clear();
    Drain();
    EXPECT_EQ(messages_of(c.w, {WM_PAINT, WM_ERASEBKGND}), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    EXPECT_FALSE(GetUpdateRect(c.w, &r, FALSE));
  }
  wf::core::core_expose(0, RECT{0, 0, 10, 10});  // nobody's
  RECT r;
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
}

TEST_F(WindowTest, ConfigureFromOutsideMovesTheWindow) {
  HWND top = Top(WS_POPUP | WS_VISIBLE, 10, 20, 300, 200);
  Drain();
  struct Case {
    int x, y, w, h;
    std::vector<UINT> want;
  };
  // Here the change has already happened outside and the window is told about it. A row that moves
  // gives WM_MOVE, a row that resizes gives WM_SIZE, and a report of what the window already has
  // gives neither, nor a WM_WINDOWPOSCHANGED.
  const Case cases[] = {
      {40, 50, 300, 200, {WM_WINDOWPOSCHANGED, WM_MOVE}},
      {40, 50, 320, 240, {WM_WINDOWPOSCHANGED, WM_SIZE}},
      {40, 50, 320, 240, {}},  // what the window has already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    g_log.clear();
    wf::core::core_configure(nid(top), c.x, c.y, c.w, c.h);
    EXPECT_EQ(messages_of(top, {WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}), c.want);
    RECT r;
    GetWindowRect(top, &r);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y);
    EXPECT_EQ(r.right - r.left, c.w);
    EXPECT_EQ(r.bottom - r.top, c.h);
  }
  // Another program's window that we watch: its size follows, without messages.
  wf::backend::NativeId foreign = hl::create_foreign_window(400, 300);
  HWND inside =
      CreateWindowExA(0, kClass, "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, as_hwnd(foreign), nullptr, nullptr, nullptr);
  ASSERT_NE(inside, nullptr);
  // Cleared after the inner window was made, since its creation logs messages. The empty log at
  // the end then shows that resizing the foreign window tells our child nothing.
  g_log.clear();
  wf::core::core_configure(foreign, 0, 0, 640, 480);
  RECT rc;
  ASSERT_TRUE(GetClientRect(as_hwnd(foreign), &rc));
  EXPECT_EQ(rc.right, 640);
  EXPECT_EQ(rc.bottom, 480);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(WindowTest, EnableWindowAndModalOwners) {
  HWND w = Top();
  Drain();
  ASSERT_EQ(GetFocus(), w);
  g_log.clear();
  // The result is the state before the call, with TRUE meaning that the window was disabled
  // already. Disabling the window that has the focus also takes the focus away, so nobody has it
  // afterwards.
  EXPECT_FALSE(EnableWindow(w, FALSE));  // answers "was disabled"
  EXPECT_EQ(messages_of(w, {WM_CANCELMODE, WM_KILLFOCUS, WM_ENABLE}),
            (std::vector<UINT>{WM_CANCELMODE, WM_KILLFOCUS, WM_ENABLE}));
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_TRUE(EnableWindow(w, FALSE));
  EXPECT_TRUE(EnableWindow(w, TRUE));
  EXPECT_TRUE(IsWindowEnabled(w));
  // A modal window re-enables only an owner that it disabled itself.
  bool was = wf::user::disable_owner(w);
  EXPECT_TRUE(was);
  EXPECT_FALSE(IsWindowEnabled(w));
  bool nested = wf::user::disable_owner(w);
  EXPECT_FALSE(nested);
  wf::user::enable_owner(w, nested);
  EXPECT_FALSE(IsWindowEnabled(w));
  wf::user::enable_owner(w, was);
  EXPECT_TRUE(IsWindowEnabled(w));
}

TEST_F(WindowTest, IconsReachTheNativeWindow) {
  wf::user::IconImage big{32, 32, std::vector<uint32_t>(32 * 32, 0xFF112233u)};
  wf::user::IconImage small{16, 16, std::vector<uint32_t>(16 * 16, 0xFF445566u)};
  wf::user::register_icon(100, {big, small});
  HINSTANCE inst = GetModuleHandleA(nullptr);
  HICON icon = LoadIconA(inst, MAKEINTRESOURCEA(100));
  ASSERT_TRUE(icon);
  EXPECT_EQ(LoadIconA(inst, MAKEINTRESOURCEA(101)), nullptr);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = LogProc;
  wc.lpszClassName = "WithIcon";
  wc.hIcon = icon;
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND w = CreateWindowExA(0, "WithIcon", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, inst, nullptr);
  // A reference into the backend's record of the window, so the window has to stay alive as long
  // as data is read.
  const std::vector<uint32_t>& data = hl::native_window(nid(w))->icon;
  // The images follow one another, each as width, height and then its pixels. The big one takes
  // entries 0 to 1025, so the small one's width is at 2 + 1024 = 1026, and the whole is 1284
  // entries long.
  ASSERT_EQ(data.size(), size_t(2 + 32 * 32 + 2 + 16 * 16));
  EXPECT_EQ(data[0], 32u);
  EXPECT_EQ(data[1], 32u);
  EXPECT_EQ(data[2], 0xFF112233u);
  EXPECT_EQ(data[2 + 1024], 16u);
  EXPECT_EQ(data.back(), 0xFF445566u);
}

TEST_F(WindowTest, ScreenMetricsAndCursorPosition) {
  hl::set_screen_size(1920, 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  // The screen size has to be set before this, because the fullscreen mark depends on a popup
  // covering the screen; the 100x100 popup below doesn't get it.
  HWND w = Top(WS_POPUP | WS_VISIBLE, 0, 0, 1920, 1080);
  EXPECT_TRUE(hl::native_window(nid(w))->popup_fullscreen);
  EXPECT_FALSE(hl::native_window(nid(Top(WS_POPUP, 0, 0, 100, 100)))->popup_fullscreen);
  hl::set_cursor_pos(300, 400);
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 300);
  EXPECT_EQ(p.y, 400);
  ASSERT_TRUE(SetCursorPos(7, 8));
  EXPECT_EQ(hl::cursor_pos().x, 7);
  // Motion also moves the recorded cursor. The window lies at the screen's origin, so its client
  // coordinates (30,40) are the screen position too.
  hl::inject_motion(w, 30, 40);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 40);
}

TEST_F(WindowTest, ObserverFollowsStateChanges) {
  // Static, because the observer's lambdas capture nothing and can reach only objects that aren't
  // locals of the call. For the same reason the list outlives the test body and is cleared at the
  // start.
  static std::vector<std::string> events;
  events.clear();
  static wf::user::WindowObserver obs;
  obs.shown = [](wf::user::Window* w, bool v) { events.push_back((v ? "shown " : "hidden ") + w->text); };
  obs.text_changed = [](wf::user::Window* w) { events.push_back("text " + w->text); };
  obs.enabled = [](wf::user::Window* w, bool e) { events.push_back((e ? "enabled " : "disabled ") + w->text); };
  obs.destroyed = [](wf::user::Window* w) { events.push_back("destroyed " + w->text); };
  wf::user::set_window_observer(&obs);
  HWND w = Top(WS_POPUP, 0, 0, 10, 10, "a");
  ShowWindow(w, SW_SHOW);
  SetWindowTextA(w, "b");
  EnableWindow(w, FALSE);
  DestroyWindow(w);
  // Removed before the comparison so that later window changes in this process add no events.
  wf::user::set_window_observer(nullptr);
  // The text set during creation is reported as a change. Destroying a visible window reports it
  // hidden first and destroyed second, and the texts show that the window's data can still be read
  // in both callbacks.
  EXPECT_EQ(events, (std::vector<std::string>{"text a", "shown a", "text b", "disabled b", "hidden b", "destroyed b"}));
}

TEST_F(WindowTest, InputContextsPerWindow) {
  HWND a = Top(), b = Top();
  HIMC def = ImmGetContext(a);
  ASSERT_TRUE(def);
  // The result is the context the window had before, so it can be kept and given back later, as is
  // done below. Both windows start with the same default context, but detaching it from one leaves
  // the other's association alone.
  EXPECT_EQ(ImmAssociateContext(a, nullptr), def);  // detached
  EXPECT_EQ(ImmGetContext(a), nullptr);
  EXPECT_EQ(ImmGetContext(b), def);  // others keep theirs
  EXPECT_EQ(ImmAssociateContext(a, def), nullptr);
  EXPECT_EQ(ImmGetContext(a), def);
  // Reached by name the way the saver does.
  HMODULE imm = GetModuleHandleA("IMM32.DLL");
  ASSERT_TRUE(imm);
  // GetProcAddress returns a generic function pointer; the step through void* converts it to the
  // real signature. The call below must act on the same state as the direct calls, so for b it
  // returns the default context.
  auto assoc =
      reinterpret_cast<HIMC (*)(HWND, HIMC)>(reinterpret_cast<void*>(GetProcAddress(imm, "ImmAssociateContext")));
  ASSERT_TRUE(assoc);
  EXPECT_EQ(assoc(b, nullptr), def);
}

}  // namespace
