#include "launcher/engine/self_update.h"

#include <stdexcept>

#include "base/bare_name.h"
#include "base/text.h"

namespace plivek {

namespace fs = std::filesystem;

namespace {

bool has_http_scheme(const std::string& address) {
  std::string lower = to_lower(address.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

std::string SelfUpdate::installer_url(const Json& record, const std::string& server) {
  std::string address = trim(field_text(record, "url"));
  if (address.empty()) {
    throw std::runtime_error("the launcher record names no installer address");
  }
  if (has_http_scheme(address)) {
    return address;
  }
  // A path on the server; one written without its leading "/" still means the same file.
  return server + (address.front() == '/' ? "" : "/") + address;
}

fs::path SelfUpdate::installer_file(const std::string& url) const {
  // Exactly the bare name: anything the rule would trim or refuse could name a file outside the folder.
  auto file = BareName::from(url.substr(url.rfind('/') + 1));
  if (!file) {
    throw std::runtime_error("the installer address " + url + " does not end in a plain file name");
  }
  return _download_dir / *file;
}

fs::path SelfUpdate::fetch(const Json& record, const std::string& server, const ProgressReport& report) {
  namespace stage = stages::launcher_update;
  _log.info("Starting Launcher update to v" + field_text(record, "latest_version"));
  std::string url = installer_url(record, server);
  fs::path installer = installer_file(url);
  std::string expected = trim(field_text(record, "sha256"));
  if (expected.empty()) {
    // Checked before the download: an installer that cannot be verified is never started, so
    // fetching it would only leave an unchecked program in the download folder.
    throw std::runtime_error("the launcher record publishes no SHA-256, so the installer cannot be checked");
  }

  report(stage::DOWNLOADING.from, stage::DOWNLOADING.text);
  // Every release's installer may carry the same name, so a file left there can be another
  // release's: a resumed one that fails the check is fetched once more from the start.
  _downloads.download_verified(url, installer, expected, span_progress(report, stage::DOWNLOADING),
                               "SHA256 verification failed. The installer may be corrupted.");
  report_stage(report, stage::VERIFYING);
  report_stage(report, stage::READY);
  return installer;
}

}  // namespace plivek
