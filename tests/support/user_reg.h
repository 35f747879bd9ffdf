// A fixture for tests of the registry file: a fresh XDG_CONFIG_HOME for each
// test, and what the tests look at in it, <home>/whirlform/user.reg and the
// unreadable files set aside beside it as user.reg.bad-*.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace wftest {

class UserRegTest : public ::testing::Test {
 protected:
  // With `below`, the config home is that folder inside the fresh one, left
  // for the code under test to create.
  explicit UserRegTest(std::string below = "") : below_(std::move(below)) {}
  void SetUp() override;

  std::string Folder() const { return config_ + "/whirlform"; }
  std::string File() const { return Folder() + "/user.reg"; }
  void WriteFile(const std::string& text) const;
  std::vector<std::string> BadFiles() const;

  std::string config_;  // $XDG_CONFIG_HOME

 private:
  ScopedTempDir root_{"wf-user-reg"};  // the fresh folder, removed after the test
  std::string below_;
};

}  // namespace wftest
