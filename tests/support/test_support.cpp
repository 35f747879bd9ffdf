#include "test_support.h"

namespace wftest {
std::string BinPath(const std::string& name) { return std::string(WF_BIN_DIR) + "/" + name; }
}  // namespace wftest
