#include "kernel/log.h"

#include <cstdarg>
#include <cstdio>

namespace wf {

const char* program_name() { return "whirlform"; }

void log_line(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // One write per line, so lines of two threads do not mix.
  std::fprintf(stderr, "%s: %s\n", program_name(), text);
  std::fflush(stderr);
}

}  // namespace wf
