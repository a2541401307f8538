/*
 * Checks that migrate replaces a former factory server address in the user's settings and leaves
 * other addresses alone, and that default_server_url reads the program folder's file only. Tests
 * write ini files to a temporary folder and pass both paths to ConfigManager, program file first,
 * user file second. migrate reads through that object, returns the old and new address as a pair,
 * and logs one line for a change and none otherwise.
 */
#include "launcher/settings_migration.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "fakes/recording_log.h"
#include "launcher/config_manager.h"
#include "support/test_support.h"

namespace plivek {
namespace {

using test::write_file;

TEST(SettingsMigration, FormerFactoryAddressesAreRepairedAndOthersLeftAlone) {
  const std::string former = FORMER_DEFAULT_SERVER_URLS.at(0);
  // An upper-case copy, to show that former addresses match whatever their letter case. The cast
  // to unsigned char is needed because toupper is undefined for negative char values.
  std::string shouting = former;
  for (auto& c : shouting) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  struct Case {
    std::string name;
    std::optional<std::string> program_file;
    std::optional<std::string> user_url;
    std::optional<std::string> expected_new;  // nullopt: nothing changes
  };
  const std::vector<Case> cases = {
      {"former address with slash and in upper case", std::nullopt, "  " + shouting + "// ", DEFAULT_SERVER_URL},
      {"second former address", std::nullopt, FORMER_DEFAULT_SERVER_URLS.at(1), DEFAULT_SERVER_URL},
      {"no address in the user file", std::nullopt, std::nullopt, std::nullopt},
      {"address the user typed", std::nullopt, "http://my-own:9000", std::nullopt},
      {"company server in the program folder", "[Repository]\nserver_url = http://company:8000/\n", former,
       "http://company:8000"},
      {"program folder still names the same former address", "[Repository]\nserver_url = " + former + "\n", former,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto program = dir / "program" / "settings.ini";
    auto user = dir / "user" / "settings.ini";
    if (c.program_file) {
      write_file(program, *c.program_file);
    }
    // Without a user address the key is absent, not empty, which is a case of its own.
    write_file(user, c.user_url ? "[Repository]\nserver_url = " + *c.user_url + "\n" : "[General]\n");
    ConfigManager config({program, user});
    test::RecordingLog log;
    auto result = migrate(config, log);
    if (!c.expected_new) {
      EXPECT_FALSE(result.server_url.has_value());
      EXPECT_TRUE(log.records().empty());
      continue;
    }
    // Stops before the pair is read, since an empty optional must not be dereferenced.
    ASSERT_TRUE(result.server_url.has_value());
    EXPECT_EQ(result.server_url->first, trim(*c.user_url)) << "the old address as the user file held it";
    EXPECT_EQ(result.server_url->second, *c.expected_new);
    // A fresh ConfigManager reads the files again, so this passes only if migrate saved the new
    // address.
    EXPECT_EQ(ConfigManager({program, user}).get_server_url(), *c.expected_new);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message,
              "Server URL was a former default (" + result.server_url->first + "); switched to " + *c.expected_new);
    EXPECT_FALSE(migrate(config, log).server_url.has_value()) << "a second start finds nothing to do";
  }
}

TEST(SettingsMigration, DefaultServerUrlComesFromTheProgramFolderLayer) {
  test::TempDir dir;
  auto program = dir / "settings.ini";
  auto user = dir / "user.ini";
  write_file(user, "[Repository]\nserver_url = http://user-choice\n");
  // The program file does not exist yet, so the built-in address is expected despite the user's
  // own choice.
  EXPECT_EQ(default_server_url(ConfigManager({program, user})), DEFAULT_SERVER_URL);
  write_file(program, "[Repository]\nserver_url = http://company:8000///\n");
  EXPECT_EQ(default_server_url(ConfigManager({program, user})), "http://company:8000");
}

}  // namespace
}  // namespace plivek
