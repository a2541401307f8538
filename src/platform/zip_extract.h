// Unpacks a whole zip archive under a folder, keeping every file inside it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/zip/zip_reader.h"

namespace plivek::platform {

struct ZipExtractOptions {
  enum class UnsafeNames {
    refuse,  // an entry name that would leave the folder fails the extraction before anything is written
    drop,    // its root, drive and ".." parts are dropped, so that it lands inside the folder
  };
  UnsafeNames unsafe_names = UnsafeNames::refuse;
  // At most this many threads write files at once. An archive of many files or megabytes whose
  // entries land on files of their own is shared out among them; otherwise, and with 1, the entries
  // are written one after the other in archive order.
  std::size_t threads = 8;
  // Called after each entry with the number of entries done and their total, one call at a time.
  std::function<void(std::size_t done, std::size_t total)> on_entry;
  // Called for every entry that is not a folder, with its index in the archive, before its bytes are
  // read; the sink it gives (may be empty) sees each piece of them as it is written, so that a
  // caller can learn about the contents without reading the archive a second time. An entry whose
  // name leaves nothing to write is read for it all the same. With several threads, calls for
  // different entries come from several threads at once and in no set order.
  std::function<ZipReader::Sink(std::size_t index, const ZipEntry& entry)> on_file;
};

// Extracts every entry of the archive under `folder` (created when missing). Backslashes in names
// count as separators. On Linux the permission bits of entries made on Unix are restored (without
// set-user-ID, set-group-ID or sticky bits), so that programs stay executable. Throws plivek::ZipError
// or std::runtime_error; a file that failed is removed, the files written before it stay.
void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                 const ZipExtractOptions& options = {});

}  // namespace plivek::platform
