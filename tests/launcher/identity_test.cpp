/*
 * Checks how the launcher derives its names and folders from where its program lies. A marker file
 * beside the program decides the build kind: without it the program is the installed build and
 * finds its data in its own folder, with it the run is a development run and the marker's text
 * leads to the data folder. The two kinds differ in their identifiers and web view folders. Each
 * test builds its own layout in temporary folders, except the one that asks about the running test
 * program.
 */
#include "launcher/identity.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/environment.h"
#include "support/test_support.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The variable that names the user's home folder on this system, used when LOCALAPPDATA is not
// set.
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* HOME_VARIABLE = "HOME";
#endif

TEST(Identity, AProgramWithoutTheMarkerIsTheInstalledBuild) {
  test::TempDir dir;
  auto program = dir / "PlivekLauncher.exe";
  Identity id = identity_for_program(program);
  EXPECT_EQ(id.build_kind, BuildKind::installed);
  EXPECT_EQ(id.APP_NAME, "Plivek Launcher");
  EXPECT_EQ(id.APP_USER_MODEL_ID, "PlivekLauncher");
  EXPECT_EQ(id.INSTANCE_ID, "PlivekLauncher");
  EXPECT_EQ(id.AUTOSTART_VALUE, "PlivekLauncher");
  EXPECT_EQ(id.APP_ICON, dir.path() / "PlivekLauncher.ico");
  EXPECT_EQ(id.FRONTEND_DIST, dir.path() / "frontend" / "dist");
  EXPECT_EQ(id.RUN_SCRIPT, std::nullopt);
}

TEST(Identity, AProgramBesideTheMarkerIsADevelopmentRunOfTheSourceItNames) {
  test::TempDir tree;
  fs::create_directories(tree / "build/linux/src");
  auto bin = tree.path() / "build" / "linux" / "src";
  struct Case {
    const char* marker;
    fs::path root;
  };
  // The marker's path is taken from the program's folder, build/linux/src: three steps up reach
  // the tree, two reach build. Blanks and either kind of line ending around it are ignored.
  const Case cases[] = {
      {"../../..\n", tree.path()},
      {"  ../..  \r\n", tree.path() / "build"},
      // Unreadable as a path or empty: still a development run, its files looked for beside it.
      {"", bin},
  };
  for (const auto& c : cases) {
    test::write_file(bin / std::string(DEV_MARKER_NAME), c.marker);
    Identity id = identity_for_program(bin / "plivek-launcher");
    SCOPED_TRACE(c.marker);
    EXPECT_EQ(id.build_kind, BuildKind::development);
    // Both sides are normalised because data_root may still contain ".." steps and the temporary
    // folder may be reached through a link.
    EXPECT_EQ(fs::weakly_canonical(id.data_root), fs::weakly_canonical(c.root));
    EXPECT_EQ(id.APP_NAME, "Plivek Launcher");
    EXPECT_EQ(id.APP_USER_MODEL_ID, "PlivekLauncher.Dev");
    EXPECT_EQ(id.INSTANCE_ID, "PlivekLauncher_Dev");
    EXPECT_EQ(id.AUTOSTART_VALUE, "PlivekLauncher_Dev");
    EXPECT_EQ(id.APP_ICON, id.data_root / "PlivekLauncher.ico");
    EXPECT_EQ(id.FRONTEND_DIST, id.data_root / "frontend" / "dist");
    EXPECT_EQ(id.RUN_SCRIPT, bin / "plivek-launcher");
  }
}

TEST(Identity, TheTestsRunAsADevelopmentRunOfThisSourceTree) {
  const Identity& id = identity();
  EXPECT_EQ(id.build_kind, BuildKind::development);
  EXPECT_TRUE(fs::exists(id.data_root / "src" / "launcher" / "identity.h")) << path_utf8(id.data_root);
  EXPECT_EQ(id.RUN_SCRIPT, platform::program_path());
}

TEST(Identity, WebViewFolderIsPerBuildKindUnderLocalAppDataElseHome) {
  test::TempDir local;
  test::TempDir home;
  test::TempDir program_dir;
  Identity installed = identity_for_program(program_dir / "PlivekLauncher.exe");
  // The marker is written between the two calls, so the same program path gives first an installed
  // and then a development identity. The first one keeps its kind, as the checks below show.
  test::write_file(program_dir / std::string(DEV_MARKER_NAME), ".\n");
  Identity dev = identity_for_program(program_dir / "PlivekLauncher.exe");
  {
    test::ScopedEnv env("LOCALAPPDATA", path_utf8(local.path()));
    EXPECT_EQ(installed.webview_data_dir(), local.path() / "PlivekLauncher" / "WebView2");
    EXPECT_EQ(dev.webview_data_dir(), local.path() / "PlivekLauncher" / "WebView2_Dev");
  }
  // The block above has ended, so its value is undone before the variable is removed here.
  test::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  test::ScopedEnv home_env(HOME_VARIABLE, path_utf8(home.path()));
  EXPECT_EQ(installed.webview_data_dir(), home.path() / "PlivekLauncher" / "WebView2");
}

}  // namespace
}  // namespace plivek
