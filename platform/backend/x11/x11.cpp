#include "backend/backend.h"

namespace wf::backend {
// Placeholder until the X11 driver lands: never available.
Driver* x11_driver() {
  static Driver d{};
  d.name = "x11";
  d.available = [] { return false; };
  return &d;
}
}  // namespace wf::backend
