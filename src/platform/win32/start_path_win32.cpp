#include "platform/win32/start_path.h"

#include <windows.h>

#include "platform/files.h"

namespace plivek::platform::win32 {

namespace {

constexpr const wchar_t* LONG_PREFIX = L"\\\\?\\";

// The short form of a path, empty when the system gives none.
std::wstring short_form(const std::wstring& path) {
  DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring out(size, L'\0');
  size = ::GetShortPathNameW(path.c_str(), out.data(), size);
  out.resize(size);
  if (out.rfind(LONG_PREFIX, 0) == 0) {
    out.erase(0, 4);
    if (out.rfind(L"UNC\\", 0) == 0) {
      out.replace(0, 3, L"\\");
    }
  }
  return out;
}

// The path within `limit` characters, or empty when neither form fits.
std::wstring within(const std::filesystem::path& path, size_t limit) {
  std::wstring text = path.wstring();
  if (text.size() < limit) {
    return text;
  }
  // Some systems take the long form here, others only the usual one (Wine).
  std::wstring shorter = short_form(long_path(path).wstring());
  if (shorter.empty()) {
    shorter = short_form(text);
  }
  return !shorter.empty() && shorter.size() < limit ? shorter : std::wstring();
}

}  // namespace

std::wstring start_path(const std::filesystem::path& path) {
  std::wstring fitting = within(path, MAX_PATH);
  return fitting.empty() ? long_path(path).wstring() : fitting;
}

std::wstring start_folder(const std::filesystem::path& folder) {
  if (folder.empty()) {
    return {};
  }
  // A current folder holds at most MAX_PATH - 2 characters, its final backslash included.
  return within(folder, MAX_PATH - 2);
}

}  // namespace plivek::platform::win32
