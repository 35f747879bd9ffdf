#include "registry/reg_store.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/process.h"

namespace wf::reg {
namespace {

bool is_absolute(const char* p) { return p && p[0] == '/'; }

// At most kMaxFileBytes + 1 bytes: the parser refuses more anyway.
int read_all(int fd, size_t expected, std::string& out) {
  out.reserve(expected + 1);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxFileBytes) return 0;
  }
}

int write_all(int fd, const std::string& text) {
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

std::string parent_folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a symbolic link at path finally names (path itself when it is no
// link); links between are followed however they point, like open() does.
int resolve_links(const std::string& path, std::string& out) {
  out = path;
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    ssize_t n = readlink(out.c_str(), buf, sizeof buf - 1);
    if (n < 0) return errno == EINVAL || errno == ENOENT ? 0 : errno;  // not a link, or nothing there yet
    std::string target(buf, static_cast<size_t>(n));
    out = target[0] == '/' ? target : parent_folder(out) + "/" + target;
  }
  return ELOOP;
}

void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);  // a signal cuts it short: the caller looks again
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

const char* describe_error(int err) {
  switch (err) {
    case kNotRegularFile: return "not a regular file";
    case kLockTimedOut: return "another program holds its lock";
    case kLockGaveUp: return "the program is ending";
    case kTooLarge: return "the settings would be too large";
    default: return std::strerror(err);
  }
}

bool resolve_store_paths(StorePaths& out) {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (is_absolute(xdg)) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!is_absolute(home)) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!is_absolute(home)) return false;
    base = std::string(home) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  out.folder = base + "/whirlform";
  out.file = out.folder + "/user.reg";
  out.lock = out.file + ".lock";
  return true;
}

ReadStatus read_store_file(const std::string& file, Key& tree, ParseError* parse_error, int* error) {
  tree = Key{};
  tree.name = std::string(kRootName);
  // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    if (error) *error = err;
    return err == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
  }
  struct stat st;
  int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kNotRegularFile;
  if (!err && static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    close(fd);
    if (parse_error) *parse_error = ParseError{0, kFileTooLargeMessage};
    return ReadStatus::Unparseable;
  }
  std::string text;
  if (!err) err = read_all(fd, static_cast<size_t>(st.st_size), text);
  close(fd);
  if (err) {
    if (error) *error = err;
    return ReadStatus::Unreadable;
  }
  return parse_reg_text(text, tree, parse_error) ? ReadStatus::Ok : ReadStatus::Unparseable;
}

int make_store_folder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = parent_folder(folder);
  if (parent != folder) {
    if (int err = make_store_folder(parent)) return err;
  }
  if (mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  // Exactly 0700 whatever the umask.
  chmod(folder.c_str(), 0700);
  return 0;
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) close(fd_);  // releases the flock
}

namespace {
void on_lock_timer(int) {}
}  // namespace

int StoreLock::acquire(const std::string& lock_path, int wait_ms) {
  fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd_ < 0) return errno;
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return errno;
  // A blocking flock() is woken when the holder lets go; polling can miss
  // every moment the lock is free to a holder that takes it again at once.
  // A timer's signal every 100 ms (no SA_RESTART) ends the wait to look at
  // the deadline and at a quit signal, which also ends it.
  struct sigaction quiet {
  }, old{};
  quiet.sa_handler = on_lock_timer;
  sigemptyset(&quiet.sa_mask);
  sigaction(SIGALRM, &quiet, &old);
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGALRM;
  ev._sigev_un._tid = gettid();
  timer_t timer{};
  bool have_timer = timer_create(CLOCK_MONOTONIC, &ev, &timer) == 0;
  const int64_t give_up = monotonic_ms() + wait_ms;
  int result = 0;
  for (int step = 1;; step = step < 50 ? step * 2 : 50) {
    if (wf::kernel::quit_pending()) {
      result = kLockGaveUp;
      break;
    }
    int64_t left = give_up - monotonic_ms();
    if (left <= 0) {
      result = kLockTimedOut;
      break;
    }
    if (have_timer) {
      int64_t first = std::min<int64_t>(left, 100);
      itimerspec its{};
      its.it_value = {time_t(first / 1000), long(first % 1000) * 1000000L};
      its.it_interval = {0, 100 * 1000000L};
      timer_settime(timer, 0, &its, nullptr);
      if (flock(fd_, LOCK_EX) == 0) break;
      if (errno != EINTR) {
        result = errno;
        break;
      }
    } else {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        result = errno;
        break;
      }
      sleep_ms(static_cast<int>(std::min<int64_t>(step, left)));
    }
  }
  // A signal the timer raised meanwhile is taken by the quiet handler on the
  // way back from timer_delete, before the old one returns.
  if (have_timer) timer_delete(timer);
  sigaction(SIGALRM, &old, nullptr);
  return result;
}

int set_aside_file(const std::string& file, std::string* bad_path) {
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

int write_store_file(const StorePaths& paths, const std::string& text) {
  // A dotfile manager's link stays a link: its target gets the new text.
  std::string target;
  if (int err = resolve_links(paths.file, target)) return err;
  const std::string temp = target + ".tmp";
  // Created fresh every time: an old file or a link planted at the temporary
  // name (a hard link to someone's file) is only unlinked, never written.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 3; ++tries) {
    if (unlink(temp.c_str()) != 0 && errno != ENOENT) return errno;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int err = fchmod(fd, 0600) != 0 ? errno : 0;
  if (!err) err = write_all(fd, text);
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    unlink(temp.c_str());
    return err;
  }
  // The rename itself must survive a crash too.
  int dir = open(parent_folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

}  // namespace wf::reg
