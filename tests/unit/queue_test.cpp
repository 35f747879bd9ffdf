// The message queue on the headless backend: retrieval order, timers,
// painting, the quit message, filters, creation and destruction sequences,
// nested modal loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "user/window.h"
#include "window_support.h"
#include "windows.h"

using namespace wftest;

namespace {

// Registered with a black background brush, so default handling can erase its windows. The erase
// cases compare this class with the brushless one.
const char* kClass = "QueueTestClass";
const char* kNoBrushClass = "QueueTestNoBrush";

// Fixture for all tests here. Window messages are recorded in g_log and pass through g_hook first:
// returning false lets default handling go on, returning true ends the message with the value
// stored through the LRESULT pointer. Both classes are registered anew in SetUp, before any window
// is made.
class QueueTest : public wftest::LoggedWindowTest {
 protected:
  QueueTest() : LoggedWindowTest(true) {}
  void SetUp() override {
    LoggedWindowTest::SetUp();
    ASSERT_NE(RegisterLogClass(kClass, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
    ASSERT_NE(RegisterLogClass(kNoBrushClass, nullptr), 0);
  }

  // Hidden unless the style says otherwise, so timer and posting tests get no paint or activation
  // messages mixed in. A plain WS_POPUP has no frame, so the client area is the full 300x200,
  // which the clipping case in BeginPaintReportsRegionAndErase relies on.
  HWND Top(DWORD style = WS_POPUP, const char* cls = kClass) {
    return CreateWindowExA(0, cls, "top", style, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
  }
  // For a child window the menu argument carries the control id, which later shows up in the
  // parent's WM_PARENTNOTIFY. Passing extra replaces WS_VISIBLE instead of adding to it, so 0
  // makes a hidden child.
  HWND Child(HWND parent, int id, int x = 0, int y = 0, int w = 50, int h = 40, DWORD extra = WS_VISIBLE) {
    return CreateWindowExA(0, kClass, "child", WS_CHILD | extra, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
  }
  // Validates every pending paint without dispatching anything else.
  void DrainPaints() {
    // Ends only if each dispatched WM_PAINT validates its window. A g_hook that swallows WM_PAINT
    // without BeginPaint would keep this loop running forever. Call it with no quit pending,
    // because a quit passes any filter and would be taken here.
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&m);
  }
};

TEST_F(QueueTest, RetrievalOrderPostedThenQuitThenPaintThenTimer) {
  HWND w = Top(WS_POPUP | WS_VISIBLE);
  ASSERT_TRUE(w);
  // A timer with a window keeps the id it was given, so the return value is the requested 5.
  ASSERT_EQ(SetTimer(w, 5, 10, nullptr), 5u);
  wf::headless::advance_clock_ns(50'000'000);  // the timer is due, the window is invalid
  PostMessageA(w, WM_USER + 1, 11, 0);
  PostMessageA(nullptr, WM_USER + 2, 22, 0);
  // The quit does not take a place among the posted messages. It is held back until they are gone,
  // which is why WM_USER + 3 below still overtakes it.
  PostQuitMessage(7);
  PostMessageA(w, WM_USER + 3, 33, 0);  // posted after the quit: still comes before it

  std::vector<UINT> order;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(m.message);
    if (m.message == WM_QUIT) {
      EXPECT_EQ(m.wParam, 7u);
    }
    if (m.message == WM_TIMER) KillTimer(w, 5);
    // Without this dispatch the window would stay invalid and WM_PAINT would answer every later
    // peek, so the lower-ranked WM_TIMER would not be reached.
    DispatchMessageA(&m);  // WM_PAINT reaches DefWindowProc, which validates
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_QUIT, WM_PAINT, WM_TIMER}));
}

TEST_F(QueueTest, InputAndPostedMessagesKeepArrivalOrder) {
  HWND w = Top(WS_POPUP | WS_VISIBLE);
  // The new visible window starts out invalid. Its first paint is removed here, or it would appear
  // at the end of the recorded order.
  DrainPaints();
  PostMessageA(w, WM_USER, 0, 0);
  wf::headless::inject_key(w, 'A', true);
  PostMessageA(w, WM_USER + 1, 0, 0);
  // Button 0 pressed at client point (5, 6); it arrives as WM_LBUTTONDOWN.
  wf::headless::inject_button(w, 0, true, 5, 6);
  std::vector<UINT> order;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) order.push_back(m.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_KEYDOWN, WM_USER + 1, WM_LBUTTONDOWN}));
}

