/*
 * Exercises the key file that protect_secret and unprotect_secret rely on under Linux: when it
 * appears, which permissions it gets and which files are refused. Each test points HOME at a
 * temporary folder, and the key is looked up below the HOME of the moment, which lets one test
 * switch between two homes. Protecting creates a missing key, while unprotecting never does. The
 * two also fail differently: unprotecting returns an empty optional, protecting throws.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/secret.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

namespace fs = std::filesystem;

// The path is written out here on purpose. If the key moved, values stored under the old one could
// no longer be read, and these tests would fail.
fs::path key_file(const test::TempDir& home) { return home.path() / ".plivek_launcher" / "keys" / "secret.key"; }

// lstat describes a link itself, not its target. The mask 07777 keeps the setuid, setgid and
// sticky bits as well, so the comparisons are exact.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SecretLinux, KeyIsCreatedOnFirstProtectPrivateToItsOwner) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  // A loose umask must not leak into the key's permissions.
  mode_t old_umask = ::umask(0);

  // Reading a protected value never creates a key: a new key could not open it anyway.
  EXPECT_EQ(unprotect_secret(std::string(PROTECTED_SECRET_PREFIX) + "AAAA"), std::nullopt);
  EXPECT_FALSE(fs::exists(key_file(home)));

  auto stored = protect_secret("hunter2");
  ::umask(old_umask);
  ASSERT_TRUE(fs::is_regular_file(key_file(home)));
  EXPECT_EQ(mode_of(key_file(home)), 0600);
  EXPECT_EQ(mode_of(key_file(home).parent_path()), 0700);
  EXPECT_EQ(fs::file_size(key_file(home)), 32u);
  // Only the key is left in the folder: no temporary file survives.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file(home).parent_path()), fs::directory_iterator()), 1);

  // The same key serves later values.
  auto key = test::read_file(key_file(home));
  // Protecting again must reuse the key: the file is compared byte for byte with its earlier
  // content, and the value stored first still opens.
  EXPECT_EQ(unprotect_secret(protect_secret("second")), "second");
  EXPECT_EQ(test::read_file(key_file(home)), key);
  EXPECT_EQ(unprotect_secret(stored), "hunter2");
}

TEST(SecretLinux, AnExistingOpenKeysFolderIsMadePrivate) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  fs::create_directories(key_file(home).parent_path());
  ::chmod(key_file(home).parent_path().c_str(), 0755);
  // A folder that is too open is repaired and used. A key file that is too open is refused
  // instead, as a later test shows.
  EXPECT_EQ(unprotect_secret(protect_secret("x")), "x");
  EXPECT_EQ(mode_of(key_file(home).parent_path()), 0700);
}

TEST(SecretLinux, ValueFromAnotherHomeOrWithoutItsKeyCannotBeUnprotected) {
  test::TempDir first_home, second_home;
  std::string stored;
  {
    test::ScopedEnv env("HOME", first_home.path().string());
    stored = protect_secret("hunter2");
  }
  {
    test::ScopedEnv env("HOME", second_home.path().string());
    EXPECT_EQ(unprotect_secret(stored), std::nullopt);  // no key at all
    // This creates the second home's own key, so the next check meets a wrong key where the one
    // before met none.
    EXPECT_EQ(unprotect_secret(protect_secret("own")), "own");
    // A wrong key has to be noticed and give no value, not garbled text.
    EXPECT_EQ(unprotect_secret(stored), std::nullopt);  // a different key
  }
  test::ScopedEnv env("HOME", first_home.path().string());
  EXPECT_EQ(unprotect_secret(stored), "hunter2");
  fs::remove(key_file(first_home));
  // With its key removed the value is lost for good, and the attempt must report that.
  EXPECT_EQ(unprotect_secret(stored), std::nullopt);
}

TEST(SecretLinux, UnsafeOrDamagedKeyFileIsNotTrusted) {
  struct Case {
    const char* name;
    // Runs after a value was protected under a good key, so the damage alone explains the refusal.
    void (*spoil)(const fs::path& key);
  };
  const Case cases[] = {
      {"readable by the group", [](const fs::path& key) { ::chmod(key.c_str(), 0640); }},
      {"readable by others", [](const fs::path& key) { ::chmod(key.c_str(), 0604); }},
      {"too short",
       [](const fs::path& key) {
         // Leaves 16 of the key's 32 bytes.
         auto bytes = test::read_file(key);
         test::write_file(key, bytes.substr(0, 16));
       }},
      {"a symbolic link",
       [](const fs::path& key) {
         // The target is the genuine key with its permissions unchanged, so only the link gives a
         // reason to refuse it.
         auto target = key.parent_path() / "real.key";
         fs::rename(key, target);
         fs::create_symlink(target, key);
       }},
      {"a folder",
       [](const fs::path& key) {
         // The file must go first, because a folder cannot be created over it.
         fs::remove(key);
         fs::create_directory(key);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path().string());
    auto stored = protect_secret("hunter2");
    c.spoil(key_file(home));
    // In the two permission cases the file still holds the right key, so the refusal comes from
    // its mode alone.
    EXPECT_EQ(unprotect_secret(stored), std::nullopt);
    // Writing under such a key would protect nothing; the failure names the file, never the value.
    try {
      protect_secret("new secret");
      ADD_FAILURE() << "protected under an unsafe key";
    } catch (const std::runtime_error& e) {
      std::string text = e.what();
      EXPECT_NE(text.find(key_file(home).string()), std::string::npos) << text;
      EXPECT_EQ(text.find("new secret"), std::string::npos) << text;
    }
  }
}

// Processes that start at the same time must agree on one key; replacing a key that another process
// already used would make its value unreadable.
TEST(SecretLinux, ProcessesCreatingTheKeyAtOnceShareOneKey) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  constexpr int CHILDREN = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < CHILDREN; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Stays 1 unless the value was protected and written, so an exception shows in the exit
      // status. The child must catch everything and leave through _exit: returning would run the
      // rest of the test and the destructors a second time, including the one of the shared home
      // folder.
      int status = 1;
      try {
        test::write_file(home.path() / ("value" + std::to_string(i)), protect_secret("v" + std::to_string(i)));
        status = 0;
      } catch (...) {
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  // All children must have ended before the values are read, or a file could still be missing.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < CHILDREN; ++i) {
    // The parent opens every value with the one key that remains. Had a child replaced a key
    // already in use, at least one value would fail here.
    EXPECT_EQ(unprotect_secret(test::read_file(home.path() / ("value" + std::to_string(i)))), "v" + std::to_string(i));
  }
  // Processes that lost the race must not leave files of their own next to the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file(home).parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace plivek::platform
