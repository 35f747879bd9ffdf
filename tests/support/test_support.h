// Helpers shared by the unit and end-to-end tests.
#pragma once
#include <string>

namespace wftest {
// Path of a program built into build/bin.
std::string BinPath(const std::string& name);
}  // namespace wftest
