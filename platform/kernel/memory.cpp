// Local memory: fixed blocks from the C heap.
#include <cstdint>
#include <cstdlib>

#include "kernel/handles.h"

namespace {
size_t g_blocks = 0;  // blocks not yet freed, for leak checks
}
size_t wf::kernel::local_block_count() { return g_blocks; }

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // Moveable blocks never move here: the handle is the address.
  const size_t n = uBytes ? uBytes : 1;  // success is never address 0
  void* p = n > size_t(PTRDIFF_MAX) ? nullptr : (uFlags & LMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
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
