#include "registry/reg_text.h"

#include <win/registry.h>

#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <unordered_map>
#include <utility>

namespace wf::reg {
namespace {

locale_t Utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// One unit of a name for comparison: an upper-cased code point, or a byte
// that is not part of valid UTF-8 (kept apart from every code point).
uint32_t NextFolded(std::string_view s, size_t& i) {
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
  bool ok = len != 0 && i + len <= s.size();
  for (size_t k = 1; ok && k < len; ++k) {
    unsigned char cc = byte(i + k);
    ok = (cc & 0xC0) == 0x80;
    cp = (cp << 6) | (cc & 0x3F);
  }
  ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  if (!ok) {
    ++i;
    return 0x80000000u | c;
  }
  i += len;
  if (locale_t loc = Utf8Locale()) cp = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), loc));
  return cp;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (NextFolded(s, i) & 0x80000000u) return false;
  }
  return true;
}

// A name in a form that equal names share, for hashing.
std::string FoldedKey(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 4);
  for (size_t i = 0; i < s.size();) {
    uint32_t u = NextFolded(s, i);
    out.append(reinterpret_cast<const char*>(&u), sizeof u);
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Reads 1 to 8 hex digits from the front of s.
bool TakeHexNumber(std::string_view& s, uint32_t& out) {
  size_t n = 0;
  uint32_t v = 0;
  while (n < s.size() && HexDigit(s[n]) >= 0) {
    if (n == 8) return false;
    v = (v << 4) | static_cast<uint32_t>(HexDigit(s[n]));
    ++n;
  }
  if (n == 0) return false;
  s.remove_prefix(n);
  out = v;
  return true;
}

class Parser {
 public:
  Parser(std::string_view text, ParseError* error) : text_(text), error_(error) {}

  bool Run(Key& root) {
    if (text_.size() > kMaxFileBytes) return Fail(0, "file too large");
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    std::string_view line;
    if (!NextLine(line) || Trim(line) != "REGEDIT4") return Fail(line_, "first line is not REGEDIT4");
    Key* current = nullptr;
    while (NextLine(line)) {
      std::string_view t = Trim(line);
      if (t.empty() || t.front() == ';') continue;
      if (t.front() == '[') {
        if (!Section(t, root, current)) return false;
      } else if (t.front() == '"' || t.front() == '@') {
        if (!current) return Fail(line_, "value before the first key");
        if (!ValueLine(t, *current)) return false;
      } else {
        return Fail(line_, "neither a key nor a value");
      }
    }
    return !failed_;
  }

 private:
  bool Fail(size_t line, const char* message) {
    failed_ = true;
    if (error_) {
      error_->line = line;
      error_->message = message;
    }
    return false;
  }

  // The next line without its line end; control characters other than tab
  // make the file unreadable as text.
  bool NextLine(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        line = {};
        return Fail(line_, "control character in line");
      }
    }
    return true;
  }

  bool Section(std::string_view t, Key& root, Key*& current) {
    if (t.size() < 2 || t.back() != ']') return Fail(line_, "key line without closing ]");
    std::string_view inner = t.substr(1, t.size() - 2);
    std::vector<std::string> path;
    size_t start = 0;
    bool first = true;
    for (;;) {
      size_t sep = inner.find('\\', start);
      std::string_view part = inner.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
      if (first) {
        if (!NamesEqual(part, kRootName)) return Fail(line_, "key outside HKEY_CURRENT_USER");
        first = false;
      } else {
        if (part.empty()) return Fail(line_, "empty key name");
        if (path.size() == kMaxDepth) return Fail(line_, "key too deep");
        path.emplace_back(part);
      }
      if (sep == std::string_view::npos) break;
      start = sep + 1;
    }
    current = &EnsurePath(root, path);
    value_index_.clear();
    for (size_t i = 0; i < current->values.size(); ++i) value_index_[FoldedKey(current->values[i].name)] = i;
    return true;
  }

  bool Quoted(std::string_view& s, std::string& out) {
    s.remove_prefix(1);  // opening quote
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        s.remove_prefix(i + 1);
        return true;
      }
      if (c == '\\') {
        if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return Fail(line_, "unknown escape in text");
        c = s[++i];
      }
      out.push_back(c);
    }
    return Fail(line_, "text without closing quote");
  }

  bool ValueLine(std::string_view t, Key& key) {
    std::string name;
    if (t.front() == '@') {
      t.remove_prefix(1);
    } else if (!Quoted(t, name)) {
      return false;
    }
    t = TrimLeft(t);
    if (t.empty() || t.front() != '=') return Fail(line_, "value name without =");
    t = TrimLeft(t.substr(1));
    DWORD type = REG_SZ;
    std::vector<uint8_t> data;
    if (!t.empty() && t.front() == '"') {
      std::string text;
      if (!Quoted(t, text)) return false;
      if (!Trim(t).empty()) return Fail(line_, "text after the value");
      data.assign(text.begin(), text.end());
      data.push_back(0);
    } else if (StartsWithNoCase(t, "dword:")) {
      t.remove_prefix(6);
      uint32_t v = 0;
      if (!TakeHexNumber(t, v) || !Trim(t).empty()) return Fail(line_, "dword needs 1 to 8 hex digits");
      type = REG_DWORD;
      data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24)};
    } else if (StartsWithNoCase(t, "hex")) {
      t.remove_prefix(3);
      type = REG_BINARY;
      if (!t.empty() && t.front() == '(') {
        t.remove_prefix(1);
        uint32_t v = 0;
        if (!TakeHexNumber(t, v) || t.empty() || t.front() != ')') return Fail(line_, "bad hex(type)");
        t.remove_prefix(1);
        type = v;
      }
      if (t.empty() || t.front() != ':') return Fail(line_, "hex without :");
      t.remove_prefix(1);
      if (!HexBytes(t, data)) return false;
    } else {
      return Fail(line_, "unknown value data");
    }
    // The same name again replaces the earlier value.
    auto [it, added] = value_index_.try_emplace(FoldedKey(name), key.values.size());
    if (added) {
      key.values.push_back(Value{std::move(name), type, std::move(data)});
    } else {
      key.values[it->second].type = type;
      key.values[it->second].data = std::move(data);
    }
    return true;
  }

  // Comma-separated bytes; a backslash at the end of a line continues the
  // list on the next one.
  bool HexBytes(std::string_view t, std::vector<uint8_t>& data) {
    t = Trim(t);
    if (t.empty()) return true;
    for (;;) {
      while (t == "\\") {
        std::string_view next;
        if (!NextLine(next)) return failed_ ? false : Fail(line_, "byte list ends after a continuation");
        t = Trim(next);
      }
      int hi = t.empty() ? -1 : HexDigit(t.front());
      if (hi < 0) return Fail(line_, "expected a hex byte");
      t.remove_prefix(1);
      int lo = t.empty() ? -1 : HexDigit(t.front());
      if (lo >= 0) {
        t.remove_prefix(1);
        data.push_back(static_cast<uint8_t>(hi << 4 | lo));
      } else {
        data.push_back(static_cast<uint8_t>(hi));
      }
      t = TrimLeft(t);
      if (t.empty()) return true;
      if (t.front() != ',') return Fail(line_, "expected , between bytes");
      t = TrimLeft(t.substr(1));
    }
  }

  std::string_view text_;
  std::unordered_map<std::string, size_t> value_index_;  // of the current key's values
  ParseError* error_;
  size_t pos_ = 0;
  size_t line_ = 0;
  bool failed_ = false;
};

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Text that reads back from "..." exactly: one terminating zero, nothing
// that would break the line.
bool IsPlainText(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] < 0x20 && data[i] != '\t') return false;
  }
  return ValidUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1));
}

