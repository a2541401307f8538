/*
 * Checks the registry object on a system that has no registry: opening a key for reading gives a
 * null key, as for a key that does not exist, while opening one for writing throws a
 * RegistryError.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"

namespace plivek::platform {
namespace {

TEST(SystemRegistryLinux, HasNoKeysAndRefusesWritesWithAReason) {
  auto registry = make_system_registry();
  EXPECT_EQ(registry->open_for_reading(Hive::local_machine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
            nullptr);
  EXPECT_EQ(registry->open_for_reading(Hive::current_user, "Software"), nullptr);
  try {
    registry->open_for_writing(Hive::current_user, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    FAIL() << "a write succeeded on a system without a registry";
  } catch (const RegistryError& error) {
    // The whole text is compared, so it must spell out the hive's Windows name and the full key
    // path as well as the reason.
    EXPECT_STREQ(error.what(),
                 "Cannot open the registry key HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run "
                 "for writing: this system has no registry.");
  }
}

}  // namespace
}  // namespace plivek::platform
