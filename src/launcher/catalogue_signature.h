// The signed catalogue: which keys the launcher trusts, the check of a fetched manifest against
// apps_manifest.json.sig beside it, and the rollback and freeze state kept per server.
//
// A signature covers the exact bytes of apps_manifest.json; the manifest carries `published_at` and
// `serial`, so a server cannot hand back an older signed catalogue once a newer one was accepted.
// Trust comes only from the administrator's settings layer and the build, never from the user's file
// or the server. With no trusted key nothing is checked and nothing extra is fetched.
//
// Threads: check() runs on the fetch's worker (one at a time); state() from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/crypto.h"
#include "platform/http.h"

namespace plivek {

class BaseConfigManager;
class Log;

inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";
// A signature record is about 150 bytes; anything much larger is not one.
inline constexpr std::size_t MAX_SIGNATURE_FILE_SIZE = 4096;

// A manifest the launcher will not use; what() is the sentence for the user.
class CatalogueRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first 8 bytes of the SHA-256 of the key's DER, in hex: names a key in signature files and messages.
std::string catalogue_key_id(std::string_view public_key_der);

// apps_manifest.json.sig: {"key_id": ..., "signature": base64 of the 64-byte signature}.
std::string signature_file_text(const std::string& key_id, std::string_view signature);
struct SignatureRecord {
  std::string key_id;
  std::string signature;  // 64 bytes
};
// Throws CatalogueRefused for a record that is not JSON, not base64 or not a P-256 signature.
SignatureRecord parse_signature_file(std::string_view text);

// "2026-01-31T08:00:00Z" and back; nothing for any other text.
std::string utc_time_text(double seconds_since_1970);
std::optional<double> parse_utc_time(std::string_view text);

struct TrustedKey {
  std::string id;
  platform::P256PublicKey key;
};

struct CatalogueTrust {
  std::vector<TrustedKey> keys;
  // A key was configured: the check applies even when none of them could be read.
  bool enforced = false;
  // How old the held catalogue may be before the launcher says it looks frozen, in days.
  std::optional<int> max_age_days;
  // Key texts that could not be read and settings that are not numbers, for the log.
  std::vector<std::string> problems;
};

// Keys are base64 DER texts separated by commas, blanks or line breaks.
void add_trusted_keys(CatalogueTrust& trust, std::string_view key_texts, const std::string& origin);
// `[Repository] trusted_keys` and `catalogue_max_age_days` of the settings' administrator layers (every
// file but the user's own), and the keys built into the launcher.
CatalogueTrust catalogue_trust(const BaseConfigManager& settings);

class CatalogueSignature {
 public:
  // `state_file` keeps the last catalogue accepted from each server (serial, published_at, hash).
  CatalogueSignature(CatalogueTrust trust, std::filesystem::path state_file, Log& log);

  bool enforced() const { return _trust.enforced; }

  // Checks a manifest fetched from `server` (its exact bytes and their parse). With trusted keys it
  // fetches the signature (bounded in size, with the manifest's time limits) and refuses with
  // CatalogueRefused unless a trusted key signed these bytes and the catalogue is not older than the
  // last one accepted from that server; an accepted catalogue becomes that server's last one.
  void check(platform::HttpClient& http, const std::string& server, std::string_view manifest_bytes,
             const Json& manifest, double now);

  // {status: "unsigned" | "pending" | "signed" | "refused", message, key_id, serial, published_at,
  //  stale, max_age_days, trusted_keys}: the catalogue held for `server` and the last check's outcome.
  Json state(const std::string& server, double now) const;

 private:
  std::string fetch_signature(platform::HttpClient& http, const std::string& server) const;
  void refuse(const std::string& server, const std::string& reason);
  void note_freeze(const std::string& server, double now);
  void save_locked();

  CatalogueTrust _trust;
  std::filesystem::path _state_file;
  Log& _log;
  mutable std::mutex _lock;
  Json _accepted = Json::object();  // server -> {serial, published_at, sha256, key_id}
  std::string _checked_server;      // the server of the last check, and its outcome
  std::string _status;
  std::string _message;
  std::string _stale_server;  // the server last reported as frozen, so the log says it once
};

}  // namespace plivek
