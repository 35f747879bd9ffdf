// frame_bench's Wayland path: whirlform /s under a private headless sway
// against the same saver on a private Xvfb at the same size, both running
// over the same seconds, whole-system CPU (the client with its compositor or
// X server) side by side, and beside it what each peer costs with nothing to
// draw; then the client's CPU with its output not shown (sway nested in
// sway, hidden by its host) and with weston's outputs asleep, against drawing.
#pragma once

namespace bench {
// Prints its figures; false when a peer could not start.
bool MeasureWaylandPath(int w, int h, int size, int seconds);
}  // namespace bench
