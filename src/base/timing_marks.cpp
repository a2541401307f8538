/*
 * Offers a switch read from the environment, a nanosecond clock and a line writer; the writer does
 * not test the switch, which is left to its caller.
 */
#include "base/timing_marks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plivek {

bool timing_marks_on() {
  // Later changes to the environment have no effect, and a value such as "true" counts as off.
  static const bool on = [] {
    const char* value = std::getenv("PLIVEK_TIMING_MARKS");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void timing_mark(const std::string& text) {
  const std::string line = "[mark] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace plivek
