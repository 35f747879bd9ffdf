#include "kernel/log.h"

#include <cstdarg>
#include <cstdio>

namespace wf {

const char* program_name() { return "whirlform"; }

namespace {
// One write per line, so lines of two threads do not mix.
void write_line(const char* prefix, const char* fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::fprintf(stderr, "%s%s%s\n", prefix, prefix[0] ? ": " : "", text);
  std::fflush(stderr);
}
}  // namespace

void log_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_line(program_name(), fmt, ap);
  va_end(ap);
}

void log_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_line("", fmt, ap);
  va_end(ap);
}

}  // namespace wf
