// What the kernel part knows about the process (internal).
#pragma once
#include <string>

namespace wf::kernel {
std::string exe_path();  // the program file (resolved), "" when unknown
std::string exe_dir();   // its folder
void reset_modules();    // drops the modules that tests registered
// A fault was handled by unwinding out of wherever it struck (possibly inside
// Xlib or the GL driver, holding their locks): exiting must not call into them.
void note_fault_handled();
bool fault_was_handled();
// SIGTERM or SIGINT was caught (async-signal-safe): after the normal clean-up
// ExitProcess ends the process by that signal, as a shell and xscreensaver
// expect of a program that catches it. 0 forgets it (tests).
void note_stop_signal(int signo);
// A quit signal (SIGTERM, SIGINT) came and the message loop has not taken it
// yet: a wait outside the loop gives up.
bool quit_pending();
// What ExitProcess runs before the process ends, unless a fault was handled:
// the started backend registers its clean close of the display here, so the
// kernel knows nothing of backends. Null runs nothing.
void set_exit_hook(void (*hook)());
}  // namespace wf::kernel
