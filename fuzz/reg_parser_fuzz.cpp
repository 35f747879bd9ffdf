// Fuzzes the .reg parser. Whatever it accepts must format to text that parses
// back to the same tree, and formatting that tree again gives the same text.
// The size-bounded formatting gives the same text exactly when it fits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "registry/reg_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wf::reg;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Key tree;
  ParseError error;
  if (!parse_reg_text(text, tree, &error)) {
    if (!tree.values.empty() || !tree.children.empty() || error.message.empty()) __builtin_trap();
    return 0;
  }
  std::string formatted = format_reg_text(tree);
  // The bounded form measures exactly: it fits in its own size, not in one byte less.
  std::string bounded;
  if (!format_reg_text_within(tree, formatted.size(), &bounded) || bounded != formatted) __builtin_trap();
  if (format_reg_text_within(tree, formatted.size() - 1, &bounded) || !bounded.empty()) __builtin_trap();
  Key again;
  if (!parse_reg_text(formatted, again, &error)) __builtin_trap();
  if (!trees_equal(tree, again)) __builtin_trap();
  if (format_reg_text(again) != formatted) __builtin_trap();
  return 0;
}
