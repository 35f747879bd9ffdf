/*
 * Converts between REGEDIT4 text and a Key tree, and edits such trees. Parsing goes line by line
 * into a flat array of nodes found through hashes, which is turned into nested Keys once the whole
 * text has been accepted. Formatting first measures the result with the same value writer that
 * later produces it, then walks the tree and appends. Name matching in both the parser and the
 * tree functions rests on next_folded, so hashes and comparisons agree on what counts as the same
 * name. Nothing here locks, and the pointers and references handed out point into the tree's
 * vectors, so adding or erasing siblings can invalidate them.
 */
#include "registry/reg_text.h"

#include <win/registry.h>

#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <unordered_map>
#include <utility>

namespace wf::reg {
namespace {

locale_t utf8_locale() {
  // Created on first use and kept for the life of the process. If it cannot be created it stays
  // null, and next_folded then folds ASCII letters only.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// One unit of a name for comparison: an upper-cased code point, or a byte
// that is not part of valid UTF-8 (kept apart from every code point).
uint32_t next_folded(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  }
  size_t len = 0;
  uint32_t cp = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  }
  // A lead byte that matched no range leaves len at 0, and a sequence cut off by the end of s
  // fails here before any byte past the end is read.
  bool ok = len != 0 && i + len <= s.size();
  for (size_t k = 1; ok && k < len; ++k) {
    unsigned char cc = byte(i + k);
    ok = (cc & 0xC0) == 0x80;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below the 0x800 a three-byte sequence must
  // reach. Surrogates and values above 0x10FFFF are refused too.
  ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  if (!ok) {
    // Only one byte is consumed, so decoding resumes at the very next one: E9 followed by 'a'
    // gives 0x800000E9 and then 'A'. Code points end at 0x10FFFF, which leaves the top bit free as
    // the mark that valid_utf8 tests.
    ++i;
    return 0x80000000u | c;
  }
  i += len;
  if (locale_t loc = utf8_locale()) cp = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), loc));
  return cp;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (next_folded(s, i) & 0x80000000u) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_left(s);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// prefix must be given in lower case, because only the characters of s are folded.
bool starts_with_no_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Reads 1 to 8 hex digits from the front of s.
bool take_hex_number(std::string_view& s, uint32_t& out) {
  size_t n = 0;
  uint32_t v = 0;
  while (n < s.size() && hex_digit(s[n]) >= 0) {
    // A ninth digit fails even after leading zeros, so the shift below never loses bits. s and out
    // change on success only.
    if (n == 8) return false;
    v = (v << 4) | static_cast<uint32_t>(hex_digit(s[n]));
    ++n;
  }
  if (n == 0) return false;
  s.remove_prefix(n);
  out = v;
  return true;
}

// Keys and values as the parser builds them: by index, so that a hash of
// (parent, folded name) finds a sibling in constant time; turned into the Key
// tree at the end.
struct Node {
  std::string name;
  // Index into Parser::nodes_, as are the entries of children; indexes stay valid when that vector
  // reallocates.
  uint32_t parent;
  std::vector<Value> values;
  std::vector<uint32_t> children;
};

// Also stands for "no key line seen yet" in run and for "no index left" in child's result.
constexpr uint32_t kNoParent = UINT32_MAX;

// Hashes the folded units, so "Foo" and "FOO" collide on purpose; folding differently from
// names_equal would let duplicates slip through. The owner is mixed in to spread equal names under
// different keys. Different names may still share a hash, so callers must compare the names as
// well.
uint64_t hash_name(uint64_t owner, std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull ^ (owner * 0x9e3779b97f4a7c15ull);
  for (size_t i = 0; i < s.size();) {
    h ^= next_folded(s, i);
    h *= 0x100000001b3ull;
  }
  return h ^ (h >> 29);
}

// Good for one run: position, line count and nodes are not reset. The text is only viewed and must
// outlive the parser, and error may be null.
class Parser {
 public:
  Parser(std::string_view text, ParseError* error) : text_(text), error_(error) {}

