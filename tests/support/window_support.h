// Helpers for the tests of windows on the headless backend: a window
// procedure that logs every message it gets, the fixture around it, and a
// window's class and text.
#pragma once
#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "headless_test.h"

namespace wftest {

struct LoggedMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
// Every message LogProc got, in order.
extern std::vector<LoggedMessage> g_log;
// Per-test behaviour: return true (and set *result) to handle a message.
extern std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> g_hook;

// Logs the message, then lets g_hook handle it, else DefWindowProcA.
LRESULT LogProc(HWND h, UINT m, WPARAM w, LPARAM l);

// The messages h got, in order; only those in `only` unless it is empty.
std::vector<UINT> messages_of(HWND h, std::initializer_list<UINT> only = {});

std::string ClassNameOf(HWND hwnd);
std::string WindowTextOf(HWND hwnd);

// Window tests: a fresh platform and an empty message log each test, no hook
// left over, and a class of LogProc windows.
class LoggedWindowTest : public HeadlessTest {
 protected:
  explicit LoggedWindowTest(bool virtual_clock = false) : HeadlessTest(virtual_clock) {}
  void SetUp() override {
    HeadlessTest::SetUp();
    g_log.clear();
    g_hook = nullptr;
  }
  void TearDown() override {
    g_hook = nullptr;
    ResetPlatform();
  }
  // A class whose windows log through LogProc.
  static ATOM RegisterLogClass(const char* name, HBRUSH brush, UINT style = 0, int wnd_extra = 0) {
    WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = LogProc;
    wc.cbWndExtra = wnd_extra;
    wc.lpszClassName = name;
    wc.hbrBackground = brush;
    return RegisterClassA(&wc);
  }
};

}  // namespace wftest
