/*
 * Checks that run_in_parts calls the function once per part index and passes a failure on to the
 * caller, and that parts_for picks a sensible number of parts.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace plivek {
namespace {

TEST(RunInParts, EveryPartRunsOnceAndAFailureReachesTheCaller) {
  for (std::size_t parts : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(parts);
    // Atomic counters, since parts may run on different threads.
    std::vector<std::atomic<int>> runs(parts);
    run_in_parts(parts, [&](std::size_t part) { ++runs[part]; });
    for (const auto& count : runs) {
      EXPECT_EQ(count.load(), 1);
    }
  }
  // The first and the last of the four parts fail in turn.
  for (std::size_t failing : {0u, 3u}) {
    std::atomic<int> done{0};
    EXPECT_THROW(run_in_parts(4,
                              [&](std::size_t part) {
                                if (part == failing) {
                                  throw std::runtime_error("part failed");
                                }
                                ++done;
                              }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 3) << "the other parts still ran to the end";
  }
}

TEST(PartsFor, SmallWorkIsNotSharedAndLargeWorkIsCapped) {
  EXPECT_EQ(parts_for(0, 128, 8), 1u);
  EXPECT_EQ(parts_for(127, 128, 8), 1u);
  EXPECT_LE(parts_for(100000, 128, 8), 8u);
  EXPECT_GE(parts_for(100000, 128, 8), 1u);
  // Three items cannot fill four parts, even with a minimum of one.
  EXPECT_LE(parts_for(3, 1, 4), 3u);
}

}  // namespace
}  // namespace plivek
