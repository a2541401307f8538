// The file contents that tests/fixtures/zip/make_fixtures.py packs into the tool archives; the two
// must be changed together.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace plivek::test {

inline std::filesystem::path zip_fixture(const std::string& name) { return fixtures_dir() / "zip" / name; }

// Relative path in the archive -> content. Info-ZIP stores "résumé" as raw UTF-8 bytes without the
// UTF-8 flag, so the reader rightly presents it in code page 437.
inline std::map<std::string, std::string> tool_tree_contents() {
  std::string readme;
  for (int i = 0; i < 200; ++i) {
    readme += "line " + std::to_string(i) + " of the readme\n";
  }
  std::string deep;
  for (int i = 0; i < 3000; ++i) {
    deep += static_cast<char>((i * 7919 + 13) % 251);
  }
  return {
      {"tool/bin/run.sh", "#!/bin/sh\necho hello\n"},
      {"tool/readme.txt", readme},
      {"tool/empty.txt", ""},
      {"tool/data/nested/deep.bin", deep},
      {"tool/sub/r\u251c\u2310sum\u251c\u2310.txt", "caf\u00e9\n"},
  };
}

}  // namespace plivek::test
