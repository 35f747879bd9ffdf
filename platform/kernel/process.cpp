// Process start, command line, exit, errors, ids and the version.
#include <csignal>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/process.h"
#include "windows.h"

namespace wf::kernel {
namespace {
std::vector<std::string> g_args;
bool g_have_args = false;
std::string g_command_line;
bool g_have_line = false;
DWORD g_platform_id = VER_PLATFORM_WIN32_NT;
thread_local DWORD g_last_error = 0;

// Without WfInitProcess (test programs) the kernel's own record of argv.
void read_proc_args() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == 0) {
      g_args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  g_have_args = true;
}

bool needs_quotes(const std::string& s) { return s.empty() || s.find_first_of(" \t") != std::string::npos; }

}  // namespace

// The loader the program names (PT_INTERP), "" when it names none.
std::string program_interpreter() {
  std::string interp;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_INTERP)
            *static_cast<std::string*>(out) =
                reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        return 1;  // the program is the first object
      },
      &interp);
  return interp;
}

std::string exe_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // Started by hand through the dynamic loader (ld.so PROGRAM), the process's
  // file is the loader, which gives the program's path as AT_EXECFN.
  struct stat self {
  }, loader{};
  const std::string interp = program_interpreter();
  if (!interp.empty() && stat("/proc/self/exe", &self) == 0 && stat(interp.c_str(), &loader) == 0 &&
      self.st_dev == loader.st_dev && self.st_ino == loader.st_ino) {
    const char* named = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    char resolved[PATH_MAX];
    if (named && realpath(named, resolved)) return resolved;
  }
  return std::string(buf, size_t(n));
}

std::string exe_dir() {
  std::string p = exe_path();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The program's name is quoted when it holds a blank, so the name can be
// skipped. The first argument is never quoted: it may hold a whole command
// line (`whirlform "/p 1234"` stands for "/p 1234"). A later argument with a
// blank is one word of that line (a picture's path after "/p ID"), so it is
// quoted.
std::string build_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    if (i != 1 && needs_quotes(args[i]))
      line += '"' + args[i] + '"';
    else
      line += args[i];
  }
  return line;
}

}  // namespace wf::kernel

using namespace wf::kernel;

void WfInitProcess(int argc, char** argv) {
  // A reader of stderr that went away must not kill the program: writes fail
  // with EPIPE instead, and nothing depends on them.
  signal(SIGPIPE, SIG_IGN);
  // The display connection, GL and GTK each need descriptors: all that the
  // hard limit allows.
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  g_args.clear();
  for (int i = 0; i < argc && argv && argv[i]; ++i) g_args.emplace_back(argv[i]);
  g_have_args = true;
  g_have_line = false;
}

LPSTR GetCommandLineA(void) {
  if (!g_have_line) {
    if (!g_have_args) read_proc_args();
    g_command_line = build_command_line(g_args);
    g_have_line = true;
  }
  return g_command_line.data();
}

namespace {
volatile sig_atomic_t g_fault_handled = 0;
volatile sig_atomic_t g_stop_signal = 0;

// The default action of the signal: the process dies by it, and its parent
// sees that instead of an exit code.
void die_by(int signo) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signo, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signo);
}
}  // namespace

void wf::kernel::note_stop_signal(int signo) { g_stop_signal = signo; }

namespace {
void (*g_exit_hook)() = nullptr;
}  // namespace

void wf::kernel::set_exit_hook(void (*hook)()) { g_exit_hook = hook; }

void wf::kernel::note_fault_handled() { g_fault_handled = 1; }
bool wf::kernel::fault_was_handled() { return g_fault_handled != 0; }

void ExitProcess(UINT code) {
  // The display connection closes cleanly; nothing else runs (no exit
  // handlers, no stream flushing). After a handled fault the backend may be
  // left mid-call with its locks held: the server tidies up after us instead.
  if (!wf::kernel::fault_was_handled() && g_exit_hook) g_exit_hook();
  if (int signo = g_stop_signal) die_by(signo);
  _exit(int(code));
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD size) {
  if (!buf || size == 0) return 0;
  if (module && module != GetModuleHandleA(nullptr)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string p = exe_path();
  if (p.size() >= size) {
    // Truncated, as documented: the buffer is full and the result is its size.
    std::memcpy(buf, p.data(), size - 1);
    buf[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return DWORD(p.size());
}

DWORD GetLastError(void) { return g_last_error; }
void SetLastError(DWORD code) { g_last_error = code; }

DWORD GetCurrentThreadId(void) { return DWORD(syscall(SYS_gettid)); }
DWORD GetCurrentProcessId(void) { return DWORD(getpid()); }

void WfSetPlatformId(DWORD id) { g_platform_id = id; }

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // OSVERSIONINFOA (148 bytes) or its extended form (156 bytes).
  DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOA) + 8) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (size > sizeof(OSVERSIONINFOA)) std::memset(reinterpret_cast<char*>(info) + sizeof(OSVERSIONINFOA), 0, 8);
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  info->dwPlatformId = g_platform_id;
  switch (g_platform_id) {
    case VER_PLATFORM_WIN32_WINDOWS:
      info->dwMajorVersion = 4;
      info->dwMinorVersion = 10;
      info->dwBuildNumber = (4u << 24) | (10u << 16) | 2222u;  // high word major/minor, low word the build
      break;
    case VER_PLATFORM_WIN32s:
      info->dwMajorVersion = 3;
      info->dwMinorVersion = 10;
      info->dwBuildNumber = 0;
      break;
    default:
      info->dwMajorVersion = 5;
      info->dwMinorVersion = 1;
      info->dwBuildNumber = 2600;
      break;
  }
  return TRUE;
}
