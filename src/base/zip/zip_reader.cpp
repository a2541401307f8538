/*
 * Reads zip archives: the directory is parsed and checked when a reader is constructed, and
 * entries are unpacked later on request. Construction finds the end record in the file's tail,
 * fills the entry list from the central directory, then visits the local headers to learn where
 * each entry's data starts. Unpacking streams an entry in pieces to a sink, and extraction to disk
 * is a sink that writes a file. Reads share one file stream and two reusable buffers without
 * locking, so a reader serves one read at a time; reopen() gives another reader with its own
 * stream.
 */
#include "base/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <numeric>
#include <system_error>

#include "base/text.h"
#include "base/zip/zip_names.h"

namespace plivek {

namespace {

// The signatures are compared with values read by le32, so their bytes stand in the file in
// reverse: 0x04034b50 is "PK" followed by 3 and 4.
constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

// Sizes of the fixed parts only. Names, extra fields and comments follow them with lengths given
// inside the record.
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t MAX_COMMENT = 0xFFFF;

constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATED = 8;
constexpr std::uint16_t METHOD_AES = 99;
constexpr std::uint16_t EXTRA_ZIP64 = 0x0001;
constexpr std::uint16_t MADE_BY_UNIX = 3;
constexpr std::uint32_t UNIX_TYPE_MASK = 0170000;
constexpr std::uint32_t UNIX_DIRECTORY = 0040000;

std::uint16_t le16(const char* p) {
  // Through unsigned char, because a plain char may be signed and a byte such as 0xFF would then
  // spread its sign over the upper bits.
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t le32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Unpacks the bit fields without checking them, so a month of 0 or 15 can come out. The date
// 0x5821 gives 1980 + 44 = 2024, month 1, day 1. Seconds are stored halved, so they are even.
ZipTime dos_time(std::uint16_t time, std::uint16_t date) {
  ZipTime out;
  out.year = 1980 + (date >> 9);
  out.month = (date >> 5) & 0x0F;
  out.day = date & 0x1F;
  out.hour = time >> 11;
  out.minute = (time >> 5) & 0x3F;
  out.second = (time & 0x1F) * 2;
  return out;
}

std::string in_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append(1, '"').append(text).append(1, '"');
  return out;
}

// Owns a zlib inflate stream for one entry.
class Inflater {
 public:
  Inflater() {
    // Negative window bits: zip stores raw deflate data without the zlib header.
    if (inflateInit2(&_stream, -MAX_WBITS) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~Inflater() { inflateEnd(&_stream); }
  // A copy would hold the same zlib state, and both destructors would release it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return _stream; }

 private:
  // Zeroed, which makes zlib use its default allocator and lets read_entry see avail_in as 0
  // before the first refill.
  z_stream _stream{};
};

}  // namespace

// An empty entry name means the problem concerns the archive as a whole, and the entry part is
// then left out of the message.
ZipError::ZipError(const std::filesystem::path& archive, std::string_view entry, std::string_view problem)
    : std::runtime_error("zip archive " + in_quotes(path_utf8(archive)) +
                         (entry.empty() ? std::string() : ", entry " + in_quotes(entry)) + ": " + std::string(problem)),
      _entry(entry) {}

// The order matters: the local headers are checked against the directory's offset, entries and raw
// names, which read_directory sets. A failure in any step throws, so no half-read reader comes
// into being.
ZipReader::ZipReader(const std::filesystem::path& archive) : _path(archive) {
  open();
  read_directory();
  read_local_headers();
}

// Takes over the parsed directory and opens the file anew, which saves reading and checking all
// headers again.
ZipReader::ZipReader(const ZipReader& other, Reopened)
    : _path(other._path),
      _directory_offset(other._directory_offset),
      _entries(other._entries),
      _raw_names(other._raw_names),
      _comment(other._comment) {
  open();
  // Every offset of the directory was checked against the first reader's file.
  if (_file_size != other._file_size) {
    fail("", "changed while it was being read");
  }
}

std::unique_ptr<ZipReader> ZipReader::reopen() const {
  return std::unique_ptr<ZipReader>(new ZipReader(*this, Reopened{}));
}

void ZipReader::open() {
  std::error_code error;
  _file_size = std::filesystem::file_size(_path, error);
  if (error) {
    fail("", "cannot be read: " + error.message());
  }
  _file.open(_path, std::ios::binary);
  if (!_file) {
    fail("", std::string("cannot be opened: ") + std::generic_category().message(errno));
  }
}

ZipReader::~ZipReader() = default;

// Does not return, and the callers rely on that: the code after a failed check takes the check as
// passed.
void ZipReader::fail(std::string_view entry, std::string_view problem) const { throw ZipError(_path, entry, problem); }

bool ZipReader::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  // Written as a subtraction because offset + size could wrap around for values taken from a
  // damaged archive.
  if (offset > _file_size || size > _file_size - offset) {
    return false;
  }
  // An earlier short read leaves the stream in a failed state, in which the seek would do nothing.
  _file.clear();
  _file.seekg(static_cast<std::streamoff>(offset));
  _file.read(buffer, static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(_file.gcount()) == size;
}

void ZipReader::read_data(const ZipEntry& entry, std::uint64_t offset, char* buffer, std::size_t size) {
  if (!read_at(offset, buffer, size)) {
    fail(entry.name, "the archive is truncated or cannot be read");
  }
}

// Grows the buffer but never shrinks it, so later entries reuse the memory. Old contents are not
// carried over and new memory is not initialised; growing invalidates the pointer handed out
// before.
char* ZipReader::buffer(std::unique_ptr<char[]>& storage, std::size_t& capacity, std::size_t size) {
  if (capacity < size) {
    storage = std::make_unique_for_overwrite<char[]>(size);
    capacity = size;
  }
  return storage.get();
}

void ZipReader::read_directory() {
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment; the candidate nearest
  // the end whose comment fits the file wins, as a signature can also occur inside the comment.
  std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(_file_size, END_SIZE + MAX_COMMENT));
  std::string tail(tail_size, '\0');
  if (tail_size < END_SIZE || !read_at(_file_size - tail_size, tail.data(), tail_size)) {
    fail("", "is not a zip archive or is truncated (no end of central directory record)");
  }
  std::size_t found = std::string::npos;
  // Starts at the last position where a whole end record fits and counts down to 0. The decrement
  // inside the condition lets position 0 be tested without the unsigned counter wrapping first.
  for (std::size_t pos = tail_size - END_SIZE + 1; pos-- > 0;) {
    if (le32(&tail[pos]) == END_SIGNATURE && pos + END_SIZE + le16(&tail[pos + 20]) <= tail_size) {
      found = pos;
      break;
    }
  }
  if (found == std::string::npos) {
    fail("", "is not a zip archive or is truncated (no end of central directory record)");
  }
  const char* end = &tail[found];
  // Converts the position in the tail to one in the file. With a file of 100000 bytes the tail has
  // 65557, so a record found at 65535 lies at 34443 + 65535 = 99978.
  const std::uint64_t end_offset = _file_size - tail_size + found;
  _comment.assign(end + END_SIZE, le16(end + 20));

