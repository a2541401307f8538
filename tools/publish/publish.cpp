/*
 * Places a release in a repository folder and, when that release becomes the latest, rewrites the
 * manifest to name it. Both publishing functions run in the same order: validate the request, load
 * the manifest, check that signing can work, decide whether the latest version moves, copy files,
 * then save. A scoped rollback object is created just before the first write and committed at the
 * very end, so an exception in between takes away the files and folders it recorded. The manifest
 * is saved after the files it names are in place, so it does not point at something still to be
 * copied.
 */
#include "publish.h"

#include <cstdio>
#include <regex>
#include <set>
#include <system_error>

#include "base/bare_name.h"
#include "base/text.h"
#include "base/url.h"
#include "launcher/payload.h"
#include "launcher/preserve.h"
#include "launcher/version.h"
#include "platform/atomic_write.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "signing.h"

namespace plivek::publish {

namespace fs = std::filesystem;

namespace {

constexpr const char* MANIFEST_FILE = "apps_manifest.json";
constexpr const char* README_FILE = "README.md";

// Catalogue fields in the order a reader of the manifest expects them.
const std::vector<std::string> FIELD_ORDER = {"latest_version",  "sha256",         "file",
                                              "payload",         "exe_name",       "icon",
                                              "no_readme",       "admin_required", "category",
                                              "description",     "author",         "last_updated",
                                              "changelog",       "silent_args",    "install_elevated",
                                              "install_timeout", "install_exe",    "registry_key",
                                              "registry_name",   "uninstall_args"};

// Fields that describe one version rather than the tool; a new version never inherits them.
const std::set<std::string> VERSION_FIELDS = {"latest_version", "sha256",    "file",         "payload",
                                              "icon",           "no_readme", "last_updated", "changelog"};

// Turns the name check's exception into UsageError, so a bad name given by the administrator is
// reported as a wrong request and not as a failure while writing.
void require_bare(const std::string& what, const std::string& value) {
  try {
    BareName::require(what, value);
  } catch (const std::exception& e) {
    throw UsageError(e.what());
  }
}

// The rule launchers apply to server-supplied path parts, as a question.
bool is_bare(const std::string& value) { return BareName::is_bare(value); }

void require_file(const std::string& option, const fs::path& path) {
  // With an error code passed in, a path that cannot be examined counts as not being a regular
  // file and ends in the same UsageError instead of a filesystem exception.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw UsageError(option + " " + path_utf8(path) + ": no such file");
  }
}

std::string now_text() {
  platform::LocalTime t = platform::local_time_now();
  // A four-digit year gives 19 characters and a terminator, so the buffer has room to spare, and
  // snprintf would cut longer text rather than overrun it.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// What a publish created, removed again unless the publish completes. Files it replaced stay
// replaced: their earlier content is gone either way.
class Rollback {
 public:
  Rollback() = default;
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  // Walks the list backwards, so what was created last goes first and files disappear before the
  // folders that hold them. Removal errors are swallowed because the destructor usually runs while
  // another exception is on its way out, and a second one would end the program.
  ~Rollback() {
    for (auto it = _created.rbegin(); it != _created.rend(); ++it) {
      std::error_code ignored;
      fs::remove_all(*it, ignored);
    }
  }
  void created(const fs::path& path) { _created.push_back(path); }
  // Forgetting the paths is what keeps them: the destructor then finds an empty list. Call it only
  // after the last step that can fail.
  void commit() { _created.clear(); }

  // Creates the folder (and its parents); what did not exist is removed again on failure.
  void make_folder(const fs::path& folder) {
    std::vector<fs::path> missing;
    // Collects the missing folders from the innermost outwards. With only the repository present,
    // repo/Foo/1.0 gives repo/Foo/1.0 and then repo/Foo. The walk ends at the first folder that
    // exists, at an empty path (a relative path used up), or at the root, which is its own parent.
    for (fs::path p = folder; !p.empty() && !fs::exists(p); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) {
        break;
      }
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The second test catches a path that exists but is not a folder, where the error code alone
    // may not tell.
    if (ec || !fs::is_directory(folder)) {
      throw std::runtime_error("cannot create the folder " + path_utf8(folder) + ": " +
                               (ec ? platform::error_message(ec) : std::string("a file is in the way")));
    }
    // Recorded outermost first, the reverse of how they were collected, so that the destructor's
    // backward walk removes repo/Foo/1.0 before repo/Foo.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      created(*it);
    }
  }

  // Copies under a temporary name beside the target, then renames it over the target, so that a
  // server never serves a file half copied.
  void copy_file(const fs::path& source, const fs::path& target) {
    // Asked before the copy, because afterwards the target exists in either case. A file that was
    // there before is not recorded, so a rollback leaves it in place with its new content instead
    // of deleting it.
    bool existed = fs::exists(target);
    fs::path temp = target;
    // The suffix is added to the full file name, giving tool.zip.publishing in the same folder.
    // Staying in that folder keeps the rename within one filesystem. A leftover from an
    // interrupted run is overwritten by the copy.
    temp += ".publishing";
    std::error_code ec;
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
      ec = platform::replace_file(temp, target);
    }
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("cannot copy " + path_utf8(source) + " to " + path_utf8(target) + ": " +
                               platform::error_message(ec));
    }
    if (!existed) {
      created(target);
    }
  }

 private:
  std::vector<fs::path> _created;
};