  bool run(Key& root) {
    if (text_.size() > kMaxFileBytes) return fail(0, kFileTooLargeMessage);
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first line and fail
    // the REGEDIT4 test.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    std::string_view line;
    if (!next_line(line) || trim(line) != "REGEDIT4") return fail(line_, "first line is not REGEDIT4");
    nodes_.push_back(Node{std::string(kRootName), kNoParent, {}, {}});
    uint32_t current = kNoParent;
    while (next_line(line)) {
      std::string_view t = trim(line);
      if (t.empty() || t.front() == ';') continue;
      if (t.front() == '[') {
        if (!section(t, current)) return false;
      } else if (t.front() == '"' || t.front() == '@') {
        if (current == kNoParent) return fail(line_, "value before the first key");
        if (!value_line(t, current)) return false;
      } else {
        return fail(line_, "neither a key nor a value");
      }
    }
    // next_line returns false both at the end of the text and on a control character; failed_
    // tells the two apart. root is still untouched at this point.
    if (failed_) return false;
    build(0, root);
    return true;
  }

 private:
  bool fail(size_t line, const char* message) {
    failed_ = true;
    if (error_) {
      error_->line = line;
      error_->message = message;
    }
    return false;
  }

  // The next line without its line end; control characters other than tab
  // make the file unreadable as text.
  bool next_line(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    // Without a final line feed this lands one past the size: "ab" gives end 2 and pos_ 3. The >=
    // test at the top covers that.
    pos_ = end + 1;
    ++line_;
    // Must come before the control character check, which would otherwise refuse every line ending
    // in CR LF. A carriage return elsewhere in the line is still refused.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        line = {};
        return fail(line_, "control character in line");
      }
    }
    return true;
  }

  // Finds the child or creates it, so a key named by several lines stays one node with the
  // spelling seen first.
  uint32_t child(uint32_t parent, std::string_view name) {
    uint64_t h = hash_name(parent, name);
    auto [lo, hi] = children_.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      if (nodes_[it->second].parent == parent && names_equal(nodes_[it->second].name, name)) return it->second;
    }
    // Keeps each new index within 32 bits and distinct from kNoParent.
    if (nodes_.size() >= kNoParent) return kNoParent;
    uint32_t id = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{std::string(name), parent, {}, {}});
    // The parent is looked up by index again because the push_back above may have moved every
    // node.
    nodes_[parent].children.push_back(id);
    children_.emplace(h, id);
    return id;
  }

  // Walks from the root and creates each missing level, so [HKEY_CURRENT_USER\A\B] yields both A
  // and B without a line for A. A repeated key line leads back to the same node, and its values
  // add to those already there.
  bool section(std::string_view t, uint32_t& current) {
    if (t.size() < 2 || t.back() != ']') return fail(line_, "key line without closing ]");
    std::string_view inner = t.substr(1, t.size() - 2);
    uint32_t at = 0;
    size_t depth = 0;
    size_t start = 0;
    bool first = true;
    for (;;) {
      size_t sep = inner.find('\\', start);
      std::string_view part = inner.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
      if (first) {
        if (!names_equal(part, kRootName)) return fail(line_, "key outside HKEY_CURRENT_USER");
        first = false;
      } else {
        // Catches doubled and trailing backslashes: [HKEY_CURRENT_USER\] ends in an empty part.
        if (part.empty()) return fail(line_, "empty key name");
        if (count_chars(part) > kMaxKeyNameChars) return fail(line_, "key name longer than 255 characters");
        // Tested before counting, so the 512th level below the root passes and the 513th fails.
        // This also bounds the recursion in build.
        if (depth == kMaxDepth) return fail(line_, "key deeper than 512 levels");
        ++depth;
        at = child(at, part);
        if (at == kNoParent) return fail(line_, "too many keys");
      }
      if (sep == std::string_view::npos) break;
      start = sep + 1;
    }
    current = at;
    return true;
  }

  // s must start at the opening quote; on success it is left just after the closing one. For
  // "a\"b"=1 the text is a"b and s becomes =1. Characters are appended to out, so callers pass an
  // empty string.
  bool quoted(std::string_view& s, std::string& out) {
    s.remove_prefix(1);  // opening quote
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        s.remove_prefix(i + 1);
        return true;
      }
      if (c == '\\') {
        if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return fail(line_, "unknown escape in text");
        c = s[++i];
      }
      out.push_back(c);
    }
    return fail(line_, "text without closing quote");
  }

  // Parses the whole line before storing anything. Both @ and "" as the name give the empty name,
  // so they address the same unnamed value.
  bool value_line(std::string_view t, uint32_t node) {
    std::string name;
    if (t.front() == '@') {
      t.remove_prefix(1);
    } else if (!quoted(t, name)) {
      return false;
    } else if (count_chars(name) > kMaxValueNameChars) {
      return fail(line_, "value name longer than 16383 characters");
    }
    t = trim_left(t);
    if (t.empty() || t.front() != '=') return fail(line_, "value name without =");
    t = trim_left(t.substr(1));
    DWORD type = REG_SZ;
    std::vector<uint8_t> data;
    if (!t.empty() && t.front() == '"') {
      std::string text;
      if (!quoted(t, text)) return false;
      if (!trim(t).empty()) return fail(line_, "text after the value");
      data.assign(text.begin(), text.end());
      // Text is stored with its terminating zero: "ab" becomes 61 62 00. is_plain_text expects
      // that zero and append_value drops it again.
      data.push_back(0);
    } else if (starts_with_no_case(t, "dword:")) {
      t.remove_prefix(6);
      uint32_t v = 0;
      if (!take_hex_number(t, v) || !trim(t).empty()) return fail(line_, "dword needs 1 to 8 hex digits");
      type = REG_DWORD;
      // Least significant byte first: dword:0000000a is stored as 0a 00 00 00, the order
      // append_value reads back.
      data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24)};
    } else if (starts_with_no_case(t, "hex")) {
      t.remove_prefix(3);
      type = REG_BINARY;
      if (!t.empty() && t.front() == '(') {
        t.remove_prefix(1);
        uint32_t v = 0;
        // The type is itself hexadecimal, so hex(10) means type 16. hex(1) gives REG_SZ with raw
        // bytes, the form append_value uses for strings that cannot stand between quotes.
        if (!take_hex_number(t, v) || t.empty() || t.front() != ')') return fail(line_, "bad hex(type)");
        t.remove_prefix(1);
        type = v;
      }
      if (t.empty() || t.front() != ':') return fail(line_, "hex without :");
      t.remove_prefix(1);
      if (!hex_bytes(t, data)) return false;
    } else {
      return fail(line_, "unknown value data");
    }
    Node& key = nodes_[node];
    // The same name again replaces the earlier value.
    uint64_t h = hash_name(node, name);
    auto [lo, hi] = values_.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      // The node test must come first: the stored index counts within its own node's values, and
      // on a hash collision between nodes it could lie beyond the end of this one's. A replaced
      // value keeps its position and first spelling.
      if (it->second.first != node || !names_equal(key.values[it->second.second].name, name)) continue;
      Value& old = key.values[it->second.second];
      old.type = type;
      old.data = std::move(data);
      return true;
    }
    // Registered before the push_back, while the size still equals the index the new value will
    // get.
    values_.emplace(h, std::make_pair(node, static_cast<uint32_t>(key.values.size())));
    key.values.push_back(Value{std::move(name), type, std::move(data)});
    return true;
  }

  // Comma-separated bytes; a backslash at the end of a line continues the
  // list on the next one.
  bool hex_bytes(std::string_view t, std::vector<uint8_t>& data) {
    t = trim(t);
    // A bare "hex:" is a valid value of zero bytes.
    if (t.empty()) return true;
    for (;;) {
      // A continuation is recognised only where a byte may start, that is at the beginning or
      // after a comma; "01\" fails for want of a comma. The loop also accepts lines holding
      // nothing but a backslash.
      while (t == "\\") {
        std::string_view next;
        // A control character has already been reported by next_line, so that message is kept.
        if (!next_line(next)) return failed_ ? false : fail(line_, "byte list ends after a continuation");
        t = trim(next);
      }
      // An empty rest here means the list ended in a comma, which is an error.
      int hi = t.empty() ? -1 : hex_digit(t.front());
      if (hi < 0) return fail(line_, "expected a hex byte");
      t.remove_prefix(1);
      int lo = t.empty() ? -1 : hex_digit(t.front());
      if (lo >= 0) {
        t.remove_prefix(1);
        data.push_back(static_cast<uint8_t>(hi << 4 | lo));
      } else {
        // A single digit is a whole byte: "a," gives 0a.
        data.push_back(static_cast<uint8_t>(hi));
      }
      t = trim_left(t);
      if (t.empty()) return true;
      if (t.front() != ',') return fail(line_, "expected , between bytes");
      t = trim_left(t.substr(1));
    }
  }

  // Depth is at most kMaxDepth + 1 frames.
  void build(uint32_t id, Key& out) {
    Node& n = nodes_[id];
    out.name = std::move(n.name);
    out.values = std::move(n.values);
    std::vector<uint32_t> kids = std::move(n.children);
    // Sized before the recursion, so the references passed down stay valid while the subtrees are
    // filled. Each node has one parent, so moving its contents out happens once.
    out.children.resize(kids.size());
    for (size_t i = 0; i < kids.size(); ++i) build(kids[i], out.children[i]);
  }

  std::string_view text_;
  ParseError* error_;
  std::vector<Node> nodes_;
  std::unordered_multimap<uint64_t, uint32_t> children_;                     // (parent, name) -> node
  std::unordered_multimap<uint64_t, std::pair<uint32_t, uint32_t>> values_;  // (node, name) -> value
  size_t pos_ = 0;
  // Number of the last line read; it stays 0 for an empty text, which reports the error against
  // the file as a whole.
  size_t line_ = 0;
  bool failed_ = false;
};

