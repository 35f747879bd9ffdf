// The saver's lines on stderr, for whoever runs it by hand: the program's
// name and the text, one line each.
#include <stdarg.h>
#include <stdio.h>

#include "shell/shell.h"

void SaverReport(LPCSTR format, ...) {
  CHAR text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "whirlform: %s\n", text);
  fflush(stderr);
}

void SaverReportUsage(void) {
  fputs(SaverUsageLine, stderr);
  fflush(stderr);
}