  std::uint32_t disk = le16(end + 4);
  std::uint32_t directory_disk = le16(end + 6);
  std::uint64_t disk_entries = le16(end + 8);
  std::uint64_t count = le16(end + 10);
  std::uint64_t directory_size = le32(end + 12);
  std::uint64_t directory_offset = le32(end + 16);
  std::uint64_t directory_limit = end_offset;  // the directory ends where the end records start

  // The ZIP64 locator, if there is one, stands directly before the end record and points to a
  // larger record with 64-bit fields. When it is found, that record's values replace all of those
  // read above.
  char locator[ZIP64_LOCATOR_SIZE];
  if (end_offset >= ZIP64_LOCATOR_SIZE && read_at(end_offset - ZIP64_LOCATOR_SIZE, locator, sizeof locator) &&
      le32(locator) == ZIP64_LOCATOR_SIGNATURE) {
    std::uint64_t record_offset = le64(locator + 8);
    char record[ZIP64_END_SIZE];
    // The record must lie wholly before the locator. The first comparison keeps the subtraction in
    // the second from wrapping.
    if (record_offset > end_offset - ZIP64_LOCATOR_SIZE ||
        end_offset - ZIP64_LOCATOR_SIZE - record_offset < ZIP64_END_SIZE ||
        !read_at(record_offset, record, sizeof record) || le32(record) != ZIP64_END_SIGNATURE) {
      fail("", "the ZIP64 end of central directory record is missing or damaged");
    }
    if (le32(locator + 4) != 0 || le32(locator + 16) > 1) {
      fail("", "spans several disks, which is not supported");
    }
    disk = le32(record + 16);
    directory_disk = le32(record + 20);
    disk_entries = le64(record + 24);
    count = le64(record + 32);
    directory_size = le64(record + 40);
    directory_offset = le64(record + 48);
    // The directory must now end before the ZIP64 record, which stands ahead of the ordinary end
    // record.
    directory_limit = record_offset;
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != count) {
    fail("", "spans several disks, which is not supported");
  }
  // With a limit of 1000 and an offset of 900, a size of 100 passes and 101 is refused. A gap
  // between the directory and the limit is accepted.
  if (directory_offset > directory_limit || directory_size > directory_limit - directory_offset) {
    fail("", "the central directory points outside the file (truncated or damaged archive)");
  }
  // Each record takes at least 46 bytes, so a directory of 460 bytes can hold no more than 10.
  // This also bounds the reserve calls below, which would otherwise ask for whatever memory the
  // count claims.
  if (count > directory_size / CENTRAL_HEADER_SIZE) {
    fail("", "the central directory is damaged (it cannot hold the entries it counts)");
  }
  _directory_offset = directory_offset;

