// Puts the shell's module state back to its values at process start, so each
// test starts a saver as a fresh process would.
#pragma once
#include <windows.h>

namespace wftest {
void ResetShellState(HINSTANCE instance);
}  // namespace wftest
