/*
 * Reads whole files and answers existence questions, turning failures into an empty optional or
 * false.
 */
#include "base/file_text.h"

#include <fstream>
#include <sstream>

namespace plivek {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  if (!regular_file_exists(path)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream buffer;
  // An empty file sets the fail state on `buffer` alone and still comes back as an empty string.
  buffer << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return buffer.str();
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace plivek
