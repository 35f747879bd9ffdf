#include "backend/headless/headless_gl.h"

namespace wf::headless {
void install_gl(backend::Driver&) {}
}  // namespace wf::headless
