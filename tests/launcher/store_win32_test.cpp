/*
 * Checks with real files that the store falls back to the icon inside a tool's program, reuses
 * that result, and prefers an extracted icon file once the remembered icons are dropped.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "launcher/icons.h"
#include "launcher/store_fixture.h"
#include "platform/environment.h"

namespace plivek {
namespace {

TEST(AppStoreIconsWin32, ProgramIconIsTheLastResortAndIsCached) {
  test::StoreMachine m;
  m.start({{"Tool", {{"latest_version", "1"}}}}, {{"Tool", {{"version", "1"}, {"exe_name", "tool.exe"}}}});
  auto exe = m.tool_dir("Tool") / "tool.exe";
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file(platform::program_dir() / "icon_probe_alpha.exe", exe);
  Json icon = m.store->app("Tool")["icon"];
  ASSERT_TRUE(icon.is_string());
  EXPECT_EQ(icon, *exe_icon_data_url(exe));
  std::filesystem::remove(exe);
  EXPECT_EQ(m.store->icon("Tool"), icon) << "the extraction is not repeated per card";
  test::write_file(m.tool_dir("Tool") / "extracted_icon.png", "png");
  // Without this call the remembered program icon could still answer, as it just did after the
  // program was deleted.
  m.store->forget_icons({"Tool"});
  EXPECT_EQ(m.store->icon("Tool"), "data:image/png;base64," + base64_encode("png")) << "a file wins over the program";
}

}  // namespace
}  // namespace plivek
