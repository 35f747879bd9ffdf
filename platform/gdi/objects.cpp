#include "gdi/objects.h"

#include "kernel/handle_table.h"

namespace wf::gdi {
namespace {
// Objects and DCs count from values of their own, so that a DC passed as an
// object is refused. A picture may load on a thread of its own (a memory DC
// and a section) while the main thread makes its windows' DCs.
kernel::HandleTable<Object>& objects() {
  static auto* t = new kernel::HandleTable<Object>(0x10010);  // lives until exit; stock objects point into it
  return *t;
}
kernel::HandleTable<Dc>& dcs() {
  static auto* t = new kernel::HandleTable<Dc>(0x20010);
  return *t;
}
}  // namespace

HGDIOBJ add_object(std::unique_ptr<Object> obj) { return reinterpret_cast<HGDIOBJ>(objects().add(std::move(obj))); }

Object* find_object(HGDIOBJ h) { return objects().find(reinterpret_cast<uintptr_t>(h)); }

bool remove_object(HGDIOBJ h) {
  return objects().remove(reinterpret_cast<uintptr_t>(h), [](const Object& o) { return o.stock; });
}

void drop_selection(Object* o) {
  int n = o->selected.load();
  while (n > 0 && !o->selected.compare_exchange_weak(n, n - 1)) {}
}

HDC add_dc(std::unique_ptr<Dc> dc) { return reinterpret_cast<HDC>(dcs().add(std::move(dc))); }

Dc* find_dc(HDC h) { return dcs().find(reinterpret_cast<uintptr_t>(h)); }

bool remove_dc(HDC h) { return dcs().remove(reinterpret_cast<uintptr_t>(h)); }

}  // namespace wf::gdi
