/*
 * Builds program paths, reads whole files and searches PATH, giving an empty string for a file or
 * tool it cannot find.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wftest {
std::string BinPath(const std::string& name) { return std::string(WF_BIN_DIR) + "/" + name; }

std::string FileContents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string Which(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH means the current folder, so "/bin::/opt" tries "./tool" second.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}
}  // namespace wftest
