// Local memory: fixed blocks from the C heap; large zeroed page runs.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "kernel/handles.h"

namespace {
std::atomic<size_t> g_blocks{0};  // blocks not yet freed, for leak checks
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace
size_t wf::kernel::local_block_count() { return g_blocks; }

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // Moveable blocks never move here: the handle is the address.
  const size_t n = uBytes ? uBytes : 1;  // success is never address 0
  void* p = n > size_t(PTRDIFF_MAX) ? nullptr : (uFlags & LMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  WfAdviseHugePages(p, n);
  ++g_blocks;
  return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
  if (hMem) {
    std::free(hMem);
    --g_blocks;
  }
  return nullptr;
}

// Large runs start on a 2 MB boundary and ask for huge pages: first-touch
// faults on 4 KB pages cost more than filling the memory does.
void* wf::kernel::map_zeroed_pages(size_t size) {
  if (size < 4 * kHugePage) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  if (size > SIZE_MAX - kHugePage) {
    errno = ENOMEM;  // callers report errno, as after a failed mmap
    return nullptr;
  }
  const size_t span = size + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > base) munmap(p, aligned - base);
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t end = base + span, used = aligned + ((size + page - 1) & ~(page - 1));
  if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// A block the program fills at once gets huge pages where the system gives
// them on request: first-touch faults on 4 KB pages cost more than filling it.
void WfAdviseHugePages(LPVOID block, SIZE_T bytes) {
  if (!block || bytes < 4 * kHugePage) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
