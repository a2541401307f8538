// A bare file name: one path component that names a file or folder inside a folder the caller chose,
// never one outside it. Names from servers, catalogues, the local index and pages become parts of
// paths; holding them as BareName means a path cannot be passed where only a name is meant.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plivek {

class BareName {
 public:
  // The name exactly as given, or nothing when it is empty, "." or "..", holds a separator of either
  // kind, starts with a drive ("C:"), holds a NUL or another control character, or has white space at
  // either end (which the trimming rules of the catalogue would change into another name).
  static std::optional<BareName> from(std::string_view text);
  // The same check for a name that must be bare; throws std::runtime_error "<what> '<text>' is not a
  // plain file name".
  static BareName require(std::string_view what, std::string_view text);
  static bool is_bare(std::string_view text) { return from(text).has_value(); }

  const std::string& text() const { return _text; }
  std::filesystem::path path() const;

  friend bool operator==(const BareName&, const BareName&) = default;

 private:
  explicit BareName(std::string text) : _text(std::move(text)) {}
  std::string _text;
};

// The one way to join a bare name to a folder.
inline std::filesystem::path operator/(const std::filesystem::path& folder, const BareName& name) {
  return folder / name.path();
}

}  // namespace plivek
