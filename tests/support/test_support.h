// Helpers every test binary shares: private temporary folders, scoped environment changes, file I/O.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace plivek::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path operator/(const std::string& name) const;

 private:
  std::filesystem::path _path;
};

// Sets (or, with nullopt, removes) an environment variable and restores the old value at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string _name;
  std::optional<std::string> _old;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Folder of the checked-in test fixtures.
std::filesystem::path fixtures_dir();

}  // namespace plivek::test
