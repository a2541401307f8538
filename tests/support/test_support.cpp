/*
 * Gives tests folders and environment changes that destructors undo, so a test that returns early
 * still cleans up. The file helpers move bytes unchanged in binary mode. They throw on failure, so
 * a broken set-up is not taken for empty content.
 */
#include "support/test_support.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.h"
#include "platform/environment.h"

namespace plivek::test {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 1000; ++i) {
    auto candidate = base / ("plivek-test-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++));
    // Gives false when the folder already exists, so a name left by an earlier process with the
    // same id is passed over for the next number.
    if (std::filesystem::create_directory(candidate)) {
      _path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary test folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(_path, ignored);
}

std::filesystem::path TempDir::operator/(const std::string& name) const { return _path / utf8_path(name); }

// The old value is read in the initialiser list, before the body changes the variable.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : _name(std::move(name)), _old(platform::get_env(_name)) {
  if (value) {
    platform::set_env(_name, *value);
  } else {
    platform::unset_env(_name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (_old) {
    platform::set_env(_name, *_old);
  } else {
    platform::unset_env(_name);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path_utf8(path));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    throw std::runtime_error("cannot write " + path_utf8(path));
  }
}

std::filesystem::path fixtures_dir() { return utf8_path(PLIVEK_FIXTURES_DIR); }

}  // namespace plivek::test
