/*
 * Builds the cache paths of the tools' READMEs and icons, fills missing files from the server, and
 * sends an installed program's icon to the server. A path contains the tool's version, so a new
 * release has no cached file yet and is fetched without any expiry check. A page's read and the
 * pool's prefetch both end in `fetch_file`, which checks the names, downloads and replaces the
 * target. An upload starts from the record of `icon_target`, extracts the picture, settles the
 * final address, and only then sends the credentials. Methods hold the published map they read, so
 * a catalogue swapped in meanwhile does not disturb them.
 */
#include "launcher/engine/assets.h"

#include <fstream>
#include <sstream>

#include "base/bare_name.h"
#include "base/file_text.h"
#include "base/text.h"
#include "base/url.h"
#include "launcher/config_manager.h"
#include "launcher/engine/engine_events.h"
#include "launcher/payload.h"
#include "launcher/repository.h"
#include "platform/atomic_write.h"
#include "platform/environment.h"

namespace plivek {

namespace {

// The size `exe_icon_png` is asked for when an icon is uploaded.
constexpr int UPLOAD_ICON_SIZE = 64;

// Names from the server become parts of cache paths: only a bare file name, exactly as given, may.
bool bare(const std::string& text) { return BareName::is_bare(text); }

// Tool "abc" at version 1.2 gives `abc_1.2.md`. Both parts are checked before they are joined,
// because a separator inside one of them would lead out of `dir`.
std::optional<std::filesystem::path> readme_path(const std::filesystem::path& dir, const std::string& name,
                                                 const std::string& version) {
  if (!bare(name) || !bare(version)) {
    return std::nullopt;
  }
  return dir / utf8_path(name + "_" + version + ".md");
}

// The icon's own file name ends the path, so its extension survives: "abc", 1.2 and `logo.png`
// give `abc_1.2_logo.png`. A renamed icon is therefore a different cache file, even within one
// version.
std::optional<std::filesystem::path> icon_path(const std::filesystem::path& dir, const std::string& name,
                                               const std::string& version, const std::string& icon) {
  if (!bare(name) || !bare(version) || !bare(icon)) {
    return std::nullopt;
  }
  return dir / utf8_path(name + "_" + version + "_" + icon);
}

}  // namespace

// Apart from the hooks and the icon function, everything is kept by reference, so those objects
// must outlive this one and the tasks it has queued.
Assets::Assets(Hooks hooks, IconPng icon_png, CatalogueRefresh& catalogue, const LocalIndex& index,
               platform::HttpClient& http, ConfigManager& config, const std::atomic<bool>& stopping,
               EventRegistry& events, Log& log, ThreadPool& pool)
    : _hooks(std::move(hooks)),
      _icon_png(std::move(icon_png)),
      _catalogue(catalogue),
      _index(index),
      _http(http),
      _config(config),
      _stopping(stopping),
      _events(events),
      _log(log),
      _pool(pool) {}

// Works on a copy of the timeouts, which leaves the shared constants unchanged. The copy carries a
// pointer to the engine's flag, so the flag must outlive the request.
platform::HttpTimeouts Assets::limits(platform::HttpTimeouts timeouts) const {
  // Requests end when the engine stops.
  timeouts.cancel = &_stopping;
  return timeouts;
}

std::optional<std::filesystem::path> Assets::readme_file(const std::string& name) const {
  auto catalogue = _catalogue.apps();
  auto it = catalogue->find(name);
  // A listed tool takes the catalogue's version even when another one is installed; the installed
  // version counts only for a tool the catalogue does not list.
  std::string version = it != catalogue->end() ? field_text(it->second, "latest_version") : _hooks.local_version(name);
  return readme_path(readmes_dir(), name, version);
}

std::optional<std::filesystem::path> Assets::icon_file(const std::string& name) const {
  // Both pointers must stay alive to the end of the method, because `entry` refers into one of
  // these maps and a refresh may publish a new map at any moment.
  auto catalogue = _catalogue.apps();
  auto local = _index.apps();
  auto listed = catalogue->find(name);
  auto installed = local->find(name);
  static const Json unlisted = Json::object();
  // The catalogue wins over the local index. A tool found in neither gets the static empty object,
  // whose empty fields end in the early return below.
  const Json& entry = listed != catalogue->end()  ? listed->second
                      : installed != local->end() ? installed->second
                                                  : unlisted;
  std::string icon = field_text(entry, "icon");
  std::string version = payload::version_of(entry);
  if (icon.empty() || version.empty()) {
    return std::nullopt;
  }
  return icon_path(icons_dir(), name, version, icon);
}

// A cached file is returned without asking the server. With `fetch` set, a tool missing from the
// catalogue still yields nothing, because `fetch_asset` takes the version to download from there.
std::optional<std::string> Assets::readme(const std::string& name, bool fetch) {
  auto file = readme_file(name);
  if (!file) {
    return std::nullopt;
  }
  if (file_exists(*file)) {
    return read_text_file(*file);
  }
  if (fetch && fetch_asset(name, "README.md", *file)) {
    return read_text_file(*file);
  }
  return std::nullopt;
}

bool Assets::fetch_asset(const std::string& name, const std::string& file_name, const std::filesystem::path& target) {
  auto catalogue = _catalogue.apps();
  auto it = catalogue->find(name);
  if (it == catalogue->end()) {
    return false;
  }
  std::string version = field_text(it->second, "latest_version");
  if (version.empty()) {
    return false;
  }
  return fetch_file(name, version, file_name, target);
}

// The names go into the request address as well as the cache, so they are checked here again,
// whatever path the caller built.
bool Assets::fetch_file(const std::string& name, const std::string& version, const std::string& file_name,
                        const std::filesystem::path& target) {
  if (!bare(name) || !bare(version) || !bare(file_name)) {
    return false;
  }
  try {
    platform::HttpResponse response =
        _http.get(repo_file_url(_hooks.address(), name, version, file_name), limits(README_TIMEOUTS));
    // Only a plain 200 is stored; otherwise the body of an error answer would be cached as the
    // README or icon and never fetched again for that version.
    if (response.status != 200) {
      return false;
    }
    // A page may read the file while the prefetch writes it, and both may write it at once: each
    // writer replaces the whole file from a temporary file of its own.
    platform::AtomicWriteOptions options;
    // The temporary file lies beside the target and carries the thread's id: thread 42 writes
    // `abc_1.2.md.42.tmp`. Two threads fetching the same file thus never write into each other's
    // half-finished copy.
    options.temp_path = target;
    options.temp_path += "." + std::to_string(platform::thread_id()) + ".tmp";
    options.attempts = 3;
    platform::atomic_write(target, response.body, options);
    return true;
  } catch (const std::exception&) {
    // A missing or unreachable asset simply stays absent; the pages show their placeholder.
    return false;
  }
}

Assets::Task Assets::prefetch() {
  AppMapPtr catalogue = _catalogue.apps();
  // The task captures the pointer by value, which keeps this one catalogue alive and unchanged for
  // the whole run, even if a newer one is published meanwhile.
  return _pool.submit([this, catalogue] { return fetch_missing(*catalogue); });
}

// Walks the catalogue tool by tool and downloads what has no cache file. A failed download does
// not stop the walk, and the file, still missing, is tried again at the next prefetch.
Json Assets::fetch_missing(const AppMap& catalogue) {
  std::vector<std::string> arrived;
  for (const auto& [name, entry] : catalogue) {
    std::string version = field_text(entry, "latest_version");
    if (version.empty()) {
      continue;
    }
    bool wrote = false;
    if (!field_truth(entry, "no_readme")) {
      auto readme = readme_path(readmes_dir(), name, version);
      if (readme && !file_exists(*readme)) {
        wrote = fetch_file(name, version, "README.md", *readme) || wrote;
      }
    }
    std::string icon = field_text(entry, "icon");
    auto icon_cache = icon.empty() ? std::nullopt : icon_path(icons_dir(), name, version, icon);
    if (icon_cache && !file_exists(*icon_cache)) {
      // The call must stand to the left of `||`. Written as `wrote || fetch_file(...)`, a README
      // that had just arrived would skip the icon's download.
      wrote = fetch_file(name, version, icon, *icon_cache) || wrote;
    }
    if (wrote) {
      arrived.push_back(name);
    }
  }
  // One event covers the whole run, and none goes out when nothing arrived. A tool whose README
  // and icon both came is listed once.
  if (!arrived.empty()) {
    _events.emit(std::string(engine_events::AssetsUpdated::NAME), engine_events::AssetsUpdated{arrived}.to_args());
  }
  return Json(arrived);
}

// Three things must hold: the tool is in the local index, its `exe_name` is not blank, and the
// program's file exists now. The index alone is not enough, since the file may have been deleted
// since.
std::optional<std::filesystem::path> Assets::icon_source_exe(const std::string& name) const {
  auto local = _index.apps();
  auto installed = local->find(name);
  if (installed == local->end() || trim(field_text(installed->second, "exe_name")).empty()) {
    return std::nullopt;
  }
  auto exe = _hooks.exe_path(name);
  if (exe && !file_exists(*exe)) {
    exe.reset();
  }
  return exe;
}

// Must accept exactly what `icon_target` accepts: a condition added to one belongs in the other,
// or a card would offer an upload that is then refused. The caller passes the catalogue, so a page
// with many cards reads it once.
bool Assets::can_upload_icon(const std::string& name, const AppMap& catalogue) const {
  // The checks of icon_target, those that touch no file first: every app card asks this.
  auto listed = catalogue.find(name);
  if (listed == catalogue.end() || field_text(listed->second, "latest_version").empty() ||
      !field_text(listed->second, "icon").empty() || !_config.has_admin_password()) {
    return false;
  }
  return icon_source_exe(name).has_value();
}

Json Assets::icon_target(const std::string& name) const {
  auto catalogue = _catalogue.apps();
  auto listed = catalogue->find(name);
  static const Json unlisted = Json::object();
  const Json& entry = listed == catalogue->end() ? unlisted : listed->second;
  std::string version = field_text(entry, "latest_version");
  std::string server = _hooks.address();
  std::optional<std::filesystem::path> exe = icon_source_exe(name);

  std::string icon = field_text(entry, "icon");
  Json error;
  // The first failing check supplies the message, and a null `error` means the upload is possible.
  // With `ok` set, `version` and `exe` are therefore strings, which `upload_icon` relies on when
  // it reads them without a check.
  if (version.empty()) {
    error = name + " is not published on this server";
  } else if (!icon.empty()) {
    error = "The server already has an icon for " + name + " (" + icon + ")";
  } else if (!exe) {
    error = "Install " + name + " first: the icon is read out of its .exe";
  } else if (!_config.has_admin_password()) {
    error = "Uploading needs the admin password in settings.ini ([Repository] admin_password)";
  }
  Json record = Json::object();
  // Has to come before the next line, which moves `error` away.
  record["ok"] = error.is_null();
  record["error"] = std::move(error);
  record["app"] = name;
  record["server"] = server;
  record["version"] = version.empty() ? Json(nullptr) : Json(version);
  record["user"] = _config.get_admin_username();
  record["exe"] = exe ? Json(path_utf8(*exe)) : Json(nullptr);
  record["insecure"] = sends_password_in_clear(server);
  return record;
}

// Every outcome returns the same record, with `ok` and `error` rewritten. Failures up to the
// address check leave the configured server in it, later ones show the resolved address.
Json Assets::upload_icon(const std::string& name) {
  Json record = icon_target(name);
  if (!record["ok"].get<bool>()) {
    return record;
  }
  auto fail = [&record](const std::string& error) {
    record["ok"] = false;
    record["error"] = error;
    return record;
  };

  std::filesystem::path exe = utf8_path(record["exe"].get<std::string>());
  std::optional<std::string> png;
  try {
    // The icon function may be unset; `png` then stays empty and the upload ends with the same
    // message as for a program without an icon.
    if (_icon_png) {
      png = _icon_png(exe, UPLOAD_ICON_SIZE);
    }
  } catch (const std::exception&) {
    png.reset();  // an unreadable program has no icon to offer either
  }
  if (!png || png->empty()) {
    return fail("No icon found in " + path_utf8(exe.filename()));
  }

  std::string server = record["server"].get<std::string>();
  std::string base;
  try {
    base = resolve_base(_http, server, limits(MANIFEST_TIMEOUTS));
  } catch (const std::exception& e) {
    return fail(describe_request_error(e));
  }
  // Decided before anything carries the password: an https address must not hand it to plain http.
  if (sends_password_in_clear(base) && !sends_password_in_clear(server)) {
    return fail(server + " redirects to " + base +
                ", which is not HTTPS: the admin password would be sent unencrypted");
  }

  std::string version = record["version"].get<std::string>();
  std::string url = base + "/upload_icon/" + percent_encode_segment(name) + "/" + percent_encode_segment(version);
  record["server"] = base;
  try {
    platform::HttpResponse response =
        _http.post_file(url, "file", "extracted_icon.png", "image/png", *png, limits(ICON_UPLOAD_TIMEOUTS),
                        platform::BasicAuth{_config.get_admin_username(), _config.get_admin_password()});
    // These three answers have a known cause and get their own text, so they must be handled
    // before `throw_for_status` can turn them into a general error.
    if (response.status == 401) {
      return fail("Rejected: wrong admin user or password");
    }
    if (response.status == 404) {
      return fail("The server has no " + name + " v" + version + " folder to put the icon in");
    }
    if (response.status == 409) {
      return fail("The server's catalogue is signed: publish the icon with plivek-publish and the signing key");
    }
    platform::throw_for_status(response);
    // Only 2xx counts as stored. A 302 gets the redirect text below, a status under 200 the text
    // about a missing answer.
    if (response.status < 200 || response.status >= 300) {
      std::string text;
      if (response.status >= 300) {
        // The POST follows no redirect, so nothing was stored; sending the credentials on to wherever
        // the answer points would hand them to an address the administrator never configured.
        auto location = response.headers.find("Location");
        std::string target = location && !trim(*location).empty() ? " to " + trim(*location) : std::string();
        text = "The server answered the upload with a redirect (HTTP " + std::to_string(response.status) + ")" +
               target +
               "; the admin credentials are not sent on, so the icon was not uploaded. Check the server address "
               "in settings.ini ([Repository] server_url).";
      } else {
        text = "The server gave no answer to the upload (HTTP " + std::to_string(response.status) +
               "); the icon was not uploaded.";
      }
      _log.error("Icon upload for " + name + " failed: " + text);
      return fail(text);
    }
  } catch (const std::exception& e) {
    _log.error("Icon upload for " + name + " failed: " + e.what());
    // The idle limit in whole seconds, for the error text; the cast cuts fractions off, so 2.9 s
    // would become 2.
    int limit = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(ICON_UPLOAD_TIMEOUTS.idle).count());
    return fail(describe_request_error(e, limit));
  }

  _log.info("Uploaded the icon of " + name + " v" + version + " to " + base + " (" + std::to_string(png->size()) +
            " bytes)");
  // The new `icon` field arrives with the catalogue; nobody waits for it here.
  _catalogue.fetch();
  record["ok"] = true;
  record["error"] = nullptr;
  record["bytes"] = png->size();
  return record;
}

// Adds up the regular files under the cache directory, at any depth. The error-code overloads keep
// the walk from throwing: a missing directory gives 0, and an error on the way ends the walk with
// the sum reached so far.
std::uint64_t Assets::cache_size() const {
  std::uint64_t total = 0;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(_hooks.cache_dir(),
                                                   std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entry_error;
    if (it->is_regular_file(entry_error)) {
      std::uint64_t size = it->file_size(entry_error);
      total += entry_error ? 0 : size;  // a file removed meanwhile counts as nothing
    }
  }
  return total;
}

}  // namespace plivek
