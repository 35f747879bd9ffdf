// The platform's one way to tell the user something on stderr: a line that
// starts with the program's name, as every message of this program does.
#pragma once

namespace wf {

// The name messages start with ("whirlform").
const char* program_name();
// Prints "<program>: <formatted text>\n" on stderr and flushes it.
// Safe to call from any thread; not from a signal handler.
[[gnu::format(printf, 1, 2)]] void log_line(const char* fmt, ...);
// The same without the program's name, for a line that is another thing's
// text as it stands (a message box shown on stderr: "caption: text").
[[gnu::format(printf, 1, 2)]] void log_text(const char* fmt, ...);

}  // namespace wf