// Deadlines lie at 33, 66, ... 330, 363 ms. At 340 ms ten of them have passed but only one message
// is due, and the next deadline is 11 * 33 = 363. A timer restarted from the late retrieval would
// instead fire at 340 + 33 = 373.
TEST_F(QueueTest, TimerTicksStayOnTheirGridAndNeverQueueUp) {
  HWND w = Top();
  int64_t t0 = wf::headless::now_ns();
  ASSERT_NE(SetTimer(w, 1, 33, nullptr), 0u);
  const int64_t ms = 1'000'000;

  // Ten intervals late (and off the grid): one WM_TIMER, not ten.
  wf::headless::advance_clock_ns(340 * ms);
  MSG m;
  int timers = 0;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_TIMER) ++timers;
  EXPECT_EQ(timers, 1);

  // The next tick keeps the grid t0 + k*33 ms (no drift from the late retrieval).
  wf::headless::advance_clock_ns(22 * ms);  // t0 + 362
  // One millisecond short of the deadline. The peek does not remove anything, so it cannot disturb
  // the check that follows.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  wf::headless::advance_clock_ns(1 * ms);  // t0 + 363
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(wf::headless::now_ns() - t0, 363 * ms);
}

TEST_F(QueueTest, SlowTimerHandlerSeesNoBacklog) {
  HWND w = Top();
  const int64_t ms = 1'000'000;
  int64_t t0 = wf::headless::now_ns();
  std::vector<int64_t> ticks;
  // The handler itself moves the clock, which stands in for slow work. The tick at 33 ends at 133,
  // when the deadlines 66, 99 and 132 have passed, so one tick comes at 133. The same happens at
  // 233 and 333. The fourth tick costs no time, and the next deadline after 333 is 11 * 33 = 363.
  g_hook = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg == WM_TIMER) {
      ticks.push_back((wf::headless::now_ns() - t0) / ms);
      // The first three frames take three intervals each, then frames are quick.
      if (ticks.size() <= 3) wf::headless::advance_clock_ns(100 * ms);
      // The timer is periodic, so without a quit GetMessage would go on returning ticks and the
      // loop would not end.
      if (ticks.size() == 7) PostQuitMessage(0);
    }
    return false;
  };
  SetTimer(w, 10, 33, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  // Each late tick comes once, right after the slow frame; then the timer is
  // back on its 33 ms grid without catching up on the missed ticks.
  EXPECT_EQ(ticks, (std::vector<int64_t>{33, 133, 233, 333, 363, 396, 429}));
}

// Nothing here advances the clock by hand. When GetMessage has nothing to return, the headless
// clock moves to the next deadline, so the recorded times are exact.
TEST_F(QueueTest, TimersFireAtExactDeadlinesWhenWaiting) {
  HWND w = Top();
  const int64_t ms = 1'000'000;
  int64_t t0 = wf::headless::now_ns();
  std::vector<std::pair<UINT_PTR, int64_t>> ticks;
  g_hook = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT*) {
    if (msg == WM_TIMER) {
      ticks.push_back({wp, (wf::headless::now_ns() - t0) / ms});
      if (ticks.size() == 7) PostQuitMessage(0);
    }
    return false;
  };
  SetTimer(w, 1, 33, nullptr);
  SetTimer(w, 2, 50, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  // Two grids merged by time: timer 1 at multiples of 33 and timer 2 at multiples of 50. They come
  // close at 99 and 100 but never share a deadline in this range, so the order does not depend on
  // a tie.
  std::vector<std::pair<UINT_PTR, int64_t>> want{{1, 33}, {2, 50}, {1, 66}, {1, 99}, {2, 100}, {1, 132}, {2, 150}};
  EXPECT_EQ(ticks, want);
}

