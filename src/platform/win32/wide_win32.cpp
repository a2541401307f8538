/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into UTF-8 messages. Both
 * converters call the system twice, first to measure and then to fill a string of exactly that
 * size. error_text passes the system's wide message through narrow and falls back to the bare
 * number when nothing usable remains.
 */
#include "platform/win32/wide.h"

#include "platform/win32/scoped.h"

namespace plivek::platform::win32 {

std::wstring widen(std::string_view text) {
  // The conversion call fails on a zero length, so empty text must return before it.
  if (text.empty()) {
    return {};
  }
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* raw = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  // Takes ownership of the buffer the system allocated before narrow runs, which can throw.
  LocalMemory<wchar_t> buffer(raw);
  std::string text;
  if (length != 0 && buffer) {
    text = narrow(std::wstring_view(buffer.get(), length));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    text = "Windows error " + std::to_string(code);
  }
  return text;
}

}  // namespace plivek::platform::win32
