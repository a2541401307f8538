/*
 * Answers questions about one JSON entry: which kind of payload it names, what the download is
 * called, how its installer runs and where the program ends up. The functions share no state and
 * build on one another: payload_kind feeds is_installer and is_silent, which supply the defaults
 * for elevation and timeout. Paths run through expand_path, which gives an absolute normalised
 * path or nothing, so resolve_install_exe can fall back from one source to the next.
 */
#include "launcher/payload.h"

#include <algorithm>

#include <cmath>
#include <limits>

#include "base/bare_name.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace plivek::payload {
namespace {

// The pointer leads into the entry itself, so it holds only while the entry lives unchanged. Null
// means a missing key or an entry that is no object; a key holding JSON null still gives a
// pointer.
const Json* field(const Json& entry, const char* name) {
  if (!entry.is_object()) {
    return nullptr;
  }
  auto it = entry.find(name);
  return it == entry.end() ? nullptr : &*it;
}

// The timeout field as whole seconds; 0 when it is missing or unusable.
long long timeout_field(const Json& entry) {
  const Json* value = field(entry, "install_timeout");
  if (value == nullptr) {
    return 0;
  }
  // Tested before is_number_integer, which is true for unsigned numbers as well: a value above the
  // signed maximum would otherwise turn negative in the conversion.
  if (value->is_number_unsigned()) {
    auto seconds = value->get<unsigned long long>();
    return seconds > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
               ? 0
               : static_cast<long long>(seconds);
  }
  if (value->is_number_integer()) {
    return value->get<long long>();
  }
  if (value->is_number_float()) {
    double seconds = std::trunc(value->get<double>());
    // Out of range cannot be converted; such a value is as unusable as a word.
    if (!(seconds > -9.2e18 && seconds < 9.2e18)) {
      // NaN ends here too, because both comparisons are false for it and the test is negated.
      return 0;
    }
    return static_cast<long long>(seconds);
  }
  long long seconds = 0;
  if (value->is_string() && parse_int(value->get_ref<const std::string&>(), seconds)) {
    return seconds;
  }
  return 0;
}

bool is_path_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// Replaces each %NAME% whose variable is set; unknown references stay as written.
std::string expand_references(const std::string& text) {
  // A single pass from left to right. Inserted values are not scanned again, so a reference inside
  // a variable's value stays in the result as text.
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('%', pos);
    if (open == std::string::npos) {
      break;
    }
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) {
      break;
    }
    out.append(text, pos, open - pos);
    std::string name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (!name.empty()) {
      value = platform::get_env_ignoring_case(name);
    }
    if (value) {
      out += *value;
    } else {
      out.append(text, open, close - open + 1);
    }
    // The closing sign is used up even when the name is unknown: with no variable "a", "%a%TEMP%"
    // keeps "%a%", and "TEMP%" is left without a partner and copied as it is.
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

UnusableFileName::UnusableFileName(const std::string& raw)
    : std::runtime_error("unusable payload file name: '" + raw + "'") {}

std::string payload_kind(const Json& entry) {
  std::string kind = to_lower(trim(field_text(entry, "payload")));
  if (kind == EXE || kind == MSI) {
    return kind;
  }
  return std::string(ZIP);
}

bool is_installer(const Json& entry) { return payload_kind(entry) != ZIP; }

std::string version_of(const Json& entry) {
  std::string latest = field_text(entry, "latest_version");
  if (!latest.empty()) {
    return latest;
  }
  return field_text(entry, "version");
}

std::string safe_filename(const Json& raw) {
  std::string raw_text = json_text(raw);
  std::string name = trim(raw_text);
  if (!BareName::is_bare(name)) {
    throw UnusableFileName(raw_text);
  }
  return name;
}

std::string payload_filename(std::string_view tool_name, const Json& entry) {
  std::string file = field_text(entry, "file");
  if (!file.empty()) {
    return safe_filename(*field(entry, "file"));
  }
  // The name and version come from the server too; the cache must not be left through them either.
  return safe_filename(std::string(tool_name) + "_v" + version_of(entry) + ".zip");
}

std::optional<std::uint64_t> declared_size(const Json& entry) {
  if (!entry.is_object()) {
    return std::nullopt;
  }
  auto it = entry.find("size");
  // An unsigned value above the signed 64-bit maximum becomes negative in this conversion and is
  // refused too. Zero counts as a declared size; 10.0 is a float and does not.
  if (it == entry.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

// An exe is silent only when its entry brings arguments for that. This also picks the default wait
// in install_timeout: 3600 seconds for an exe without them, 900 otherwise.
bool is_silent(const Json& entry) {
  std::string kind = payload_kind(entry);
  if (kind == EXE) {
    return !trim(field_text(entry, "silent_args")).empty();
  }
  return true;
}

bool install_elevated(const Json& entry) {
  // A field that is present decides, even when it says no; the payload kind matters only when it
  // is missing.
  if (const Json* value = field(entry, "install_elevated")) {
    return json_truth(*value);
  }
  return is_installer(entry);
}

long long install_timeout(const Json& entry) {
  long long seconds = timeout_field(entry);
  if (seconds > 0) {
    return seconds;
  }
  return is_silent(entry) ? SILENT_TIMEOUT : GUIDED_TIMEOUT;
}

std::optional<std::filesystem::path> expand_path(std::string_view text,
                                                 const std::optional<std::filesystem::path>& base) {
  std::string path = trim(text);
  // Text that is empty or all quotes stops here, so path[0] below has a character to read.
  size_t begin = path.find_first_not_of('"');
  if (begin == std::string::npos) {
    return std::nullopt;
  }
  path = path.substr(begin, path.find_last_not_of('"') - begin + 1);

  const PathStyle style = platform::native_path_style();
  // Only "~" on its own or before a separator is the user's profile; "~name" is an ordinary name.
  if (path[0] == '~' && (path.size() == 1 || is_path_separator(path[1], style))) {
    path = path_utf8(platform::home_dir()) + path.substr(1);
  }
  path = expand_references(path);
  // One leftover percent sign is enough to refuse the path, even an unpaired one or one that came
  // from a variable's value.
  if (path.find('%') != std::string::npos) {
    return std::nullopt;
  }

  std::optional<std::string> absolute;
  if (is_absolute_path(path, style)) {
    absolute = path;
  } else if (base) {
    absolute = resolve_path(path_utf8(*base), path, style);
  }
  if (!absolute) {
    return std::nullopt;
  }
  auto normal = normalise_path(*absolute, style);
  if (!normal) {
    return std::nullopt;
  }
  return utf8_path(*normal);
}

std::optional<std::filesystem::path> resolve_install_exe(const Json& entry,
                                                         const std::optional<std::filesystem::path>& install_location,
                                                         const std::optional<std::string>& exe_name) {
  std::string declared = trim(field_text(entry, "install_exe"));
  if (!declared.empty()) {
    // A declared path that cannot be expanded is not final: the executable name is tried next.
    if (auto path = expand_path(declared, install_location)) {
      return path;
    }
  }
  std::string name = exe_name && !exe_name->empty() ? *exe_name : field_text(entry, "exe_name");
  if (install_location && !install_location->empty() && !trim(name).empty()) {
    return expand_path(name, install_location);
  }
  return std::nullopt;
}

}  // namespace plivek::payload
