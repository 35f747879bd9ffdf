/*
 * Records each message a test window receives in g_log, which messages_of then filters by window
 * and kind. The log is shared and not cleared here.
 */
#include "window_support.h"

#include <algorithm>

namespace wftest {

std::vector<LoggedMessage> g_log;
std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> g_hook;

LRESULT LogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_log.push_back({h, m, w, l});
  LRESULT r = 0;
  // A hook returning true replaces the default handling with its own result; the message is logged
  // already.
  if (g_hook && g_hook(h, m, w, l, &r)) return r;
  return DefWindowProcA(h, m, w, l);
}

std::vector<UINT> messages_of(HWND h, std::initializer_list<UINT> only) {
  std::vector<UINT> out;
  for (const LoggedMessage& r : g_log) {
    if (r.hwnd != h) continue;
    // An empty list lets every message through.
    if (only.size() && std::find(only.begin(), only.end(), r.msg) == only.end()) continue;
    out.push_back(r.msg);
  }
  return out;
}

std::string ClassNameOf(HWND hwnd) {
  char buf[256] = {};
  GetClassNameA(hwnd, buf, sizeof buf);
  return buf;
}

std::string WindowTextOf(HWND hwnd) {
  char buf[256] = {};
  GetWindowTextA(hwnd, buf, sizeof buf);
  return buf;
}

}  // namespace wftest
