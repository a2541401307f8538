// Installer tools for real: our own exe installer and a real MSI, downloaded from the reference
// repository server with their real SHA-256, run by the OS's runner (msiexec for the package), found
// through the real Uninstall keys, started and removed again.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/win32/wide.h"
#include "support/engine_fixture.h"
#include "support/scratch_key_win32.h"
#include "support/servers.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Product code of the test package. It is the catalogue's registry_key, the name of the Uninstall
// subkey and the argument of msiexec /x, so it has to stay equal to the code the package is built
// with.
const std::string MSI_PRODUCT = "{555B79CD-6822-4DC5-868E-87E85D01B74A}";

// Looks in the folder of the running test program, so the installers have to be placed beside it.
fs::path built(const char* name) { return platform::program_dir() / name; }

// The served copy of the repository (a Linux folder, seen through Wine's Z: drive).
fs::path served_repo() {
  // Without the folder nothing can be published, so a missing variable throws and fails the test
  // instead of letting it go on.
  auto dir = platform::get_env("PLIVEK_TEST_REPO_DIR");
  if (!dir) {
    throw std::runtime_error("PLIVEK_TEST_REPO_DIR is not set: run the test through tests/peers/with_servers.sh");
  }
  std::string path = *dir;
  // Only a path that starts with a slash is rewritten: "/srv/repo" becomes "Z:\srv\repo". Any
  // other value is used as it is.
  if (!path.empty() && path[0] == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return utf8_path(path);
}

// Publishes a built file as the payload of a tool's version; gives its SHA-256.
std::string publish(const fs::path& file, const std::string& tool, const std::string& version,
                    const std::string& name) {
  // The server's layout is tool, version, file, for example Vendor\1.0\vendor_setup.exe. These
  // parts must agree with the latest_version and file of the catalogue entry.
  auto target = served_repo() / utf8_path(tool) / utf8_path(version) / utf8_path(name);
  fs::create_directories(target.parent_path());
  fs::remove(target);  // the MinGW runtime's copy refuses to overwrite
  fs::copy_file(file, target);
  // Hashes the copy, not the source, so the catalogue describes the very file that is served.
  return platform::sha256_file_hex(target);
}

// Engine fixture for real installers. Member order matters: vendor_key is built from scratch,
// system_uninstall refers to *system, and the engine comes last so that it is destroyed first,
// before the registry view it points to and before the environment variables are restored.
struct WineMachine : test::EngineFixture {
  fs::path vendor = dir / "Vendor App";
  test::ScratchKey scratch{HKEY_CURRENT_USER, "PlivekInstallerTests"};
  std::string vendor_key = scratch.path() + "\\Uninstall\\PlivekTestVendor";
  std::unique_ptr<platform::Registry> system = platform::make_system_registry();
  // The scratch key takes the place of the current user's Uninstall key, so the vendor's entry
  // stays out of the real one. The two machine-wide paths are the real ones, because msiexec
  // writes the package's entry there.
  UninstallRegistry system_uninstall{*system,
                                     {{platform::Hive::current_user, scratch.path() + "\\Uninstall"},
                                      {platform::Hive::local_machine, std::string(UNINSTALL_PATH)},
                                      {platform::Hive::local_machine, std::string(WOW_UNINSTALL_PATH)}}};
  // Both variables last as long as the fixture, so the install and the later uninstall run under
  // the same folder and key.
  test::ScopedEnv install_dir{"PLIVEK_TEST_INSTALL_DIR", path_utf8(vendor)};
  test::ScopedEnv install_key{"PLIVEK_TEST_INSTALL_KEY", vendor_key};
  std::unique_ptr<UpdateManager> engine;

  // Creates only the parent key. The PlivekTestVendor subkey is left to the installer, so its
  // presence shows that an installer ran.
  WineMachine() { scratch.create("Uninstall"); }

  // Builds the engine against the reference server and records six kinds of event. names() gives
  // them in the order they came, so adding an event to this list can change the exact lists the
  // tests expect.
  UpdateManager& start(const Json& catalogue, std::chrono::duration<double> probe_delay = 30s) {
    auto o = options(test::test_servers().repo_url(), {}, {}, catalogue);
    // Puts back the default of UpdateManagerOptions in place of the fixture's value.
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    // A plain pointer: the registry view must outlive the engine.
    o.registry = &system_uninstall;
    o.timed_out_probe_delay = probe_delay;
    engine = attach(std::make_unique<UpdateManager>(o), {"guided_install", "reboot_required", "download_finished",
                                                         "error_occurred", "uninstalled", "external_found"});
    return *engine;
  }
  std::vector<std::string> names() const { return events.names(); }
  // The message is the first argument of the event. With no error recorded the result is an empty
  // string, so a comparison fails readably instead of indexing an empty list.
  std::string first_error() const {
    auto errors = events.args_of("error_occurred");
    return errors.empty() ? std::string() : errors[0][0].get<std::string>();
  }
  bool wait_for(const std::string& event, std::chrono::seconds limit) const { return events.wait_for(event, limit); }
  // A null task means the engine did not start the work and counts as failure. Otherwise get()
  // blocks until the install has its result, so callers can check files and registry straight
  // away.
  bool run_install(const std::string& name) {
    auto task = engine->install_app(name);
    return task && task->get().get<bool>();
  }
  bool run_uninstall(const std::string& name) {
    auto task = engine->uninstall_app(name);
    return task && task->get().get<bool>();
  }
  // Asks Windows directly instead of the engine's registry view, so the check does not depend on
  // the code under test. Any failure to open the key counts as absent.
  bool vendor_entry_exists() const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, platform::win32::widen(vendor_key).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    ::RegCloseKey(key);
    return true;
  }
};

