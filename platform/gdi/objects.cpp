#include "gdi/objects.h"

#include <unordered_map>

namespace wf::gdi {
namespace {
// Handles are small tagged integers: never zero, never a valid pointer, and
// distinct between objects and DCs so that a DC passed as an object is refused.
struct Tables {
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
  uintptr_t h = t.next_object;
  t.next_object += 4;
  t.objects.emplace(h, std::move(obj));
  return reinterpret_cast<HGDIOBJ>(h);
}

Object* find_object(HGDIOBJ h) {
  auto& t = tables();
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second.get();
}

bool remove_object(HGDIOBJ h) {
  auto& t = tables();
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.objects.end() || it->second->stock) return false;
  t.objects.erase(it);
  return true;
}

HDC add_dc(std::unique_ptr<Dc> dc) {
  auto& t = tables();
  uintptr_t h = t.next_dc;
  t.next_dc += 4;
  t.dcs.emplace(h, std::move(dc));
  return reinterpret_cast<HDC>(h);
}

Dc* find_dc(HDC h) {
  auto& t = tables();
  auto it = t.dcs.find(reinterpret_cast<uintptr_t>(h));
  return it == t.dcs.end() ? nullptr : it->second.get();
}

bool remove_dc(HDC h) { return tables().dcs.erase(reinterpret_cast<uintptr_t>(h)) > 0; }

}  // namespace wf::gdi
