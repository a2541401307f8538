/*
 * Splits a job over std::async threads, with part 0 kept for the calling thread, which then waits
 * for the rest.
 */
#include "base/parallel.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace plivek {

std::size_t parts_for(std::size_t items, std::size_t per_part, std::size_t most) {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // The division rounds down so that parts stay full: 1000 items at 300 each allow 3 parts, while
  // 250 give 0, raised to 1.
  return std::max<std::size_t>(1, std::min({items / std::max<std::size_t>(1, per_part), most, cores}));
}

void run_in_parts(std::size_t parts, const std::function<void(std::size_t part)>& work) {
  std::vector<std::future<void>> running;
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      running.push_back(std::async(std::launch::async, work, part));
    } catch (const std::system_error&) {
      work(part);
    }
  }
  if (parts > 0) {
    work(0);
  }
  for (auto& part : running) {
    part.get();
  }
}

}  // namespace plivek
