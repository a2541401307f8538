// The engine's rule for work whose failure is only logged (a scan from a timer, an icon fetch
// during an install, a repair at start): "{operation} failed: {reason}" as an error, and the work
// gives nothing.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "launcher/logger.h"

namespace plivek {

// Runs `fn`; on failure logs it and gives nothing.
template <class F>
requires(!std::is_void_v<std::invoke_result_t<F>>) auto safe_call(Log& log, const std::string& operation, F fn)
    -> std::optional<decltype(fn())> {
  try {
    return fn();
  } catch (const std::exception& e) {
    log.error(operation + " failed: " + e.what());
  } catch (...) {
    log.error(operation + " failed: unknown error");
  }
  return std::nullopt;
}

// The same for work without a result; gives whether it succeeded.
inline bool safe_call(Log& log, const std::string& operation, const std::function<void()>& fn) {
  return safe_call(log, operation,
                   [&] {
                     fn();
                     return true;
                   })
      .has_value();
}

}  // namespace plivek
