// Where C code calls us back (libcurl, window procedures, enumeration callbacks, GTK signals, web-view
// handlers) no exception may pass: unwinding through C frames is undefined. `guard_callback` runs the
// callback, catches every C++ exception, reports it and returns the callback's failure value instead.
// The guards are not noexcept on purpose: the system may unwind a thread through a window procedure
// by its own means (Wine does as a process ends), and that must pass, not end the process.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace plivek {

// Receives every failure a guard caught, as "<where> failed: <reason>". The launcher's log takes it over
// when it is first used; until then it goes to standard error. It must not throw.
using CallbackFailureReport = void (*)(std::string_view message) noexcept;
void set_callback_failure_report(CallbackFailureReport report) noexcept;

// Reports the exception being handled; call it only from inside a catch block.
void report_callback_failure(std::string_view where) noexcept;

// Runs fn() and returns its value, or `failure` when it throws.
template <typename Result, typename Fn>
Result guard_callback(std::string_view where, Result failure, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    report_callback_failure(where);
    return failure;
  }
}

// For callbacks that return nothing.
template <typename Fn>
requires std::is_void_v<std::invoke_result_t<Fn>>
void guard_callback(std::string_view where, Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    report_callback_failure(where);
  }
}

// For callbacks whose caller hands the failure on (a transfer that rethrows it once the C call has
// returned): the exception is kept in `kept` rather than reported.
template <typename Result, typename Fn>
Result guard_callback_keeping(std::exception_ptr& kept, Result failure, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    kept = std::current_exception();
    return failure;
  }
}

}  // namespace plivek
