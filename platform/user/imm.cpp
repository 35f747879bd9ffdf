// Per-window input contexts. Every window starts with the process's default
// context; the saver detaches it (null) and gives it back.
#include <unordered_map>

#include "imm.h"
#include "user/core.h"

namespace wf::user {
namespace {
const HIMC kDefaultContext = reinterpret_cast<HIMC>(uintptr_t(0x1C000001));
std::unordered_map<uintptr_t, HIMC>& contexts() {
  static auto* m = new std::unordered_map<uintptr_t, HIMC>;
  return *m;
}
}  // namespace

void imm_forget(HWND hwnd) { contexts().erase(hwnd_value(hwnd)); }
void imm_reset() { contexts().clear(); }

}  // namespace wf::user

using namespace wf::user;

HIMC ImmAssociateContext(HWND hwnd, HIMC himc) {
  Window* w = find_window(hwnd);
  if (!w || w->foreign) return nullptr;
  auto& m = contexts();
  auto it = m.find(hwnd_value(hwnd));
  HIMC old = it == m.end() ? kDefaultContext : it->second;
  m[hwnd_value(hwnd)] = himc;
  return old;
}

HIMC ImmGetContext(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w || w->foreign) return nullptr;
  auto it = contexts().find(hwnd_value(hwnd));
  return it == contexts().end() ? kDefaultContext : it->second;
}

BOOL ImmReleaseContext(HWND, HIMC) { return TRUE; }
