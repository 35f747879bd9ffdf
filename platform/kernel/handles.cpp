#include "kernel/handles.h"

#include <mutex>
#include <unordered_map>

namespace wf::kernel {
namespace {
// A picture may load on a thread of its own while the main thread opens the
// display: both make and close handles.
struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::unique_ptr<KernelObject>> objects;
  uintptr_t next = 0x40000010;  // multiples of 4, like the system's
};
Table& table() {
  static Table* t = new Table;  // outlives static destructors that close handles
  return *t;
}
}  // namespace

HANDLE add_handle(std::unique_ptr<KernelObject> obj) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  uintptr_t h = t.next;
  t.next += 4;
  t.objects.emplace(h, std::move(obj));
  return reinterpret_cast<HANDLE>(h);
}

KernelObject* find_handle(HANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second.get();
}

bool close_handle(HANDLE h) {
  Table& t = table();
  std::unique_ptr<KernelObject> obj;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) return false;
    obj = std::move(it->second);
    t.objects.erase(it);
  }
  // Destroyed after erasing and unlocking, so a destructor may use the table.
  return true;
}

size_t open_handle_count() {
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.objects.size();
}

}  // namespace wf::kernel

BOOL CloseHandle(HANDLE hObject) {
  if (!wf::kernel::close_handle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
