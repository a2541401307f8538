/*
 * Finds an installer tool's program by combining its Uninstall entry with the paths the catalogue
 * entry declares. Detection feeds both the index record of a found program and the probe that
 * builds the map of tools installed outside the launcher. That map is never edited in place: a new
 * one is built and stored under the engine lock, so a reader's pointer stays valid and unchanged.
 */
#include "launcher/engine/installed_programs.h"

#include <utility>

#include "base/file_text.h"
#include "base/text.h"
#include "launcher/payload.h"

namespace plivek {

namespace {

bool is_file(const std::optional<std::filesystem::path>& path) { return path && regular_file_exists(*path); }

}  // namespace

Detection InstalledPrograms::detect(const Json& entry, const std::optional<std::string>& wanted_version) const {
  std::string wanted = wanted_version ? *wanted_version : field_text(entry, "latest_version");
  auto found = _registry.find(field_text(entry, "registry_key"), field_text(entry, "registry_name"), wanted);
  // An empty entry stands in when none was found, so the fields below need no check; `found` still
  // tells the two cases apart.
  UninstallEntry uninstall = found.value_or(UninstallEntry{});

  std::optional<std::filesystem::path> location;
  if (uninstall.install_location) {
    location = utf8_path(*uninstall.install_location);
  }
  std::string exe_name = field_text(entry, "exe_name");
  auto exe = payload::resolve_install_exe(entry, location,
                                          exe_name.empty() ? std::nullopt : std::optional<std::string>(exe_name));
  // The declared program name is tried against InstallLocation only when the first path is no
  // existing file. If this candidate is missing too, the first path is kept, so `exe` alone does
  // not prove that the program exists.
  if (location && !is_file(exe) && !exe_name.empty()) {
    auto candidate = payload::expand_path(exe_name, location);
    if (is_file(candidate)) {
      exe = candidate;
    }
  }

  Detection detection;
  detection.exe = exe;
  // Filled even when nothing was detected: with wanted "2.0" and no entry, this is "2.0". Callers
  // must look at `detected` first.
  detection.version = uninstall.display_version ? *uninstall.display_version : wanted;
  if (uninstall.install_location) {
    detection.location = uninstall.install_location;
  } else if (exe) {
    detection.location = path_utf8(exe->parent_path());
  }
  if (found) {
    detection.registry_key = uninstall.key;
  }
  detection.uninstall = uninstall.uninstall_string;
  detection.quiet_uninstall = uninstall.quiet_uninstall_string;
  detection.found_exe = is_file(exe);
  // An Uninstall entry is enough, so a tool can be detected while its program is not at the
  // expected path.
  detection.detected = detection.found_exe || found.has_value();
  return detection;
}

Json InstalledPrograms::index_record(const Json& entry, const Detection& detection, bool adopted, double now) {
  auto or_text = [&](const std::optional<std::string>& value, const std::string& fallback) {
    return value ? *value : fallback;
  };
  std::string exe_name = field_text(entry, "exe_name");
  if (exe_name.empty() && detection.exe) {
    exe_name = path_utf8(detection.exe->filename());
  }
  Json record = Json::object();
  // The version found on the machine wins over the catalogue's: DisplayVersion "1.4" with
  // latest_version "2.0" records "1.4" here and "2.0" as manifest_version.
  record["version"] = detection.version.empty() ? field_text(entry, "latest_version") : detection.version;
  record["exe_name"] = exe_name;
  record["icon"] = field_text(entry, "icon");
  record["admin_required"] = field_truth(entry, "admin_required");
  record["payload"] = payload::payload_kind(entry);
  record["install_elevated"] = payload::install_elevated(entry);
  record["install_exe"] = field_text(entry, "install_exe");
  record["exe_path"] = detection.exe ? path_utf8(*detection.exe) : std::string();
  record["install_location"] = or_text(detection.location, "");
  // The subkey actually found replaces the declared one, and has_uninstall_entry searches by this
  // recorded key later.
  record["registry_key"] = or_text(detection.registry_key, field_text(entry, "registry_key"));
  record["registry_name"] = field_text(entry, "registry_name");
  record["uninstall_string"] = or_text(detection.uninstall, "");
  record["quiet_uninstall_string"] = or_text(detection.quiet_uninstall, "");
  record["uninstall_args"] = field_text(entry, "uninstall_args");
  record["manifest_version"] = field_text(entry, "latest_version");
  record["exe_found"] = detection.found_exe;
  record["adopted"] = adopted;
  record["installed_at"] = now;

  return record;
}

bool InstalledPrograms::has_uninstall_entry(const Json& local_entry) const {
  return _registry.find(field_text(local_entry, "registry_key"), field_text(local_entry, "registry_name")).has_value();
}

void InstalledPrograms::forget_external(const std::string& name) {
  // Held across the read and the store, or a map published by a probe in between would be lost.
  std::lock_guard lock(_engine_lock);
  auto external = this->external();
  if (external->count(name) != 0) {
    AppMap without = *external;
    without.erase(name);
    _external.store(std::make_shared<const AppMap>(std::move(without)));
  }
}

std::pair<AppMapPtr, bool> InstalledPrograms::probe(const AppMap& catalogue, const AppMap& local) {
  AppMap found;
  for (const auto& [name, entry] : catalogue) {
    if (!payload::is_installer(entry) || local.count(name) != 0) {
      continue;
    }
    Detection detection = detect(entry, field_text(entry, "latest_version"));
    if (detection.detected) {
      found[name] =
          Json{{"version", detection.version}, {"location", detection.location ? Json(*detection.location) : Json()}};
    }
  }
  // Detection is finished before the lock is taken, so the engine is not held up while every tool
  // is looked up.
  auto fresh = std::make_shared<const AppMap>(std::move(found));
  std::lock_guard lock(_engine_lock);
  // Compared by content: an equal result leaves the published map in place and reports no change.
  bool changed = *external() != *fresh;
  if (changed) {
    _external.store(fresh);
  }
  return {fresh, changed};
}

}  // namespace plivek
