// frame_bench's Wayland path: whirlform /s under a private headless sway
// against the same saver on a private Xvfb at the same size, whole-system CPU
// (the client with its compositor or X server) side by side; then the CPU
// with the outputs off against drawing.
#pragma once

namespace bench {
// Prints its figures; false when a peer could not start.
bool MeasureWaylandPath(int w, int h, int size, int seconds);
}  // namespace bench
