/*
 * Writes, moves, copies, lists, removes and inspects files. write_file_durably() throws on
 * failure, while the operations on existing files report through a std::error_code that the caller
 * must check. A file written durably can then be moved over an existing one with replace_file(),
 * or to an unused name with move_no_replace().
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "base/text.h"
#include "platform/linux/posix.h"

namespace plivek::platform {

// Takes the error number by value, because building the message may itself change errno.
static std::runtime_error os_failure(const std::string& what, const std::filesystem::path& path, int err) {
  return std::runtime_error(what + " " + path_utf8(path) + ": " + std::strerror(err));
}

void write_file_durably(const std::filesystem::path& path, std::string_view data) {
  posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    throw os_failure("Cannot open", path, errno);
  }
  const char* cursor = data.data();
  size_t left = data.size();
  // write may accept only a part: if it takes 4 of 10 bytes, the cursor moves by 4 and 6 remain.
  // Empty data skips the loop and leaves an empty file.
  while (left > 0) {
    ssize_t written = ::write(fd.get(), cursor, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw os_failure("Cannot write", path, errno);
    }
    cursor += written;
    left -= static_cast<size_t>(written);
  }
  // A successful write may still sit in the page cache; fsync waits until the content has been
  // handed to the device.
  if (::fsync(fd.get()) != 0) {
    throw os_failure("Cannot flush", path, errno);
  }
  // Closed explicitly because some file systems report a write error only here, and a destructor
  // could not pass it on.
  if (fd.close() != 0) {
    throw os_failure("Cannot close", path, errno);
  }
}

// The rename replaces an existing target in one step, so other processes see the old file or the
// new one. It fails across file systems.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  // Only these two codes mean that the call or its flag is unsupported. Others, such as EEXIST for
  // a taken name, are final and must not reach the plain rename, which would overwrite.
  if (errno != EINVAL && errno != ENOSYS) {
    return {errno, std::generic_category()};
  }
  // File systems without RENAME_NOREPLACE: check first (a race here can only lose to another writer).
  std::error_code ec;
  // Links are not followed, so a dangling link also counts as taken. A check that fails gives a
  // type other than not_found and therefore refuses the move.
  if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) {
    return std::make_error_code(std::errc::file_exists);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

bool is_transient_lock_error(const std::error_code& error) {
  // Numbers from other categories may mean something else, so they are not compared with errno
  // values.
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    return false;
  }
  int value = error.value();
  return value == EBUSY || value == ETXTBSY || value == EACCES;
}

std::string error_message(const std::error_code& error) { return error.message(); }

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

std::error_code copy_file_with_time(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (!error) {
    // The time is set after the copy, since writing the content would change it again. If this
    // step fails, the error is returned but the copied file stays.
    fs::file_time_type modified = fs::last_write_time(from, error);
    if (!error) {
      fs::last_write_time(to, modified, error);
    }
  }
  return error;
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error) {
  std::vector<FolderEntry> entries;
  error.clear();
  // increment(error) is used because ++ would throw. If reading stops partway, the entries
  // gathered so far are returned with error set.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    entries.push_back({it->path(), it->symlink_status(ignored).type()});
  }
  return entries;
}

void remove_tree(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::filesystem::remove_all(path, error);
}

FileInfo file_info(const std::filesystem::path& path, std::error_code& error) {
  namespace fs = std::filesystem;
  error.clear();
  FileInfo info;
  struct ::stat st {};
  // stat follows links, so a link is described by its target and a dangling one comes out as
  // not_found.
  if (::stat(path.c_str(), &st) != 0) {
    int code = errno;
    error.assign(code, std::generic_category());
    // error is set in both cases; not_found says that the path does not exist, none that its state
    // could not be determined, as with a denied permission.
    info.type = code == ENOENT || code == ENOTDIR ? fs::file_type::not_found : fs::file_type::none;
    return info;
  }
  info.type = S_ISREG(st.st_mode)    ? fs::file_type::regular
              : S_ISDIR(st.st_mode)  ? fs::file_type::directory
              : S_ISFIFO(st.st_mode) ? fs::file_type::fifo
              : S_ISSOCK(st.st_mode) ? fs::file_type::socket
              : S_ISCHR(st.st_mode)  ? fs::file_type::character
              : S_ISBLK(st.st_mode)  ? fs::file_type::block
                                     : fs::file_type::unknown;
  info.size = static_cast<std::uintmax_t>(st.st_size);
  // The value std::filesystem::last_write_time gives for the same file.
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  info.modified = std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
  return info;
}

}  // namespace plivek::platform