TEST_F(QueueTest, SetTimerReplacesAndKillTimerStops) {
  HWND a = Top(), b = Top();
  const int64_t ms = 1'000'000;
  SetTimer(a, 1, 100, nullptr);
  SetTimer(b, 1, 100, nullptr);  // same id, other window: a separate timer
  wf::headless::advance_clock_ns(60 * ms);
  // Done at 60 ms, so the deadline of a moves from 100 to 160 while b keeps 100. The peeks at 100
  // ms must therefore find b alone, and the one at 160 ms finds a, since b is not due again until
  // 200.
  SetTimer(a, 1, 100, nullptr);  // reset: next tick 100 ms from now
  wf::headless::advance_clock_ns(40 * ms);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  wf::headless::advance_clock_ns(60 * ms);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a);

  EXPECT_TRUE(KillTimer(a, 1));
  // Killing a timer twice, or one that was never set, fails without affecting others.
  EXPECT_FALSE(KillTimer(a, 1));
  EXPECT_FALSE(KillTimer(a, 2));
  // Long enough for several intervals of both timers. Window b is still ticking, so the loop may
  // see its messages but none for a.
  wf::headless::advance_clock_ns(1000 * ms);
  while (PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) EXPECT_NE(m.hwnd, a);

  // Below the minimum: 10 ms.
  SetTimer(a, 3, 1, nullptr);
  wf::headless::advance_clock_ns(9 * ms);
  // The filter on a keeps out the timer of b, which is still running. The requested 1 ms is raised
  // to 10, so nothing is due after 9 ms.
  EXPECT_FALSE(PeekMessageA(&m, a, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  wf::headless::advance_clock_ns(1 * ms);
  EXPECT_TRUE(PeekMessageA(&m, a, WM_TIMER, WM_TIMER, PM_NOREMOVE));
}

// A timer procedure is a plain function without a context argument, so its results go into
// globals. The test resets the counter before use.
int g_timerproc_calls = 0;
HWND g_timerproc_hwnd = nullptr;
void CountingTimerProc(HWND h, UINT msg, UINT_PTR, DWORD) {
  EXPECT_EQ(msg, UINT(WM_TIMER));
  g_timerproc_hwnd = h;
  ++g_timerproc_calls;
}

TEST_F(QueueTest, ThreadTimerWithProcedureIsCalledThroughDispatch) {
  g_timerproc_calls = 0;
  // With no window the passed id of 0 is not used; the system chooses one and returns it, and that
  // value is what WM_TIMER carries in wParam.
  UINT_PTR id = SetTimer(nullptr, 0, 20, CountingTimerProc);
  ASSERT_NE(id, 0u);
  UINT_PTR id2 = SetTimer(nullptr, 0, 20, CountingTimerProc);
  EXPECT_NE(id2, id);  // a fresh id each time
  // Stopped before it is due, so that only the first timer can produce a message at 20 ms and the
  // call count is unambiguous.
  KillTimer(nullptr, id2);
  wf::headless::advance_clock_ns(20'000'000);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_TIMER));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.wParam, id);
  DispatchMessageA(&m);
  EXPECT_EQ(g_timerproc_calls, 1);
  // A forged timer message does not call an arbitrary address.
  MSG forged = m;
  // The copy keeps everything but the id. No live timer has the id + 100, so dispatch finds
  // nothing to call and the count stays at 1.
  forged.wParam = id + 100;
  DispatchMessageA(&forged);
  EXPECT_EQ(g_timerproc_calls, 1);
}

TEST_F(QueueTest, PaintComesUntilValidated) {
  ASSERT_TRUE(Top(WS_POPUP | WS_VISIBLE));
  int paints = 0;
  bool validate = false;
  // WM_PAINT is generated from the invalid region and not stored in the queue. Returning true
  // without BeginPaint leaves the region as it was, so the next peek reports it again. The hook
  // captures validate by reference, so setting it later changes what the same hook does.
  g_hook = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (msg != WM_PAINT) return false;
    ++paints;
    if (validate) {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
    }
    *r = 0;
    return true;
  };
  MSG m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // PM_REMOVE does not remove it
    EXPECT_EQ(m.message, UINT(WM_PAINT));
    DispatchMessageA(&m);
  }
  EXPECT_EQ(paints, 3);
  validate = true;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&m);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(paints, 4);
}

TEST_F(QueueTest, BeginPaintReportsRegionAndErase) {
  struct Case {
    const char* cls;
    std::vector<RECT> rects;
    BOOL erase;
    RECT want;
    BOOL want_ferase;
    bool want_erase_msg;
  };
  // rcPaint is the bounding box of all invalid rectangles. In the second case left is min(10, 50)
  // = 10, top is min(10, 5) = 5, right is 60 and bottom is 20. fErase is TRUE only when an erase
  // was asked for and WM_ERASEBKGND did not do it, as happens with the class that has no brush.
  const Case cases[] = {
      {kClass, {{10, 10, 20, 20}}, TRUE, {10, 10, 20, 20}, FALSE, true},
      {kClass, {{10, 10, 20, 20}, {50, 5, 60, 15}}, FALSE, {10, 5, 60, 20}, FALSE, false},
      {kClass, {{-10, -10, 5, 500}}, FALSE, {0, 0, 5, 200}, FALSE, false},  // clipped to the client
      {kNoBrushClass, {{0, 0, 10, 10}}, TRUE, {0, 0, 10, 10}, TRUE, true},  // nobody erased
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cls << " first rect " << c.rects[0].left);
    HWND w = Top(WS_POPUP | WS_VISIBLE, c.cls);
    // Removes the initial full-window paint, which would otherwise swallow the rectangles of the
    // case and enlarge rcPaint to the whole client area.
    DrainPaints();
    for (const RECT& r : c.rects) InvalidateRect(w, &r, c.erase);
    g_log.clear();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    ASSERT_TRUE(dc);
    EXPECT_EQ(ps.hdc, dc);
    EXPECT_EQ(ps.rcPaint.left, c.want.left);
    EXPECT_EQ(ps.rcPaint.top, c.want.top);
    EXPECT_EQ(ps.rcPaint.right, c.want.right);
    EXPECT_EQ(ps.rcPaint.bottom, c.want.bottom);
    EXPECT_EQ(ps.fErase, c.want_ferase);
    // The erase message carries the paint DC in wParam, so it must match what BeginPaint returned
    // and not merely be present in the log.
    bool erased = false;
    for (const LoggedMessage& r : g_log)
      if (r.msg == WM_ERASEBKGND && r.hwnd == w) erased = (reinterpret_cast<HDC>(r.wp) == dc);
    EXPECT_EQ(erased, c.want_erase_msg);
    EXPECT_TRUE(EndPaint(w, &ps));
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    // Each case needs a window without leftover regions, so it is destroyed and made anew.
    DestroyWindow(w);
  }
}

