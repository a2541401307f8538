#include "platform/zip_extract.h"

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/zip/zip_names.h"
#include "base/zip/zip_reader.h"
#include "platform/unix_mode.h"

namespace plivek::platform {

namespace {

constexpr std::uint32_t UNIX_TYPE_MASK = 0170000;
constexpr std::uint32_t UNIX_REGULAR = 0100000;
constexpr std::uint32_t PERMISSION_BITS = 0777;

}  // namespace

void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                 const ZipExtractOptions& options) {
  ZipReader reader(archive);
  const auto& entries = reader.entries();

  // Every name is checked before the first file is written, so a refused archive leaves nothing.
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries) {
    if (options.unsafe_names == ZipExtractOptions::UnsafeNames::drop) {
      paths.push_back(sanitized_entry_path(entry.name));
      continue;
    }
    std::optional<std::string> path = safe_entry_path(entry.name);
    if (!path) {
      throw ZipError(archive, entry.name, "its name would place it outside the destination folder");
    }
    paths.push_back(std::move(*path));
  }

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw ZipError(archive, "", "cannot create the folder \"" + path_utf8(folder) + "\": " + error.message());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    ZipReader::Sink observer = options.on_file && !entry.is_dir ? options.on_file(entry) : ZipReader::Sink();
    if (paths[i].empty()) {
      if (observer) {
        reader.read_entry(entry, observer);
      }
    } else {
      std::filesystem::path target = folder / utf8_path(paths[i]);
      if (entry.is_dir) {
        reader.extract_entry(entry, target);
      } else {
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) {
          throw ZipError(archive, entry.name,
                         "cannot create the folder \"" + path_utf8(target.parent_path()) + "\": " + error.message());
        }
        reader.extract_entry(entry, target, ZipReader::DEFAULT_CHUNK, observer);
        // Only regular files: a symbolic link entry is written as a plain file holding its target,
        // and the link's 0777 must not make that file writable by everyone.
        std::uint32_t type = entry.unix_mode ? (*entry.unix_mode & UNIX_TYPE_MASK) : 0;
        if (entry.unix_mode && (type == 0 || type == UNIX_REGULAR) && (*entry.unix_mode & PERMISSION_BITS) != 0) {
          set_unix_mode(target, *entry.unix_mode & PERMISSION_BITS);
        }
      }
    }
    if (options.on_entry) {
      options.on_entry(i + 1, entries.size());
    }
  }
}

}  // namespace plivek::platform
