#include "platform/secret.h"

// windows.h must come first: dpapi.h relies on its types.
#include <windows.h>

#include <dpapi.h>

#include <limits>
#include <stdexcept>

#include "base/base64.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

// Owns a buffer that DPAPI allocated with LocalAlloc; wipes it first when it held a plain secret.
class LocalBlob {
 public:
  explicit LocalBlob(bool wipe) : _wipe(wipe) {}
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  ~LocalBlob() {
    if (blob.pbData != nullptr) {
      if (_wipe) {
        ::SecureZeroMemory(blob.pbData, blob.cbData);
      }
      ::LocalFree(blob.pbData);
    }
  }
  DATA_BLOB blob{0, nullptr};

 private:
  bool _wipe;
};

DATA_BLOB input_blob(std::string_view data) {
  return {static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
}

}  // namespace

std::string protect_secret(std::string_view plain) {
  if (plain.size() > std::numeric_limits<DWORD>::max()) {
    throw std::runtime_error("Cannot protect the secret: it is too long");
  }
  DATA_BLOB in = input_blob(plain);
  LocalBlob out(false);
  // Bound to the current user; UI_FORBIDDEN so a background save never waits for a prompt.
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    throw std::runtime_error("Cannot protect the secret: " + win32::error_text(::GetLastError()));
  }
  return std::string(PROTECTED_SECRET_PREFIX) +
         base64_encode(std::string_view(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData));
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
  if (!is_protected_secret(stored)) {
    return std::string(stored);
  }
  try {
    auto blob = base64_decode(stored.substr(PROTECTED_SECRET_PREFIX.size()));
    if (!blob || blob->empty() || blob->size() > std::numeric_limits<DWORD>::max()) {
      return std::nullopt;
    }
    DATA_BLOB in = input_blob(*blob);
    LocalBlob out(true);
    // Fails for another user's blob, a blob from another machine, or any changed byte.
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
      return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace plivek::platform
