// What the kernel part knows about the process (internal).
#pragma once
#include <string>

namespace wf::kernel {
std::string exe_path();  // the program file (resolved), "" when unknown
std::string exe_dir();   // its folder
void reset_modules();    // drops the modules that tests registered
}  // namespace wf::kernel
