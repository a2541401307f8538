// The launcher's own update: download and check the installer the manifest's launcher record names,
// then announce it ready. Starting it is the Backend's business, after it has stopped the engine;
// this task never runs anything.
#include <filesystem>

#include "base/text.h"
#include "launcher/payload.h"
#include "launcher/update_manager.h"

namespace plivek {

namespace fs = std::filesystem;

namespace {

bool has_http_scheme(const std::string& address) {
  std::string lower = to_lower(address.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

std::string UpdateManager::launcher_installer_url(const Json& record) const {
  std::string address = trim(field_text(record, "url"));
  if (address.empty()) {
    throw std::runtime_error("the launcher record names no installer address");
  }
  if (has_http_scheme(address)) {
    return address;
  }
  // A path on the server; one written without its leading "/" still means the same file.
  return server_url() + (address.front() == '/' ? "" : "/") + address;
}

fs::path UpdateManager::launcher_installer_file(const std::string& url) const {
  std::string file = url.substr(url.rfind('/') + 1);
  std::string safe;
  try {
    safe = payload::safe_filename(file);
  } catch (const payload::UnusableFileName&) {
    safe.clear();
  }
  // Exactly the bare name: anything the rule would trim or refuse could name a file outside the folder.
  if (safe.empty() || safe != file) {
    throw std::runtime_error("the installer address " + url + " does not end in a plain file name");
  }
  return _launcher_download_dir / utf8_path(file);
}

UpdateManager::Task UpdateManager::install_launcher_update(const Json& record) {
  std::lock_guard lock(_lock);
  if (auto running = _tasks.find(LAUNCHER_TASK); running && !running->done()) {
    return *running;
  }
  Json copy = record;
  return _start_task(LAUNCHER_TASK, [this, copy] { return _launcher_update_task(copy); });
}

Json UpdateManager::_launcher_update_task(const Json& record) {
  namespace stage = stages::launcher_update;
  auto report = _progress_reporter(stage::LAUNCHER_NAME);
  try {
    _log.info("Starting Launcher update to v" + field_text(record, "latest_version"));
    std::string url = launcher_installer_url(record);
    fs::path installer = launcher_installer_file(url);
    std::string expected = trim(field_text(record, "sha256"));
    if (expected.empty()) {
      // Checked before the download: an installer that cannot be verified is never started, so
      // fetching it would only leave an unchecked program in the download folder.
      throw std::runtime_error("the launcher record publishes no SHA-256, so the installer cannot be checked");
    }

    report(stage::DOWNLOADING.from, stage::DOWNLOADING.text);
    // Every release's installer may carry the same name, so a file left there can be another
    // release's: a resumed one that fails the check is fetched once more from the start.
    _download_verified(url, installer, expected, span_progress(report, stage::DOWNLOADING),
                       "SHA256 verification failed. The installer may be corrupted.");
    report_stage(report, stage::VERIFYING);

    report_stage(report, stage::READY);
    std::string path = path_utf8(installer);
    _log.info("Launcher installer ready: " + path);
    emit(engine_events::LauncherReadyToInstall{path});
    return path;
  } catch (const std::exception& e) {
    _log.error(std::string("Launcher update failed: ") + e.what());
    emit_error(std::string("Launcher update failed: ") + e.what());
  } catch (...) {
    _log.error("Launcher update failed: unknown error");
    emit_error("Launcher update failed: unknown error");
  }
  return nullptr;
}

}  // namespace plivek