// Catalogue entry for the vendor's installer. Empty silent_args make the install a guided one. The
// entry has no registry_key, so the installed program has to be found by registry_name.
Json vendor_entry(const std::string& sha, const std::string& silent_args, long long timeout = 60) {
  return {{"latest_version", "1.0"},    {"payload", "exe"},
          {"file", "vendor_setup.exe"}, {"sha256", sha},
          {"silent_args", silent_args}, {"install_elevated", false},
          {"install_timeout", timeout}, {"registry_name", "Plivek Test Vendor App"},
          {"exe_name", "tool.exe"}};
}

// Version and file name repeat those in vendor_entry; change them together, or the engine asks the
// server for a file that was not published.
std::string publish_vendor() { return publish(built(PLIVEK_TEST_INSTALLER_NAME), "Vendor", "1.0", "vendor_setup.exe"); }

TEST(RealInstallers, ExeInstallerSilentlyInstalledFoundAndRemovedByItsQuietString) {
  WineMachine machine;
  auto& m = machine.start({{"Vendor", vendor_entry(publish_vendor(), "/S")}});
  ASSERT_TRUE(machine.run_install("Vendor")) << machine.log.text();
  // A copy of the index entry, which stays usable after the uninstall has taken the tool out of
  // the index.
  auto entry = m.local_apps()->at("Vendor");
  auto tool = machine.vendor / "tool.exe";
  EXPECT_TRUE(fs::exists(tool));
  EXPECT_EQ(entry["exe_path"], path_utf8(tool));
  EXPECT_EQ(entry["exe_found"], true);
  EXPECT_EQ(entry["version"], "1.0.0.7") << "what Windows shows";
  EXPECT_EQ(entry["manifest_version"], "1.0");
  EXPECT_EQ(entry["registry_key"], "PlivekTestVendor");
  EXPECT_NE(entry["quiet_uninstall_string"].get<std::string>().find("/uninstall /S"), std::string::npos);
  // The downloaded installer is deleted once the install has succeeded.
  EXPECT_FALSE(fs::exists(machine.install / ".cache" / "downloads" / "Vendor" / "1.0" / "vendor_setup.exe"));
  // The whole list is compared, so this also proves that a silent install sends neither
  // guided_install nor an error.
  EXPECT_EQ(machine.names(), (std::vector<std::string>{"download_finished"}));

  ASSERT_TRUE(machine.run_uninstall("Vendor")) << machine.log.text();
  EXPECT_FALSE(fs::exists(tool)) << "the vendor's uninstaller removed the program";
  EXPECT_FALSE(machine.vendor_entry_exists()) << "and its Uninstall entry";
  EXPECT_FALSE(m.is_installed("Vendor"));
}