// The inverse of Parser::quoted. Control characters are not escaped, so s must not hold a line
// feed.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Text that reads back from "..." exactly: one terminating zero, nothing
// that would break the line.
bool is_plain_text(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    // An embedded zero fails here as well, so several strings in one value are written as hex and
    // keep their exact bytes.
    if (data[i] < 0x20 && data[i] != '\t') return false;
  }
  return valid_utf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1));
}

// Picks the quoted or dword form only when it reads back to the same bytes; everything else falls
// to hex, which keeps type and length. A REG_DWORD of two bytes, for example, becomes hex(4):
// followed by those two bytes.
void append_value(std::string& out, const Value& v) {
  static const char digits[] = "0123456789abcdef";
  // Widths count from this value's own start, not from the start of out, so it takes as many bytes
  // in section_bytes' scratch buffer as in the final text.
  size_t line_start = out.size();
  if (v.name.empty()) {
    out.push_back('@');
  } else {
    append_quoted(out, v.name);
  }
  out.push_back('=');
  if (v.type == REG_SZ && is_plain_text(v.data)) {
    append_quoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t n = uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 | uint32_t(v.data[3]) << 24;
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    out += buf;
  } else {
    if (v.type == REG_BINARY) {
      out += "hex:";
    } else {
      char buf[20];
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
      out += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
      if (i > 0) {
        out.push_back(',');
        // Breaks only after a comma, as hex_bytes requires. With "@=hex:" in front, 23 bytes reach
        // column 75 and 24 reach 78, so the first break follows the 24th byte.
        if (out.size() - line_start > 76) {
          out += "\\\n  ";
          // The two spaces of indent count towards the new line's width.
          line_start = out.size() - 2;
        }
      }
      out.push_back(digits[v.data[i] >> 4]);
      out.push_back(digits[v.data[i] & 15]);
    }
  }
  out.push_back('\n');
}

