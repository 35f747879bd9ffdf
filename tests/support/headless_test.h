// The base of the unit tests on the headless backend: every test starts on a
// fresh platform, on the virtual clock when the fixture asks for it.
#pragma once
#include <gtest/gtest.h>

#include "platform_reset.h"

namespace wftest {

class HeadlessTest : public ::testing::Test {
 protected:
  explicit HeadlessTest(bool virtual_clock = false) : virtual_clock_(virtual_clock) {}
  void SetUp() override { ResetPlatform(virtual_clock_); }

 private:
  bool virtual_clock_;
};

}  // namespace wftest