TEST(RealInstallers, ExeInstallerOutcomes) {
  // Published once; every case downloads the same file and differs only in arguments and wizard
  // behaviour.
  std::string sha = publish_vendor();
  // One run and what must come of it. The events are compared in order, and an empty message means
  // that no error text is checked.
  struct Case {
    const char* what;
    std::string silent_args;  // empty: guided
    const char* wizard;
    bool installed;
    std::vector<std::string> events;
    std::string message;
  };
  // The exit code decides the silent cases: 3010 counts as installed and adds reboot_required,
  // 1602 counts as cancelled. In the guided cases the engine must find the program afterwards, so
  // a closed wizard ends in the "could not confirm" error.
  std::vector<Case> cases = {
      {"3010", "/S /code=3010", "", true, {"reboot_required", "download_finished"}, ""},
      {"1602",
       "/S /code=1602",
       "",
       false,
       {"error_occurred"},
       "Vendor was not installed: cancelled before it finished"},
      {"a guided install completed", "", "finish", true, {"guided_install", "download_finished"}, ""},
      {"a wizard closed without installing",
       "",
       "close",
       false,
       {"guided_install", "error_occurred"},
       "Failed to install Vendor: could not confirm that Vendor was installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each case, so no files, registry entry or events carry over from the one
    // before.
    WineMachine machine;
    test::ScopedEnv wizard("PLIVEK_TEST_WIZARD", c.wizard);
    auto& m = machine.start({{"Vendor", vendor_entry(sha, c.silent_args)}});
    EXPECT_EQ(machine.run_install("Vendor"), c.installed) << machine.log.text();
    EXPECT_EQ(m.is_installed("Vendor"), c.installed);
    EXPECT_EQ(fs::exists(machine.vendor / "tool.exe"), c.installed);
    EXPECT_EQ(machine.names(), c.events);
    if (!c.message.empty()) {
      EXPECT_EQ(machine.first_error(), c.message);
    }
  }
}

TEST(RealInstallers, TimedOutInstallerFinishesAndIsOfferedAsFoundOutsideTheLauncher) {
  WineMachine machine;
  // The numbers depend on each other: the timeout of 1 runs out while the installer is still held
  // up by /wait=3, the engine looks again after 6 s, when the installer should be done, and the
  // test allows 15 s for the event.
  auto& m = machine.start({{"Vendor", vendor_entry(publish_vendor(), "/S /wait=3", 1)}}, 6s);
  EXPECT_FALSE(machine.run_install("Vendor"));
  EXPECT_EQ(machine.first_error(),
            "Vendor was not installed: the installer is still running; it will finish on its own");
  // The installer is still running from this file, so unlike after a finished install the download
  // is kept.
  EXPECT_TRUE(fs::exists(machine.install / ".cache" / "downloads" / "Vendor" / "1.0" / "vendor_setup.exe"));
  ASSERT_TRUE(machine.wait_for("external_found", 15s)) << machine.log.text();
  ASSERT_EQ(m.external_apps()->count("Vendor"), 1u);
  EXPECT_EQ(m.external_apps()->at("Vendor")["version"], "1.0.0.7");
  // The late find is only offered in external_apps; it does not enter the library by itself.
  EXPECT_FALSE(m.is_installed("Vendor"));
}

TEST(RealInstallers, UninstallerAnswering1605RemovesTheToolThoughItsFileRemains) {
  WineMachine machine;
  Json entry = vendor_entry(publish_vendor(), "/S");
  // /keep leaves the program and its Uninstall entry in place, so the exit code 1605 alone must
  // make the engine drop the tool.
  entry["uninstall_args"] = "/code=1605 /keep";
  auto& m = machine.start({{"Vendor", entry}});
  ASSERT_TRUE(machine.run_install("Vendor")) << machine.log.text();
  ASSERT_TRUE(machine.run_uninstall("Vendor")) << machine.log.text();
  EXPECT_TRUE(fs::exists(machine.vendor / "tool.exe"));
  EXPECT_TRUE(machine.vendor_entry_exists());
  EXPECT_FALSE(m.is_installed("Vendor"));
  EXPECT_EQ(machine.names(), (std::vector<std::string>{"download_finished", "uninstalled"}));
}

TEST(RealInstallers, NoRecordedUninstallerIsRefusedWithoutRunningAnything) {
  WineMachine machine;
  auto& m = machine.start(Json::object());
  // Writes the index directly, without an install. No Uninstall entry is named "Nobody Here", so
  // there is no command to run, and the tool must stay in the library.
  m.save_local_index({{"Vendor", {{"version", "1.0"}, {"payload", "exe"}, {"registry_name", "Nobody Here"}}}});
  EXPECT_FALSE(machine.run_uninstall("Vendor"));
  EXPECT_EQ(machine.first_error(),
            "Uninstall of Vendor failed: Windows has no uninstaller recorded for it. Remove it from your library "
            "instead.");
  EXPECT_TRUE(m.is_installed("Vendor"));
}

// The package's Uninstall entry as Windows Installer wrote it, for a 32-bit package on 64-bit Windows.
std::string msi_entry_path() { return std::string(WOW_UNINSTALL_PATH) + "\\" + MSI_PRODUCT; }

TEST(RealInstallers, MsiInstalledByMsiexecFoundByProductCodeStartedAndRemoved) {
  WineMachine machine;
  // What an interrupted earlier run may have left on this Wine prefix.
  if (machine.system_uninstall.find(MSI_PRODUCT, "")) {
    // /qn removes the product without showing a window. The result is not checked here.
    platform::os_process_runner().run_and_wait(
        {"msiexec.exe", "/x " + MSI_PRODUCT + " /qn", std::nullopt, false, 120.0});
  }
  std::string sha = publish(built(PLIVEK_TEST_MSI_NAME), "MsiTool", "2.3.4", "plivek_test_tool.msi");
  // There is no registry_name, so the product code is what leads to the Uninstall entry.
  // install_exe names the program's path with an environment variable that has to be expanded.
  Json entry = {{"latest_version", "2.3.4"},
                {"payload", "msi"},
                {"file", "plivek_test_tool.msi"},
                {"sha256", sha},
                {"install_timeout", 180},
                {"registry_key", MSI_PRODUCT},
                {"install_exe", "%ProgramFiles(x86)%\\Plivek Test MSI Tool\\msi_tool.exe"},
                {"exe_name", "msi_tool.exe"}};
  auto& m = machine.start({{"MsiTool", entry}});

  ASSERT_TRUE(machine.run_install("MsiTool")) << machine.log.text();
  auto recorded = m.local_apps()->at("MsiTool");
  EXPECT_EQ(recorded["registry_key"], MSI_PRODUCT);
  EXPECT_EQ(recorded["version"], "2.3.4");
  EXPECT_EQ(recorded["exe_found"], true) << recorded.dump();
  // Compared in lower case, so the spelling of MsiExec and of the product code's letters does not
  // matter.
  EXPECT_EQ(to_lower(recorded["uninstall_string"].get<std::string>()), to_lower("MsiExec.exe /I" + MSI_PRODUCT));
  fs::path program = utf8_path(recorded["exe_path"].get<std::string>());

  auto report = machine.dir / "started.txt";
  {
    test::ScopedEnv probe_out("PLIVEK_PROBE_OUT", path_utf8(report));
    ASSERT_TRUE(m.launch_app("MsiTool")) << machine.log.text();
    // Polls for at most 100 x 100 ms, about 10 s. Running out of time is not an error here; the
    // check after the block reports it.
    for (int i = 0; i < 100 && !fs::exists(report); ++i) {
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_TRUE(fs::exists(report)) << "the installed program ran";

  // The recorded MsiExec /I string becomes a quiet removal.
  ASSERT_TRUE(machine.run_uninstall("MsiTool")) << machine.log.text();
  EXPECT_FALSE(machine.system_uninstall.find(MSI_PRODUCT, ""));
  EXPECT_FALSE(fs::exists(program));
  EXPECT_NE(machine.log.text().find("Successfully uninstalled MsiTool"), std::string::npos);

  // With no uninstall string anywhere the product code alone removes it.
  ASSERT_TRUE(machine.run_install("MsiTool")) << machine.log.text();
  HKEY key = nullptr;
  // KEY_WOW64_64KEY opens the 64-bit view, so the path is taken as written even if the test itself
  // is a 32-bit program. The right to set values is enough to delete one.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::win32::widen(msi_entry_path()).c_str(), 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  ::RegDeleteValueW(key, L"UninstallString");
  ::RegCloseKey(key);
  // The string is stored twice, in the registry and in the engine's index. Both have to go, or the
  // engine could still use the one that is left.
  AppMap index = *m.local_apps();
  index["MsiTool"]["uninstall_string"] = "";
  m.save_local_index(index);
  ASSERT_TRUE(machine.run_uninstall("MsiTool")) << machine.log.text();
  EXPECT_FALSE(machine.system_uninstall.find(MSI_PRODUCT, ""));
  EXPECT_FALSE(fs::exists(program));
}

}  // namespace
}  // namespace plivek
