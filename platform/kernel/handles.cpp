#include "kernel/handles.h"

#include "kernel/handle_table.h"

namespace wf::kernel {
namespace {
// A picture may load on a thread of its own while the main thread opens the
// display: both make and close handles. Multiples of 4, like the system's.
HandleTable<KernelObject>& table() {
  static auto* t = new HandleTable<KernelObject>(0x40000010);  // outlives static destructors that close handles
  return *t;
}
}  // namespace

HANDLE add_handle(std::unique_ptr<KernelObject> obj) { return reinterpret_cast<HANDLE>(table().add(std::move(obj))); }

KernelObject* find_handle(HANDLE h) { return table().find(reinterpret_cast<uintptr_t>(h)); }

bool close_handle(HANDLE h) { return table().remove(reinterpret_cast<uintptr_t>(h)); }

size_t open_handle_count() { return table().size(); }

}  // namespace wf::kernel

BOOL CloseHandle(HANDLE hObject) {
  if (!wf::kernel::close_handle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
