// wf-wl-pointer: moves and clicks a virtual pointer on the compositor of
// $WAYLAND_DISPLAY, through the virtual-pointer protocol.
//   wf-wl-pointer move DX DY     a relative motion
//   wf-wl-pointer click          a press and release of the left button
// Steps may follow one another; "wait MS" pauses between them. The pointer
// appears where the seat's cursor is, and clients hear of it there first.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {
wl_seat* g_seat = nullptr;
zwlr_virtual_pointer_manager_v1* g_manager = nullptr;

void global(void*, wl_registry* reg, uint32_t name, const char* iface, uint32_t) {
  if (!std::strcmp(iface, wl_seat_interface.name) && !g_seat)
    g_seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
  else if (!std::strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name))
    g_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(reg, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener = {global, global_remove};

uint32_t now_ms() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

int main(int argc, char** argv) {
  wl_display* d = wl_display_connect(nullptr);
  if (!d) {
    std::fprintf(stderr, "wf-wl-pointer: no compositor\n");
    return 2;
  }
  wl_registry* reg = wl_display_get_registry(d);
  wl_registry_add_listener(reg, &kListener, nullptr);
  wl_display_roundtrip(d);
  if (!g_manager) {
    std::fprintf(stderr, "wf-wl-pointer: the compositor has no virtual pointers\n");
    return 2;
  }
  zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, g_seat);
  wl_display_roundtrip(d);
  // The seat gains its pointer now: give clients the time to take it, as a
  // mouse that was there all along would.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "move" && i + 2 < argc) {
      double dx = std::atof(argv[i + 1]), dy = std::atof(argv[i + 2]);
      i += 2;
      zwlr_virtual_pointer_v1_motion(p, now_ms(), wl_fixed_from_double(dx), wl_fixed_from_double(dy));
      zwlr_virtual_pointer_v1_frame(p);
    } else if (step == "click") {
      zwlr_virtual_pointer_v1_button(p, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(p);
      zwlr_virtual_pointer_v1_button(p, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(p);
    } else if (step == "wait" && i + 1 < argc) {
      wl_display_roundtrip(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr, "wf-wl-pointer: unknown step %s\n", step.c_str());
      return 2;
    }
    wl_display_roundtrip(d);
  }
  zwlr_virtual_pointer_v1_destroy(p);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}
