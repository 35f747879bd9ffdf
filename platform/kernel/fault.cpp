// The structured fault guard: processor faults (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) under WfRunGuarded reach a filter with Win32-style fault
// information; "handle" unwinds back to the guard.
#include <execinfo.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "windows.h"
#include "kernel/process.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = 4;

struct Guard {
  sigjmp_buf env;
  EXCEPTION_RECORD record;
  EXCEPTION_POINTERS pointers;
  WF_FAULT_FILTER filter;
  void* filter_arg;
  Guard* prev;
  int depth;  // guards active when this one started
  bool in_filter;
};

thread_local Guard* g_guard = nullptr;
struct sigaction g_previous[kSignalCount];
int g_installed = 0;  // nesting depth of guards that installed the handlers
LPTOP_LEVEL_EXCEPTION_FILTER g_top_filter = nullptr;
alignas(16) char g_alt_stack[64 * 1024];

void write_str(const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= size_t(w);
  }
}

// Signal-safe hexadecimal output.
void write_hex(uintptr_t v) {
  char buf[2 + 2 * sizeof(uintptr_t) + 1];
  char* p = buf + sizeof buf;
  *--p = 0;
  do {
    *--p = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v);
  *--p = 'x';
  *--p = '0';
  write_str(p);
}

DWORD code_for(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;  // typically a mapped file that shrank
    case SIGILL: return code == ILL_PRVOPC ? 0xC0000096u /* privileged instruction */ : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return 0xC0000095u;  // integer overflow
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        default: return 0xC0000090u;  // invalid operation
      }
  }
  return 0;
}

const char* name_for(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error (bus error)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case 0xC0000096u: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer divide by zero";
    case 0xC0000095u: return "integer overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point divide by zero";
  }
  return "floating-point fault";
}

void* instruction_pointer(void* uctx) {
  auto* uc = static_cast<ucontext_t*>(uctx);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#elif defined(__i386__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_EIP]);
#else
  (void)uc;
  return nullptr;
#endif
}

void restore_handlers() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

void on_fault(int sig, siginfo_t* si, void* uctx) {
  Guard* g = g_guard;
  if (!g || g->in_filter) {
    // Not ours to handle (or a fault inside a filter): the normal course.
    restore_handlers();
    return;  // the instruction faults again under the previous disposition
  }
  EXCEPTION_RECORD r;
  std::memset(&r, 0, sizeof r);
  r.ExceptionCode = code_for(sig, si ? si->si_code : 0);
  r.ExceptionAddress = instruction_pointer(uctx);
  if (sig == SIGSEGV || sig == SIGBUS) {
    // [0] read/write is not known from the signal; [1] the address touched.
    r.NumberParameters = 2;
    r.ExceptionInformation[0] = 0;
    r.ExceptionInformation[1] = si ? reinterpret_cast<ULONG_PTR>(si->si_addr) : 0;
  }
  // Innermost guard first; "continue search" asks the next one out.
  for (Guard* cur = g; cur && !cur->in_filter; cur = cur->prev) {
    cur->record = r;
    cur->pointers.ExceptionRecord = &cur->record;
    cur->pointers.ContextRecord = reinterpret_cast<PCONTEXT>(uctx);
    cur->in_filter = true;
    LONG verdict = cur->filter ? cur->filter(&cur->pointers, cur->filter_arg) : EXCEPTION_CONTINUE_SEARCH;
    cur->in_filter = false;
    if (verdict == EXCEPTION_EXECUTE_HANDLER) {
      wf::kernel::note_fault_handled();
      siglongjmp(cur->env, 1);
    }
    // Continuing at the faulting instruction cannot change its outcome here:
    // it is treated as letting the fault take its course.
    if (verdict == EXCEPTION_CONTINUE_EXECUTION) break;
  }
  restore_handlers();
}

void install_handlers() {
  if (g_installed++ > 0) return;
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);  // a stack overflow still reaches the handler
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside a fault
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
}

void uninstall_handlers() {
  if (--g_installed > 0) return;
  restore_handlers();
}

}  // namespace

BOOL WfRunGuarded(WF_GUARDED_PROC body, void* body_arg, WF_FAULT_FILTER filter, void* filter_arg) {
  if (!body) return FALSE;
  Guard g{};
  g.filter = filter;
  g.filter_arg = filter_arg;
  g.prev = g_guard;
  g.depth = g_installed;
  install_handlers();
  g_guard = &g;
  BOOL faulted = FALSE;
  if (sigsetjmp(g.env, 1) == 0) {
    body(body_arg);
  } else {
    faulted = TRUE;
  }
  // Inner guards that the unwinding skipped are gone too.
  g_guard = g.prev;
  g_installed = g.depth + 1;
  uninstall_handlers();
  return faulted;
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER old = g_top_filter;
  g_top_filter = filter;
  return old;
}

LONG UnhandledExceptionFilter(EXCEPTION_POINTERS* info) {
  if (g_top_filter) {
    LONG r = g_top_filter(info);
    if (r != EXCEPTION_CONTINUE_SEARCH) return r;
  }
  // The default: tell what happened and where, then handle it.
  write_str("whirlform: unhandled fault: ");
  if (info && info->ExceptionRecord) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    write_str(name_for(r->ExceptionCode));
    write_str(" (code ");
    write_hex(r->ExceptionCode);
    write_str(") at ");
    write_hex(reinterpret_cast<uintptr_t>(r->ExceptionAddress));
    if (r->NumberParameters >= 2) {
      write_str(", address ");
      write_hex(r->ExceptionInformation[1]);
    }
  } else {
    write_str("no information");
  }
  write_str("\nbacktrace:\n");
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  return EXCEPTION_EXECUTE_HANDLER;
}
