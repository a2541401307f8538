// Reads zip archives with zlib alone: the central directory (ZIP64 included), stored and deflated
// entries, data descriptors, and names in UTF-8 or the DOS code page. Entry data is streamed in chunks
// and its CRC-32 is checked on the way, so no entry is ever held whole in memory and a damaged one
// fails instead of yielding wrong bytes. Every structure is checked against the file before use:
// archives come from a server and may be truncated or hostile.
//
// A reader holds the archive open and is used by one thread at a time; reopen() gives another
// thread a reader of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plivek {

// A refused or unreadable archive; the text names the archive and, when one is at fault, the entry.
class ZipError : public std::runtime_error {
 public:
  ZipError(const std::filesystem::path& archive, std::string_view entry, std::string_view problem);
  const std::string& entry() const { return _entry; }

 private:
  std::string _entry;
};

// Local time as the archive records it, to the even second.
struct ZipTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct ZipEntry {
  std::string name;  // UTF-8 as stored; separators may be "/" or "\"
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated; others are refused when read
  std::uint16_t flags = 0;
  bool is_dir = false;
  bool encrypted = false;
  std::optional<std::uint32_t> unix_mode;  // st_mode bits, when the archive was made on Unix
  ZipTime modified;
  std::uint64_t header_offset = 0;  // the local header
  std::uint64_t data_offset = 0;    // the entry's data, just past the local header
};

class ZipReader {
 public:
  static constexpr std::size_t DEFAULT_CHUNK = std::size_t{1} << 20;
  using Sink = std::function<void(std::string_view chunk)>;

  // Reads and checks the central directory. Throws ZipError.
  explicit ZipReader(const std::filesystem::path& archive);
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  // A second reader of the same archive: the file opened again, the directory already checked taken
  // over. Throws ZipError when the archive can no longer be opened or its size changed.
  std::unique_ptr<ZipReader> reopen() const;

  const std::filesystem::path& path() const { return _path; }
  // In the order of the central directory.
  const std::vector<ZipEntry>& entries() const { return _entries; }
  // The archive comment's bytes as stored (the format gives them no encoding).
  const std::string& comment() const { return _comment; }

  // Hands the entry's uncompressed bytes to the sink in pieces of at most `chunk` bytes. The whole
  // entry has been checked (size and CRC-32) only when the call returns; a ZipError can follow
  // chunks already delivered. Folder entries deliver nothing. Exceptions of the sink pass through.
  void read_entry(const ZipEntry& entry, const Sink& sink, std::size_t chunk = DEFAULT_CHUNK);

  // Writes a file entry to `target` (created or truncated; its folder must exist), or creates the
  // folder for a folder entry. A failed entry leaves no file behind. File modes are the caller's.
  // `observer`, when given, sees each piece after it was written.
  void extract_entry(const ZipEntry& entry, const std::filesystem::path& target, std::size_t chunk = DEFAULT_CHUNK,
                     const Sink& observer = {});

 private:
  struct Reopened {};
  ZipReader(const ZipReader& other, Reopened);
  void open();
  void read_directory();
  void read_local_headers();
  bool read_at(std::uint64_t offset, char* buffer, std::size_t size);
  void read_data(const ZipEntry& entry, std::uint64_t offset, char* buffer, std::size_t size);
  char* buffer(std::unique_ptr<char[]>& storage, std::size_t& capacity, std::size_t size);
  [[noreturn]] void fail(std::string_view entry, std::string_view problem) const;

  std::filesystem::path _path;
  std::ifstream _file;
  std::uint64_t _file_size = 0;
  std::uint64_t _directory_offset = 0;
  std::vector<ZipEntry> _entries;
  std::vector<std::string> _raw_names;  // as stored, to match the local headers against
  std::string _comment;
  // Reused across entries: an archive of thousands of small files must not allocate per entry.
  std::unique_ptr<char[]> _in;
  std::unique_ptr<char[]> _out;
  std::size_t _in_capacity = 0;
  std::size_t _out_capacity = 0;
};

}  // namespace plivek