// A repository without a manifest yields an empty apps object, so the first publish needs no setup
// step; the folder itself is made later by make_folder or must exist by the time of the save. A
// file that parses but lacks an apps object is refused rather than replaced, since callers index
// into apps without checking again.
Json load_manifest(const fs::path& repo) {
  fs::path file = repo / MANIFEST_FILE;
  std::error_code ec;
  if (fs::exists(repo, ec) && !fs::is_directory(repo, ec)) {
    throw std::runtime_error(path_utf8(repo) + " is not a folder");
  }
  if (!fs::exists(file, ec)) {
    return Json{{"apps", Json::object()}};
  }
  Json manifest = read_json_file(file);
  if (!manifest.is_object() || !manifest.contains("apps") || !manifest["apps"].is_object()) {
    throw std::runtime_error(path_utf8(file) + " is not a repository manifest: it has no \"apps\" object");
  }
  return manifest;
}

// Signed as it is written when a key is given; the lines say so.
void save_manifest(const fs::path& repo, const Json& manifest, const std::optional<fs::path>& key,
                   std::vector<std::string>& lines) {
  std::string signed_line = write_manifest(repo, manifest, key);
  if (!signed_line.empty()) {
    lines.push_back(signed_line);
  }
}

// Whether `version` becomes the published one over `current` (empty: nothing published yet).
bool moves_latest(const std::string& version, const std::string& current, bool make_latest) {
  // With 2.0 published, 2.1 moves the latest version and 1.9 does not unless make_latest is set.
  // An equal version counts as a move so that publishing it again refreshes its hash and fields. A
  // false result implies that current is not empty, which the closing messages of both publishing
  // functions rely on.
  return make_latest || current.empty() || version == current || is_newer(version, current);
}

// Refuses to overwrite a published payload with other bytes: launchers that installed it verify
// their copy against this version's hash.
void check_published_payload(const fs::path& target, const fs::path& source, bool replace, const std::string& what) {
  std::error_code ec;
  if (replace || !fs::exists(target, ec)) {
    return;
  }
  // Identical bytes pass, so a version can be published again to change its README, icon or fields
  // without the replace option.
  if (preserve::sha256_file(target) != preserve::sha256_file(source)) {
    throw std::runtime_error(what + " is already published with other content (" + path_utf8(target) +
                             "); pass --replace to replace it");
  }
}

// An explicit kind wins over the suffix and is compared trimmed and in lower case, while the error
// quotes it as typed. Without one, any suffix other than .exe and .msi counts as zip; a payload
// that is no archive is then turned away by check_program_in_zip.
std::string kind_of(const ToolRelease& release) {
  if (release.kind) {
    std::string kind = to_lower(trim(*release.kind));
    if (kind != payload::ZIP && kind != payload::EXE && kind != payload::MSI) {
      throw UsageError("--kind must be zip, exe or msi, not '" + *release.kind + "'");
    }
    return kind;
  }
  std::string suffix = to_lower(path_utf8(release.payload.extension()));
  if (suffix == ".exe") {
    return std::string(payload::EXE);
  }
  if (suffix == ".msi") {
    return std::string(payload::MSI);
  }
  return std::string(payload::ZIP);
}

// The new entry: this version's fields, the options, and what the tool's earlier entry said about
// the tool itself (description, program, installer switches, ...), in the usual field order.
Json build_entry(const Json& old_entry, const Json& own) {
  Json merged = Json::object();
  if (old_entry.is_object()) {
    for (const auto& [key, value] : old_entry.items()) {
      if (!VERSION_FIELDS.contains(key)) {
        merged[key] = value;
      }
    }
  }
  for (const auto& [key, value] : own.items()) {
    if (value.is_null()) {
      merged.erase(key);
    } else {
      merged[key] = value;
    }
  }
  Json entry = Json::object();
  for (const std::string& key : FIELD_ORDER) {
    if (merged.contains(key)) {
      entry[key] = merged[key];
    }
  }
  // Fields that FIELD_ORDER does not know follow after the known ones, so hand-added keys in the
  // manifest survive a publish.
  for (const auto& [key, value] : merged.items()) {
    if (!entry.contains(key)) {
      entry[key] = value;
    }
  }
  return entry;
}

