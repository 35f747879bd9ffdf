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
  std::string temp;    // folder/user.reg.tmp, written then renamed over file
};

// False when neither XDG_CONFIG_HOME, HOME nor the password database gives a
// home folder.
bool ResolveStorePaths(StorePaths& out);

enum class ReadStatus { Ok, Missing, Unreadable, Unparseable };

// Reads and parses the file. tree is empty unless the result is Ok; *error
// holds errno for Unreadable.
ReadStatus ReadStoreFile(const std::string& file, Key& tree, ParseError* parse_error, int* error);

// Creates the folder and its missing parents with mode 0700. Returns 0 or errno.
int MakeStoreFolder(const std::string& folder);

// An exclusive flock() on the lock file, held for the object's lifetime.
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();
  int Acquire(const std::string& lock_path);  // 0 or errno

 private:
  int fd_ = -1;
};

// Renames the file to file.bad-<local time>[.n] without replacing anything
// already there. Returns 0 or errno; *bad_path receives the new name.
int SetAsideFile(const std::string& file, std::string* bad_path);

// Writes text to the temporary file (mode 0600), flushes it, renames it over
// the file and flushes the folder. Returns 0 or errno; on failure the old file
// is untouched.
int WriteStoreFile(const StorePaths& paths, const std::string& text);

}  // namespace wf::reg
