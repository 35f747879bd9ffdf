// Work split into parts that run side by side.
#pragma once
#include <algorithm>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace wf::kernel {

// At most `limit` parts, and no more than the processors.
inline size_t parts_for(size_t wanted, size_t limit) {
  const size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  return std::min({wanted, limit, cpus});
}

// Runs part(0) to part(count - 1): the first here, each other on a thread of
// its own, or here too when no thread can start. Returns when all are done.
inline void run_parts(size_t count, const std::function<void(size_t)>& part) {
  std::vector<std::thread> workers;
  for (size_t i = 1; i < count; ++i) {
    try {
      workers.emplace_back(part, i);
    } catch (const std::system_error&) {
      part(i);
    }
  }
  if (count > 0) part(0);
  for (std::thread& w : workers) w.join();
}

}  // namespace wf::kernel
