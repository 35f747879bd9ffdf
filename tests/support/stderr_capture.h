// What the code under test writes to stderr, through gtest's capture. The
// capture ends with Take, or when the object goes (a failed ASSERT between
// the two would otherwise leave stderr captured for the tests after it).
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace wftest {

class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Everything written since the start; call once.
  std::string Take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace wftest
