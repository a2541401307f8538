/*
 * Checks what AppStore gives the user interface: a JSON card per tool, icons as data URLs, README
 * pages, favourites and the result of clicks. Tests call start on a StoreMachine with a catalogue,
 * a local index and the engine calls they need, then change files, windows or registry values and
 * read the store again. start must run first, because engine, prefs and store are empty pointers
 * until then. Engine calls a test leaves out stay unwired, and some expected values rest on that.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>

#include "base/base64.h"
#include "launcher/icons.h"
#include "launcher/store_fixture.h"
#include "platform/environment.h"

namespace plivek {
namespace {

using test::StoreMachine;
using test::write_file;

// The full set of card keys in their expected order. The order is not alphabetical, so comparing
// it with keys_of only works if Json keeps keys as they were inserted. A key added to the card has
// to be added here at the same place.
const std::vector<std::string> CARD_KEYS = {
    "name",         "installed", "version", "latest",          "update",  "available", "category",
    "description",  "author",    "updated", "changelog",       "admin",   "favorite",  "running",
    "windows",      "busy",      "icon",    "can_upload_icon", "payload", "installer", "silent",
    "install_hint", "exe_path",  "adopted", "external",        "warning"};

std::vector<std::string> keys_of(const Json& card) {
  std::vector<std::string> keys;
  for (auto it = card.begin(); it != card.end(); ++it) {
    keys.push_back(it.key());
  }
  return keys;
}

std::vector<std::string> names_of(const Json& cards) {
  std::vector<std::string> names;
  for (const auto& card : cards) {
    names.push_back(card["name"]);
  }
  return names;
}

// With no catalogue entry, the card takes what it can from the local entry and fills the rest with
// defaults: category "Other", empty texts and a null latest version.
TEST(AppStoreCards, ToolOnlyInTheLocalIndex) {
  StoreMachine m;
  m.start(Json::object(), {{"Gone",
                            {{"version", "1.2"},
                             {"payload", "exe"},
                             {"exe_path", "C:\\Gone\\gone.exe"},
                             {"admin_required", true},
                             {"adopted", true},
                             {"silent_args", ""}}}});
  Json card = m.store->app("Gone");
  EXPECT_EQ(keys_of(card), CARD_KEYS);
  EXPECT_EQ(card["installed"], true);
  EXPECT_EQ(card["available"], false);
  EXPECT_EQ(card["latest"], nullptr);
  EXPECT_EQ(card["version"], "1.2");
  EXPECT_EQ(card["category"], "Other");
  EXPECT_EQ(card["description"], "");
  EXPECT_EQ(card["updated"], "");
  // No latest version is known, so there is nothing to update to.
  EXPECT_EQ(card["update"], false);
  EXPECT_EQ(card["payload"], "exe");
  EXPECT_EQ(card["installer"], true);
  EXPECT_EQ(card["silent"], false) << "an exe without silent arguments, from the local entry";
  EXPECT_EQ(card["admin"], true);
  EXPECT_EQ(card["adopted"], true);
  EXPECT_EQ(card["exe_path"], "C:\\Gone\\gone.exe");
  EXPECT_EQ(card["busy"], nullptr);
  EXPECT_EQ(card["can_upload_icon"], false) << "no can_upload_icon wired";
  // The list must build the very same card as the single lookup.
  EXPECT_EQ(m.store->apps(), Json::array({card}));
}

// The reverse case: nothing is installed, so version shows the catalogue's latest and the fields
// that describe an install are null or false.
TEST(AppStoreCards, ToolOnlyInTheCatalogue) {
  StoreMachine m;
  m.start({{"Fresh",
            {{"latest_version", "3.0"},
             {"payload", "msi"},
             {"category", "Graphics"},
             {"description", "Draws"},
             {"author", "Ann"},
             {"changelog", "Faster"},
             {"last_updated", "2024-03-05T10:00:00Z"},
             {"admin_required", true},
             {"install_exe", ""}}}},
          Json::object());
  Json card = m.store->app("Fresh");
  EXPECT_EQ(keys_of(card), CARD_KEYS);
  EXPECT_EQ(card["installed"], false);
  EXPECT_EQ(card["available"], true);
  EXPECT_EQ(card["version"], "3.0");
  EXPECT_EQ(card["latest"], "3.0");
  EXPECT_EQ(card["category"], "Graphics");
  EXPECT_EQ(card["description"], "Draws");
  EXPECT_EQ(card["author"], "Ann");
  EXPECT_EQ(card["changelog"], "Faster");
  // Only the first ten characters of the timestamp are kept, here the date.
  EXPECT_EQ(card["updated"], "2024-03-05");
  EXPECT_EQ(card["admin"], true);
  EXPECT_EQ(card["payload"], "msi");
  EXPECT_EQ(card["installer"], true);
  // An msi counts as silent without any silent arguments, whereas the exe in the test above does
  // not.
  EXPECT_EQ(card["silent"], true);
  EXPECT_EQ(card["exe_path"], nullptr);
  EXPECT_EQ(card["adopted"], false);
  EXPECT_EQ(card["warning"], nullptr);
  // The empty install_exe counts as missing, so it yields null and not an empty hint.
  EXPECT_EQ(card["install_hint"], nullptr);
  EXPECT_EQ(card["external"], nullptr);
  EXPECT_EQ(card["running"], false);
  EXPECT_EQ(card["windows"], 0);
}

// The card's admin flag reads the catalogue's value by the one truth rule: an empty text is false.
TEST(AppStoreCards, AdminFlagOfEveryKindOfValue) {
  // Empty text, null, 0 and false all read as false; 1, a non-empty text and true read as true.
  const std::vector<std::pair<Json, bool>> cases = {{"", false}, {nullptr, false}, {0, false},  {false, false},
                                                    {1, true},   {"yes", true},    {true, true}};
  for (const auto& [value, admin] : cases) {
    SCOPED_TRACE(value.dump());
    StoreMachine m;
    m.start({{"Tool", {{"latest_version", "1.0"}, {"admin_required", value}}}}, Json::object());
    EXPECT_EQ(m.store->app("Tool")["admin"], admin);
  }
}

// Gathers one card from the catalogue, local index, favourites, progress, running processes and a
// wired engine call. The two admin flags contradict each other on purpose, to show which entry
// wins.
TEST(AppStoreCards, InstalledToolReadsStateFromEveryPart) {
  StoreMachine m;
  m.start({{"Tool", {{"latest_version", "2.0"}, {"admin_required", false}, {"category", "Dev"}}}},
          {{"Tool", {{"version", "1.0"}, {"exe_name", "tool.bin"}, {"admin_required", true}}}},
          {.can_upload_icon = [](const std::string& name, const AppMap&) { return name == "Tool"; }});
  m.prefs->set_favorites({"Tool"});
  // 140 is above the range and must appear on the card as 100.
  m.store->set_progress("Tool", 140, "Downloading");
  // The process name equals the entry's exe_name, which is what ties the process and its two
  // windows to the tool.
  m.run(10, "tool.bin", {501, 502});
  Json card = m.store->app("Tool");
  EXPECT_EQ(card["version"], "1.0");
  EXPECT_EQ(card["latest"], "2.0");
  EXPECT_EQ(card["update"], true);
  EXPECT_EQ(card["admin"], true) << "the installed entry decides";
  EXPECT_EQ(card["favorite"], true);
  EXPECT_EQ(card["running"], true);
  EXPECT_EQ(card["windows"], 2);
  EXPECT_EQ(card["busy"], (Json{{"percent", 100}, {"stage", "Downloading"}}));
  EXPECT_EQ(card["can_upload_icon"], true);
  // Neither entry names a payload, so zip is the default, and a zip is not an installer.
  EXPECT_EQ(card["payload"], "zip");
  EXPECT_EQ(card["installer"], false);
  m.store->clear_progress("Tool");
  EXPECT_EQ(m.store->app("Tool")["busy"], nullptr);
  EXPECT_EQ(m.store->windows_of("Tool"),
            Json::parse(R"([{"hwnd": 501, "title": "Window 501"}, {"hwnd": 502, "title": "Window 502"}])"));
}

// The vendor's program is on the machine but not in the local index. It is found through the
// Uninstall entry, whose DisplayName matches the catalogue's registry_name and whose
// InstallLocation holds the exe_name.
TEST(AppStoreCards, ExternalInstallIsShownOnTheCard) {
  StoreMachine m;
  auto folder = m.dir / "Vendor App";
  write_file(folder / "app.exe", "program");
  std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{1}";
  m.registry_data.set_string(platform::Hive::local_machine, key, "DisplayName", "Vendor App");
  m.registry_data.set_string(platform::Hive::local_machine, key, "DisplayVersion", "8.1");
  m.registry_data.set_string(platform::Hive::local_machine, key, "InstallLocation", path_utf8(folder));
  m.start({{"Vendor",
            {{"latest_version", "8.1"}, {"payload", "exe"}, {"registry_name", "Vendor App"}, {"exe_name", "app.exe"}}}},
          Json::object());
  // The probe has to run after the registry values are set and before the card is read, since the
  // card shows what the probe found.
  m.engine->probe_external();
  EXPECT_EQ(m.store->app("Vendor")["external"], (Json{{"version", "8.1"}, {"location", path_utf8(folder)}}));
}

TEST(AppStoreCards, AppsListsEveryToolOnceOrderedWithoutRegardToCase) {
  StoreMachine m;
  m.start({{"beta", {{"latest_version", "1"}}},
           {"Alpha", {{"latest_version", "1"}}},
           {"gamma", {{"latest_version", "1"}}},
           {"Delta", {{"latest_version", "1"}}}},
          {{"charlie", {{"version", "1"}}}, {"Delta", {{"version", "1"}}}});
  // Delta is in both sources but listed once, and charlie comes from the local index alone.
  // Sorting by bytes would put both capitalised names before beta.
  EXPECT_EQ(names_of(m.store->apps()), (std::vector<std::string>{"Alpha", "beta", "charlie", "Delta", "gamma"}));
}

TEST(AppStoreCards, LettersBeyondAsciiOrderWithoutCaseAndDatesKeepWholeCharacters) {
  StoreMachine m;
  m.start({{"Ärzte Viewer", {{"latest_version", "1"}, {"last_updated", "5. März 2024, 10:00"}}},
           {"ärzte App", {{"latest_version", "1"}, {"last_updated", "ääääääääääää"}}},
           {"Zeta", {{"latest_version", "1"}, {"last_updated", "2024-03-05T10:00:00Z"}}}},
          Json::object());
  // Zeta comes first because ä sorts after z. Case is folded beyond ASCII: the names compare as
  // "ärzte app" and "ärzte viewer", so App leads; by plain code points the capital Ä would come
  // first.
  EXPECT_EQ(names_of(m.store->apps()), (std::vector<std::string>{"Zeta", "ärzte App", "Ärzte Viewer"}));
  // Ten characters, not ten bytes: ä takes two bytes in UTF-8, so this text is eleven bytes long,
  // and a cut by bytes would lose the final 0.
  EXPECT_EQ(m.store->app("Ärzte Viewer")["updated"], "5. März 20");
  EXPECT_EQ(m.store->app("ärzte App")["updated"], "ääääääääää");
  EXPECT_EQ(m.store->app("Zeta")["updated"], "2024-03-05");
}

// Enough tools for the cards to be built on several threads: each card is its own tool's, in order.
TEST(AppStoreCards, ALargeLibraryGivesEachToolItsOwnCardInOrder) {
  StoreMachine m;
  Json listed = Json::object();
  Json local = Json::object();
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    // Padding to four digits makes text order equal to number order, so expected can be filled in
    // loop order.
    std::snprintf(name, sizeof(name), "Tool %04d", i);
    expected.push_back(name);
    listed[name] = {{"latest_version", std::to_string(i)}, {"description", name}};
    // Every third tool is installed too, so neighbouring cards differ and a card mixed up with the
    // next one is noticed.
    if (i % 3 == 0) {
      local[name] = {{"version", "0." + std::to_string(i)}};
    }
  }
  m.start(listed, local);
  m.prefs->set_favorites({"Tool 0007", "Tool 0999"});
  Json cards = m.store->apps();
  // Also fixes the number of cards, which the indexing below depends on.
  ASSERT_EQ(names_of(cards), expected);
  for (int i = 0; i < 1000; ++i) {
    const Json& card = cards[i];
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(card["description"], expected[i]);
    EXPECT_EQ(card["installed"], i % 3 == 0);
    // Tool 0003 is installed and shows "0.3", while Tool 0004 is only listed and shows its latest
    // version, "4".
    EXPECT_EQ(card["version"], i % 3 == 0 ? "0." + std::to_string(i) : std::to_string(i));
    EXPECT_EQ(card["favorite"], i == 7 || i == 999);
  }
}

TEST(AppStoreCards, NamesThatDifferOnlyInCaseBothAppear) {
  StoreMachine m;
  m.start(
      {{"tool", {{"latest_version", "1"}}}, {"Tool", {{"latest_version", "1"}}}, {"Axe", {{"latest_version", "1"}}}},
      Json::object());
  auto names = names_of(m.store->apps());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "Axe");
  // Compared as a set, because the order of two names that differ only in case is left open.
  EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.end()), (std::set<std::string>{"tool", "Tool"}));
}

// The hint is taken from the local install_location, then from the folder of the catalogue's
// install_exe, then from that of the local install_exe. An empty text counts as missing at each
// step, and with nothing left the hint is null.
TEST(AppStoreRules, InstallHint) {
  test::TempDir dir;
  // Gives the environment variable a value for this test, so one of the cases can expand it into
  // the temporary folder.
  test::ScopedEnv env("PLIVEK_HINT_TEST", path_utf8(dir.path()));
  auto exe = path_utf8(dir / "Vendor" / "app.exe");
  auto folder = path_utf8(dir / "Vendor");
  struct Case {
    Json catalogue;
    Json local;
    Json expected;
  };
  // A path with an unknown variable and a bare file name have no folder to show, so they come back
  // as written. A null local entry is treated like an empty one.
  const Case cases[] = {
      {{{"install_exe", exe}}, {{"install_location", "D:\\Where"}}, "D:\\Where"},
      {{{"install_exe", exe}}, {{"install_location", ""}}, folder},
      {Json::object(), {{"install_exe", exe}}, folder},
      {{{"install_exe", ""}}, {{"install_exe", exe}}, folder},
      {{{"install_exe", "%PLIVEK_HINT_TEST%/Vendor/app.exe"}}, Json::object(), folder},
      {{{"install_exe", "%PLIVEK_NO_SUCH_VARIABLE%/app.exe"}}, Json::object(), "%PLIVEK_NO_SUCH_VARIABLE%/app.exe"},
      {{{"install_exe", "app.exe"}}, Json::object(), "app.exe"},
      {Json::object(), Json::object(), nullptr},
      {Json::object(), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppStore::install_hint(c.catalogue, c.local), c.expected) << c.catalogue.dump() << " " << c.local.dump();
  }
}

TEST(AppStoreRules, Warning) {
  const std::string text = "Vendor is installed, but its program is not where the manifest says it is.";
  struct Case {
    Json local;
    Json expected;
  };
  // The warning needs an installer payload, read without regard to case or outer spaces, and an
  // exe_found that is explicitly false. A missing exe_found gives no warning, and neither does a
  // zip.
  const Case cases[] = {
      {{{"payload", "exe"}, {"exe_found", false}}, text},    {{{"payload", " MSI "}, {"exe_found", false}}, text},
      {{{"payload", "exe"}, {"exe_found", true}}, nullptr},  {{{"payload", "exe"}}, nullptr},
      {{{"payload", "zip"}, {"exe_found", false}}, nullptr}, {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppStore::warning("Vendor", c.local), c.expected) << c.local.dump();
  }
  // The same rule once more through a whole card, to show that the card uses it.
  StoreMachine m;
  m.start(Json::object(), {{"Vendor", {{"payload", "exe"}, {"exe_found", false}}}});
  EXPECT_EQ(m.store->app("Vendor")["warning"], text);
}

// A portable tool's program deleted by hand: the card warns and says what to do, until the program
// is back; a tool whose folder holds its program has no warning.
TEST(AppStoreRules, WarningForAPortableToolWhoseProgramIsGone) {
  StoreMachine m;
  m.start(Json::object(),
          {{"Kept", {{"version", "1.0"}, {"exe_name", "kept"}}}, {"Gone", {{"version", "1.0"}, {"exe_name", "gone"}}}});
  write_file(m.tool_dir("Kept") / "kept", "program");
  // The folder exists and holds the user's file, so it is the missing program that brings the
  // warning, not a missing folder.
  write_file(m.tool_dir("Gone") / "settings.ini", "the user's");
  EXPECT_EQ(m.store->app("Kept")["warning"], nullptr);
  EXPECT_EQ(m.store->app("Gone")["warning"],
            "Gone's program is missing from its folder. Install it again to restore it; your files are kept.");
  write_file(m.tool_dir("Gone") / "gone", "program");
  // Nothing is refreshed in between, so the warning must come from a look at the disk each time a
  // card is built.
  EXPECT_EQ(m.store->app("Gone")["warning"], nullptr);
}

// Icon files in the places the lookup tries, in its order.
TEST(AppStoreIcons, CandidatesInOrderAndTheCacheUntilForgotten) {
  StoreMachine m;
  // The callback below returns this path whether or not the file exists, so the store itself has
  // to check for it.
  auto cached_icon = m.install / ".cache" / "icons" / "Tool_2.0_tool.png";
  m.start({{"Tool", {{"latest_version", "2.0"}, {"icon", "server.png"}}}},
          {{"Tool", {{"version", "2.0"}, {"icon", "tool.png"}}}},
          {.icon_file = [&](const std::string&) { return std::optional(cached_icon); }});
  auto folder = m.tool_dir("Tool");
  // Each file's content names its place, so the data URL tells which candidate was chosen.
  write_file(folder / "tool.png", "folder");
  write_file(folder / "server.png", "named by the catalogue only");
  write_file(cached_icon, "cache");
  write_file(folder / "extracted_icon.png", "extracted");
  auto url = [](const std::string& bytes) { return "data:image/png;base64," + base64_encode(bytes); };

  EXPECT_EQ(m.store->icon("Tool"), url("folder")) << "the local entry's icon name wins";
  std::filesystem::remove(folder / "tool.png");
  EXPECT_EQ(m.store->icon("Tool"), url("folder")) << "cached";
  m.store->forget_icons({"Other"});
  EXPECT_EQ(m.store->icon("Tool"), url("folder")) << "only the named tools are forgotten";
  m.store->forget_icons({"Tool"});
  // server.png still lies in the folder, but only the catalogue names it. The local entry's name
  // decides, so the lookup moves on to the engine's cache.
  EXPECT_EQ(m.store->icon("Tool"), url("cache"));
  std::filesystem::remove(cached_icon);
  // Without an argument the icons of all tools are forgotten.
  m.store->forget_icons();
  EXPECT_EQ(m.store->icon("Tool"), url("extracted"));
  std::filesystem::remove(folder / "extracted_icon.png");
  m.store->forget_icons();
  EXPECT_EQ(m.store->icon("Tool"), nullptr);
  write_file(folder / "extracted_icon.png", "extracted");
  // The file is back, yet the earlier null still stands, because for an installed tool a fruitless
  // lookup is cached as well.
  EXPECT_EQ(m.store->app("Tool")["icon"], nullptr) << "an installed tool is remembered as having none";
  // An empty argument also clears Tool's remembered null, so the next card finds the file.
  m.store->forget_icons({});
  EXPECT_EQ(m.store->app("Tool")["icon"], url("extracted"));
}

// Three entries that must not be served as named: a file type that is not accepted, no icon name
// at all, and a name that leaves the tool's folder.
TEST(AppStoreIcons, FilesThatCannotServeArePassedOver) {
  StoreMachine m;
  m.start(Json::object(), {{"Gif", {{"version", "1"}, {"icon", "gif.gif"}}},
                           {"Plain", {{"version", "1"}}},
                           {"Escape", {{"version", "1"}, {"icon", "../outside.png"}}}});
  write_file(m.tool_dir("Gif") / "gif.gif", "GIF89a");
  write_file(m.tool_dir("Gif") / "extracted_icon.png", "x");
  write_file(m.tool_dir("Plain") / "extracted_icon.png", "p");
  // The file really exists where "../outside.png" leads, so a null result can only come from
  // refusing the path.
  write_file(m.install / "outside.png", "not the tool's own");
  EXPECT_EQ(m.store->icon("Gif"), "data:image/png;base64," + base64_encode("x"));
  EXPECT_EQ(m.store->icon("Plain"), "data:image/png;base64," + base64_encode("p"))
      << "a zip tool with extracted_icon.png and no icon name shows that file";
  EXPECT_EQ(m.store->icon("Escape"), nullptr) << "an icon name must not lead out of the tool's folder";
}

// For a tool that is only listed, a miss is not remembered, unlike for an installed one: its icon
// may be fetched at any moment. Two misses and the first hit ask the callback three times, and the
// fourth build uses the cached icon.
TEST(AppStoreIcons, ListedOnlyToolIsLookedUpAgainUntilAnIconArrives) {
  StoreMachine m;
  auto cached_icon = m.install / ".cache" / "icons" / "Fresh_1_f.svg";
  int asked = 0;
  m.start({{"Fresh", {{"latest_version", "1"}, {"icon", "f.svg"}}}}, Json::object(),
          {.icon_file = [&](const std::string&) {
            ++asked;
            return std::optional(cached_icon);
          }});
  EXPECT_EQ(m.store->apps()[0]["icon"], nullptr);
  EXPECT_EQ(m.store->apps()[0]["icon"], nullptr);
  EXPECT_EQ(asked, 2);
  write_file(cached_icon, "<svg/>");
  auto expected = "data:image/svg+xml;base64," + base64_encode("<svg/>");
  EXPECT_EQ(m.store->apps()[0]["icon"], expected);
  EXPECT_EQ(m.store->apps()[0]["icon"], expected);
  EXPECT_EQ(asked, 3) << "found icons are cached";
}

TEST(AppStoreIcons, ProgramWithoutUsableIconGivesNoIcon) {
  StoreMachine m;
  m.start(Json::object(), {{"Tool", {{"version", "1"}, {"exe_name", "tool.exe"}}}});
  // The file has the program's name but plain text inside, so reading an icon from it must fail
  // quietly and give null.
  write_file(m.tool_dir("Tool") / "tool.exe", "not a program with resources");
  EXPECT_EQ(m.store->icon("Tool"), nullptr);
}

// A forget that lands while a lookup is reading files must win: the lookup's older answer is
// not stored, so the icon that arrived with the forget shows at the next build.
TEST(AppStoreIcons, ForgetDuringALookupIsNotUndoneByIt) {
  StoreMachine m;
  std::mutex lock;
  std::condition_variable changed;
  bool in_lookup = false;
  bool release = false;
  // The engine's cache is asked after the tool's own named icon was found missing.
  m.start(Json::object(), {{"Tool", {{"version", "1"}, {"icon", "tool.png"}}}},
          {.icon_file = [&](const std::string&) -> std::optional<std::filesystem::path> {
            // Reports that the lookup has come this far, then blocks it until release is set. Both
            // flags are only touched under the lock.
            std::unique_lock guard(lock);
            in_lookup = true;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
            return std::nullopt;
          }});
  auto first = std::async(std::launch::async, [&] { return m.store->icon("Tool"); });
  {
    // Without this wait the file could be written before the lookup checks for it, and the first
    // result would then be the new icon.
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return in_lookup; });
  }
  write_file(m.tool_dir("Tool") / "tool.png", "new");
  // The forget comes after the file is written and while the lookup is still held. It must not
  // wait for that lookup, or the test would hang, because release is only set afterwards.
  m.store->forget_icons({"Tool"});
  {
    std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(first.get(), nullptr) << "that lookup had looked before the file arrived";
  // Had the null been stored after the forget, it would be returned here, since an installed
  // tool's miss is remembered.
  EXPECT_EQ(m.store->icon("Tool"), "data:image/png;base64," + base64_encode("new"));
}

TEST(AppStoreReadme, MissingReadmeOnlineAndOffline) {
  StoreMachine m;
  // Captured by reference, so assigning to it later changes what the store gets.
  std::optional<std::string> readme;
  m.start({{"Tool", {{"latest_version", "1"}}}}, Json::object(),
          {.get_readme = [&](const std::string&) { return readme; }});
  EXPECT_EQ(m.store->readme_html("Tool"), "<p class='muted'>No README available.</p>");
  // An empty README is treated like a missing one.
  readme = "";
  EXPECT_EQ(m.store->readme_html("Tool"), "<p class='muted'>No README available.</p>");
  // Waiting for the result makes sure the failed fetch has put the engine offline before the text
  // is checked. Until a fetch has failed, the page does not say offline.
  EXPECT_FALSE(m.engine->fetch_server_index().get().get<bool>()) << "the fake server does not answer";
  ASSERT_FALSE(m.engine->is_online());
  EXPECT_EQ(m.store->readme_html("Tool"), "<p class='muted'>No README available (offline).</p>");
}

TEST(AppStoreReadme, MarkdownWithTablesAndFencedCode) {
  StoreMachine m;
  // Holds a table, a fenced code block, a raw script tag and the characters & < > ' and ", each of
  // which has to be rendered or escaped correctly.
  const std::string text =
      "# Tool & co\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```cpp\nint x = a < b;\n```\n\n<script>alert('x')</script>\n\n"
      "Say \"hi\"\n";
  m.start(Json::object(), Json::object(), {.get_readme = [&](const std::string&) { return std::optional(text); }});
  std::string html = m.store->readme_html("Tool");
#ifdef _WIN32
  // On Windows the Markdown is not converted: the whole text is escaped and put into one pre
  // element, so it can be compared exactly.
  EXPECT_EQ(html,
            "<pre># Tool &amp; co\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```cpp\nint x = a &lt; b;\n```\n\n"
            "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;\n\nSay &quot;hi&quot;\n</pre>");
#else
  // Elsewhere the Markdown becomes HTML. Only the pieces that matter are searched for, so the
  // whitespace between elements may vary.
  EXPECT_NE(html.find("<h1>Tool &amp; co</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("<table>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>1</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<pre><code class=\"language-cpp\">int x = a &lt; b;\n</code></pre>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "raw HTML from the server is shown as text: " << html;
  EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos) << html;
#endif
}

// toggle_favorite returns the new state: true once the tool is a favourite, false once it no
// longer is.
TEST(AppStoreFavorites, ToggleTwiceRestoresAndSavesEachTime) {
  StoreMachine m;
  m.start(Json::object(), Json::object());
  m.prefs->set_favorites({"Keep"});
  EXPECT_TRUE(m.store->toggle_favorite("New"));
  // Reads the settings file afresh, so the change has to be on disk and not only in memory.
  EXPECT_EQ(ConfigManager({m.settings}).get("General", "favorites"), "Keep,New");
  EXPECT_FALSE(m.store->toggle_favorite("New"));
  EXPECT_EQ(ConfigManager({m.settings}).get("General", "favorites"), "Keep");
  EXPECT_EQ(m.prefs->favorites(), std::set<std::string>{"Keep"});
}

// With no window open a click starts the tool through launch_app, and the returned bool becomes
// "ok" or "failed".
TEST(AppStoreClicks, NoWindowLaunchesTheTool) {
  StoreMachine m;
  std::vector<std::pair<std::string, std::vector<std::string>>> launches;
  bool succeed = true;
  m.start(Json::object(), {{"Tool", {{"version", "1"}, {"exe_name", "tool.bin"}}}},
          {.launch_app = [&](const std::string& name, const std::vector<std::string>& extra) {
            launches.emplace_back(name, extra);
            return succeed;
          }});
  EXPECT_EQ(m.store->click("Tool"), "ok");
  succeed = false;
  EXPECT_EQ(m.store->click("Tool"), "failed");
  EXPECT_EQ(m.store->launch("Tool", {"--new", "a b"}), "failed");
  using Launch = std::pair<std::string, std::vector<std::string>>;
  // Clicks pass no extra arguments, while launch hands its list on unchanged, with "a b" still one
  // argument. The failed attempts are recorded too.
  EXPECT_EQ(launches, (std::vector<Launch>{{"Tool", {}}, {"Tool", {}}, {"Tool", {"--new", "a b"}}}));
  EXPECT_TRUE(m.desktop.actions.empty());
}

TEST(AppStoreClicks, LaunchFailuresOfAnyKindAreFailed) {
  StoreMachine m;
  m.start(Json::object(), Json::object());
  EXPECT_EQ(m.store->launch("Tool"), "failed") << "nothing wired";
  // Replaces only the store and keeps the same engine and prefs. An exception from the call must
  // end as "failed" and leave its message in the log, not reach the caller.
  m.store = std::make_unique<AppStore>(*m.engine, *m.prefs,
                                       AppStoreEngineCalls{.launch_app = [](const std::string&, const auto&) -> bool {
                                         throw std::runtime_error("spawn failed");
                                       }});
  EXPECT_EQ(m.store->launch("Tool"), "failed");
  EXPECT_NE(m.log.text().find("spawn failed"), std::string::npos);
}

TEST(AppStoreClicks, SingleWindowInFrontIsMinimisedAndComesBackOnTheNextClick) {
  StoreMachine m;
  m.start(Json::object(), {{"Tool", {{"version", "1"}, {"exe_name", "tool.bin"}}}});
  m.run(10, "tool.bin", {501});
  // The click acts on the foreground window: in front it is minimised, otherwise it is brought
  // back.
  m.desktop.foreground = 501;
  EXPECT_EQ(m.store->click("Tool"), "ok");
  EXPECT_EQ(m.desktop.actions, std::vector<std::string>{"minimize 501"});
  // Minimised, it is no longer in front.
  m.desktop.foreground = 0;
  // The test sets the new window state by hand. A minimised window must be restored before it is
  // put in front, hence the two actions below.
  m.desktop.iconic.insert(501);
  m.desktop.actions.clear();
  EXPECT_EQ(m.store->click("Tool"), "ok");
  EXPECT_EQ(m.desktop.actions, (std::vector<std::string>{"restore 501", "foreground 501"}));
}

TEST(AppStoreClicks, TwoWindowsAlwaysActivateTheFirst) {
  StoreMachine m;
  m.start(Json::object(), {{"Tool", {{"version", "1"}, {"exe_name", "tool.bin"}}}});
  m.run(10, "tool.bin", {501, 502});
  // Tries the first window in front, the second in front and neither (0). With two windows none is
  // minimised, so even a click with 501 in front activates it again.
  for (platform::WindowId front : {501, 502, 0}) {
    SCOPED_TRACE(front);
    m.desktop.foreground = front;
    // The fake desktop collects actions, so those of the previous round must go before the
    // comparison.
    m.desktop.actions.clear();
    EXPECT_EQ(m.store->click("Tool"), "ok");
    // The window is not minimised, so it is shown and not restored.
    EXPECT_EQ(m.desktop.actions, (std::vector<std::string>{"show 501", "foreground 501"}));
  }
}

TEST(AppStoreClicks, StopGoesToTheEngine) {
  StoreMachine m;
  std::vector<std::string> stopped;
  m.start(Json::object(), Json::object(), {.terminate_app = [&](const std::string& name) {
            stopped.push_back(name);
            return true;
          }});
  m.store->stop("Tool");
  EXPECT_EQ(stopped, std::vector<std::string>{"Tool"});
}

// Three readers build all cards over and over while a writer changes progress and forgets icons.
// It passes if each list is complete and each card has its icon.
TEST(AppStoreConcurrency, CardsBuildWhileProgressAndIconsChange) {
  StoreMachine m;
  Json catalogue = Json::object();
  Json local = Json::object();
  for (int i = 0; i < 20; ++i) {
    std::string name = "Tool" + std::to_string(i);
    catalogue[name] = {{"latest_version", "1"}};
    local[name] = {{"version", "1"}};
  }
  m.start(catalogue, local);
  for (int i = 0; i < 20; ++i) {
    // Every tool has an icon file, so a card without one means that a forget disturbed a lookup.
    write_file(m.tool_dir("Tool" + std::to_string(i)) / "extracted_icon.png", "icon" + std::to_string(i));
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; !stop.load(); ++round) {
      m.store->set_progress("Tool" + std::to_string(round % 20), round % 101, "Installing");
      // Clears a different tool than the one just set, so at any time some tools have progress and
      // others have none.
      m.store->clear_progress("Tool" + std::to_string((round + 7) % 20));
      m.store->forget_icons({"Tool" + std::to_string(round % 20)});
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        Json cards = m.store->apps();
        // A failed ASSERT in here only returns from the lambda; the thread ends normally and can
        // still be joined.
        ASSERT_EQ(cards.size(), 20u);
        for (const auto& card : cards) {
          ASSERT_TRUE(card["icon"].is_string()) << card["name"];
        }
      }
    });
  }
  for (auto& reader : readers) {
    reader.join();
  }
  // Set only after the readers are done, so that the writer keeps changing things for as long as
  // cards are being built.
  stop.store(true);
  writer.join();
}

}  // namespace
}  // namespace plivek
