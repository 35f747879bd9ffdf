/*
 * Gives each test its own config home, set in SetUp before the code under test looks it up.
 */
#include "user_reg.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace wftest {

void UserRegTest::SetUp() {
  ASSERT_FALSE(root_.path().empty());
  config_ = below_.empty() ? root_.path() : root_.path() + "/" + below_;
  setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
}

void UserRegTest::WriteFile(const std::string& text) const {
  fs::create_directories(Folder());
  std::ofstream(File(), std::ios::binary) << text;
}

std::vector<std::string> UserRegTest::BadFiles() const {
  std::vector<std::string> out;
  // With an error code, a folder that does not exist yet gives an empty list, not an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Folder(), ec)) {
    if (e.path().filename().string().rfind("user.reg.bad-", 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

}  // namespace wftest
