/*
 * Lists, copies, moves, deletes and describes files through wide-character Win32 calls. Paths go
 * through long_path first, except in write_file_durably, which opens its path as given. Failed
 * calls are reported as the raw Windows code in the system category, the form that
 * is_transient_lock_error and error_message test for; write_file_durably throws instead. Deletion
 * is a recursion between remove_entry and remove_inside, which pass plain Win32 codes, 0 for
 * success, until remove_tree turns the result into an error_code.
 */
#include "platform/files.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "base/text.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

// Behind this prefix Windows takes the path literally: the MAX_PATH limit is lifted, but forward
// slashes and dot segments are no longer resolved.
constexpr const wchar_t* LONG_PREFIX = L"\\\\?\\";

// Declared ahead because it and remove_inside call each other.
DWORD remove_entry(const std::wstring& path, DWORD attributes);

using win32::UniqueFind;

// The basic level leaves out short 8.3 names and the large fetch asks for bigger batches, which
// helps with big folders. After a failure the callers read GetLastError at once.
UniqueFind find_first(const std::wstring& pattern, WIN32_FIND_DATAW& found) {
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  // The API signals failure with INVALID_HANDLE_VALUE, which is not null; mapping it makes the
  // callers' !search test work.
  return UniqueFind(search == INVALID_HANDLE_VALUE ? nullptr : search);
}

// Everything inside a folder; the first failure, 0 when none.
DWORD remove_inside(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  UniqueFind search = find_first(folder + L"\\*", found);
  if (!search) {
    DWORD error = ::GetLastError();
    // No match at all means there is nothing to delete, so it is no failure.
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
  }
  DWORD first = 0;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") {
      // In a do-while loop this jumps to the condition, so the next entry is still fetched.
      continue;
    }
    DWORD error = remove_entry(folder + L"\\" + name, found.dwFileAttributes);
    // A failed entry does not end the loop: as much as possible is removed, and the earliest code
    // is kept.
    first = first != 0 ? first : error;
  } while (::FindNextFileW(search.get(), &found));
  // FindNextFileW also returns false at the normal end; only the code, read before another call
  // can change it, tells the two apart.
  DWORD error = ::GetLastError();
  return first != 0 ? first : error == ERROR_NO_MORE_FILES ? 0 : error;
}

DWORD remove_entry(const std::wstring& path, DWORD attributes) {
  // A read-only file or folder refuses deletion until the flag is gone.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  // A link to a file lands here too; DeleteFileW removes the link and leaves its target.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ::DeleteFileW(path.c_str()) ? 0 : ::GetLastError();
  }
  // A junction or folder link goes by itself: what it points at is not ours.
  DWORD first = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? 0 : remove_inside(path);
  // Tried even when something inside failed. The folder is then usually just "not empty", so the
  // earlier, more telling code is kept.
  if (!::RemoveDirectoryW(path.c_str()) && first == 0) {
    first = ::GetLastError();
  }
  return first;
}

}  // namespace

std::filesystem::path long_path(const std::filesystem::path& path) {
  std::wstring text = path.wstring();
  if (!path.is_absolute() || text.rfind(LONG_PREFIX, 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0) {
    return path;
  }
  // Has to happen before the prefix is added, as Windows no longer tidies the path afterwards.
  std::wstring full = std::filesystem::path(text).make_preferred().lexically_normal().wstring();
  if (full.rfind(L"\\\\", 0) == 0) {
    return std::filesystem::path(std::wstring(LONG_PREFIX) + L"UNC\\" + full.substr(2));
  }
  return std::filesystem::path(LONG_PREFIX + full);
}

// The FALSE argument lets an existing target be overwritten.
std::error_code copy_file_with_time(const std::filesystem::path& from, const std::filesystem::path& to) {
  // CopyFileW keeps the modification time itself.
  if (!::CopyFileW(long_path(from).c_str(), long_path(to).c_str(), FALSE)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return {};
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error) {
  namespace fs = std::filesystem;
  std::vector<FolderEntry> entries;
  error.clear();
  std::wstring pattern = long_path(folder).wstring();
  // A drive root already ends in a backslash, and a doubled one would not be collapsed behind the
  // long prefix.
  if (!pattern.empty() && pattern.back() != L'\\') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  UniqueFind search = find_first(pattern, found);
  if (!search) {
    error = {static_cast<int>(::GetLastError()), std::system_category()};
    return entries;
  }
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    DWORD attributes = found.dwFileAttributes;
    // The link test comes first because a junction carries the directory flag as well; a caller
    // that recurses into directories thus does not walk through it.
    fs::file_type type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? fs::file_type::symlink
                         : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? fs::file_type::directory
                                                                          : fs::file_type::regular;
    // Built on the folder as the caller gave it, so the long prefix does not show up in results.
    entries.push_back({folder / name, type});
  } while (::FindNextFileW(search.get(), &found));
  // When the listing breaks off midway, the entries read so far are returned together with the
  // error.
  DWORD reason = ::GetLastError();
  if (reason != ERROR_NO_MORE_FILES) {
    error = {static_cast<int>(reason), std::system_category()};
  }
  return entries;
}

void remove_tree(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::wstring target = long_path(path).wstring();
  while (target.size() > 7 && target.back() == L'\\') {
    target.pop_back();
  }
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD reason = ::GetLastError();
    // A path that is already gone counts as removed, so the error stays clear.
    if (reason != ERROR_FILE_NOT_FOUND && reason != ERROR_PATH_NOT_FOUND) {
      error = {static_cast<int>(reason), std::system_category()};
    }
    return;
  }
  if (DWORD reason = remove_entry(target, attributes); reason != 0) {
    error = {static_cast<int>(reason), std::system_category()};
  }
}

