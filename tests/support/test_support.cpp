/*
 * Finds built programs, sample bitmaps and installed tools by joining a folder with a name, and
 * reads files whole.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wftest {
std::string BinPath(const std::string& name) { return std::string(WF_BIN_DIR) + "/" + name; }

std::string PlainBmpPath(bool paletted) {
  const std::string suite = std::string(WF_SHARED_DIR) + (paletted ? "/bmpsuite/g/pal8.bmp" : "/bmpsuite/g/rgb24.bmp");
  if (access(suite.c_str(), R_OK) == 0) return suite;
  return std::string(WF_BIN_DIR) + (paletted ? "/../data/checker.bmp" : "/../data/earth.bmp");
}

std::string FileContents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string Which(const std::string& tool) {
  const char* path = std::getenv("PATH");
  // Without PATH the two usual system folders are searched.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry means the current folder: with PATH "/a::/b", the tool sh is tried as /a/sh,
    // ./sh and /b/sh.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}
}  // namespace wftest
