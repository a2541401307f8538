#include <windows.h>

#include <dpapi.h>
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "platform/secret.h"

namespace plivek::platform {
namespace {

// The stored text is the user's DPAPI blob in Base64, so any DPAPI client of the same user can read it.
TEST(SecretWin32, StoredFormIsACurrentUserDpapiBlob) {
  const std::string plain = "pässwörd ✓";
  auto stored = protect_secret(plain);
  auto blob = base64_decode(stored.substr(PROTECTED_SECRET_PREFIX.size()));
  ASSERT_TRUE(blob.has_value());
  DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
  DATA_BLOB out{0, nullptr};
  ASSERT_TRUE(::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  std::string unprotected(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  EXPECT_EQ(unprotected, plain);
}

}  // namespace
}  // namespace plivek::platform
