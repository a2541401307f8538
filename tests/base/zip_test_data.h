// The file contents that tests/fixtures/zip/make_fixtures.py packs into the tool archives (the two
// must be changed together), and small archives made on the spot.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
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

inline void put_u16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

inline void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xffff);
  put_u16(out, value >> 16);
}

// A zip of stored entries under the names given (a name ending in "/" is a folder entry), so that the
// same packages exist on Linux and under Wine without a zip program; the entries named in `damaged`
// carry a wrong CRC-32, and those named in `modes` are recorded as made on Unix with those permission
// bits. The reader itself is tested against archives of real tools.
inline void write_zip(const std::filesystem::path& target, const std::map<std::string, std::string>& entries,
                      const std::set<std::string>& damaged = {},
                      const std::map<std::string, std::uint32_t>& modes = {}) {
  std::string archive;
  std::string directory;
  for (const auto& [name, data] : entries) {
    const auto crc = static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))) ^
                     (damaged.contains(name) ? 1u : 0u);
    const auto offset = static_cast<std::uint32_t>(archive.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    auto common = [&](std::string& out) {
      put_u16(out, 20);      // version needed
      put_u16(out, 0x0800);  // names are UTF-8
      put_u16(out, 0);       // stored
      put_u16(out, 0x6000);  // 12:00
      put_u16(out, 0x58b1);  // 2024-05-17
      put_u32(out, crc);
      put_u32(out, size);
      put_u32(out, size);
      put_u16(out, static_cast<std::uint32_t>(name.size()));
      put_u16(out, 0);  // extra field
    };
    put_u32(archive, 0x04034b50);
    common(archive);
    archive += name;
    archive += data;

    put_u32(directory, 0x02014b50);
    auto mode = modes.find(name);
    put_u16(directory, mode == modes.end() ? 20 : (3u << 8) | 20);  // made by: DOS, or Unix
    common(directory);
    put_u16(directory, 0);  // comment
    put_u16(directory, 0);  // disk
    put_u16(directory, 0);  // internal attributes
    put_u32(directory, mode != modes.end() ? (0100000u | mode->second) << 16 : name.ends_with('/') ? 0x10 : 0);
    put_u32(directory, offset);
    directory += name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put_u32(archive, 0x06054b50);
  put_u16(archive, 0);
  put_u16(archive, 0);
  put_u16(archive, static_cast<std::uint32_t>(entries.size()));
  put_u16(archive, static_cast<std::uint32_t>(entries.size()));
  put_u32(archive, static_cast<std::uint32_t>(directory.size()));
  put_u32(archive, directory_offset);
  put_u16(archive, 0);
  write_file(target, archive);
}

}  // namespace plivek::test
