// Installer tools' programs, which vendors place where they like: detection through Windows'
// Uninstall entries and the declared paths, the library entry, rediscovery, adopt, forget, and the
// probe for catalogue tools installed outside the launcher.
#include <chrono>

#include "base/text.h"
#include "launcher/payload.h"
#include "launcher/update_manager.h"

namespace plivek {

namespace {

bool is_file(const std::optional<std::filesystem::path>& path) {
  std::error_code ec;
  return path && std::filesystem::is_regular_file(*path, ec);
}

double wall_clock_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Detection UpdateManager::_detect_installed(const std::string&, const Json& entry,
                                           const std::optional<std::string>& wanted_version) const {
  std::string wanted = wanted_version ? *wanted_version : field_text(entry, "latest_version");
  auto found = _registry.find(field_text(entry, "registry_key"), field_text(entry, "registry_name"), wanted);
  UninstallEntry uninstall = found.value_or(UninstallEntry{});

  std::optional<std::filesystem::path> location;
  if (uninstall.install_location) {
    location = utf8_path(*uninstall.install_location);
  }
  std::string exe_name = field_text(entry, "exe_name");
  auto exe = payload::resolve_install_exe(entry, location,
                                          exe_name.empty() ? std::nullopt : std::optional<std::string>(exe_name));
  if (location && !is_file(exe) && !exe_name.empty()) {
    auto candidate = payload::expand_path(exe_name, location);
    if (is_file(candidate)) {
      exe = candidate;
    }
  }

  Detection detection;
  detection.exe = exe;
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
  detection.detected = detection.found_exe || found.has_value();
  return detection;
}

void UpdateManager::_record_installed(const std::string& name, const Json& entry, const Detection& detection,
                                      bool adopted) {
  auto or_text = [&](const std::optional<std::string>& value, const std::string& fallback) {
    return value ? *value : fallback;
  };
  std::string exe_name = field_text(entry, "exe_name");
  if (exe_name.empty() && detection.exe) {
    exe_name = path_utf8(detection.exe->filename());
  }
  Json record = Json::object();
  record["version"] = detection.version.empty() ? field_text(entry, "latest_version") : detection.version;
  record["exe_name"] = exe_name;
  record["icon"] = field_text(entry, "icon");
  record["admin_required"] = field_truth(entry, "admin_required");
  record["payload"] = payload::payload_kind(entry);
  record["install_elevated"] = payload::install_elevated(entry);
  record["install_exe"] = field_text(entry, "install_exe");
  record["exe_path"] = detection.exe ? path_utf8(*detection.exe) : std::string();
  record["install_location"] = or_text(detection.location, "");
  record["registry_key"] = or_text(detection.registry_key, field_text(entry, "registry_key"));
  record["registry_name"] = field_text(entry, "registry_name");
  record["uninstall_string"] = or_text(detection.uninstall, "");
  record["quiet_uninstall_string"] = or_text(detection.quiet_uninstall, "");
  record["uninstall_args"] = field_text(entry, "uninstall_args");
  record["manifest_version"] = field_text(entry, "latest_version");
  record["exe_found"] = detection.found_exe;
  record["adopted"] = adopted;
  record["installed_at"] = wall_clock_now();

  update_local_index([&](AppMap& index) { index[name] = std::move(record); });
  std::lock_guard lock(_lock);
  _known_updates.erase(name);
  auto external = external_apps();
  if (external->count(name) != 0) {
    AppMap without = *external;
    without.erase(name);
    _external_apps.store(std::make_shared<const AppMap>(std::move(without)));
  }
}

bool UpdateManager::_looks_installed(const std::string& name, const Json& local_entry) const {
  if (_registry.find(field_text(local_entry, "registry_key"), field_text(local_entry, "registry_name"))) {
    return true;
  }
  return is_file(app_exe_path(name));
}

std::optional<std::filesystem::path> UpdateManager::_rediscover_program(const std::string& name,
                                                                        const Json& local_entry) {
  Json merged = local_entry.is_object() ? local_entry : Json::object();
  auto catalogue = server_apps();
  if (auto it = catalogue->find(name); it != catalogue->end() && it->second.is_object()) {
    for (auto field = it->second.begin(); field != it->second.end(); ++field) {
      if (json_truth(field.value())) {
        merged[field.key()] = field.value();
      }
    }
  }
  Detection detection = _detect_installed(name, merged, installed_version(name));
  if (!detection.found_exe) {
    return std::nullopt;
  }
  bool listed = false;
  update_local_index([&](AppMap& index) {
    auto it = index.find(name);
    if (it == index.end()) {
      return;  // forgotten meanwhile: nothing to repair
    }
    listed = true;
    it->second["exe_path"] = path_utf8(*detection.exe);
    it->second["install_location"] = detection.location.value_or("");
    it->second["exe_found"] = true;
  });
  if (!listed) {
    return std::nullopt;
  }
  _log.info(name + " was found again at " + path_utf8(*detection.exe));
  return detection.exe;
}

bool UpdateManager::forget_app(const std::string& name) {
  bool removed = false;
  update_local_index([&](AppMap& index) {
    removed = index.erase(name) != 0;
    _known_updates.erase(name);
  });
  if (!removed) {
    return false;
  }
  _log.info("Removed " + name + " from the library; its files were left alone");
  _safe("_probe_external", [this] { _probe_external(); });
  emit_app_list();
  return true;
}

bool UpdateManager::adopt_app(const std::string& name) {
  auto catalogue = server_apps();
  auto it = catalogue->find(name);
  Json entry = it == catalogue->end() ? Json::object() : it->second;
  if (!payload::is_installer(entry)) {
    return false;
  }
  Detection detection = _detect_installed(name, entry, field_text(entry, "latest_version"));
  if (!detection.detected) {
    emit_error(name + " does not look installed on this machine.");
    return false;
  }
  _record_installed(name, entry, detection, true);
  _log.info("Adopted the existing install of " + name + " (version " + detection.version + ")");
  emit_app_list();
  return true;
}

AppMapPtr UpdateManager::_probe_external() {
  auto catalogue = server_apps();
  auto local = local_apps();
  AppMap found;
  for (const auto& [name, entry] : *catalogue) {
    if (!payload::is_installer(entry) || local->count(name) != 0) {
      continue;
    }
    Detection detection = _detect_installed(name, entry, field_text(entry, "latest_version"));
    if (detection.detected) {
      found[name] =
          Json{{"version", detection.version}, {"location", detection.location ? Json(*detection.location) : Json()}};
    }
  }
  auto fresh = std::make_shared<const AppMap>(std::move(found));
  bool changed;
  {
    std::lock_guard lock(_lock);
    changed = *external_apps() != *fresh;
    if (changed) {
      _external_apps.store(fresh);
    }
  }
  if (changed) {
    emit(engine_events::ExternalFound{app_map_to_json(*fresh)});
  }
  return fresh;
}

}  // namespace plivek
