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
// The limits of the registry itself, which a file must keep to: a key name of
// at most 255 characters, a value name of at most 16,383, keys at most 512
// levels below the root; and a file of at most 64 MiB, some 100,000 times
// what the saver writes. Within them any file loads, in time and memory
// linear in its size.
inline constexpr size_t kMaxKeyNameChars = 255;
inline constexpr size_t kMaxValueNameChars = 16383;
inline constexpr size_t kMaxDepth = 512;
inline constexpr size_t kMaxFileBytes = size_t(64) << 20;
inline constexpr const char* kFileTooLargeMessage = "file larger than 64 MiB";

// Characters of a UTF-8 name (bytes that start no character are not counted).
size_t count_chars(std::string_view s);

struct Value {
  std::string name;  // "" is the key's unnamed value
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::string name;           // as created; compared without regard to case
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
// The same, but gives up (false, *out cleared) as soon as the text would pass
// max_bytes: a file that names each of many deep keys once would grow as the
// square of their depth when every level gets its line.
bool format_reg_text_within(const Key& root, size_t max_bytes, std::string* out);

}  // namespace wf::reg