  // Parsed from a copy: the directory is small next to the data, and bounded by the file's size.
  std::string directory(static_cast<std::size_t>(directory_size), '\0');
  if (!read_at(directory_offset, directory.data(), directory.size())) {
    fail("", "the central directory cannot be read (truncated archive)");
  }
  _entries.reserve(static_cast<std::size_t>(count));
  _raw_names.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string where = "central directory record " + std::to_string(index + 1);
    // The length is tested first, so the signature is read only where a whole header is left. pos
    // cannot pass the end, because each record's full length is checked before it is advanced.
    if (directory.size() - pos < CENTRAL_HEADER_SIZE || le32(&directory[pos]) != CENTRAL_HEADER_SIGNATURE) {
      fail("", "the central directory is damaged at " + where);
    }
    const char* header = &directory[pos];
    std::size_t name_length = le16(header + 28);
    std::size_t extra_length = le16(header + 30);
    std::size_t comment_length = le16(header + 32);
    if (directory.size() - pos - CENTRAL_HEADER_SIZE < name_length + extra_length + comment_length) {
      fail("", "the central directory is damaged at " + where);
    }
    std::string raw_name(header + CENTRAL_HEADER_SIZE, name_length);
    // A view into the directory copy, valid while this method runs; the name before it is copied
    // because it is kept.
    std::string_view extra(header + CENTRAL_HEADER_SIZE + name_length, extra_length);

    ZipEntry entry;
    entry.flags = le16(header + 8);
    if (entry.flags & FLAG_UTF8) {
      if (!is_valid_utf8(raw_name)) {
        // Reported by record number, since a name that is not valid UTF-8 cannot go into the
        // message.
        fail("", "the name of " + where + " is marked UTF-8 but is not");
      }
      entry.name = raw_name;
    } else {
      entry.name = cp437_to_utf8(raw_name);
    }
    std::uint16_t made_by = le16(header + 4);
    entry.method = le16(header + 10);
    entry.modified = dos_time(le16(header + 12), le16(header + 14));
    entry.crc32 = le32(header + 16);
    entry.compressed_size = le32(header + 20);
    entry.size = le32(header + 24);
    std::uint32_t start_disk = le16(header + 34);
    std::uint32_t attributes = le32(header + 38);
    entry.header_offset = le32(header + 42);

