// A portable tool on paths of 260 characters and more, as Windows users meet them: a zip whose
// deepest file lies 330 characters down, inside an install folder whose own path is over 260
// characters long. Installing, starting, updating with a file of the user's and uninstalling must
// work there and leave nothing behind.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/text.h"
#include "base/zip_test_data.h"
#include "helpers/probe_client.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/win32/start_path.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;

// The test's own view of a long path: the form Windows takes past 260 characters.
fs::path long_form(const fs::path& path) {
  std::wstring text = fs::absolute(path).lexically_normal().wstring();
  return text.rfind(L"\\\\", 0) == 0 ? fs::path(text) : fs::path(L"\\\\?\\" + text);
}

bool present(const fs::path& path) { return ::GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string read(const fs::path& path) { return test::read_file(long_form(path)); }

// Names in the install folder, hidden ones included (std::filesystem cannot list the long form).
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((long_form(folder) / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot list " << path_utf8(folder);
    return names;
  }
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(path_utf8(fs::path(name)));
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// A folder path of about `length` characters under `base`, in parts of 50.
fs::path deep_folder(const fs::path& base, size_t length, char letter) {
  fs::path folder = base;
  while (path_utf8(folder).size() + 51 < length) {
    folder /= std::string(49, letter) + "_";
  }
  return folder / std::string(length - path_utf8(folder).size() - 1, letter);
}

const std::string NAME = "Deep";

bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(LongPaths, PortableToolInstallsStartsUpdatesAndUninstallsPast260Characters) {
  test::TempDir dir;
  fs::path install = deep_folder(dir.path(), 263, 'i');
  ASSERT_GE(path_utf8(install).size(), 263u);
  fs::create_directories(long_form(install));

  // The zip: the program at the top, and one file 330 characters down.
  std::string deep_rel = path_utf8(deep_folder("data", 320, 'd').generic_string()) + "/leaf.txt";
  ASSERT_GT(deep_rel.size(), 300u);
  std::string program = test::read_file(test::args_probe_path());
  auto publish = [&](const std::string& version) {
    fs::path zip = test::test_servers().repo_dir / NAME / version / (NAME + "_v" + version + ".zip");
    fs::create_directories(zip.parent_path());
    test::write_zip(zip, {{"probe.exe", program},
                          {"settings.ini", "[tool]\nversion = " + version + "\n"},
                          {deep_rel, "leaf of " + version + "\n"}});
    return Json{{"latest_version", version}, {"sha256", platform::sha256_file_hex(zip)}, {"exe_name", "probe.exe"}};
  };

  test::EngineFixture env;
  auto& log = env.log;
  std::unique_ptr<UpdateManager> engine;
  auto start = [&](const Json& entry) {
    engine.reset();
    test::write_file(long_form(install / ".cache" / "server_index.json"), Json{{NAME, entry}}.dump());
    auto o = env.options(test::test_servers().repo_url());
    o.install_path = install;
    o.registry = nullptr;
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    engine = env.attach(std::make_unique<UpdateManager>(o), {"error_occurred"});
  };
  auto errors_seen = [&] {
    std::vector<std::string> errors;
    for (const auto& args : env.events.args_of("error_occurred")) {
      errors.push_back(json_text(args[0]));
    }
    return errors;
  };
  auto run = [&](std::optional<UpdateManager::Task> task) { return task && task->get().get<bool>(); };

  start(publish("1.0"));
  ASSERT_TRUE(run(engine->install_app(NAME))) << log.text();
  fs::path tool = install / NAME;
  EXPECT_EQ(read(tool / utf8_path(deep_rel)), "leaf of 1.0\n");
  EXPECT_TRUE(read(tool / "probe.exe") == program) << "the program was unpacked whole";

  // Started from its folder of more than 260 characters, by its short name. Wine 8 cannot start a
  // program that lies this deep in any form (its process start reads the program's long name into
  // a 260-character buffer and goes on with what is left there when that fails), so the start is
  // checked on Windows only; the short name it goes by is checked everywhere, below.
  auto report_file = dir / "probe.txt";
  if (!running_under_wine()) {
    test::ProbeScript script(report_file, 0);
    EXPECT_TRUE(engine->launch_app(NAME)) << log.text();
    auto report = test::wait_for_probe_report(report_file);
    ASSERT_TRUE(report) << "the program did not start";
    EXPECT_TRUE(test::wait_until_gone(report->pid));
  }

  // An update keeps the user's settings and a file of their own deep down.
  test::write_file(long_form(tool / "settings.ini"), "[tool]\nversion = mine\n");
  fs::path own = tool / utf8_path(deep_folder("data", 320, 'd').generic_string()) / "mine.txt";
  test::write_file(long_form(own), "my notes\n");
  start(publish("2.0"));
  ASSERT_TRUE(run(engine->install_app(NAME))) << log.text();
  EXPECT_EQ(engine->get_local_version(NAME), "2.0");
  EXPECT_EQ(read(tool / utf8_path(deep_rel)), "leaf of 2.0\n");
  EXPECT_EQ(read(tool / "settings.ini"), "[tool]\nversion = mine\n") << log.text();
  EXPECT_EQ(read(own), "my notes\n");

  // An earlier uninstall left its removal folder behind, with a file in it still open: this one
  // goes ahead beside it.
  fs::path leftover = install / ("." + NAME + ".removing");
  test::write_file(long_form(leftover / "held.txt"), "held");
  HANDLE held = ::CreateFileW(long_form(leftover / "held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  bool uninstalled = run(engine->uninstall_app(NAME));
  ::CloseHandle(held);
  ASSERT_TRUE(uninstalled) << log.text();
  EXPECT_FALSE(present(tool));
  // Beside the library's own lock and task-lock folder.
  EXPECT_EQ(listing(install), (std::vector<std::string>{"." + NAME + ".removing", ".cache", ".plivek.lock",
                                                        ".plivek_tasks", "local_installed.json"}))
      << "nothing of the tool is left but the folder still in use";
  EXPECT_EQ(listing(leftover), std::vector<std::string>{"held.txt"});
  auto errors = errors_seen();
  EXPECT_TRUE(errors.empty()) << errors.front();
  // std::filesystem cannot remove what lies this deep; the launcher's own removal can.
  std::error_code ignored;
  platform::remove_tree(test::test_servers().repo_dir / NAME, ignored);
  platform::remove_tree(dir.path() / *install.lexically_relative(dir.path()).begin(), ignored);
}

TEST(LongPaths, ProgramsAndFoldersPastTheLimitGoByShortNamesOfTheSameFiles) {
  test::TempDir dir;
  fs::path folder = deep_folder(dir.path(), 300, 's');
  fs::path program = folder / "tool.exe";
  test::write_file(long_form(program), "a program");

  std::wstring started = platform::win32::start_path(program);
  EXPECT_LT(started.size(), static_cast<size_t>(MAX_PATH));
  EXPECT_EQ(test::read_file(fs::path(started)), "a program") << "the short name names the program";
  std::wstring in_folder = platform::win32::start_folder(folder);
  EXPECT_LT(in_folder.size(), static_cast<size_t>(MAX_PATH - 2));
  EXPECT_EQ(test::read_file(fs::path(in_folder) / "tool.exe"), "a program");
  // Paths within the limit are given as they are.
  EXPECT_EQ(platform::win32::start_path(dir / "short.exe"), (dir / "short.exe").wstring());
  EXPECT_EQ(platform::win32::start_folder(dir.path()), dir.path().wstring());

  std::error_code ignored;
  platform::remove_tree(dir.path() / *folder.lexically_relative(dir.path()).begin(), ignored);
}

}  // namespace
}  // namespace plivek
