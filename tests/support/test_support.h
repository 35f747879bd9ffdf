// Helpers shared by the unit and end-to-end tests. The X helpers for
// end-to-end tests are in x11_support.h (it brings in Xlib and its macros).
#pragma once
#include <string>

#include "process.h"  // Process, ExitStatus, TestEnvironment, ScopedTempDir

namespace wftest {
// Path of a program built into build/bin.
std::string BinPath(const std::string& name);
}  // namespace wftest
