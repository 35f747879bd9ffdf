// The file that holds HKEY_CURRENT_USER: where it lives, reading it, and
// replacing it atomically under an exclusive lock.
#pragma once
#include <string>

#include "registry/reg_text.h"

namespace wf::reg {

struct StorePaths {
  std::string folder;  // $XDG_CONFIG_HOME/whirlform or ~/.config/whirlform
  std::string file;    // folder/user.reg
  std::string lock;    // folder/user.reg.lock, flock()ed by writers
};

// False when neither XDG_CONFIG_HOME, HOME nor the password database gives a
// home folder.
bool resolve_store_paths(StorePaths& out);

enum class ReadStatus {
  Ok,
  Missing,
  Unreadable,
  Unparseable
};

// Errors of our own beside errno values, for describe_error.
inline constexpr int kNotRegularFile = -1;  // a FIFO, device or folder in the file's place
inline constexpr int kLockTimedOut = -2;    // another process held the lock too long
inline constexpr int kLockGaveUp = -3;      // the program is ending
inline constexpr int kTooLarge = -4;        // the text would pass kMaxFileBytes
const char* describe_error(int err);

// Reads and parses the file; nothing opened can block (a FIFO is refused).
// tree is empty unless the result is Ok; *error holds the cause for
// Unreadable.
ReadStatus read_store_file(const std::string& file, Key& tree, ParseError* parse_error, int* error);

// Creates the folder and its missing parents with mode 0700. Returns 0 or errno.
int make_store_folder(const std::string& folder);

// An exclusive flock() on the lock file, held for the object's lifetime.
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();
  // Waits at most wait_ms in short steps, and gives up at once when a quit
  // signal is pending. 0, errno, kLockTimedOut or kLockGaveUp.
  int acquire(const std::string& lock_path, int wait_ms = kLockWaitMs);
  static constexpr int kLockWaitMs = 2000;

 private:
  int fd_ = -1;
};

// Renames the file to file.bad-<local time>[.n] without replacing anything
// already there. Returns 0 or errno; *bad_path receives the new name.
int set_aside_file(const std::string& file, std::string* bad_path);

// Replaces the file with text: through a symbolic link at the file's place to
// its target, by a temporary file created fresh in the target's folder (mode
// 0600), flushed and renamed over it. Returns 0 or errno; on failure the old
// file is untouched.
int write_store_file(const StorePaths& paths, const std::string& text);

}  // namespace wf::reg
