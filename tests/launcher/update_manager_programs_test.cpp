/*
 * Covers how the engine adopts, forgets, rediscovers and detects programs that a vendor's
 * installer put on the machine. A test builds a Machine, writes program files and Uninstall values
 * through it, makes an UpdateManager over a catalogue, and then checks return values, published
 * maps, log text and recorded events. Registry values and files may change after the manager
 * exists, and later calls are expected to see them. Recorded events pile up in the Machine, so a
 * test that checks a second step clears them first.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "support/engine_fixture.h"

namespace plivek {
namespace {

using platform::Hive;

// The one registry path the tests use. An entry's own path is this, a backslash and its key name,
// so the key {1234} lives at ...\Uninstall\{1234}.
const std::string UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// An engine whose Uninstall entries come from an in-memory registry and whose programs are real files.
struct Machine : test::EngineFixture {
  // This initializer reads dir from the base class, which is constructed before any member. It
  // only names the folder; the folder comes into being when a test installs a program there.
  std::filesystem::path vendor = dir / "Vendor App";

  Machine() : EngineFixture({{Hive::local_machine, UNINSTALL}}) {}

  // The event names handed to attach matter to the tests that check exact event counts, so adding
  // a name here can change what they see.
  std::unique_ptr<UpdateManager> make(const Json& catalogue) {
    auto o = options(FAKE_SERVER, with_fake_http(), {}, catalogue);
    // Taken from a default-constructed options object, so the engine here runs with the stock
    // delay instead of the one the fixture sets.
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    return attach(std::make_unique<UpdateManager>(o), {"app_list_updated", "external_found", "error_occurred"});
  }

  // A vendor's install: the program file and its Uninstall entry.
  std::filesystem::path install_program(const std::string& key, const std::string& display_name,
                                        const std::string& version, const std::filesystem::path& folder) {
    // Calling this again with the same key but another folder writes the new location into the
    // same entry, which is how the rediscovery test plays a vendor upgrade.
    auto exe = folder / "app.exe";
    test::write_file(exe, "program");
    std::string path = UNINSTALL + "\\" + key;
    registry_data.set_string(Hive::local_machine, path, "DisplayName", display_name);
    registry_data.set_string(Hive::local_machine, path, "DisplayVersion", version);
    registry_data.set_string(Hive::local_machine, path, "InstallLocation", path_utf8(folder));
    // The command is quoted because the folder name "Vendor App" contains a space. The unins.exe
    // it names is not created; app.exe is the one file written.
    registry_data.set_string(Hive::local_machine, path, "UninstallString",
                             "\"" + path_utf8(folder / "unins.exe") + "\"");
    return exe;
  }

  size_t count(const std::string& event) const { return events.count(event); }
};

// The registry_name is looked up against DisplayName and need not equal it: "Vendor App" also
// finds an entry shown as "Vendor App 8". The payload of "exe" marks an installer tool, which can
// be adopted; an entry without a payload is refused.
Json vendor_entry() {
  return {{"latest_version", "8.6.4"}, {"payload", "exe"},       {"registry_name", "Vendor App"},
          {"exe_name", "app.exe"},     {"uninstall_args", "/S"}, {"icon", "v.png"}};
}

TEST(Programs, AdoptRecordsTheProgramWithTheCatalogueVersionForComparison) {
  Machine machine;
  auto exe = machine.install_program("{1234}", "Vendor App 8", "8.6.4.0", machine.vendor);
  auto m = machine.make({{"Vendor", vendor_entry()}});
  ASSERT_TRUE(m->adopt_app("Vendor"));
  auto entry = m->local_apps()->at("Vendor");
  EXPECT_EQ(entry["version"], "8.6.4.0") << "the user sees what Windows reports";
  // Adopting stores two versions: DisplayVersion goes to version for display, and the catalogue's
  // latest_version goes to manifest_version.
  EXPECT_EQ(entry["manifest_version"], "8.6.4");
  EXPECT_EQ(entry["exe_path"], path_utf8(exe));
  EXPECT_EQ(entry["install_location"], path_utf8(machine.vendor));
  EXPECT_EQ(entry["registry_key"], "{1234}");
  EXPECT_EQ(entry["uninstall_args"], "/S");
  EXPECT_EQ(entry["payload"], "exe");
  EXPECT_EQ(entry["install_elevated"], true);
  EXPECT_EQ(entry["exe_found"], true);
  EXPECT_EQ(entry["adopted"], true);
  EXPECT_TRUE(entry["installed_at"].is_number());
  EXPECT_FALSE(m->has_update("Vendor"));
  EXPECT_NE(machine.log.text().find("Adopted the existing install of Vendor (version 8.6.4.0)"), std::string::npos);
  EXPECT_EQ(machine.count("app_list_updated"), 1u);
}

TEST(Programs, AdoptRefusalsAndForgetOfAnUnknownTool) {
  Machine machine;
  auto m = machine.make({{"Portable", {{"latest_version", "1"}}}, {"Vendor", vendor_entry()}});
  EXPECT_FALSE(m->adopt_app("Portable"));
  EXPECT_TRUE(machine.events.empty()) << "a zip tool is refused without a message";
  // This one is an installer tool, but no Uninstall entry or program file exists for it, so the
  // refusal comes with a message for the user.
  EXPECT_FALSE(m->adopt_app("Vendor"));
  ASSERT_EQ(machine.events.all().size(), 1u);
  EXPECT_EQ(machine.events.all()[0].second, Json::array({"Vendor does not look installed on this machine."}));
  // Forgetting a name that is not in the library returns false, and neither this nor the refusals
  // above leave a record behind.
  EXPECT_FALSE(m->forget_app("Nobody"));
  EXPECT_TRUE(m->local_apps()->empty());
}

TEST(Programs, ForgottenProgramStillOnTheMachineShowsUpAsExternalAtOnce) {
  Machine machine;
  machine.install_program("{1234}", "Vendor App", "8.6.4", machine.vendor);
  auto m = machine.make({{"Vendor", vendor_entry()}});
  ASSERT_TRUE(m->adopt_app("Vendor"));
  EXPECT_TRUE(m->probe_external()->empty()) << "a tool in the library is never external";
  // Drops the event from adopting, so the count of two further down belongs to forget_app alone.
  machine.events.clear();
  ASSERT_TRUE(m->forget_app("Vendor"));
  EXPECT_FALSE(m->is_installed("Vendor"));
  EXPECT_TRUE(std::filesystem::exists(machine.vendor / "app.exe")) << "forget touches nothing on the machine";
  // No probe_external call comes between forgetting and this check, so forget_app must itself
  // bring the external map up to date.
  ASSERT_EQ(m->external_apps()->count("Vendor"), 1u);
  EXPECT_EQ(m->external_apps()->at("Vendor"), (Json{{"version", "8.6.4"}, {"location", path_utf8(machine.vendor)}}));
  ASSERT_EQ(machine.events.all().size(), 2u);
  // The order is part of the contract: the external program is announced first, and the changed
  // list after it.
  EXPECT_EQ(machine.events.all()[0].first, "external_found");
  EXPECT_EQ(machine.events.all()[1].first, "app_list_updated");
  EXPECT_NE(machine.log.text().find("Removed Vendor from the library; its files were left alone"), std::string::npos);
  machine.events.clear();
  m->probe_external();
  EXPECT_EQ(machine.count("external_found"), 0u) << "an unchanged map is not announced again";

  // Adopting again works because forgetting left both the program file and its Uninstall entry in
  // place.
  ASSERT_TRUE(m->adopt_app("Vendor"));
  EXPECT_EQ(m->external_apps()->count("Vendor"), 0u) << "recording drops the external record";
}

TEST(Programs, MovedProgramIsRediscoveredAndOnlyItsPathFieldsChange) {
  Machine machine;
  machine.install_program("{1234}", "Vendor App", "8.6.4", machine.vendor);
  auto m = machine.make({{"Vendor", vendor_entry()}});
  ASSERT_TRUE(m->adopt_app("Vendor"));
  // A copy of the record, not a view into the map, so it still holds the old paths when the record
  // is compared after the move.
  auto before = m->local_apps()->at("Vendor");

  // A vendor upgrade moved the program and rewrote its Uninstall entry.
  auto moved = machine.dir / "Vendor App 9";
  // The old folder has to go first, so that the recorded exe_path no longer leads to a program and
  // the search must rely on the rewritten entry.
  std::filesystem::remove_all(machine.vendor);
  auto exe = machine.install_program("{1234}", "Vendor App", "8.6.4", moved);
  auto found = m->rediscover_program("Vendor", before);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, exe);
  auto after = m->local_apps()->at("Vendor");
  // Only the two path fields may differ: install_location goes from "Vendor App" to "Vendor App
  // 9", while version stays "8.6.4" and registry_key stays "{1234}".
  for (auto it = after.begin(); it != after.end(); ++it) {
    if (it.key() == "exe_path" || it.key() == "install_location") {
      EXPECT_NE(it.value(), before[it.key()]) << it.key();
    } else {
      EXPECT_EQ(it.value(), before[it.key()]) << it.key();
    }
  }
  EXPECT_NE(machine.log.text().find("Vendor was found again at " + path_utf8(exe)), std::string::npos);

  std::filesystem::remove_all(moved);
  // The Uninstall entry still exists but no longer gives a folder, and the files are gone, so
  // there is no program to find.
  machine.registry_data.set_string(Hive::local_machine, UNINSTALL + "\\{1234}", "InstallLocation", "");
  EXPECT_FALSE(m->rediscover_program("Vendor", after).has_value());
  EXPECT_EQ(m->local_apps()->at("Vendor"), after) << "a failed rediscovery changes nothing";
}

TEST(Programs, DetectionByDeclaredPathUninstallEntryOrExeNameUnderTheLocation) {
  Machine machine;
  // The catalogue is empty because detect_installed takes the tool's declaration as an argument.
  auto m = machine.make(Json::object());
  // A declared program path, found without any Uninstall entry.
  auto declared = machine.dir / "Declared" / "bin" / "tool.exe";
  test::write_file(declared, "program");
  // With no Uninstall entry to ask, the version comes from the third argument and the location
  // from the folder that holds tool.exe.
  auto by_path = m->detect_installed("T", {{"payload", "exe"}, {"install_exe", path_utf8(declared)}}, "1.0");
  EXPECT_TRUE(by_path.detected);
  EXPECT_TRUE(by_path.found_exe);
  EXPECT_EQ(by_path.exe, declared);
  EXPECT_EQ(by_path.version, "1.0") << "the wanted version when Windows reports none";
  EXPECT_EQ(by_path.location, path_utf8(declared.parent_path()));
  EXPECT_FALSE(by_path.registry_key.has_value());

  // An Uninstall entry alone counts as detected, with the program not where it should be.
  machine.registry_data.set_string(Hive::local_machine, UNINSTALL + "\\{E1}", "DisplayName", "Entry Only 2");
  // The entry has a DisplayName and no InstallLocation, so detected and found_exe part ways: the
  // tool counts as present although no program file is known.
  auto by_entry = m->detect_installed("T", {{"payload", "msi"}, {"registry_name", "Entry Only"}}, "2.0");
  EXPECT_TRUE(by_entry.detected);
  EXPECT_FALSE(by_entry.found_exe);
  EXPECT_EQ(by_entry.registry_key, "{E1}");

  // A declaration that cannot be expanded falls back to exe_name under InstallLocation.
  auto exe = machine.install_program("{L1}", "Located", "3.1", machine.vendor);
  // Here the entry is found by its exact key, not by name, and no wanted version is passed, so
  // "3.1" can only come from DisplayVersion.
  auto by_name = m->detect_installed(
      "T",
      {{"payload", "exe"}, {"registry_key", "{L1}"}, {"install_exe", "%NO_SUCH_VAR%\\x.exe"}, {"exe_name", "app.exe"}});
  EXPECT_TRUE(by_name.found_exe);
  EXPECT_EQ(by_name.exe, exe);
  EXPECT_EQ(by_name.version, "3.1");
  EXPECT_EQ(by_name.uninstall, "\"" + path_utf8(machine.vendor / "unins.exe") + "\"");

  // Passing a wanted version does not by itself make a tool count as detected.
  auto nothing = m->detect_installed("T", {{"payload", "exe"}, {"registry_name", "Absent"}}, "1.0");
  EXPECT_FALSE(nothing.detected);
}

TEST(Programs, LooksInstalledByUninstallEntryOrProgramFile) {
  Machine machine;
  auto m = machine.make(Json::object());
  Json by_key = {{"payload", "msi"}, {"registry_key", "{ABCD}"}};
  EXPECT_FALSE(m->looks_installed("Tool", by_key));
  // The entry is added after the manager was built and after a first negative answer, so
  // looks_installed must read the registry afresh on each call.
  machine.registry_data.set_string(Hive::local_machine, UNINSTALL + "\\{ABCD}", "DisplayName", "Tool");
  EXPECT_TRUE(m->looks_installed("Tool", by_key));
}

}  // namespace
}  // namespace plivek
