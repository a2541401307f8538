// The one download routine every bulk file goes through (payloads, baselines, the launcher's
// installer) and the SHA-256 check of what arrived.
//
// Threads: any; each call works on its own target (the task map admits one task per tool).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher/logger.h"
#include "launcher/task_progress.h"
#include "platform/crypto.h"
#include "platform/http.h"

namespace plivek {

class Downloads {
 public:
  // `stopping` turns true when the engine stops: a request under way then ends.
  Downloads(platform::HttpClient& http, Log& log, platform::HttpTimeouts timeouts, const std::atomic<bool>& stopping)
      : _http(http), _log(log), _timeouts(timeouts), _stopping(stopping) {}

  // Downloads into `target`, resuming a partial file there; `progress` gets (done, total) after every
  // chunk. Gives the target; every failure is thrown, and what was written stays for the next attempt.
  // `digest`, when given, ends up fed with the whole file (the part already there, then the body), so
  // that checking the payload needs no second read of it.
  std::filesystem::path download(const std::string& url, const std::filesystem::path& target,
                                 const ByteProgress& progress = {}, platform::Sha256* digest = nullptr,
                                 std::optional<std::uint64_t> declared_size = std::nullopt);
  // download, then the SHA-256 check. A file that resumed what an earlier attempt left and then
  // fails the check is downloaded once more from the start before the check fails for good. A
  // mismatch deletes the file and throws `mismatch`; with no expected hash the file is kept and
  // the failure says that the catalogue publishes none.
  void download_verified(const std::string& url, const std::filesystem::path& target, const std::string& expected,
                         const ByteProgress& progress, const std::string& mismatch,
                         std::optional<std::uint64_t> declared_size = std::nullopt);
  // False for an empty expected hash: nothing unverified is unpacked or run. Either case matches.
  static bool verify_sha256(const std::filesystem::path& path, const std::string& expected);

 private:
  platform::HttpClient& _http;
  Log& _log;
  platform::HttpTimeouts _timeouts;
  const std::atomic<bool>& _stopping;
};

}  // namespace plivek
