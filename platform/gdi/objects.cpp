#include "gdi/objects.h"

#include <mutex>
#include <unordered_map>

namespace wf::gdi {
namespace {
// Handles are small tagged integers: never zero, never a valid pointer, and
// distinct between objects and DCs so that a DC passed as an object is refused.
// A picture may load on a thread of its own (a memory DC and a section)
// while the main thread makes its windows' DCs.
struct Tables {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects;
  std::unordered_map<uintptr_t, std::unique_ptr<Dc>> dcs;
  uintptr_t next_object = 0x10010;
  uintptr_t next_dc = 0x20010;
};
Tables& tables() {
  static Tables* t = new Tables;  // lives until exit; stock objects point into it
  return *t;
}
}  // namespace

HGDIOBJ add_object(std::unique_ptr<Object> obj) {
  auto& t = tables();
  std::lock_guard<std::mutex> hold(t.lock);
  uintptr_t h = t.next_object;
  t.next_object += 4;
  t.objects.emplace(h, std::move(obj));
  return reinterpret_cast<HGDIOBJ>(h);
}

Object* find_object(HGDIOBJ h) {
  auto& t = tables();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second.get();
}

bool remove_object(HGDIOBJ h) {
  auto& t = tables();
  std::unique_ptr<Object> obj;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end() || it->second->stock) return false;
    obj = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}

void drop_selection(Object* o) {
  int n = o->selected.load();
  while (n > 0 && !o->selected.compare_exchange_weak(n, n - 1)) {
  }
}

HDC add_dc(std::unique_ptr<Dc> dc) {
  auto& t = tables();
  std::lock_guard<std::mutex> hold(t.lock);
  uintptr_t h = t.next_dc;
  t.next_dc += 4;
  t.dcs.emplace(h, std::move(dc));
  return reinterpret_cast<HDC>(h);
}

Dc* find_dc(HDC h) {
  auto& t = tables();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.dcs.find(reinterpret_cast<uintptr_t>(h));
  return it == t.dcs.end() ? nullptr : it->second.get();
}

bool remove_dc(HDC h) {
  auto& t = tables();
  std::unique_ptr<Dc> dc;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.dcs.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.dcs.end()) return false;
    dc = std::move(it->second);
    t.dcs.erase(it);
  }
  return true;
}

}  // namespace wf::gdi