TEST_F(QueueTest, UpdateWindowSendsPaintDirectly) {
  HWND w = Top(WS_POPUP | WS_VISIBLE);
  DrainPaints();
  g_log.clear();
  UpdateWindow(w);  // nothing to paint: nothing sent
  EXPECT_TRUE(messages_of(w).empty());
  InvalidateRect(w, nullptr, FALSE);
  UpdateWindow(w);
  // The paint appears in the log although no message was retrieved or dispatched: UpdateWindow
  // calls the window procedure itself.
  EXPECT_EQ(messages_of(w), std::vector<UINT>{WM_PAINT});
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));  // DefWindowProc validated
}

TEST_F(QueueTest, ChildInvalidationFollowsClipChildren) {
  struct Case {
    DWORD parent_style;
    RECT rect;  // parent client coordinates; the child sits at (100,50)-(150,90)
    bool parent_paints, child_paints;
  };
  const Case cases[] = {
      {0, {110, 60, 120, 70}, true, true},                  // under the child, not clipped: both
      {WS_CLIPCHILDREN, {110, 60, 120, 70}, false, false},  // wholly under a clipped child: neither
      {WS_CLIPCHILDREN, {90, 40, 120, 70}, true, false},    // partly beside it: the parent only
      {0, {0, 0, 10, 10}, true, false},                     // away from the child
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << std::hex << c.parent_style << " rect " << std::dec << c.rect.left);
    HWND p = Top(WS_POPUP | WS_VISIBLE | c.parent_style);
    HWND ch = Child(p, 1, 100, 50, 50, 40);
    DrainPaints();
    InvalidateRect(p, &c.rect, FALSE);
    MSG m;
    // A filter on the parent also lets the child's messages through, so the returned window has to
    // be compared with p.
    EXPECT_EQ(bool(PeekMessageA(&m, p, WM_PAINT, WM_PAINT, PM_NOREMOVE)) && m.hwnd == p, c.parent_paints);
    DrainPaints();  // the parent (if any) first, then the child
    InvalidateRect(p, &c.rect, FALSE);
    // The first invalidation was drained, so it is repeated for the child's half of the check.
    // Validating the parent must leave the child's own region alone: in the first case the child
    // still has its paint afterwards.
    if (c.parent_paints) ValidateRect(p, nullptr);
    EXPECT_EQ(bool(PeekMessageA(&m, ch, WM_PAINT, WM_PAINT, PM_NOREMOVE)), c.child_paints);
    DestroyWindow(p);
  }
}

TEST_F(QueueTest, HiddenWindowsGetNoPaint) {
  HWND w = Top(WS_POPUP);
  // Invalidating a hidden window produces no message. The paint appears once ShowWindow makes the
  // window visible.
  InvalidateRect(w, nullptr, TRUE);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  ShowWindow(w, SW_SHOW);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, UINT(WM_PAINT));
}

TEST_F(QueueTest, QuitMessage) {
  HWND w = Top();
  PostMessageA(w, WM_USER, 0, 0);
  PostQuitMessage(42);
  MSG m;
  // Reported without removing; filters do not hide it.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  EXPECT_EQ(m.message, UINT(WM_QUIT));
  // Neither the window nor the range matches, and WM_USER is still waiting, yet the quit is
  // reported: the filter leaves out the posted message and does not apply to the quit.
  ASSERT_TRUE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_EQ(m.message, UINT(WM_QUIT));
  // GetMessage: the posted message first, then 0 with the code and no window.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, UINT(WM_USER));
  // A return of 0 ends the usual loop. It also uses up the quit, so a loop that must pass it on to
  // an outer one has to post it again.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, UINT(WM_QUIT));
  EXPECT_EQ(m.wParam, 42u);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));  // delivered once
}

