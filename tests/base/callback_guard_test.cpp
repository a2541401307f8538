/*
 * Runs throwing callbacks through the guards and checks what the caller gets back. guard_callback
 * swallows the exception, returns the given failure value and sends a message to the installed
 * report hook. guard_callback_keeping stores the exception for the caller and reports nothing.
 */
#include "base/callback_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace plivek {
namespace {

// Shared by the hook and the tests, so SetUp must clear it before each one.
std::vector<std::string> reported;

void record(std::string_view message) noexcept { reported.emplace_back(message); }

class CallbackGuard : public testing::Test {
 protected:
  void SetUp() override {
    reported.clear();
    set_callback_failure_report(&record);
  }
  // Takes the hook out again so that later tests do not write into this list.
  void TearDown() override { set_callback_failure_report(nullptr); }
};

TEST_F(CallbackGuard, ReturnsTheValueOrTheFailureValueAndReportsWhatWasCaught) {
  EXPECT_EQ(guard_callback("header callback", std::size_t{0}, [] { return std::size_t{42}; }), 42u);
  EXPECT_TRUE(reported.empty());

  EXPECT_EQ(guard_callback("header callback", std::size_t{0},
                           []() -> std::size_t { throw std::runtime_error("no memory for the header"); }),
            0u);
  // An int has no what(), so the report can only say "an unknown exception".
  EXPECT_EQ(guard_callback("window procedure", 7L, []() -> long { throw 3; }), 7L);
  bool ran = false;
  // A callback without a result needs no failure value.
  guard_callback("draw handler", [&] {
    ran = true;
    throw std::logic_error("bad state");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(reported, (std::vector<std::string>{"header callback failed: no memory for the header",
                                                "window procedure failed: an unknown exception",
                                                "draw handler failed: bad state"}));
}

TEST_F(CallbackGuard, KeepingHandsTheExceptionOnInsteadOfReportingIt) {
  std::exception_ptr kept;
  EXPECT_EQ(guard_callback_keeping(kept, 0, []() -> int { throw std::runtime_error("cancelled"); }), 0);
  ASSERT_TRUE(kept);
  EXPECT_THROW(std::rethrow_exception(kept), std::runtime_error);
  EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace plivek
