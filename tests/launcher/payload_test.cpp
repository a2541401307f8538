/*
 * Checks how a server index entry is turned into decisions about a download: its kind, its file
 * name in the cache, how its installer is run and where the installed program lies. Most tests are
 * tables that feed small JSON entries to one function, including wrong types and missing fields,
 * because entries are outside data and must give a default or a refusal. The path functions work
 * on text alone, so the expected results are spelled in the running system's style and no such
 * folders need exist.
 */
#include "launcher/payload.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace plivek::payload {
namespace {

Json entry(const char* json) { return Json::parse(json); }

// The kind is trimmed and compared without regard to case. Whatever is not a known installer kind,
// including wrong JSON types and entries that are not objects, falls back to "zip".
TEST(Payload, KindAndInstaller) {
  struct Case {
    const char* entry;
    const char* kind;
  };
  const Case cases[] = {
      {R"({"payload": " MSI "})", "msi"},
      {R"({"payload": "exe"})", "exe"},
      {R"({"payload": "Zip"})", "zip"},
      {R"({"payload": "msix"})", "zip"},
      {R"({"payload": 5})", "zip"},
      {R"({"payload": null})", "zip"},
      {R"({"payload": ""})", "zip"},
      {R"({})", "zip"},
      {"null", "zip"},
      {R"(["exe"])", "zip"},
  };
  for (const auto& c : cases) {
    Json e = entry(c.entry);
    EXPECT_EQ(payload_kind(e), c.kind) << c.entry;
    EXPECT_EQ(is_installer(e), std::string(c.kind) != "zip") << c.entry;
  }
}

// A usable `file` wins after trimming. Otherwise the name is built as name, "_v", version and
// ".zip", even for an exe payload. The version comes from latest_version unless that is empty,
// then from version; the number 3 is written as "3", and no version at all leaves "Foo_v.zip".
TEST(Payload, FileNameFromFileOrVersion) {
  struct Case {
    const char* entry;
    const char* file;
  };
  const Case cases[] = {
      {R"({"latest_version": "2.0"})", "Foo_v2.0.zip"},
      {R"({"version": "1.5"})", "Foo_v1.5.zip"},
      {R"({"latest_version": "", "version": "1.5"})", "Foo_v1.5.zip"},
      {R"({"latest_version": "2.0", "version": "1.5"})", "Foo_v2.0.zip"},
      {R"({"latest_version": 3})", "Foo_v3.zip"},
      {R"({})", "Foo_v.zip"},
      {R"({"payload": "exe", "latest_version": "2.0", "file": ""})", "Foo_v2.0.zip"},
      {R"({"file": "setup 1.2.exe", "latest_version": "2.0"})", "setup 1.2.exe"},
      {R"({"file": "  setup.exe  "})", "setup.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_filename("Foo", entry(c.entry)), c.file) << c.entry;
  }
  EXPECT_EQ(version_of(entry(R"({"latest_version": null, "version": "1.5"})")), "1.5");
  EXPECT_EQ(version_of(Json()), "");
}

// Separators of both styles, drive colons, dot names, blank names and control characters are
// refused on each system alike. The message quotes the raw name, so blanks stay visible in it, and
// null is shown as empty.
TEST(Payload, RefusesFileNamesThatLeaveTheCache) {
  struct Case {
    Json raw;
    const char* message;
  };
  const Case cases[] = {
      {"..", "unusable payload file name: '..'"},
      {".", "unusable payload file name: '.'"},
      {"sub/x.exe", "unusable payload file name: 'sub/x.exe'"},
      {"sub\\x.exe", "unusable payload file name: 'sub\\x.exe'"},
      {"C:x.exe", "unusable payload file name: 'C:x.exe'"},
      {"../../local_installed.json", "unusable payload file name: '../../local_installed.json'"},
      {"   ", "unusable payload file name: '   '"},
      {nullptr, "unusable payload file name: ''"},
      // The OS would cut the name at the NUL: "Basic\0" would be downloaded into "Basic".
      {std::string("Basic\0", 6), "unusable payload file name: 'Basic\0'"},
      {std::string("a\x01b.zip"), "unusable payload file name: 'a\x01b.zip'"},
      {std::string("a\x7f.zip"), "unusable payload file name: 'a\x7f.zip'"},
  };
  for (const auto& c : cases) {
    try {
      safe_filename(c.raw);
      ADD_FAILURE() << "accepted " << c.raw.dump();
    } catch (const UnusableFileName& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  Json bad = entry(R"({"file": "../x.zip"})");
  EXPECT_THROW(payload_filename("Foo", bad), UnusableFileName);
  // The fallback name is built from server data as well.
  EXPECT_THROW(payload_filename("..", entry(R"({"version": "/../../x"})")), UnusableFileName);
  EXPECT_THROW(payload_filename("a/b", entry(R"({"version": "1"})")), UnusableFileName);
}

// An exe is silent only with non-blank silent_args, whereas msi and zip are always silent.
// Installers default to elevated and zips do not, but a present install_elevated decides by its
// truth value, so 0, "" and null all mean no. The default timeout is the longer one for runs that
// are not silent. An install_timeout replaces it only if it yields a positive whole number in
// range: 12.9 is cut to 12, 0.5 is cut to 0 and so ignored, and "12.5", true and 1e300 are ignored
// too.
TEST(Payload, InstallerRunRules) {
  struct Case {
    const char* entry;
    bool silent;
    bool elevated;
    long long timeout;
  };
  const Case cases[] = {
      {R"({"payload": "exe", "silent_args": "   "})", false, true, GUIDED_TIMEOUT},
      {R"({"payload": "exe"})", false, true, 3600},
      {R"({"payload": "exe", "silent_args": "/S"})", true, true, SILENT_TIMEOUT},
      {R"({"payload": "msi"})", true, true, 900},
      {R"({})", true, false, 900},
      {R"({"payload": "exe", "install_elevated": false})", false, false, 3600},
      {R"({"payload": "exe", "install_elevated": 0})", false, false, 3600},
      {R"({"payload": "msi", "install_elevated": ""})", true, false, 900},
      {R"({"payload": "msi", "install_elevated": null})", true, false, 900},
      {R"({"payload": "zip", "install_elevated": true})", true, true, 900},
      {R"({"install_elevated": "yes"})", true, true, 900},
      {R"({"payload": "msi", "install_timeout": 120})", true, true, 120},
      {R"({"payload": "msi", "install_timeout": 0})", true, true, 900},
      {R"({"payload": "msi", "install_timeout": -5})", true, true, 900},
      {R"({"payload": "exe", "install_timeout": "abc"})", false, true, 3600},
      {R"({"payload": "msi", "install_timeout": 12.9})", true, true, 12},
      {R"({"payload": "msi", "install_timeout": 0.5})", true, true, 900},
      {R"({"payload": "msi", "install_timeout": "300"})", true, true, 300},
      {R"({"payload": "msi", "install_timeout": "12.5"})", true, true, 900},
      {R"({"payload": "msi", "install_timeout": 1e300})", true, true, 900},
      {R"({"payload": "msi", "install_timeout": 18446744073709551615})", true, true, 900},
      {R"({"payload": "msi", "install_timeout": true})", true, true, 900},
  };
  for (const auto& c : cases) {
    Json e = entry(c.entry);
    EXPECT_EQ(is_silent(e), c.silent) << c.entry;
    EXPECT_EQ(install_elevated(e), c.elevated) << c.entry;
    EXPECT_EQ(install_timeout(e), c.timeout) << c.entry;
  }
}

// A base folder in the running OS's own form; expand_path is lexical, so it need not exist.
std::string native(const std::string& windows, const std::string& posix) {
  return platform::native_path_style() == PathStyle::windows ? windows : posix;
}

TEST(Payload, ExpandPath) {
  test::ScopedEnv var("PLIVEK_TEST_SUBDIR", std::string("sub"));
  // Having no value here makes sure the variable is unset, whatever the environment of the test
  // run holds.
  test::ScopedEnv missing("PLIVEK_NO_SUCH_VAR", std::nullopt);
  const std::filesystem::path base = utf8_path(native("C:\\Vendor", "/opt/Vendor"));
  struct Case {
    std::string text;
    bool with_base;
    std::optional<std::string> expected;
  };
  // Surrounding blanks and quotes go first, and references are replaced before dots are collapsed:
  // "%PLIVEK_TEST_SUBDIR%/../x/./tool" becomes "sub/../x/./tool" and then "x/tool". An unset
  // variable, a stray "%" or an empty result gives no path rather than a literal one. "~name" is
  // an ordinary folder name, unlike "~" alone.
  const Case cases[] = {
      {"bin/tool.exe", true, native("C:\\Vendor\\bin\\tool.exe", "/opt/Vendor/bin/tool.exe")},
      {"bin/tool.exe", false, std::nullopt},
      {"  \"bin/tool.exe\"  ", true, native("C:\\Vendor\\bin\\tool.exe", "/opt/Vendor/bin/tool.exe")},
      {"\"\"bin/tool.exe\"", true, native("C:\\Vendor\\bin\\tool.exe", "/opt/Vendor/bin/tool.exe")},
      {"%PLIVEK_TEST_SUBDIR%/../x/./tool", true, native("C:\\Vendor\\x\\tool", "/opt/Vendor/x/tool")},
      {"%plivek_test_subdir%/tool", true, native("C:\\Vendor\\sub\\tool", "/opt/Vendor/sub/tool")},
      {"%PLIVEK_NO_SUCH_VAR%/tool.exe", true, std::nullopt},
      {"100%/tool.exe", true, std::nullopt},
      {"%%/tool.exe", true, std::nullopt},
      {"", true, std::nullopt},
      {" \"\" ", true, std::nullopt},
      {"~name/tool", true, native("C:\\Vendor\\~name\\tool", "/opt/Vendor/~name/tool")},
  };
  for (const auto& c : cases) {
    auto result = expand_path(c.text, c.with_base ? std::optional(base) : std::nullopt);
    std::optional<std::string> text;
    if (result) {
      text = path_utf8(*result);
    }
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(Payload, ResolveInstallExe) {
  test::ScopedEnv missing("PLIVEK_NO_SUCH_VAR", std::nullopt);
  const std::filesystem::path location = utf8_path(native("C:\\Apps\\Foo", "/opt/Foo"));
  const std::string declared = native("D:\\Elsewhere\\foo.exe", "/srv/elsewhere/foo");
  Json with_declared = {{"install_exe", declared}, {"exe_name", "foo.exe"}};
  Json unusable = {{"install_exe", "%PLIVEK_NO_SUCH_VAR%\\foo.exe"}, {"exe_name", "foo.exe"}};
  Json relative = {{"install_exe", "bin/foo.exe"}};
  Json name_only = {{"exe_name", "foo.exe"}};

  auto text = [](const std::optional<std::filesystem::path>& p) {
    return p ? std::optional(path_utf8(*p)) : std::nullopt;
  };
  EXPECT_EQ(text(resolve_install_exe(with_declared, location)), declared);
  EXPECT_EQ(text(resolve_install_exe(with_declared)), declared);
  // The declared path cannot be expanded, so the program's name is looked up in the install
  // location instead; without a location, as in the next check, there is nothing to fall back on.
  EXPECT_EQ(text(resolve_install_exe(unusable, location)), native("C:\\Apps\\Foo\\foo.exe", "/opt/Foo/foo.exe"));
  EXPECT_EQ(text(resolve_install_exe(unusable)), std::nullopt);
  EXPECT_EQ(text(resolve_install_exe(relative, location)),
            native("C:\\Apps\\Foo\\bin\\foo.exe", "/opt/Foo/bin/foo.exe"));
  EXPECT_EQ(text(resolve_install_exe(relative)), std::nullopt);
  // A name given by the caller goes before the entry's exe_name, but an empty one counts as not
  // given.
  EXPECT_EQ(text(resolve_install_exe(name_only, location, "other.exe")),
            native("C:\\Apps\\Foo\\other.exe", "/opt/Foo/other.exe"));
  EXPECT_EQ(text(resolve_install_exe(name_only, location, "")), native("C:\\Apps\\Foo\\foo.exe", "/opt/Foo/foo.exe"));
  EXPECT_EQ(text(resolve_install_exe(Json(), location)), std::nullopt);
  // A caller's name and a location are enough even when there is no entry at all.
  EXPECT_EQ(text(resolve_install_exe(Json(), location, "x.exe")), native("C:\\Apps\\Foo\\x.exe", "/opt/Foo/x.exe"));
}

}  // namespace
}  // namespace plivek::payload
