// The launcher's own update: the installer the manifest's launcher record names, downloaded into
// the launcher download folder and checked. Starting it is the Backend's business, after it has
// stopped the engine; nothing here runs anything.
//
// Threads: the engine's pool (one launcher task at a time) and callers asking where it would go.
#pragma once

#include <filesystem>
#include <string>

#include "base/json.h"
#include "launcher/engine/downloads.h"
#include "launcher/logger.h"
#include "launcher/task_progress.h"

namespace plivek {

class SelfUpdate {
 public:
  SelfUpdate(std::filesystem::path download_dir, Downloads& downloads, Log& log)
      : _download_dir(std::move(download_dir)), _downloads(downloads), _log(log) {}

  const std::filesystem::path& download_dir() const { return _download_dir; }
  // The record's `url`, a full http(s) address or a path on `server`; throws when empty.
  static std::string installer_url(const Json& record, const std::string& server);
  // <download folder>/<last part of the address>; throws unless that part is a bare file name.
  std::filesystem::path installer_file(const std::string& url) const;
  // Downloads and checks the installer, reporting its stages; gives its path. Every failure is thrown.
  std::filesystem::path fetch(const Json& record, const std::string& server, const ProgressReport& report);

 private:
  std::filesystem::path _download_dir;
  Downloads& _downloads;
  Log& _log;
};

}  // namespace plivek