TEST_F(QueueTest, PeekMessageFilters) {
  HWND a = Top(), b = Top();
  HWND ac = Child(a, 7, 0, 0, 10, 10, 0);
  PostMessageA(a, WM_USER + 1, 0, 0);
  PostMessageA(ac, WM_USER + 2, 0, 0);
  PostMessageA(b, WM_USER + 3, 0, 0);
  PostMessageA(nullptr, WM_USER + 4, 0, 0);
  PostMessageA(a, WM_APP, 0, 0);
  struct Case {
    HWND filter;
    UINT min, max;
    std::vector<UINT> want;
  };
  // The window value -1 selects only messages posted without a window.
  const HWND thread_only = reinterpret_cast<HWND>(LONG_PTR(-1));
  const Case cases[] = {
      {nullptr, 0, 0, {WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_APP}},
      {a, 0, 0, {WM_USER + 1, WM_USER + 2, WM_APP}},  // the window and its children
      {ac, 0, 0, {WM_USER + 2}},
      {thread_only, 0, 0, {WM_USER + 4}},
      {nullptr, WM_USER + 2, WM_USER + 3, {WM_USER + 2, WM_USER + 3}},
      {a, WM_APP, WM_APP, {WM_APP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << c.filter << " range " << c.min << "-" << c.max);
    // NOREMOVE sees only the first: collect by removing into a copy of the queue.
    std::vector<UINT> got;
    std::vector<MSG> taken;
    MSG m;
    while (PeekMessageA(&m, c.filter, c.min, c.max, PM_REMOVE | PM_NOYIELD)) {
      got.push_back(m.message);
      taken.push_back(m);
    }
    EXPECT_EQ(got, c.want);
    // Put everything back in the original order for the next case.
    std::vector<MSG> rest;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) rest.push_back(m);
    std::vector<MSG> all = taken;
    all.insert(all.end(), rest.begin(), rest.end());
    // Sorting restores the posting order because the message numbers rise in that order, from
    // WM_USER + 1 to WM_USER + 4 and then WM_APP. A new message in this test must keep to that, or
    // the later cases see a different order.
    std::sort(all.begin(), all.end(), [](const MSG& x, const MSG& y) { return x.message < y.message; });
    for (const MSG& x : all) PostMessageA(x.hwnd, x.message, x.wParam, x.lParam);
  }
  // A filter naming no window is an error for GetMessage.
  MSG m;
  DestroyWindow(b);
  // The error value is -1, which is nonzero. Loops therefore test for > 0, since a plain truth
  // test would go on with an unfilled message.
  EXPECT_EQ(GetMessageA(&m, b, 0, 0), -1);
  EXPECT_FALSE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, MotionCoalescesAndSetCursorPrecedesMouseMessages) {
  HWND w = Top(WS_POPUP | WS_VISIBLE);
  DrainPaints();
  // Motions that have not been retrieved collapse into one message with the last position, here
  // (4, 5).
  wf::headless::inject_motion(w, 1, 1);
  wf::headless::inject_motion(w, 2, 3);
  wf::headless::inject_motion(w, 4, 5);
  // Cleared after the injections and before the peek. WM_SETCURSOR is sent during the peek itself,
  // and WM_MOUSEMOVE is never dispatched, so the log must hold exactly one entry.
  g_log.clear();
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_MOUSEMOVE));
  EXPECT_EQ(GET_X_LPARAM(m.lParam), 4);
  EXPECT_EQ(GET_Y_LPARAM(m.lParam), 5);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // WM_SETCURSOR was sent as the motion was taken: window, HTCLIENT, the mouse message.
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].msg, UINT(WM_SETCURSOR));
  EXPECT_EQ(reinterpret_cast<HWND>(g_log[0].wp), w);
  EXPECT_EQ(LOWORD(g_log[0].lp), HTCLIENT);
  EXPECT_EQ(HIWORD(g_log[0].lp), WM_MOUSEMOVE);
}

