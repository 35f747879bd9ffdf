#include "registry/reg_store.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace wf::reg {
namespace {

bool IsAbsolute(const char* p) { return p && p[0] == '/'; }

int ReadAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxFileBytes) return 0;  // the parser refuses it
  }
}

int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool ResolveStorePaths(StorePaths& out) {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (IsAbsolute(xdg)) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!IsAbsolute(home)) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!IsAbsolute(home)) return false;
    base = std::string(home) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  out.folder = base + "/whirlform";
  out.file = out.folder + "/user.reg";
  out.lock = out.file + ".lock";
  out.temp = out.file + ".tmp";
  return true;
}

ReadStatus ReadStoreFile(const std::string& file, Key& tree, ParseError* parse_error, int* error) {
  tree = Key{};
  tree.name = std::string(kRootName);
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
  }
  std::string text;
  int err = ReadAll(fd, text);
  close(fd);
  if (err) {
    if (error) *error = err;
    return ReadStatus::Unreadable;
  }
  return ParseRegText(text, tree, parse_error) ? ReadStatus::Ok : ReadStatus::Unparseable;
}

int MakeStoreFolder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = ParentFolder(folder);
  if (parent != folder) {
    if (int err = MakeStoreFolder(parent)) return err;
  }
  if (mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  // Exactly 0700 whatever the umask.
  chmod(folder.c_str(), 0700);
  return 0;
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) close(fd_);  // releases the flock
}

int StoreLock::Acquire(const std::string& lock_path) {
  fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return errno;
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int SetAsideFile(const std::string& file, std::string* bad_path) {
  time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm_now);
  const std::string base = file + ".bad-" + stamp;
  for (int n = 0; n < 1000; ++n) {
    std::string candidate = n == 0 ? base : base + "." + std::to_string(n);
    int err = 0;
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno;
      if (err == EINVAL || err == ENOSYS) {
        // No RENAME_NOREPLACE on this file system: link() also refuses to replace.
        err = link(file.c_str(), candidate.c_str()) == 0 ? (unlink(file.c_str()), 0) : errno;
      }
    }
    if (err == 0) {
      if (bad_path) *bad_path = candidate;
      return 0;
    }
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

int WriteStoreFile(const StorePaths& paths, const std::string& text) {
  int fd = open(paths.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int err = fchmod(fd, 0600) != 0 ? errno : 0;
  if (!err) err = WriteAll(fd, text);
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(paths.temp.c_str(), paths.file.c_str()) != 0) err = errno;
  if (err) {
    unlink(paths.temp.c_str());
    return err;
  }
  // The rename itself must survive a crash too.
  int dir = open(paths.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

}  // namespace wf::reg