// Takes the merged entry, not just the request, so an exe_name inherited from the earlier version
// is checked against the new archive too. This catches a program that was renamed or moved between
// versions. Without an exe_name, the archive only has to be readable and hold at least one file.
void check_program_in_zip(const fs::path& zip, const Json& entry) {
  std::string exe_name = trim(field_text(entry, "exe_name"));
  preserve::FileRecord files;
  try {
    files = preserve::zip_manifest(zip);
  } catch (const std::exception& e) {
    throw UsageError("--payload " + path_utf8(zip) + " is not a readable zip archive (" + e.what() +
                     "); give --kind exe or msi for an installer");
  }
  if (files.empty()) {
    throw UsageError("--payload " + path_utf8(zip) + " holds no files");
  }
  if (exe_name.empty()) {
    return;
  }
  // Both sides go through the same comparison key, so the match follows the launcher's own rule
  // for equal paths rather than a plain string comparison.
  std::string key = preserve::comparison_key(exe_name);
  for (const auto& [path, hash] : files) {
    if (preserve::comparison_key(path) == key) {
      return;
    }
  }
  throw UsageError("the program " + exe_name + " (exe_name) is not a file of " + path_utf8(zip));
}

}  // namespace

// Works out the payload name, the merged fields and the sources of README and icon before the
// Rollback exists; from there on it writes. An older version is still copied into its folder, but
// the manifest is left alone unless the latest version moves.
std::vector<std::string> publish_tool(const fs::path& repo, const ToolRelease& release) {
  // Every check first: a refused request writes nothing.
  require_bare("the tool name", release.name);
  require_bare("the version", release.version);
  // Compared without regard to case, because Launcher and launcher would be one folder on a
  // case-insensitive filesystem.
  if (iequals(release.name, LAUNCHER_FOLDER)) {
    throw UsageError(std::string("the name ") + LAUNCHER_FOLDER + " is kept for the launcher's own releases");
  }
  require_file("--payload", release.payload);
  if (release.readme) {
    require_file("--readme", *release.readme);
  }
  if (release.icon) {
    require_file("--icon", *release.icon);
  }
  std::string kind = kind_of(release);
  // A zip gets a name built from tool and version, such as Foo_v1.2.zip for Foo 1.2, whatever the
  // source file was called. An installer keeps its own file name. An explicit name overrides both
  // and is checked like the others.
  std::string file = release.file           ? *release.file
                     : kind == payload::ZIP ? release.name + "_v" + release.version + ".zip"
                                            : path_utf8(release.payload.filename());
  require_bare("the payload file name", file);
  std::string icon_name = release.icon ? path_utf8(release.icon->filename()) : std::string();
  if (release.icon) {
    require_bare("the icon file name", icon_name);
  }
  // The version folder is served from Windows machines too, where names differ only in case collide.
  if (iequals(file, README_FILE) || (release.icon && (iequals(icon_name, README_FILE) || iequals(icon_name, file)))) {
    throw UsageError("the payload, the icon and README.md need different file names in the version folder");
  }

  Json manifest = load_manifest(repo);
  // Run before any copying, so a bad key, or a missing one for a signed repository, stops the
  // publish while the repository is still untouched. The key is loaded again when the manifest is
  // written.
  check_signing(repo, release.signing_key);
  // A reference into manifest: the assignment to apps further down is what save_manifest later
  // writes out.
  Json& apps = manifest["apps"];
  Json old_entry = apps.contains(release.name) ? apps[release.name] : Json();
  std::string current = trim(field_text(old_entry, "latest_version"));
  bool moves = moves_latest(release.version, current, release.make_latest);

  // Starts from the command-line fields and then sets version, file and kind over them, so those
  // three cannot be overridden through fields.
  Json own = release.fields;
  own["latest_version"] = release.version;
  own["file"] = file;
  own["payload"] = kind;
  // An explicit null also counts as present: no time is filled in, and build_entry then drops the
  // field.
  if (!own.contains("last_updated")) {
    own["last_updated"] = now_text();
  }
  if (kind == payload::ZIP) {
    // The entry built here is a preview for the check; it has no new hash or icon yet and is
    // thrown away.
    check_program_in_zip(release.payload, build_entry(old_entry, own));
  }

  fs::path tool_folder = repo / utf8_path(release.name);
  fs::path version_folder = tool_folder / utf8_path(release.version);
  fs::path payload_target = version_folder / utf8_path(file);
  std::string label = release.name + " " + release.version;
  check_published_payload(payload_target, release.payload, release.replace, label);

  // README and icon not given come from the version that was the latest so far, so a new version
  // keeps its page and its picture.
  fs::path previous_folder = tool_folder / utf8_path(current);
  // The order of the tests matters: current comes from the manifest and must be a bare name before
  // it is used as a folder to read from. Publishing the current version again has no previous
  // folder, since that would be the target itself.
  bool has_previous =
      moves && !current.empty() && current != release.version && is_bare(current) && fs::is_directory(previous_folder);
  std::optional<fs::path> readme_source = release.readme;
  // Going from 1.0 to 1.1 copies 1.0/README.md, unless 1.1 already holds one from an earlier
  // publish, which then stays.
  if (!readme_source && has_previous && fs::is_regular_file(previous_folder / README_FILE) &&
      !fs::exists(version_folder / README_FILE)) {
    readme_source = previous_folder / README_FILE;
  }
  // The icon the entry named stays named when the file is in the version folder already (the same
  // version published again) or can be copied there from the previous version.
  std::optional<fs::path> icon_source = release.icon;
  if (!release.icon && moves) {
    std::string old_icon = trim(field_text(old_entry, "icon"));
    // The inherited name passes the same tests as a given icon, because copying it must not
    // overwrite the payload or the README. If it fails them, the new entry is left without an
    // inherited icon.
    if (is_bare(old_icon) && !iequals(old_icon, file) && !iequals(old_icon, README_FILE)) {
      if (fs::is_regular_file(version_folder / utf8_path(old_icon))) {
        icon_name = old_icon;
      } else if (has_previous && fs::is_regular_file(previous_folder / utf8_path(old_icon))) {
        icon_name = old_icon;
        icon_source = previous_folder / utf8_path(old_icon);
      }
    }
  }

  // Starts the writing phase. An exception from here to commit, including one from saving the
  // manifest, removes the recorded files and folders.
  Rollback rollback;
  rollback.make_folder(version_folder);
  rollback.copy_file(release.payload, payload_target);
  if (readme_source) {
    rollback.copy_file(*readme_source, version_folder / README_FILE);
  }
  if (icon_source) {
    rollback.copy_file(*icon_source, version_folder / utf8_path(icon_name));
  }
  // Hashes the copy in the repository, not the source, so the manifest describes the bytes that
  // are served.
  std::string sha = preserve::sha256_file(payload_target);

  std::vector<std::string> lines;
  std::string where = release.name + "/" + release.version + "/";
  lines.push_back("Published " + label + ": " + where + file + " (" + kind + ", sha256 " + sha + ")");
  if (readme_source) {
    lines.push_back("  README: " + where + README_FILE + (release.readme ? "" : " (from " + current + ")"));
  }
  if (icon_source) {
    lines.push_back("  icon: " + where + icon_name + (release.icon ? "" : " (from " + current + ")"));
  }

  // Looks at the merged entry, so an install_exe kept from the earlier version silences the
  // warning.
  if (kind != payload::ZIP && trim(field_text(build_entry(old_entry, own), "install_exe")).empty()) {
    // Many installers record no install folder in Windows; without the path the launcher cannot
    // find, start or track the program it has just installed.
    lines.push_back("  warning: " + release.name + " is an " + kind +
                    " installer without install_exe: launchers find its program only when Windows records "
                    "where it went; give --install-exe with the program's full path (such as "
                    "%ProgramFiles%\\Vendor\\tool.exe)");
  }

  if (moves) {
    own["sha256"] = sha;
    // Names the icon only when its file is really there, so the entry does not send launchers to a
    // missing picture.
    if (!icon_name.empty() && fs::is_regular_file(version_folder / utf8_path(icon_name))) {
      own["icon"] = icon_name;
    }
    // Launchers skip the background fetch of a README the version does not have.
    if (!fs::is_regular_file(version_folder / README_FILE)) {
      own["no_readme"] = true;
    }
    apps[release.name] = build_entry(old_entry, own);
    save_manifest(repo, manifest, release.signing_key, lines);
    lines.push_back(current.empty() || current == release.version
                        ? "  latest_version of " + release.name + " is " + release.version
                        : "  latest_version of " + release.name + " is now " + release.version + " (was " + current +
                              ")");
  } else {
    lines.push_back("  latest_version of " + release.name + " stays " + current + ", which is newer than " +
                    release.version + "; the manifest is unchanged (--make-latest publishes " + release.version +
                    " as the latest)");
  }
  rollback.commit();
  return lines;
}