TEST_F(QueueTest, TranslateMessagePostsCharacters) {
  HWND w = Top(WS_POPUP | WS_VISIBLE);
  DrainPaints();
  struct Case {
    UINT vk;
    bool shift, alt;
    UINT want_msg;  // 0: nothing posted
    WPARAM want_char;
  };
  const Case cases[] = {
      {'A', false, false, WM_CHAR, 'a'},
      {'A', true, false, WM_CHAR, 'A'},
      {'7', false, false, WM_CHAR, '7'},
      {VK_RETURN, false, false, WM_CHAR, '\r'},
      {VK_ESCAPE, false, false, WM_CHAR, 0x1B},
      {'L', false, true, WM_SYSCHAR, 'l'},
      {VK_F5, false, false, 0, 0},
      {VK_LEFT, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vk " << c.vk << " shift " << c.shift << " alt " << c.alt);
    MSG m;
    if (c.shift) {
      wf::headless::inject_key(w, VK_SHIFT, true);
      // The Shift press has to be retrieved before the letter is translated, or 'A' would come out
      // as 'a'.
      ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // key state follows retrieval
    }
    wf::headless::inject_key(w, c.vk, true, c.alt);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(c.alt ? WM_SYSKEYDOWN : WM_KEYDOWN));
    // The return value says only that this was a key message. F5 and the arrow key also give TRUE,
    // although no character is posted for them.
    EXPECT_TRUE(TranslateMessage(&m));  // any key message answers nonzero
    MSG ch;
    bool posted = PeekMessageA(&ch, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(posted, c.want_msg != 0);
    if (posted) {
      EXPECT_EQ(ch.message, c.want_msg);
      EXPECT_EQ(ch.wParam, c.want_char);
      EXPECT_EQ(ch.hwnd, w);
    }
    // The releases are retrieved as well as injected, since the key state changes on retrieval.
    // Otherwise Shift would still count as held in the next case.
    wf::headless::inject_key(w, c.vk, false, c.alt);
    if (c.shift) wf::headless::inject_key(w, VK_SHIFT, false);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) EXPECT_TRUE(TranslateMessage(&m));
  }
  MSG other{w, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_FALSE(TranslateMessage(&other));
}

TEST_F(QueueTest, CreationSequences) {
  HWND top = CreateWindowExA(0, kClass, "t", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top);
  // The exact order is the contract: the window is created, sized and moved first, then shown, and
  // activation and focus fall between WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED.
  EXPECT_EQ(messages_of(top), (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE,
                                                 WM_MOVE, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_ACTIVATEAPP,
                                                 WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_WINDOWPOSCHANGED}));
  for (const LoggedMessage& r : g_log) {
    if (r.msg == WM_SIZE) {
      EXPECT_EQ(r.lp, MAKELPARAM(100, 80));
    }
    if (r.msg == WM_SHOWWINDOW) {
      EXPECT_EQ(r.wp, WPARAM(TRUE));
    }
    if (r.msg == WM_ACTIVATE) {
      EXPECT_EQ(LOWORD(r.wp), WA_ACTIVE);
    }
  }
  g_log.clear();
  HWND child = Child(top, 33, 5, 6, 20, 10);
  ASSERT_TRUE(child);
  // Unlike the top-level window, a child gets no WM_GETMINMAXINFO and no activation or focus
  // messages.
  EXPECT_EQ(messages_of(child), (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE,
                                                   WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
  std::vector<LoggedMessage> notes;
  for (const LoggedMessage& r : g_log)
    if (r.hwnd == top) notes.push_back(r);
  // The parent hears of the child once. The low word of wParam is the event, the high word the
  // child's id, and lParam its handle.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].msg, UINT(WM_PARENTNOTIFY));
  EXPECT_EQ(LOWORD(notes[0].wp), WM_CREATE);
  EXPECT_EQ(HIWORD(notes[0].wp), 33);
  EXPECT_EQ(reinterpret_cast<HWND>(notes[0].lp), child);
  for (const LoggedMessage& r : g_log)
    if (r.hwnd == child && r.msg == WM_MOVE) {
      // A child's position is given in the client coordinates of its parent.
      EXPECT_EQ(r.lp, MAKELPARAM(5, 6));
    }
  // WS_EX_NOPARENTNOTIFY keeps the parent out of it.
  g_log.clear();
  HWND quiet = CreateWindowExA(WS_EX_NOPARENTNOTIFY, kClass, "", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(messages_of(top).empty());
}

TEST_F(QueueTest, HandleIsUsableFromTheFirstMessage) {
  HWND seen = nullptr;
  bool valid_in_nccreate = false;
  g_hook = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
    // WM_GETMINMAXINFO comes before WM_NCCREATE, so the handle must be fixed before
    // CreateWindowExA has returned it to the caller.
    if (msg == WM_GETMINMAXINFO && !seen) seen = h;
    if (msg == WM_NCCREATE) valid_in_nccreate = IsWindow(h);
    return false;
  };
  HWND w = Top();
  EXPECT_EQ(seen, w);
  EXPECT_TRUE(valid_in_nccreate);
}

TEST_F(QueueTest, FailedCreation) {
  struct Case {
    UINT refuse;
    LRESULT result;
    std::vector<UINT> after;  // what the window heard after the refusing message
  };
  // A refusal in WM_NCCREATE skips WM_DESTROY, because creation never got as far as WM_CREATE. A
  // refusal in WM_CREATE goes through both teardown messages.
  const Case cases[] = {
      {WM_NCCREATE, FALSE, {WM_NCDESTROY}},
      {WM_CREATE, -1, {WM_DESTROY, WM_NCDESTROY}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    g_log.clear();
    HWND seen = nullptr;
    g_hook = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT* r) {
      // Creation returns null here, so the hook is the only way to learn the handle that the later
      // checks need.
      seen = h;
      if (msg != c.refuse) return false;
      *r = c.result;
      return true;
    };
    EXPECT_EQ(Top(), nullptr);
    ASSERT_TRUE(seen);
    EXPECT_FALSE(IsWindow(seen));
    std::vector<UINT> msgs = messages_of(seen);
    auto it = std::find(msgs.begin(), msgs.end(), c.refuse);
    ASSERT_NE(it, msgs.end());
    EXPECT_EQ(std::vector<UINT>(it + 1, msgs.end()), c.after);
    // The backend window must be gone too. The handle's value serves as the native id for the
    // lookup.
    EXPECT_EQ(wf::headless::native_window(wf::backend::NativeId(reinterpret_cast<uintptr_t>(seen))), nullptr);
  }
}

TEST_F(QueueTest, DestructionSequenceTimersAndQueuedMessages) {
  // The tree is p with children c1 and c2, and g below c1. The window other stands apart and must
  // come through untouched.
  HWND p = Top(WS_POPUP | WS_VISIBLE);
  HWND c1 = Child(p, 1);
  HWND g = Child(c1, 2);
  HWND c2 = Child(p, 3);
  HWND other = Top();
  SetTimer(c1, 9, 10, nullptr);
  SetTimer(other, 9, 10, nullptr);
  PostMessageA(g, WM_USER, 0, 0);
  PostMessageA(nullptr, WM_USER + 1, 0, 0);
  PostMessageA(other, WM_USER + 2, 0, 0);
  DrainPaints();
  g_log.clear();
  // Neither TRUE nor FALSE, so the check also fails if the hook never ran.
  int reentrant_result = -5;
  g_hook = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
    // A second destroy from inside WM_DESTROY must be refused, or the subtree would be torn down
    // twice.
    if (msg == WM_DESTROY && h == c1) reentrant_result = DestroyWindow(c1);
    return false;
  };
  ASSERT_TRUE(DestroyWindow(p));
  EXPECT_EQ(reentrant_result, FALSE);
  std::vector<std::pair<HWND, UINT>> seq;
  for (const LoggedMessage& r : g_log)
    if (r.msg == WM_DESTROY || r.msg == WM_NCDESTROY) seq.push_back({r.hwnd, r.msg});
  // WM_DESTROY runs from parent to child, while WM_NCDESTROY runs from child to parent. A window
  // can thus still reach its children in the first and has outlived them in the second.
  std::vector<std::pair<HWND, UINT>> want{{p, WM_DESTROY},   {c1, WM_DESTROY},   {g, WM_DESTROY},    {c2, WM_DESTROY},
                                          {g, WM_NCDESTROY}, {c1, WM_NCDESTROY}, {c2, WM_NCDESTROY}, {p, WM_NCDESTROY}};
  EXPECT_EQ(seq, want);
  for (HWND h : {p, c1, g, c2}) EXPECT_FALSE(IsWindow(h));
  // The window's timers and queued messages went with it; other ones stay.
  wf::headless::advance_clock_ns(100'000'000);
  std::vector<std::pair<HWND, UINT>> left;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) left.push_back({m.hwnd, m.message});
  EXPECT_EQ(left,
            (std::vector<std::pair<HWND, UINT>>{{nullptr, WM_USER + 1}, {other, WM_USER + 2}, {other, WM_TIMER}}));
  EXPECT_FALSE(DestroyWindow(p));
}

