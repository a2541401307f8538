/*
 * Checks that a file is replaced through a temporary file beside it, and what happens when the
 * replacement is refused. Most tests put their own function into the options' replace hook, count
 * its calls and return chosen errors, so no real lock or full disk is needed. Each test works in
 * its own temporary folder.
 */
#include "platform/atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

using test::read_file;
using test::TempDir;

// The error of a held target on each platform. After it the replacement is tried again, unlike the
// disk-full error used further down.
std::error_code lock_error() {
#ifdef _WIN32
  return {5 /* ERROR_ACCESS_DENIED */, std::system_category()};
#else
  return {EBUSY, std::generic_category()};
#endif
}

TEST(AtomicWrite, ReplacesExistingFileAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir / "data.json";
  test::write_file(target, "old");
  // The expected text also fixes the key order as given, since sorting would put "n" before
  // "name", and keeps "ö" unescaped.
  atomic_write_json(target, Json{{"name", "Wörk"}, {"n", 1}}, 4);
  EXPECT_EQ(read_file(target), "{\n    \"name\": \"Wörk\",\n    \"n\": 1\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "data.json.tmp"));
}

TEST(AtomicWrite, RetriesWhileTheTargetIsHeldThenSucceedsAtomically) {
  TempDir dir;
  auto target = dir / "settings.ini";
  int calls = 0;
  AtomicWriteOptions options;
  options.attempts = 10;
  options.retry_step = std::chrono::milliseconds(1);
  options.replace = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    // Calls 1 to 3 report a lock and the fourth really replaces the file, so the count ends at 4
    // of the 10 attempts allowed.
    if (++calls < 4) {
      return lock_error();
    }
    return replace_file(from, to);
  };
  atomic_write(target, "new", options);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(read_file(target), "new");
}

TEST(AtomicWrite, FallsBackToDirectWriteAfterEveryAttemptWasRefused) {
  TempDir dir;
  auto target = dir / "settings.ini";
  auto temp = dir / "settings.ini.42.7.tmp";
  int calls = 0;
  AtomicWriteOptions options;
  options.temp_path = temp;
  options.attempts = 10;
  options.retry_step = std::chrono::milliseconds(0);
  options.direct_write_fallback = true;
  options.replace = [&](const std::filesystem::path&, const std::filesystem::path&) {
    ++calls;
    return lock_error();
  };
  atomic_write(target, "direct", options);
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(read_file(target), "direct");
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(AtomicWrite, OtherReplaceErrorsFailAtOnceAndKeepTheOldFile) {
  TempDir dir;
  auto target = dir / "index.json";
  test::write_file(target, "old");
  int calls = 0;
  AtomicWriteOptions options;
  options.attempts = 10;
  // The fallback is switched on here on purpose: a disk-full error must still not lead to a direct
  // write, which could destroy the old content.
  options.direct_write_fallback = true;
  options.replace = [&](const std::filesystem::path&, const std::filesystem::path&) {
    ++calls;
    return std::make_error_code(std::errc::no_space_on_device);
  };
  EXPECT_THROW(atomic_write(target, "new", options), std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "index.json.tmp"));
}

TEST(AtomicWrite, MissingFolderIsAnErrorWithTheReason) {
  TempDir dir;
  try {
    atomic_write(dir / "no" / "such" / "file.json", "x");
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    // The temporary file is the first thing that cannot be created, so its name is the one to look
    // for in the message.
    EXPECT_NE(std::string(e.what()).find("file.json.tmp"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace plivek::platform
