// What a native window call answered, kept for the diagnostics view. Windows' calls give an
// HRESULT or a BOOL; a call that is a Windows idea with no counterpart elsewhere says so instead
// of pretending to have worked.
#pragma once

#include <cstdint>

namespace plivek::platform {

struct NativeResult {
  enum class Kind { done, failed, not_supported };
  Kind kind = Kind::done;
  // The system's own result: the HRESULT on Windows (0 is S_OK), 0 where the system gives none.
  std::int64_t code = 0;

  static NativeResult done(std::int64_t code = 0) { return {Kind::done, code}; }
  static NativeResult failed(std::int64_t code) { return {Kind::failed, code}; }
  static NativeResult not_supported() { return {Kind::not_supported, 0}; }
  bool ok() const { return kind == Kind::done; }
  bool supported() const { return kind != Kind::not_supported; }
  bool operator==(const NativeResult&) const = default;
};

}  // namespace plivek::platform