    // ZIP64 stores in its extra field, in this order, each value whose 32-bit field is saturated.
    bool need_size = entry.size == 0xFFFFFFFF;
    // A saturated field is only a marker and the real value must come from the extra field. The
    // flags record which values are still owed.
    bool need_compressed = entry.compressed_size == 0xFFFFFFFF;
    bool need_offset = entry.header_offset == 0xFFFFFFFF;
    bool need_disk = start_disk == 0xFFFF;
    std::size_t extra_pos = 0;
    // Each extra field is a 2-byte tag, a 2-byte length and that many bytes, so fewer than 4
    // remaining bytes cannot start another.
    while (extra.size() - extra_pos >= 4) {
      std::uint16_t tag = le16(&extra[extra_pos]);
      std::size_t length = le16(&extra[extra_pos + 2]);
      extra_pos += 4;
      if (extra.size() - extra_pos < length) {
        break;  // a malformed trailing extra field is ignored, as other readers do
      }
      if (tag == EXTRA_ZIP64) {
        std::string_view field = extra.substr(extra_pos, length);
        std::size_t field_pos = 0;
        // Takes the next 8 bytes of the field. Only saturated values are present, so the position
        // of each depends on those before it: if just the offset is saturated, it is the first 8
        // bytes.
        auto take64 = [&](std::uint64_t& value) {
          if (field.size() - field_pos < 8) {
            fail(entry.name, "its ZIP64 extra field is too short");
          }
          value = le64(&field[field_pos]);
          field_pos += 8;
        };
        if (need_size) take64(entry.size);
        if (need_compressed) take64(entry.compressed_size);
        if (need_offset) take64(entry.header_offset);
        if (need_disk) {
          if (field.size() - field_pos < 4) {
            fail(entry.name, "its ZIP64 extra field is too short");
          }
          start_disk = le32(&field[field_pos]);
        }
        // Marks all as supplied, so a second ZIP64 field changes nothing and the test after the
        // loop sees only what was never delivered.
        need_size = need_compressed = need_offset = need_disk = false;
      }
      extra_pos += length;
    }
    if (need_size || need_compressed || need_offset || need_disk) {
      fail(entry.name, "its ZIP64 extra field is missing");
    }
    if (start_disk != 0) {
      fail(entry.name, "lies on another disk, which is not supported");
    }