TEST_F(QueueTest, DestroyingTheActiveWindowDeactivatesFirst) {
  HWND w = Top(WS_POPUP | WS_VISIBLE);
  ASSERT_EQ(GetActiveWindow(), w);
  ASSERT_EQ(GetFocus(), w);
  g_log.clear();
  DestroyWindow(w);
  std::vector<UINT> msgs = messages_of(w);
  // The window is hidden first, then deactivated, then loses the focus, and only after that gets
  // WM_DESTROY. By then it is neither the active nor the focus window.
  std::vector<UINT> want{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE, WM_ACTIVATE,
                         WM_ACTIVATEAPP,       WM_KILLFOCUS,        WM_DESTROY,    WM_NCDESTROY};
  EXPECT_EQ(msgs, want);
  for (const LoggedMessage& r : g_log)
    if (r.msg == WM_ACTIVATEAPP || r.msg == WM_NCACTIVATE) {
      EXPECT_EQ(r.wp, WPARAM(FALSE));
    }
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(QueueTest, NestedModalLoopKeepsOtherTimersRunning) {
  HWND saver = Top();
  HWND dialog_owner = Top();
  int ticks_in_modal = 0;
  bool in_modal = false;
  bool done = false;
  bool loop_result = false;
  g_hook = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
    // The counter is last in the chain of conditions, so it counts only ticks of saver that arrive
    // while the inner loop runs. The fifth sets done, which ends that loop with true.
    if (msg == WM_TIMER && h == saver && in_modal && ++ticks_in_modal == 5) done = true;
    if (msg == WM_USER && h == dialog_owner) {
      in_modal = true;
      // Runs inside the handler, with the outer DispatchMessageA still on the stack. The timer of
      // another window is therefore served by the inner loop.
      loop_result = wf::user::run_modal_loop(&done);
      in_modal = false;
      PostQuitMessage(0);
    }
    return false;
  };
  SetTimer(saver, 10, 33, nullptr);
  PostMessageA(dialog_owner, WM_USER, 0, 0);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  EXPECT_TRUE(loop_result);
  EXPECT_EQ(ticks_in_modal, 5);
}