static std::runtime_error os_failure(const std::string& what, const std::filesystem::path& path, DWORD err) {
  return std::runtime_error(what + " " + path_utf8(path) + ": " + win32::error_text(err));
}

// CREATE_ALWAYS empties an existing file on opening, so a throw after that can leave it shorter
// than the data.
void write_file_durably(const std::filesystem::path& path, std::string_view data) {
  // Readers may keep the old file open; share everything so the write does not fail because of them.
  win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    throw os_failure("Cannot open", path, ::GetLastError());
  }
  const char* cursor = data.data();
  size_t left = data.size();
  while (left > 0) {
    // WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 GiB: 2.5 GiB is
    // written as 1, 1 and 0.5.
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file.get(), cursor, chunk, &written, nullptr)) {
      throw os_failure("Cannot write", path, ::GetLastError());
    }
    // Moves on by what was really written, so a short write is continued from the right byte.
    cursor += written;
    left -= written;
  }
  // A successful WriteFile may only have reached the system's cache; the flush pushes it to the
  // device.
  if (!::FlushFileBuffers(file.get())) {
    throw os_failure("Cannot flush", path, ::GetLastError());
  }
}

// Write-through returns only once the move is on disk. Copying is not allowed by the flags, so a
// move to another volume fails.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return {};
}

// Without the replace flag an existing target makes the move fail and stays untouched.
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return {};
}

// Access denied can pass, as when a deletion is pending on a file still open elsewhere, but
// missing rights give the same code, so retries need a limit.
bool is_transient_lock_error(const std::error_code& error) {
  if (error.category() != std::system_category()) {
    return false;
  }
  auto value = static_cast<DWORD>(error.value());
  return value == ERROR_ACCESS_DENIED || value == ERROR_SHARING_VIOLATION || value == ERROR_LOCK_VIOLATION;
}

std::string error_message(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    return win32::error_text(static_cast<DWORD>(error.value()));
  }
  return error.message();
}

// A missing path sets the error as well; the type tells the cases apart, not_found for missing and
// none for a failed query.
FileInfo file_info(const std::filesystem::path& given, std::error_code& error) {
  namespace fs = std::filesystem;
  const fs::path path = long_path(given);
  FileInfo info;
  error.clear();
  // One call, which takes the long form (the C runtime's stat, below std::filesystem, does not).
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    DWORD reason = ::GetLastError();
    error = {static_cast<int>(reason), std::system_category()};
    bool missing = reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND || reason == ERROR_INVALID_NAME;
    info.type = missing ? fs::file_type::not_found : fs::file_type::none;
    return info;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link is followed, as std::filesystem::status does.
    fs::file_status status = fs::status(path, error);
    info.type = status.type();
    if (error || info.type != fs::file_type::regular) {
      return info;
    }
    info.size = fs::file_size(path, error);
    if (!error) {
      info.modified = fs::last_write_time(path, error);
    }
    // Size and time count only together: if either query fails, the type drops to none.
    if (error) {
      info.type = fs::file_type::none;
    }
    return info;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.type = fs::file_type::directory;
    return info;
  }
  info.type = fs::file_type::regular;
  // The size comes in two 32-bit halves: high 1 and low 0 make 4 GiB.
  info.size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // FILETIME counts 100 ns steps from 1601; the system clock counts from 1970.
  constexpr std::int64_t EPOCH_1970 = 116444736000000000LL;
  // Signed, as dates before 1970 turn negative. A raw value of 116444736010000000 leaves 10000000
  // ticks, one second after 1970.
  std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                data.ftLastWriteTime.dwLowDateTime) -
      EPOCH_1970;
  auto since_epoch = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks);
  info.modified = std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
  return info;
}

}  // namespace plivek::platform