    // The high byte of made_by names the system that wrote the entry, and only for Unix are the
    // upper 16 attribute bits taken as a file mode. The attributes 0x81A40000 give 0x81A4, which
    // is octal 100644, a regular file with rw-r--r--.
    if ((made_by >> 8) == MADE_BY_UNIX && (attributes >> 16) != 0) {
      entry.unix_mode = attributes >> 16;
    }
    // Either sign is enough: a separator at the end of the name, or the directory type in the Unix
    // mode. The name is tested for being empty first because back() needs a character.
    entry.is_dir = (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\')) ||
                   (entry.unix_mode && (*entry.unix_mode & UNIX_TYPE_MASK) == UNIX_DIRECTORY);
    // The AES method number counts as encryption even when neither flag bit is set.
    entry.encrypted = (entry.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) || entry.method == METHOD_AES;

    // The two lists grow together, and read_local_headers pairs them by index.
    _entries.push_back(std::move(entry));
    _raw_names.push_back(std::move(raw_name));
    pos += CENTRAL_HEADER_SIZE + name_length + extra_length + comment_length;
  }
}

void ZipReader::read_local_headers() {
  // In file order, so that each entry's extent can be compared with the next one's start: entries
  // that share bytes are how a small archive claims to hold far more data than it does.
  std::vector<std::size_t> order(_entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return _entries[a].header_offset < _entries[b].header_offset; });
  std::uint64_t previous_end = 0;
  // Points into _entries, which must therefore not grow or be reordered in this loop; only the
  // list of indices is sorted.
  const ZipEntry* previous = nullptr;
  std::string name;
  for (std::size_t index : order) {
    ZipEntry& entry = _entries[index];
    const std::string& raw_name = _raw_names[index];
    char header[LOCAL_HEADER_SIZE];
    if (entry.header_offset >= _directory_offset || !read_at(entry.header_offset, header, sizeof header)) {
      fail(entry.name, "its local header lies outside the archive's data (truncated or damaged archive)");
    }
    if (le32(header) != LOCAL_HEADER_SIGNATURE) {
      fail(entry.name, "its local header is missing or damaged");
    }
    std::size_t name_length = le16(header + 26);
    std::size_t extra_length = le16(header + 28);
    // Uses the lengths of the local header, as its extra field may differ from the central one. A
    // header at 100 with a 5-byte name and 20 extra bytes puts the data at 100 + 30 + 5 + 20 =
    // 155.
    entry.data_offset = entry.header_offset + LOCAL_HEADER_SIZE + name_length + extra_length;
    if (entry.data_offset > _directory_offset || entry.compressed_size > _directory_offset - entry.data_offset) {
      fail(entry.name, "its data runs past the end of the archive's data (truncated or damaged archive)");
    }
    // Sorting makes the comparison with one neighbour enough. If the previous data ends at 200, a
    // header at 200 or later is accepted and one at 180 is refused; two entries with the same
    // header fail here too.
    if (previous != nullptr && entry.header_offset < previous_end) {
      fail(entry.name, "its data overlaps entry " + in_quotes(previous->name));
    }
    name.resize(name_length);
    // Compares the raw bytes and not the decoded name, and reads them only if the lengths agree.
    // An entry must not go by one name in the directory and another at its data.
    if (name_length != raw_name.size() || !read_at(entry.header_offset + LOCAL_HEADER_SIZE, name.data(), name_length) ||
        name != raw_name) {
      fail(entry.name, "its local header does not match the central directory");
    }
    previous = &entry;
    previous_end = entry.data_offset + entry.compressed_size;
  }
}

// Passes the unpacked data to the sink in pieces of at most chunk bytes. Each view points into a
// reused buffer and is valid only during that call. The checksum is known only at the end, so the
// sink has received the data by the time a mismatch throws; callers must treat it as provisional
// until this returns.
void ZipReader::read_entry(const ZipEntry& entry, const Sink& sink, std::size_t chunk) {
  if (entry.is_dir) {
    return;
  }
  if (entry.encrypted) {
    fail(entry.name, "is encrypted, which is not supported");
  }
  if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATED) {
    fail(entry.name, "uses compression method " + std::to_string(entry.method) +
                         ", which is not supported (only stored and deflated entries are)");
  }
  // Checked again here because the entry comes from the caller and need not be one that this
  // reader's constructor has verified.
  if (entry.data_offset < entry.header_offset || entry.data_offset > _file_size ||
      entry.compressed_size > _file_size - entry.data_offset) {
    fail(entry.name, "its data lies outside the archive");
  }
  // zlib counts bytes in uInt, so larger pieces would be cut by the casts below. A chunk of 0
  // becomes 1, as the loops would otherwise make no progress.
  chunk = std::clamp<std::size_t>(chunk, 1, std::numeric_limits<uInt>::max() / 2);
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  std::uint64_t offset = entry.data_offset;
  std::uint64_t left = entry.compressed_size;
  std::uint64_t produced = 0;

