// GL through EGL for the headless backend (filled in by gl_egl.cpp).
#pragma once
#include "backend/backend.h"

namespace wf::headless {
// Sets the pixel-format and gl_* entries of the headless driver.
void install_gl(backend::Driver& d);
}  // namespace wf::headless
