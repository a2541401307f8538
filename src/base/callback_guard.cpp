#include "base/callback_guard.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace plivek {

namespace {

void report_to_stderr(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

std::atomic<CallbackFailureReport> callback_report{&report_to_stderr};

}  // namespace

void set_callback_failure_report(CallbackFailureReport report) noexcept {
  callback_report.store(report != nullptr ? report : &report_to_stderr);
}

void report_callback_failure(std::string_view where) noexcept {
  // The exception stays alive while the caller's handler runs, and so does its text.
  const char* reason = "an unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  try {
    std::string message = std::string(where) + " failed: " + reason;
    callback_report.load()(message);
  } catch (...) {
    // No memory for the message: the bare place is still worth a line.
    report_to_stderr(where);
  }
}

}  // namespace plivek
