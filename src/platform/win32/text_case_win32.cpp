#include <windows.h>

#include <optional>

#include "base/text.h"
#include "platform/text_case.h"

namespace plivek::platform {

namespace {

// Nothing for text that is not valid UTF-8 (or too long for one call).
std::optional<std::wstring> strict_wide(std::string_view text) {
  if (text.size() > 0x7fffffff) {
    return std::nullopt;
  }
  int length = static_cast<int>(text.size());
  int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) {
    return std::nullopt;
  }
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), size);
  return out;
}

std::string utf8(const std::wstring& text) {
  int length = static_cast<int>(text.size());
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string fold_case(std::string_view text) {
  if (is_ascii(text)) {
    return to_lower(text);
  }
  auto wide = strict_wide(text);
  if (!wide) {
    return to_lower(text);
  }
  // The file-system upper-case table (no linguistic casing) is the one the ordinal comparison uses.
  int length = static_cast<int>(wide->size());
  int size =
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide->data(), length, nullptr, 0, nullptr, nullptr, 0);
  if (size <= 0) {
    return to_lower(text);
  }
  std::wstring upper(static_cast<size_t>(size), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide->data(), length, upper.data(), size, nullptr, nullptr,
                  0);
  // Upper-cased text holds no ASCII lower-case letters, so lowering them keeps keys apart.
  return to_lower(utf8(upper));
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    return iequals(a, b);
  }
  auto wide_a = strict_wide(a);
  auto wide_b = strict_wide(b);
  if (!wide_a || !wide_b) {
    return fold_case(a) == fold_case(b);
  }
  return ::CompareStringOrdinal(wide_a->data(), static_cast<int>(wide_a->size()), wide_b->data(),
                                static_cast<int>(wide_b->size()), TRUE) == CSTR_EQUAL;
}

}  // namespace plivek::platform