// Writes the key line even when there are no values, so empty keys survive a round trip. Any
// change to the layout must be matched in section_bytes.
void append_section(std::string& out, std::string_view path, const Key& key) {
  out.push_back('[');
  out += path;
  out += "]\n";
  for (const Value& v : key.values) append_value(out, v);
  out.push_back('\n');
}

// One path buffer for the whole walk: a key's line costs its own length only.
void append_tree(std::string& out, std::string& path, const Key& key) {
  for (const Key& child : key.children) {
    size_t len = path.size();
    path.push_back('\\');
    path += child.name;
    append_section(out, path, child);
    append_tree(out, path, child);
    // Cuts the path back to the parent's before the next sibling is appended.
    path.resize(len);
  }
}

// Measures by formatting each value into scratch, whose storage is reused. A key A without values
// directly below the root has a path of 17 + 1 + 1 = 19 bytes and so takes 23.
size_t section_bytes(size_t path_bytes, const Key& key, std::string& scratch) {
  size_t n = path_bytes + 4;  // "[" path "]\n" and the blank line after
  for (const Value& v : key.values) {
    scratch.clear();
    append_value(scratch, v);
    n += scratch.size();
  }
  return n;
}

// Adds what append_tree would write to *total; false as soon as it passes max_bytes.
bool tree_bytes(size_t path_bytes, const Key& key, size_t max_bytes, std::string& scratch, size_t* total) {
  for (const Key& child : key.children) {
    size_t child_path = path_bytes + 1 + child.name.size();
    *total += section_bytes(child_path, child, scratch);
    // The running total is shared by all levels, so passing the limit anywhere ends the whole
    // walk.
    if (*total > max_bytes || !tree_bytes(child_path, child, max_bytes, scratch, total)) return false;
  }
  return true;
}

}  // namespace

