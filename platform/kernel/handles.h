// The kernel handle table: files, file mappings and any other object that
// CloseHandle ends.
#pragma once
#include <memory>

#include "windows.h"

namespace wf::kernel {

struct KernelObject {
  virtual ~KernelObject() = default;
};

// Handles are never null, never INVALID_HANDLE_VALUE and never reused.
HANDLE add_handle(std::unique_ptr<KernelObject> obj);
KernelObject* find_handle(HANDLE h);
template <class T>
T* find(HANDLE h) {
  return dynamic_cast<T*>(find_handle(h));
}
// Destroys the object; false when the handle is unknown.
bool close_handle(HANDLE h);
// For leak checks in tests.
size_t open_handle_count();
size_t mapped_view_count();  // views MapViewOfFile made and nobody unmapped
size_t local_block_count();  // LocalAlloc blocks not yet freed

// Zeroed, page-aligned read-write memory for munmap to release; null on failure.
void* map_zeroed_pages(size_t size);

}  // namespace wf::kernel
