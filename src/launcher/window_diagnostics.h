// The window facts that the diagnostics view shows, as JSON records.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/windowing/native_result.h"
#include "platform/windowing/window_chrome.h"

namespace plivek {

inline constexpr const char* NOT_SUPPORTED = "not supported";

// The system's result code as a number, or "not supported".
nlohmann::ordered_json native_result_json(const platform::NativeResult& result);
// `extend_frame`, `dark_mode`, `nc_rendering`, `backdrop`, `round_corners`.
nlohmann::ordered_json backdrop_json(const platform::BackdropResults& results);
// `exstyle` as "0x..." text with `noactivate` and `toolwindow`; "not supported" for each where
// the system has no extended style.
nlohmann::ordered_json exstyle_json(std::optional<std::uint32_t> exstyle);

}  // namespace plivek
