// Threads over pthreads, and what the system says about its processors.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kernel/handles.h"

namespace wf::kernel {
namespace {

// What the thread itself uses, shared so that closing the handle early
// leaves it in place.
struct ThreadState {
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID param = nullptr;
  DWORD exit_code = 0;
};

// Owned through its handle, while the running thread holds its own share of the state.
struct Thread : KernelObject {
  pthread_t id{};
  std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
  // Set once the id needs no more pthread calls: after a successful join, or when no thread was
  // started. A pthread may be joined only once and not detached afterwards.
  bool joined = false;
  ~Thread() override {
    // Closing the handle of a running thread lets it run on by itself.
    if (!joined) pthread_detach(id);
  }
};

struct Event : KernelObject {
  std::mutex lock;
  std::condition_variable changed;
  bool manual_reset = false;
  // Read and written under lock once the event has a handle.
  bool set = false;
};

// The predicate is tested before sleeping and after each wake-up, so an event already set returns
// at once and a spurious wake-up does not end the wait. With ms 0 this is a plain test.
DWORD wait_event(Event* e, DWORD ms) {
  std::unique_lock<std::mutex> hold(e->lock);
  auto is_set = [e] { return e->set; };
  if (ms == INFINITE) {
    e->changed.wait(hold, is_set);
  } else if (!e->changed.wait_for(hold, std::chrono::milliseconds(ms), is_set)) {
    return WAIT_TIMEOUT;
  }
  // Still under the lock, so one waiter takes an auto-reset event. SetEvent wakes all of them, but
  // the others then find it cleared and go on waiting.
  if (!e->manual_reset) e->set = false;
  return WAIT_OBJECT_0;
}

// Owns the heap-allocated shared_ptr it is given. Deleting that drops only the thread's share, so
// the exit code outlives the thread as long as the handle's object does.
void* thread_main(void* arg) {
  auto* state = static_cast<std::shared_ptr<ThreadState>*>(arg);
  (*state)->exit_code = (*state)->start((*state)->param);
  delete state;
  return nullptr;
}

}  // namespace
}  // namespace wf::kernel

using namespace wf::kernel;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  (void)lpThreadAttributes;
  if (!lpStartAddress || dwCreationFlags != 0) {  // suspended starts are not provided
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_unique<Thread>();
  t->state->start = lpStartAddress;
  t->state->param = lpParameter;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (dwStackSize)
    pthread_attr_setstacksize(&attr, dwStackSize < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : dwStackSize);
  // Signals stay with the thread that runs the message loop: a worker gets
  // only the faults it causes itself.
  sigset_t all, old;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, s);
  // A new thread inherits its creator's mask, so the mask is set before pthread_create and put
  // back right after. Setting it inside the thread would leave a moment when it could take other
  // signals.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // The thread needs a share of its own, because the handle may be closed before it has even begun
  // to run. On success thread_main deletes this; on failure it is deleted below.
  auto* shared = new std::shared_ptr<ThreadState>(t->state);
  int e = pthread_create(&t->id, &attr, thread_main, shared);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete shared;
    // Otherwise ~Thread would call pthread_detach on an id that names no thread.
    t->joined = true;  // nothing to detach
    SetLastError(e == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_GEN_FAILURE);
    return nullptr;
  }
  static std::atomic<DWORD> next_id{1};
  if (lpThreadId) *lpThreadId = next_id++;
  return add_handle(std::move(t));
}

// Events are tried first, then threads. A thread already joined returns at once, so waiting on it
// again succeeds.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (Event* e = find<Event>(hHandle)) return wait_event(e, dwMilliseconds);
  Thread* t = find<Thread>(hHandle);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (!t->joined) {
    if (dwMilliseconds != INFINITE) {
      timespec deadline;
      // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, not a duration.
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += dwMilliseconds / 1000;
      deadline.tv_nsec += long(dwMilliseconds % 1000) * 1000000;
      // Keeps tv_nsec below one second. Waiting 1500 ms from 10.7 s gives 11 s and 1200000000 ns,
      // which becomes 12 s and 200000000 ns. Both parts are under a second, so one carry is
      // enough.
      if (deadline.tv_nsec >= 1000000000) deadline.tv_sec++, deadline.tv_nsec -= 1000000000;
      int e = pthread_timedjoin_np(t->id, nullptr, &deadline);
      if (e == ETIMEDOUT) return WAIT_TIMEOUT;
      if (e != 0) return WAIT_FAILED;
    } else if (pthread_join(t->id, nullptr) != 0) {
      return WAIT_FAILED;
    }
    t->joined = true;
  }
  return WAIT_OBJECT_0;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  (void)lpEventAttributes;
  if (lpName) {  // no named objects are shared between processes here
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto e = std::make_unique<Event>();
  e->manual_reset = bManualReset != FALSE;
  e->set = bInitialState != FALSE;
  return add_handle(std::move(e));
}

// The flag changes under the lock, so a waiter cannot miss it between testing it and going to
// sleep. Clearing it wakes nobody, since no waiter waits for that.
static BOOL change_event(HANDLE hEvent, bool set) {
  Event* e = find<Event>(hEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(e->lock);
    e->set = set;
  }
  if (set) e->changed.notify_all();
  return TRUE;
}

BOOL SetEvent(HANDLE hEvent) { return change_event(hEvent, true); }
BOOL ResetEvent(HANDLE hEvent) { return change_event(hEvent, false); }

// The code is read only after WaitForSingleObject has joined the thread; the join makes the
// thread's write visible here. Until then the answer is 259.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  Thread* t = find<Thread>(hThread);
  if (!t || !lpExitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpExitCode = t->joined ? t->state->exit_code : 259;  // STILL_ACTIVE
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
  info->dwPageSize = DWORD(sysconf(_SC_PAGESIZE));
  info->dwAllocationGranularity = 65536;
  // The processors this process may run on, not all the machine has.
  cpu_set_t set;
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(sysconf(_SC_NPROCESSORS_ONLN));
  info->dwNumberOfProcessors = DWORD(n > 0 ? n : 1);
  // One low bit for each processor counted: 4 give 0xF. The mask shows how many there are, not
  // which ones the affinity names. From 64 on all bits are set directly, as shifting a 64-bit
  // value by 64 is undefined.
  info->dwActiveProcessorMask = n >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << n) - 1;
  info->dwProcessorType = 8664;  // PROCESSOR_AMD_X8664
}
