// The registry tree and its REGEDIT4 text form.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Example]
//   "Count"=dword:0000000a
//   "Name"="text with \\ and \" escaped"
//   @="the key's unnamed value"
//   "Blob"=hex:01,02,ff
//   "Other"=hex(2):41,00
//
// Parsing and formatting are exact inverses on every tree the parser accepts:
// Format(Parse(t)) parses back to the same tree, byte for byte.
#pragma once
#include <win/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wf::reg {

inline constexpr std::string_view kRootName = "HKEY_CURRENT_USER";
// Deepest key below the root, and the largest file read or written. The
// parser also refuses a file whose text form would be more than twice its own
// size plus kFormatSlack (every key's line repeats its full path, so a deep
// key named once would otherwise grow as the square of its depth).
inline constexpr size_t kMaxDepth = 512;
inline constexpr size_t kMaxFileBytes = 1u << 20;  // some 1,700 times what the saver writes
inline constexpr size_t kFormatSlack = 64u << 10;

struct Value {
  std::string name;  // "" is the key's unnamed value
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::string name;  // as created; compared without regard to case
  std::vector<Value> values;  // in creation order
  std::vector<Key> children;  // in creation order
};

// Case-insensitive comparison of key and value names (Unicode simple case
// folding over UTF-8; bytes that are not valid UTF-8 compare as themselves).
bool names_equal(std::string_view a, std::string_view b);

Key* find_child(Key& key, std::string_view name);
const Key* find_child(const Key& key, std::string_view name);
// The child named name, created at the end when missing; *created tells which.
Key& ensure_child(Key& key, std::string_view name, bool* created = nullptr);
Key* find_path(Key& root, const std::vector<std::string>& path);
Key& ensure_path(Key& root, const std::vector<std::string>& path, bool* created = nullptr);

Value* find_value(Key& key, std::string_view name);
const Value* find_value(const Key& key, std::string_view name);
// Replaces the data and type of an existing value (its name keeps its case) or
// appends a new one.
void set_value(Key& key, std::string_view name, DWORD type, std::vector<uint8_t> data);
bool delete_value(Key& key, std::string_view name);

// Exact equality: names with their case, order, types and data.
bool trees_equal(const Key& a, const Key& b);

struct ParseError {
  size_t line = 0;  // 1-based; 0 for the file as a whole
  std::string message;
};

// Parses text into root (which is cleared first and named kRootName), in time
// and memory linear in the text's size. On failure root is left empty and
// *error (when given) says where and why. Throws std::bad_alloc only.
bool parse_reg_text(std::string_view text, Key& root, ParseError* error);
// Linear in the size of its result.
std::string format_reg_text(const Key& root);

}  // namespace wf::reg