void AppendValue(std::string& out, const Value& v) {
  static const char digits[] = "0123456789abcdef";
  size_t line_start = out.size();
  if (v.name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, v.name);
  }
  out.push_back('=');
  if (v.type == REG_SZ && IsPlainText(v.data)) {
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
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
        if (out.size() - line_start > 76) {
          out += "\\\n  ";
          line_start = out.size() - 2;
        }
      }
      out.push_back(digits[v.data[i] >> 4]);
      out.push_back(digits[v.data[i] & 15]);
    }
  }
  out.push_back('\n');
}

void AppendSection(std::string& out, const std::string& path, const Key& key) {
  out.push_back('[');
  out += path;
  out += "]\n";
  for (const Value& v : key.values) AppendValue(out, v);
  out.push_back('\n');
}

void AppendTree(std::string& out, const std::string& prefix, const Key& key) {
  for (const Key& child : key.children) {
    std::string path = prefix + "\\" + child.name;
    AppendSection(out, path, child);
    AppendTree(out, path, child);
  }
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (NextFolded(a, i) != NextFolded(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

Key* FindChild(Key& key, std::string_view name) {
  for (Key& c : key.children) {
    if (NamesEqual(c.name, name)) return &c;
  }
  return nullptr;
}

const Key* FindChild(const Key& key, std::string_view name) { return FindChild(const_cast<Key&>(key), name); }

Key& EnsureChild(Key& key, std::string_view name, bool* created) {
  if (Key* c = FindChild(key, name)) {
    if (created) *created = false;
    return *c;
  }
  key.children.emplace_back();
  key.children.back().name = std::string(name);
  if (created) *created = true;
  return key.children.back();
}

Key* FindPath(Key& root, const std::vector<std::string>& path) {
  Key* k = &root;
  for (const std::string& part : path) {
    k = FindChild(*k, part);
    if (!k) return nullptr;
  }
  return k;
}

Key& EnsurePath(Key& root, const std::vector<std::string>& path, bool* created) {
  Key* k = &root;
  bool any = false;
  for (const std::string& part : path) {
    bool c = false;
    k = &EnsureChild(*k, part, &c);
    any = any || c;
  }
  if (created) *created = any;
  return *k;
}

Value* FindValue(Key& key, std::string_view name) {
  for (Value& v : key.values) {
    if (NamesEqual(v.name, name)) return &v;
  }
  return nullptr;
}

const Value* FindValue(const Key& key, std::string_view name) { return FindValue(const_cast<Key&>(key), name); }

void SetValue(Key& key, std::string_view name, DWORD type, std::vector<uint8_t> data) {
  Value* v = FindValue(key, name);
  if (!v) {
    key.values.emplace_back();
    v = &key.values.back();
    v->name = std::string(name);
  }
  v->type = type;
  v->data = std::move(data);
}

bool DeleteValue(Key& key, std::string_view name) {
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      key.values.erase(it);
      return true;
    }
  }
  return false;
}

bool TreesEqual(const Key& a, const Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.children.size() != b.children.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const Value &x = a.values[i], &y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!TreesEqual(a.children[i], b.children[i])) return false;
  }
  return true;
}

bool ParseRegText(std::string_view text, Key& root, ParseError* error) {
  root = Key{};
  root.name = std::string(kRootName);
  if (Parser(text, error).Run(root)) return true;
  root = Key{};
  root.name = std::string(kRootName);
  return false;
}

std::string FormatRegText(const Key& root) {
  std::string out = "REGEDIT4\n\n";
  std::string prefix(kRootName);
  if (!root.values.empty()) AppendSection(out, prefix, root);
  AppendTree(out, prefix, root);
  return out;
}

}  // namespace wf::reg