TEST_F(QueueTest, QuitInsideModalLoopEndsItAndReachesTheOuterLoop) {
  HWND w = Top();
  bool done = false;
  // Starts as true, so the false expected at the end can come only from the modal loop.
  bool loop_result = true;
  int outer_seen_after = 0;
  g_hook = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg == WM_USER) {
      PostMessageA(nullptr, WM_USER + 5, 0, 0);
      // The thread message was posted first, so the inner loop takes it before the quit. On the
      // quit that loop returns false and leaves it for the outer GetMessageA, which then returns 0
      // with code 9.
      PostQuitMessage(9);
      loop_result = wf::user::run_modal_loop(&done);
    }
    if (msg == WM_USER + 5) ++outer_seen_after;
    return false;
  };
  PostMessageA(w, WM_USER, 0, 0);
  MSG m;
  int r;
  while ((r = GetMessageA(&m, nullptr, 0, 0)) > 0) DispatchMessageA(&m);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_FALSE(loop_result);
  EXPECT_EQ(outer_seen_after, 0);  // a thread message has no window to reach
}

TEST_F(QueueTest, ModalLoopHooks) {
  HWND w = Top();
  bool done = false;
  int idles = 0, filtered = 0, dispatched = 0;
  g_hook = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg == WM_USER + 1) ++dispatched;
    return false;
  };
  wf::user::ModalHooks hooks;
  // The hook functions cannot capture locals, so everything they touch travels through arg as
  // pointers into this test.
  struct Ctx {
    int* idles;
    int* filtered;
    bool* done;
    HWND w;
  } ctx{&idles, &filtered, &done, w};
  hooks.arg = &ctx;
  // Called when the loop runs out of messages. The first call posts WM_USER, which the prefilter
  // takes; the second posts WM_USER + 1, which is dispatched; the third sets done. This gives 3
  // idles, 1 filtered and 1 dispatched.
  hooks.idle = [](void* a) {
    auto* c = static_cast<Ctx*>(a);
    if (++*c->idles == 3)
      *c->done = true;
    else
      PostMessageA(c->w, *c->idles == 1 ? WM_USER : WM_USER + 1, 0, 0);
  };
  // Returning true means the message has been dealt with and must not be dispatched.
  hooks.prefilter = [](MSG* m, void* a) {
    if (m->message != WM_USER) return false;
    ++*static_cast<Ctx*>(a)->filtered;
    return true;
  };
  EXPECT_TRUE(wf::user::run_modal_loop(&done, &hooks));
  EXPECT_EQ(idles, 3);
  EXPECT_EQ(filtered, 1);
  EXPECT_EQ(dispatched, 1);
}

TEST_F(QueueTest, QuitSignalDestroysOurWindowsAndEndsTheLoop) {
  // The parent belongs to the backend as a foreign window. It has a valid handle, but the program
  // did not create it.
  HWND foreign_parent = reinterpret_cast<HWND>(uintptr_t(wf::headless::create_foreign_window(200, 100)));
  ASSERT_TRUE(IsWindow(foreign_parent));
  HWND top = Top(WS_POPUP | WS_VISIBLE);
  // A child of the foreign window and not of top, so destroying top does not take it along; the
  // loop has to destroy it separately.
  HWND preview =
      CreateWindowExA(0, kClass, "p", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, foreign_parent, nullptr, nullptr, nullptr);
  ASSERT_TRUE(preview);
  g_hook = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
    // Posts the quit from the ordinary WM_DESTROY handling of the main window, as an application
    // would.
    if (msg == WM_DESTROY && h == top) PostQuitMessage(0);
    return false;
  };
  // raise returns only after the handler has run. The windows are then destroyed from the message
  // loop below, which ends through the quit posted above.
  raise(SIGTERM);
  MSG m;
  int r;
  while ((r = GetMessageA(&m, nullptr, 0, 0)) > 0) DispatchMessageA(&m);
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(preview));
  EXPECT_TRUE(IsWindow(foreign_parent));  // not ours to destroy
  // IsWindow alone shows that a handle is gone. The log shows that the window also received its
  // WM_DESTROY and had the chance to clean up.
  auto destroyed = [&](HWND h) {
    return std::any_of(g_log.begin(), g_log.end(),
                       [h](const LoggedMessage& x) { return x.hwnd == h && x.msg == WM_DESTROY; });
  };
  EXPECT_TRUE(destroyed(top));
  EXPECT_TRUE(destroyed(preview));
}

}  // namespace
