/*
 * Starts a child with its output on two pipes and collects what it prints until it ends. Read is
 * the one place that empties the pipes; WaitForLine, lines, err and Wait all go through it, so the
 * stored output grows only while one of them is called. running() reaps the child and keeps its
 * status in status_, and from then on the pid is neither waited for nor signalled.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "clock.h"

extern char** environ;

namespace wftest {
namespace {
// Splits the raw word from waitpid. When it is neither an exit nor a signal, both flags stay false
// and Describe says "unknown".
ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signaled = true;
    s.signal = WTERMSIG(raw);
    s.core_dumped = WCOREDUMP(raw);
  }
  return s;
}

}  // namespace

std::string ExitStatus::Describe() const {
  if (exited) return "exit " + std::to_string(code);
  if (signaled) return "signal " + std::to_string(signal) + (core_dumped ? " (core dumped)" : "");
  return "unknown";
}

ScopedTempDir::ScopedTempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so tmpl then holds the real folder name.
  path_ = mkdtemp(tmpl.data()) ? tmpl : "";
}

ScopedTempDir::~ScopedTempDir() { Remove(); }

bool ScopedTempDir::Remove() {
  if (path_.empty()) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  // Without owner rights on the folder, its entries could not be listed or deleted. An error here
  // does not count by itself, as remove_all sets ec anew.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
  // The path is kept on failure, so a later call or the destructor tries again.
  if (ec) return false;
  path_.clear();
  return true;
}

TestEnvironment::TestEnvironment() = default;

EnvChanges TestEnvironment::changes() const {
  EnvChanges env;
  const char* display = std::getenv("WF_TEST_DISPLAY");
  // With the variable unset or empty no change is made, and the child inherits our DISPLAY.
  if (display && *display) env["DISPLAY"] = std::string(display);
  env["XDG_CONFIG_HOME"] = config_.path();
  env["WHIRLFORM_BACKEND"] = std::string("x11");
  env["GSETTINGS_BACKEND"] = std::string("memory");
  env["NO_AT_BRIDGE"] = std::string("1");
  return env;
}

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& argv, const EnvChanges& env) {
  if (argv.empty()) return nullptr;
  // The child's environment: ours with the changes applied.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) vars[std::string(*e, size_t(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : env) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // These pointers refer into the strings' own storage, so env_strings must not change after this.
  // All of it is built before the fork, which leaves the child little to do before execve.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int out[2], err[2];
  // The flag closes these descriptors at exec, also in children started later, which would
  // otherwise hold a write end open and delay end-of-file. The dup2 copies do not carry it.
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return nullptr;
  }
  pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(args[0], args.data(), envp.data());
    // Reached only when execve fails. The message goes into the stderr pipe, so the test finds it
    // through err(), with exit code 127.
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  // While we held a write end ourselves, reading would never reach end-of-file.
  close(out[1]);
  close(err[1]);
  // Read loops until a pipe is empty, and a blocking descriptor would hang it there.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  std::unique_ptr<Process> p(new Process);
  p->pid_ = pid;
  p->out_fd_ = out[0];
  p->err_fd_ = err[0];
  return p;
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int raw;
    waitpid(pid_, &raw, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Process::Read(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (!n) return;
  if (poll(fds, nfds_t(n), timeout_ms) <= 0) return;
  char buf[4096];
  for (int i = 0; i < n; ++i) {
    // A hang-up without data also sets revents, and the read below then sees end-of-file.
    if (!fds[i].revents) continue;
    // A reference to the member, so that closing the pipe below also marks it closed for later
    // calls.
    int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
    for (;;) {
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        if (&fd == &out_fd_) {
          out_partial_.append(buf, size_t(got));
          size_t nl;
          // After "ab\ncd" arrives, "ab" becomes a line and "cd" waits for its newline or for
          // end-of-file.
          while ((nl = out_partial_.find('\n')) != std::string::npos) {
            lines_.push_back(out_partial_.substr(0, nl));
            out_partial_.erase(0, nl + 1);
          }
        } else {
          err_.append(buf, size_t(got));
        }
        continue;
      }
      if (got == 0) {  // the other end is closed
        if (&fd == &out_fd_ && !out_partial_.empty()) {
          lines_.push_back(out_partial_);
          out_partial_.clear();
        }
        close(fd);
        fd = -1;
      }
      // Reached at end-of-file, and when read fails because the pipe is empty for now.
      break;
    }
  }
}

bool Process::running() {
  if (status_) return false;
  int raw;
  pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    status_ = decode(raw);
    return false;
  }
  return true;
}

int Process::WaitForLine(const std::string& needle, int timeout_ms, size_t from) {
  int64_t end = NowMs() + timeout_ms;
  for (;;) {
    // Stored lines are searched before the deadline is checked, so a timeout of 0 still finds a
    // line already read. Passing the last result plus one as from finds the next match.
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].find(needle) != std::string::npos) return int(i);
    int64_t left = end - NowMs();
    if (left <= 0) return -1;
    if (out_fd_ < 0) {
      // No more output will come.
      return -1;
    }
    Read(int(left < 50 ? left : 50));
  }
}

const std::vector<std::string>& Process::lines() {
  Read(0);
  return lines_;
}

std::string Process::err() {
  Read(0);
  return err_;
}

std::optional<ExitStatus> Process::Wait(int timeout_ms) {
  int64_t end = NowMs() + timeout_ms;
  while (running()) {
    int64_t left = end - NowMs();
    if (left <= 0) return std::nullopt;
    // Reading while waiting matters: a child blocked on a full pipe would never end.
    Read(int(left < 20 ? left : 20));
    // With both pipes closed Read returns at once, and the loop would spin without this pause.
    if (out_fd_ < 0 && err_fd_ < 0) usleep(5000);
  }
  // Everything it wrote before it ended (the pipes reach end-of-file unless
  // a process it started still holds them).
  int64_t drain_end = NowMs() + 500;
  while ((out_fd_ >= 0 || err_fd_ >= 0) && NowMs() < drain_end) Read(50);
  return status_;
}

void Process::Signal(int signo) {
  if (pid_ > 0 && !status_) kill(pid_, signo);
}

}  // namespace wftest