size_t count_chars(std::string_view s) {
  size_t n = 0;
  // Skips bytes of the form 10xxxxxx, so a two-byte letter such as C3 A9 counts once.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool names_equal(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // i and j advance separately because two spellings of one letter may differ in byte length.
    if (next_folded(a, i) != next_folded(b, j)) return false;
  }
  // Both must be used up, or "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

Key* find_child(Key& key, std::string_view name) {
  for (Key& c : key.children) {
    if (names_equal(c.name, name)) return &c;
  }
  return nullptr;
}

// The cast is sound because the other overload only reads the key, and the result is const again.
const Key* find_child(const Key& key, std::string_view name) { return find_child(const_cast<Key&>(key), name); }

// An existing child keeps its spelling. Creating one may move its siblings, so earlier pointers to
// them must not be used afterwards.
Key& ensure_child(Key& key, std::string_view name, bool* created) {
  if (Key* c = find_child(key, name)) {
    if (created) *created = false;
    return *c;
  }
  key.children.emplace_back();
  key.children.back().name = std::string(name);
  if (created) *created = true;
  return key.children.back();
}

// An empty path yields the root itself.
Key* find_path(Key& root, const std::vector<std::string>& path) {
  Key* k = &root;
  for (const std::string& part : path) {
    k = find_child(*k, part);
    if (!k) return nullptr;
  }
  return k;
}

// Reports creation when at least one level was missing, not just the last. Depth is not checked
// here; RegCreateKeyExA does so before it calls.
Key& ensure_path(Key& root, const std::vector<std::string>& path, bool* created) {
  Key* k = &root;
  bool any = false;
  for (const std::string& part : path) {
    bool c = false;
    k = &ensure_child(*k, part, &c);
    any = any || c;
  }
  if (created) *created = any;
  return *k;
}

Value* find_value(Key& key, std::string_view name) {
  for (Value& v : key.values) {
    if (names_equal(v.name, name)) return &v;
  }
  return nullptr;
}

const Value* find_value(const Key& key, std::string_view name) { return find_value(const_cast<Key&>(key), name); }

void set_value(Key& key, std::string_view name, DWORD type, std::vector<uint8_t> data) {
  Value* v = find_value(key, name);
  if (!v) {
    key.values.emplace_back();
    v = &key.values.back();
    v->name = std::string(name);
  }
  v->type = type;
  v->data = std::move(data);
}

bool delete_value(Key& key, std::string_view name) {
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (names_equal(it->name, name)) {
      key.values.erase(it);
      // Returns at once because erase invalidates the iterator; one match is enough, since the
      // parser and set_value keep names unique within a key.
      return true;
    }
  }
  return false;
}

// Compares by position, so a different order or a changed letter case counts as a difference. The
// sizes are compared first, which lets the loops index b by a's count. flush relies on the result
// to skip a write that would change nothing.
bool trees_equal(const Key& a, const Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.children.size() != b.children.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const Value &x = a.values[i], &y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!trees_equal(a.children[i], b.children[i])) return false;
  }
  return true;
}

bool parse_reg_text(std::string_view text, Key& root, ParseError* error) {
  root = Key{};
  root.name = std::string(kRootName);
  if (Parser(text, error).run(root)) return true;
  root = Key{};
  root.name = std::string(kRootName);
  return false;
}

bool format_reg_text_within(const Key& root, size_t max_bytes, std::string* out) {
  out->clear();
  // Measured first, so that nothing is allocated for a text that is refused
  // and the text is allocated once, at its size.
  std::string scratch;
  size_t total = 10;  // "REGEDIT4\n\n"
  // The root gets a section only if it has values, the same condition as for the writing below; an
  // empty tree is just the 10-byte header.
  if (!root.values.empty()) total += section_bytes(kRootName.size(), root, scratch);
  // The limit is inclusive: a text of exactly max_bytes is accepted. On refusal out is already
  // empty.
  if (total > max_bytes || !tree_bytes(kRootName.size(), root, max_bytes, scratch, &total)) return false;
  out->reserve(total);
  *out = "REGEDIT4\n\n";
  std::string path(kRootName);
  if (!root.values.empty()) append_section(*out, path, root);
  append_tree(*out, path, root);
  return true;
}

std::string format_reg_text(const Key& root) {
  std::string out;
  // No total can exceed SIZE_MAX, so the call cannot refuse and its result is not needed.
  format_reg_text_within(root, SIZE_MAX, &out);
  return out;
}

}  // namespace wf::reg