  if (entry.method == METHOD_STORED) {
    if (entry.compressed_size != entry.size) {
      fail(entry.name, "sizes do not match (stored data of " + std::to_string(entry.compressed_size) +
                           " bytes recorded as " + std::to_string(entry.size) + " bytes)");
    }
    // No larger than the entry needs: 10 stored bytes with a chunk of 65536 ask for 10.
    char* in = buffer(_in, _in_capacity,
                      static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(left, 1))));
    while (left > 0) {
      auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, left));
      read_data(entry, offset, in, piece);
      offset += piece;
      left -= piece;
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(in), static_cast<uInt>(piece)));
      sink(std::string_view(in, piece));
    }
    produced = entry.size;
  } else {
    Inflater inflater;
    z_stream& stream = inflater.stream();
    char* in = buffer(_in, _in_capacity,
                      static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(left, 1))));
    // At least one byte even for an empty entry, so that data beyond the recorded size shows.
    auto out_size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(entry.size, 1)));
    char* out = buffer(_out, _out_capacity, out_size);
    bool finished = false;
    while (!finished) {
      // Refilled only after zlib has used up the last piece, since next_in points into this same
      // buffer and unread bytes would be overwritten.
      if (stream.avail_in == 0 && left > 0) {
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, left));
        read_data(entry, offset, in, piece);
        offset += piece;
        left -= piece;
        stream.next_in = reinterpret_cast<Bytef*>(in);
        stream.avail_in = static_cast<uInt>(piece);
      }
      // The whole output buffer is offered on every turn, so what is missing from avail_out
      // afterwards is exactly what this call produced.
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = static_cast<uInt>(out_size);
      int status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
        fail(entry.name, "its compressed data is damaged");
      }
      if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
      }
      std::size_t got = out_size - stream.avail_out;
      // Output space is always available, so a call without progress means that input is missing.
      // The second condition covers a call that reports success but yields nothing once all
      // compressed bytes are used.
      if (status == Z_BUF_ERROR || (got == 0 && status != Z_STREAM_END && stream.avail_in == 0 && left == 0)) {
        fail(entry.name, "its compressed data ends early (truncated or damaged archive)");
      }
      // Checked before the bytes go anywhere: a small entry must not unpack into an unbounded one.
      if (got > entry.size - produced) {
        fail(entry.name,
             "sizes do not match (it unpacks to more than the recorded " + std::to_string(entry.size) + " bytes)");
      }
      // The check above keeps this total at or below entry.size, so its subtraction cannot wrap.
      // With a recorded size of 100, a first piece of 100 passes and any further byte is refused.
      produced += got;
      if (got > 0) {
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(got)));
        sink(std::string_view(out, got));
      }
      // Ends on the stream's own end mark and not on reaching the recorded size, so surplus output
      // is still noticed.
      finished = status == Z_STREAM_END;
    }
    // The stream has ended, so input left in the buffer or still unread in the file is not part of
    // it.
    if (stream.avail_in != 0 || left != 0) {
      fail(entry.name, "sizes do not match (its compressed data is shorter than the recorded " +
                           std::to_string(entry.compressed_size) + " bytes)");
    }
    if (produced != entry.size) {
      fail(entry.name, "sizes do not match (it unpacks to " + std::to_string(produced) + " bytes, recorded as " +
                           std::to_string(entry.size) + ")");
    }
  }
  // Both branches meet here, with crc covering all bytes given to the sink.
  if (crc != entry.crc32) {
    fail(entry.name, "its data fails the CRC-32 check (damaged archive)");
  }
}

// Writes to the path it is given and does not derive one from the entry's name, so choosing a
// place inside the destination is the caller's task. For a file the parent folder must exist, and
// a file already there is truncated. The observer sees each piece after it has been written. Time
// and mode of the entry are not applied.
void ZipReader::extract_entry(const ZipEntry& entry, const std::filesystem::path& target, std::size_t chunk,
                              const Sink& observer) {
  if (entry.is_dir) {
    std::error_code error;
    // Creates missing parents too, and a folder that already exists is no error.
    std::filesystem::create_directories(target, error);
    if (error) {
      fail(entry.name, "cannot create the folder " + in_quotes(path_utf8(target)) + ": " + error.message());
    }
    return;
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) {
    fail(entry.name,
         "cannot create the file " + in_quotes(path_utf8(target)) + ": " + std::generic_category().message(errno));
  }
  // The OS's reason stays with the failure: "No space left on device" is what the user can act on.
  auto write_failed = [&] {
    // Saved first, because building the message may itself change errno.
    int error = errno;
    return ZipError(_path, entry.name,
                    "cannot write the file " + in_quotes(path_utf8(target)) +
                        (error != 0 ? ": " + std::generic_category().message(error) : std::string()));
  };
  try {
    read_entry(
        entry,
        [&](std::string_view piece) {
          // Cleared so that a failure does not report the reason of some earlier call; if it stays
          // 0, the message gives no reason.
          errno = 0;
          if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
            throw write_failed();
          }
          if (observer) {
            observer(piece);
          }
        },
        chunk);
    errno = 0;
    // Closed explicitly because buffered data may reach the disk only now. A full disk can show
    // first here, and the destructor would swallow the error.
    out.close();
    if (out.fail()) {
      throw write_failed();
    }
  } catch (...) {
    // Closed before the removal, as Windows does not normally delete a file that is still open.
    // This path is taken for every exception, including one thrown by the observer, so no partial
    // file is left behind unless the removal fails.
    out.close();
    std::error_code ignored;
    // The overload with an error code does not throw, so the original exception is the one passed
    // on.
    std::filesystem::remove(target, ignored);
    throw;
  }
}

}  // namespace plivek
