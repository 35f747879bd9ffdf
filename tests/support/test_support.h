// Helpers shared by the unit and end-to-end tests. The X helpers for
// end-to-end tests are in x11_support.h (it brings in Xlib and its macros).
#pragma once
#include <string>

#include "clock.h"    // NowMs, SleepMs
#include "process.h"  // Process, ExitStatus, TestEnvironment, ScopedTempDir

namespace wftest {
// Path of a program built into build/bin.
std::string BinPath(const std::string& name);

// Every byte of the file; empty when it cannot be read.
std::string FileContents(const std::string& path);

// The tool's path on PATH, empty when it is not installed.
std::string Which(const std::string& tool);
// A valid BMP file: the conformance corpus's g/rgb24.bmp (paletted: g/pal8.bmp)
// where the corpus is there, else the build's own 24-bit (8-bit) sample.
std::string PlainBmpPath(bool paletted = false);
}  // namespace wftest
