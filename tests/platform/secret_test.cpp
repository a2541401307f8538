#include "platform/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

// The Linux key lives under HOME; every test gets a home of its own so none touches the real one.
class SecretTest : public ::testing::Test {
 protected:
  test::TempDir _home;
  test::ScopedEnv _env{"HOME", _home.path().string()};
};

const std::string SAMPLES[] = {
    "",
    "hunter2",
    "pässwörd ✓ 密码",
    "100% sure\nsecond line\t",
    std::string("nul\0inside", 10),
    std::string(2000, 'x'),
};

TEST_F(SecretTest, RoundTripsAndTheStoredFormIsSafeSettingsText) {
  for (const auto& plain : SAMPLES) {
    auto stored = protect_secret(plain);
    EXPECT_TRUE(is_protected_secret(stored));
    EXPECT_EQ(unprotect_secret(stored), plain);
    // The settings file trims values, gives '%' a meaning of its own and ends a value at a line break.
    EXPECT_EQ(stored.find_first_of("% \t\r\n"), std::string::npos) << stored;
    if (plain.size() > 3) {
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
  }
  // Each protection is fresh, so equal passwords do not show as equal texts.
  EXPECT_NE(protect_secret("hunter2"), protect_secret("hunter2"));
}

TEST_F(SecretTest, PlainValuesAreRecognisedAndReadAsTheyAre) {
  for (const char* plain : {"", "hunter2", "protected", "protected:v1", " protected:v1:abc", "PROTECTED:V1:abc"}) {
    EXPECT_FALSE(is_protected_secret(plain)) << plain;
    EXPECT_EQ(unprotect_secret(plain), plain);
  }
  EXPECT_EQ(PROTECTED_SECRET_PREFIX.find_first_of("% \t\r\n"), std::string::npos);
}

TEST_F(SecretTest, DamagedValuesCannotBeUnprotected) {
  auto stored = protect_secret("hunter2");
  const std::string prefix(PROTECTED_SECRET_PREFIX);
  auto blob = base64_decode(stored.substr(prefix.size()));
  ASSERT_TRUE(blob.has_value());

  std::vector<std::string> damaged = {
      prefix,                               // nothing after the prefix
      prefix + "not base64!",               //
      stored.substr(0, stored.size() - 4),  // cut short
      prefix + base64_encode(blob->substr(0, 10)),
      prefix + base64_encode(std::string(64, '\0')),
  };
  // One changed bit must be caught. The offsets from the end land in the cipher text, the tag and the
  // nonce of our own form, and in the sealed data and signature of a DPAPI blob (Wine's DPAPI does
  // not check every header field, so the head of that blob is left alone).
  for (std::size_t back : {1, 10, 25}) {
    const std::size_t at = blob->size() - back;
    auto changed = *blob;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    damaged.push_back(prefix + base64_encode(changed));
  }
  for (const auto& value : damaged) {
    EXPECT_EQ(unprotect_secret(value), std::nullopt) << value;
  }
  EXPECT_EQ(unprotect_secret(stored), "hunter2");
}

}  // namespace
}  // namespace plivek::platform
