/*
 * Converts native window results and style bits into JSON values, with one fixed text standing in
 * wherever the system offers no such feature.
 */
#include "launcher/window_diagnostics.h"

#include <cstdio>

#include "platform/windowing/window_placement.h"

namespace plivek {

nlohmann::ordered_json native_result_json(const platform::NativeResult& result) {
  if (!result.supported()) {
    return NOT_SUPPORTED;
  }
  return result.code;
}

nlohmann::ordered_json backdrop_json(const platform::BackdropResults& results) {
  // An ordered object keeps the keys in the order they are assigned here.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["extend_frame"] = native_result_json(results.extend_frame);
  out["dark_mode"] = native_result_json(results.dark_mode);
  out["nc_rendering"] = native_result_json(results.nc_rendering);
  out["backdrop"] = native_result_json(results.backdrop);
  out["round_corners"] = native_result_json(results.round_corners);
  return out;
}

nlohmann::ordered_json exstyle_json(std::optional<std::uint32_t> exstyle) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // All three keys are present in this case too, so a reader must accept text where a boolean
  // otherwise stands.
  if (!exstyle) {
    out["exstyle"] = NOT_SUPPORTED;
    out["noactivate"] = NOT_SUPPORTED;
    out["toolwindow"] = NOT_SUPPORTED;
    return out;
  }
  // The longest text is "0x" with eight hex digits and the terminator, 11 characters.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(*exstyle));
  out["exstyle"] = text;
  out["noactivate"] = (*exstyle & platform::WS_EX_NOACTIVATE_BIT) != 0;
  out["toolwindow"] = (*exstyle & platform::WS_EX_TOOLWINDOW_BIT) != 0;
  return out;
}

}  // namespace plivek
