// The one table behind every kind of handle (kernel objects, GDI objects,
// DCs): handles are tagged integers counting up by 4 from a first value of
// the kind's own, so never null, never a pointer, never reused, and distinct
// between kinds. Several threads may use a table at once.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace wf::kernel {

template <class T>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t first) : next_(first) {}

  uintptr_t add(std::unique_ptr<T> obj) {
    std::lock_guard<std::mutex> hold(lock_);
    uintptr_t h = next_;
    next_ += 4;
    objects_.emplace(h, std::move(obj));
    return h;
  }

  T* find(uintptr_t h) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(h);
    return it == objects_.end() ? nullptr : it->second.get();
  }

  // Destroys the object, unless the handle is unknown or keep(object) says
  // so; false then. The object goes after it is out and the lock is let go,
  // so its destructor may use the table.
  template <class Keep>
  bool remove(uintptr_t h, Keep keep) {
    std::unique_ptr<T> obj;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = objects_.find(h);
      if (it == objects_.end() || keep(*it->second)) return false;
      obj = std::move(it->second);
      objects_.erase(it);
    }
    return true;
  }
  bool remove(uintptr_t h) {
    return remove(h, [](const T&) { return false; });
  }

  size_t size() {
    std::lock_guard<std::mutex> hold(lock_);
    return objects_.size();
  }

 private:
  std::mutex lock_;
  std::unordered_map<uintptr_t, std::unique_ptr<T>> objects_;
  uintptr_t next_;
};

}  // namespace wf::kernel