std::optional<std::string> installer_version(const fs::path& installer) {
  static const std::regex NAMES[] = {std::regex(R"(PlivekLauncherSetup-([0-9]+(?:\.[0-9]+)*)\.exe)"),
                                     std::regex(R"(plivek-launcher-([0-9]+(?:\.[0-9]+)*)-linux-[A-Za-z0-9_]+\.run)")};
  std::string name = path_utf8(installer.filename());
  std::smatch match;
  // The whole file name has to match, and the first group holds the version:
  // PlivekLauncherSetup-2.1.0.exe gives 2.1.0, while a version ending in a dot or a name with an
  // added suffix gives nothing.
  for (const auto& pattern : NAMES) {
    if (std::regex_match(name, match, pattern)) {
      return match[1].str();
    }
  }
  return std::nullopt;
}

// Has two modes. With a URL the installer is only hashed and measured, and no file is copied into
// the repository; without one it is copied and the address is derived from its place there. Either
// way the manifest changes only if the latest version moves.
std::vector<std::string> publish_launcher(const fs::path& repo, const LauncherRelease& release) {
  require_bare("the version", release.version);
  require_file("--installer", release.installer);
  std::string file;
  if (release.url) {
    const std::string& url = *release.url;
    std::string lower = to_lower(url);
    bool absolute = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    if (!absolute && url.rfind('/', 0) != 0) {
      throw UsageError("--url must be a full http or https address, or a path on the server beginning with /");
    }
    // Launchers save the installer under the address's last part and refuse anything but a bare name.
    file = url.substr(url.rfind('/') + 1);
    require_bare("the last part of --url", file);
  } else {
    file = path_utf8(release.installer.filename());
    require_bare("the installer file name", file);
  }

  Json manifest = load_manifest(repo);
  check_signing(repo, release.signing_key);
  if (manifest["apps"].contains(LAUNCHER_FOLDER)) {
    throw std::runtime_error(std::string("the manifest lists a tool named ") + LAUNCHER_FOLDER +
                             ", whose folder the launcher's releases would share");
  }
  Json old_record = manifest.contains("launcher") ? manifest["launcher"] : Json();
  std::string current = trim(field_text(old_record, "latest_version"));
  bool moves = moves_latest(release.version, current, release.make_latest);

  Rollback rollback;
  std::string url;
  std::string sha;
  std::vector<std::string> lines;
  if (release.url) {
    url = *release.url;
    sha = preserve::sha256_file(release.installer);
    lines.push_back("Launcher " + release.version + ": " + url + " (sha256 " + sha +
                    "); put the installer there yourself");
  } else {
    fs::path folder = repo / LAUNCHER_FOLDER / utf8_path(release.version);
    fs::path target = folder / utf8_path(file);
    check_published_payload(target, release.installer, release.replace, "the launcher " + release.version);
    rollback.make_folder(folder);
    rollback.copy_file(release.installer, target);
    sha = preserve::sha256_file(target);
    // Encodes version and file name separately, so the slashes between the parts remain
    // separators. The folder on disk keeps the plain names.
    url = std::string("/repo/") + LAUNCHER_FOLDER + "/" + percent_encode_segment(release.version) + "/" +
          percent_encode_segment(file);
    lines.push_back("Published the launcher " + release.version + ": " + LAUNCHER_FOLDER + "/" + release.version + "/" +
                    file + " (sha256 " + sha + ")");
  }

  if (moves) {
    // Replaces the whole record instead of merging as build_entry does, so notes from the earlier
    // release do not carry over to one published without notes.
    manifest["launcher"] = Json{{"latest_version", release.version},
                                {"url", url},
                                {"sha256", sha},
                                {"size", std::filesystem::file_size(release.installer)}};
    if (release.notes && !release.notes->empty()) {
      manifest["launcher"]["notes"] = *release.notes;
    }
    save_manifest(repo, manifest, release.signing_key, lines);
    lines.push_back("  the launcher record names " + release.version +
                    (current.empty() || current == release.version ? "" : " (was " + current + ")"));
  } else {
    lines.push_back("  the launcher record stays at " + current + ", which is newer than " + release.version +
                    " (--make-latest publishes " + release.version + " as the latest)");
  }
  rollback.commit();
  return lines;
}

}  // namespace plivek::publish
