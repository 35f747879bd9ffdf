// The registry functions over one in-memory view of HKEY_CURRENT_USER.
//
// The view is re-read from the file whenever a key is opened. Every change is
// made to the view at once and also recorded, tagged with the handle it was
// made through; closing that handle merges its recorded changes into a fresh
// read of the file (under the lock), so values other programs wrote meanwhile
// are kept. Changes not yet written are re-applied after every re-read.
#include <windows.h>

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/log.h"
#include "registry/reg_store.h"
#include "registry/reg_text.h"

namespace wf::reg {
namespace {

// Changes made through a predefined root, which is never closed, are written at once.
constexpr uintptr_t kRootOwner = 0;

enum class OpKind {
  CreateKey,
  SetValue,
  DeleteValue,
  DeleteKey
};

struct Op {
  uintptr_t owner;
  OpKind kind;
  std::vector<std::string> path;
  std::string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct Handle {
  std::vector<std::string> path;
  REGSAM access;
};

struct State {
  std::mutex mu;
  Key view;
  std::map<uintptr_t, Handle> handles;
  std::vector<Op> pending;
  uintptr_t next_handle = 0x1000;
  // Each trouble with the file is told once, until the file reads well again.
  bool warned_unreadable = false;
  bool warned_stuck = false;  // an unparseable file that cannot be moved aside
  // After one wait for the lock ran out, later ones are short until it is
  // taken again: a load that closes three keys waits about 2 s, not 6.
  bool lock_stuck = false;
  bool warned_lock = false;
  std::string write_failure;  // "file: cause" of the last write that failed
};

int lock_wait_ms(const State& s) { return s.lock_stuck ? 100 : StoreLock::kLockWaitMs; }

void note_lock_result(State& s, int err) {
  if (err == 0) s.lock_stuck = false;
  if (err == kLockTimedOut) s.lock_stuck = true;
}

State& get_state() {
  // Never destroyed: keys may still be closed from other objects' destructors.
  static State* state = new State;
  return *state;
}

struct Ref {
  bool backed = false;      // a key of HKEY_CURRENT_USER
  bool predefined = false;  // one of the HKEY_* roots
  uintptr_t owner = kRootOwner;
  std::vector<std::string> path;
  REGSAM access = KEY_ALL_ACCESS;
};

LSTATUS lookup(State& s, HKEY key, Ref& ref) {
  if (key == HKEY_CURRENT_USER) {
    ref = Ref{true, true, kRootOwner, {}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto value = reinterpret_cast<uintptr_t>(key);
  if (value >= reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) && value <= reinterpret_cast<uintptr_t>(HKEY_DYN_DATA)) {
    ref = Ref{false, true, kRootOwner, {}, KEY_READ};
    return ERROR_SUCCESS;
  }
  auto it = s.handles.find(value);
  if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
  ref = Ref{true, false, value, it->second.path, it->second.access};
  return ERROR_SUCCESS;
}

// Names the text file can hold: no control characters but tab.
bool storable_name(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
  }
  return true;
}

LSTATUS split_sub_key(const char* sub, std::vector<std::string>& out) {
  out.clear();
  if (!sub || !*sub) return ERROR_SUCCESS;
  if (*sub == '\\') return ERROR_BAD_PATHNAME;
  std::string_view rest(sub);
  for (;;) {
    size_t sep = rest.find('\\');
    std::string_view part = rest.substr(0, sep);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (count_chars(part) > kMaxKeyNameChars || !storable_name(part)) return ERROR_INVALID_PARAMETER;
    out.emplace_back(part);
    if (sep == std::string_view::npos) return ERROR_SUCCESS;
    rest.remove_prefix(sep + 1);
  }
}

LSTATUS check_value_name(std::string_view name) {
  if (count_chars(name) > kMaxValueNameChars || !storable_name(name)) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

std::vector<std::string> join(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

LSTATUS from_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_CANTWRITE;
  }
}

void apply_op(Key& tree, const Op& op) {
  switch (op.kind) {
    case OpKind::CreateKey: ensure_path(tree, op.path); break;
    case OpKind::SetValue: set_value(ensure_path(tree, op.path), op.name, op.type, op.data); break;
    case OpKind::DeleteValue:
      if (Key* k = find_path(tree, op.path)) delete_value(*k, op.name);
      break;
    case OpKind::DeleteKey: {
      std::vector<std::string> parent_path(op.path.begin(), op.path.end() - 1);
      Key* parent = find_path(tree, parent_path);
      if (!parent) break;
      for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
        // Another program may have given it a subkey meanwhile: then it stays.
        if (names_equal(it->name, op.path.back())) {
          if (it->children.empty()) parent->children.erase(it);
          break;
        }
      }
      break;
    }
  }
}

void set_view(State& s, Key tree) {
  s.view = std::move(tree);
  for (const Op& op : s.pending) apply_op(s.view, op);
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// "file line N: why", or "file: why" for the file as a whole.
std::string describe_parse_error(const StorePaths& paths, const ParseError& error) {
  std::string where = paths.file;
  if (error.line != 0) where += " line " + std::to_string(error.line);
  return where + ": " + error.message;
}

// Moves an unparseable file aside under the lock, unless a writer replaced it
// meanwhile. Returns the status of the file as it is now.
void warn_stuck(State& s, const StorePaths& paths, const ParseError& error, int err) {
  if (s.warned_stuck) return;
  s.warned_stuck = true;
  log_line("%s; cannot move it aside (%s), using defaults", describe_parse_error(paths, error).c_str(),
           describe_error(err));
}

ReadStatus set_aside_unparseable(State& s, const StorePaths& paths, Key& tree, const ParseError& error) {
  std::string bad;
  int err = set_aside_file(paths.file, &bad);
  if (err == 0) {
    log_line("%s; moved to %s, using defaults", describe_parse_error(paths, error).c_str(), base_name(bad).c_str());
    tree = Key{};
    tree.name = std::string(kRootName);
    return ReadStatus::Missing;
  }
  warn_stuck(s, paths, error, err);
  return ReadStatus::Unparseable;
}

void warn_unreadable(State& s, const StorePaths& paths, int err) {
  if (s.warned_unreadable) return;
  s.warned_unreadable = true;
  log_line("cannot read %s (%s), using defaults", paths.file.c_str(), describe_error(err));
}

// Re-reads the file into the view (with the changes not yet written).
void refresh(State& s) {
  StorePaths paths;
  Key tree;
  tree.name = std::string(kRootName);
  if (resolve_store_paths(paths)) {
    ParseError error;
    int err = 0;
    ReadStatus status;
    try {
      status = read_store_file(paths.file, tree, &error, &err);
      if (status == ReadStatus::Unparseable) {
        // Moved aside only under the lock; without it the load goes on with
        // defaults and writes nothing.
        StoreLock lock;
        int lock_err = lock.acquire(paths.lock, lock_wait_ms(s));
        note_lock_result(s, lock_err);
        if (lock_err) {
          warn_stuck(s, paths, error, lock_err);
        } else {
          status = read_store_file(paths.file, tree, &error, &err);
          if (status == ReadStatus::Unparseable) set_aside_unparseable(s, paths, tree, error);
        }
      }
    } catch (const std::bad_alloc&) {
      tree = Key{};
      tree.name = std::string(kRootName);
      status = ReadStatus::Unreadable;
      err = ENOMEM;
    }
    if (status == ReadStatus::Unreadable) warn_unreadable(s, paths, err);
    if (status == ReadStatus::Ok || status == ReadStatus::Missing) s.warned_unreadable = s.warned_stuck = false;
  }
  set_view(s, std::move(tree));
}

// Writes the changes recorded for owner. They leave the record either way; a
// failed write leaves the file as it was and drops them from the view too.
LSTATUS flush(State& s, uintptr_t owner) {
  std::vector<Op> mine;
  std::vector<Op> others;
  for (Op& op : s.pending) (op.owner == owner ? mine : others).push_back(std::move(op));
  s.pending = std::move(others);
  if (mine.empty()) return ERROR_SUCCESS;

  StorePaths paths;
  if (!resolve_store_paths(paths)) {
    refresh(s);
    return ERROR_PATH_NOT_FOUND;
  }
  LSTATUS status = ERROR_SUCCESS;
  Key tree;
  auto failed = [&](const std::string& path, int err) {
    status = from_errno(err);
    s.write_failure = path + ": " + describe_error(err);
  };
  try {
    StoreLock lock;
    int err = make_store_folder(paths.folder);
    if (err) {
      failed(paths.folder, err);
    } else {
      err = lock.acquire(paths.lock, lock_wait_ms(s));
      note_lock_result(s, err);
      if (err) failed(err == kLockTimedOut || err == kLockGaveUp ? paths.file : paths.lock, err);
      if (err == kLockTimedOut && !s.warned_lock) {
        s.warned_lock = true;
        log_line("%s; nothing written", s.write_failure.c_str());
      }
      if (err == 0) s.warned_lock = false;
    }
    ParseError error;
    ReadStatus read = status == ERROR_SUCCESS ? read_store_file(paths.file, tree, &error, &err) : ReadStatus::Missing;
    if (read == ReadStatus::Unparseable) read = set_aside_unparseable(s, paths, tree, error);
    if (read == ReadStatus::Unreadable) {
      warn_unreadable(s, paths, err);
      failed(paths.file, err);
    } else if (read == ReadStatus::Unparseable) {
      status = ERROR_ACCESS_DENIED;  // never written over
      s.write_failure = describe_parse_error(paths, error);
    }
    if (status == ERROR_SUCCESS) {
      Key merged = tree;
      for (const Op& op : mine) apply_op(merged, op);
      if (!trees_equal(merged, tree)) {
        std::string text;
        err = format_reg_text_within(merged, kMaxFileBytes, &text) ? write_store_file(paths, text) : kTooLarge;
        if (err) {
          failed(paths.file, err);
        } else {
          tree = std::move(merged);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    tree = Key{};
    failed(paths.file, ENOMEM);
  }
  if (status == ERROR_SUCCESS) {
    set_view(s, std::move(tree));
  } else {
    refresh(s);
  }
  return status;
}

uintptr_t new_handle(State& s, std::vector<std::string> path, REGSAM access) {
  uintptr_t id = s.next_handle++;
  s.handles[id] = Handle{std::move(path), access};
  return id;
}

// Records a change and, for a predefined root, writes it at once.
LSTATUS record(State& s, const Ref& ref, Op op) {
  op.owner = ref.owner;
  s.pending.push_back(std::move(op));
  return ref.predefined ? flush(s, ref.owner) : ERROR_SUCCESS;
}

HKEY to_hkey(uintptr_t id) { return reinterpret_cast<HKEY>(id); }

LSTATUS open_key(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, PHKEY phkResult, bool same_handle_for_empty) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  State& s = get_state();
  std::lock_guard<std::mutex> guard(s.mu);
  Ref base;
  if (LSTATUS st = lookup(s, hKey, base)) return st;
  std::vector<std::string> sub;
  if (LSTATUS st = split_sub_key(lpSubKey, sub)) return st;
  if (!base.backed) {
    if (!sub.empty()) return ERROR_FILE_NOT_FOUND;
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  refresh(s);
  if (!find_path(s.view, base.path)) return ERROR_KEY_DELETED;
  if (sub.empty() && (base.predefined || same_handle_for_empty)) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  std::vector<std::string> full = join(base.path, sub);
  if (!find_path(s.view, full)) return ERROR_FILE_NOT_FOUND;
  *phkResult = to_hkey(new_handle(s, std::move(full), samDesired));
  return ERROR_SUCCESS;
}

// Memory running out in the middle of a call fails that call only.
template <class F>
LSTATUS guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The key of the view a handle names, for a call that needs `access`;
// `unbacked` is that call's answer for a handle no file key stands behind.
// The caller holds s.mu.
LSTATUS open_tree_key(State& s, HKEY h, REGSAM access, LSTATUS unbacked, Ref& ref, Key*& key) {
  if (LSTATUS st = lookup(s, h, ref)) return st;
  if (!ref.backed) return unbacked;
  if (!(ref.access & access)) return ERROR_ACCESS_DENIED;
  key = find_path(s.view, ref.path);
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}
}  // namespace
}  // namespace wf::reg

using namespace wf::reg;

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return guarded([&]() -> LSTATUS {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // Volatile keys and the other options have no meaning for a file.
    if (!lpSubKey || dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    State& s = get_state();
    std::lock_guard<std::mutex> guard(s.mu);
    Ref base;
    if (LSTATUS st = lookup(s, hKey, base)) return st;
    std::vector<std::string> sub;
    if (LSTATUS st = split_sub_key(lpSubKey, sub)) return st;
    if (!base.backed) return ERROR_ACCESS_DENIED;
    std::vector<std::string> full = join(base.path, sub);
    if (full.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
    refresh(s);
    if (!find_path(s.view, base.path)) return ERROR_KEY_DELETED;
    bool created = false;
    ensure_path(s.view, full, &created);
    uintptr_t id = new_handle(s, full, samDesired);
    if (created) s.pending.push_back(Op{id, OpKind::CreateKey, full, {}, 0, {}});
    *phkResult = to_hkey(id);
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return guarded([&]() -> LSTATUS { return open_key(hKey, lpSubKey, samDesired, phkResult, false); });
}

LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return guarded([&]() -> LSTATUS { return open_key(hKey, lpSubKey, KEY_ALL_ACCESS, phkResult, true); });
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return guarded([&]() -> LSTATUS {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    State& s = get_state();
    std::lock_guard<std::mutex> guard(s.mu);
    Ref ref;
    Key* key = nullptr;
    if (LSTATUS st = open_tree_key(s, hKey, KEY_QUERY_VALUE, ERROR_FILE_NOT_FOUND, ref, key)) return st;
    const Value* value = find_value(*key, lpValueName ? lpValueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = value->type;
    DWORD size = static_cast<DWORD>(value->data.size());
    if (!lpData) {
      if (lpcbData) *lpcbData = size;
      return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;  // the caller's buffer is left as it was
    }
    if (size) std::memcpy(lpData, value->data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return guarded([&]() -> LSTATUS {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    std::string_view name = lpValueName ? lpValueName : "";
    if (LSTATUS st = check_value_name(name)) return st;
    State& s = get_state();
    std::lock_guard<std::mutex> guard(s.mu);
    Ref ref;
    Key* key = nullptr;
    if (LSTATUS st = open_tree_key(s, hKey, KEY_SET_VALUE, ERROR_ACCESS_DENIED, ref, key)) return st;
    std::vector<uint8_t> data(lpData, lpData + cbData);
    set_value(*key, name, dwType, data);
    return record(s, ref, Op{0, OpKind::SetValue, ref.path, std::string(name), dwType, std::move(data)});
  });
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return guarded([&]() -> LSTATUS {
    std::string_view name = lpValueName ? lpValueName : "";
    State& s = get_state();
    std::lock_guard<std::mutex> guard(s.mu);
    Ref ref;
    Key* key = nullptr;
    if (LSTATUS st = open_tree_key(s, hKey, KEY_SET_VALUE, ERROR_FILE_NOT_FOUND, ref, key)) return st;
    if (!delete_value(*key, name)) return ERROR_FILE_NOT_FOUND;
    return record(s, ref, Op{0, OpKind::DeleteValue, ref.path, std::string(name), 0, {}});
  });
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return guarded([&]() -> LSTATUS {
    if (!lpSubKey || !*lpSubKey) return ERROR_INVALID_PARAMETER;
    State& s = get_state();
    std::lock_guard<std::mutex> guard(s.mu);
    Ref ref;
    if (LSTATUS st = lookup(s, hKey, ref)) return st;
    std::vector<std::string> sub;
    if (LSTATUS st = split_sub_key(lpSubKey, sub)) return st;
    if (!ref.backed) return ERROR_FILE_NOT_FOUND;
    refresh(s);
    std::vector<std::string> full = join(ref.path, sub);
    std::vector<std::string> parent_path(full.begin(), full.end() - 1);
    Key* parent = find_path(s.view, parent_path);
    Key* target = parent ? find_child(*parent, full.back()) : nullptr;
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (!target->children.empty()) return ERROR_ACCESS_DENIED;  // subkeys must go first
    Op op{0, OpKind::DeleteKey, std::move(full), {}, 0, {}};
    apply_op(s.view, op);
    return record(s, ref, std::move(op));
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  return guarded([&]() -> LSTATUS {
    State& s = get_state();
    std::lock_guard<std::mutex> guard(s.mu);
    Ref ref;
    if (LSTATUS st = lookup(s, hKey, ref)) return st;
    if (ref.predefined) return ERROR_SUCCESS;
    s.handles.erase(ref.owner);
    return flush(s, ref.owner);
  });
}

DWORD WfRegGetWriteFailure(LPSTR buffer, DWORD size) {
  State& s = get_state();
  std::lock_guard<std::mutex> guard(s.mu);
  const std::string& text = s.write_failure;
  if (buffer && size > 0) {
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  return static_cast<DWORD>(text.size());
}
