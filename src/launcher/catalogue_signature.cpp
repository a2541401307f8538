/*
 * Decides whether a fetched catalogue may be used and remembers, per server, the last one that was
 * accepted. Trust is assembled first from key texts and settings, and it stays fixed once handed
 * to the checking class. Each check then fetches the signature record, finds the signing key by
 * its id, verifies the raw bytes, and only after that compares serial, time and digest with the
 * stored entry. A refusal travels as one exception type, is recorded as the outcome and is thrown
 * on to the caller. The outcome and the accepted entries share one mutex, which is not recursive,
 * so helpers that lock must be called without it held.
 */
#include "launcher/catalogue_signature.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/base64.h"
#include "base/ini.h"
#include "base/text.h"
#include "build_config.h"
#include "launcher/config_manager.h"
#include "launcher/logger.h"
#include "launcher/repository.h"
#include "platform/atomic_write.h"

namespace plivek {

namespace {

constexpr const char* REFUSED = "Catalogue refused: ";

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // The year is made to begin in March, so a leap day falls at its end and month lengths need no
  // leap case. For 2026-01-31, y becomes 2025, era 5, yoe 25, doy 336 and doe 9467; 5 * 146097 +
  // 9467 - 719468 gives 20484.
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Gives nothing when the serial is absent, not an integer or negative, which lets check() treat
// all three as one refusal.
std::optional<long long> serial_of(const Json& manifest) {
  auto it = manifest.find("serial");
  if (it == manifest.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  auto serial = it->get<long long>();
  return serial >= 0 ? std::optional(serial) : std::nullopt;
}

std::string describe_accepted(const Json& record) {
  return "serial " + std::to_string(record.value("serial", 0LL)) + " of " + record.value("published_at", "");
}

}  // namespace

std::string catalogue_key_id(std::string_view public_key_der) {
  return platform::sha256_hex(public_key_der).substr(0, 16);
}

// The counterpart of parse_signature_file, which reads back key_id and signature and does not look
// at the algorithm field.
std::string signature_file_text(const std::string& key_id, std::string_view signature) {
  return dump_json(
             Json{{"key_id", key_id}, {"algorithm", "ecdsa-p256-sha256"}, {"signature", base64_encode(signature)}}, 2) +
         "\n";
}

// Each malformed form ends in CatalogueRefused, because that is the one type check() catches to
// record a refusal.
SignatureRecord parse_signature_file(std::string_view text) {
  Json record;
  try {
    record = parse_json(text);
  } catch (const std::exception&) {
    throw CatalogueRefused(std::string(REFUSED) + "its signature file is not a signature record");
  }
  if (!record.is_object() || !record.contains("key_id") || !record["key_id"].is_string() ||
      !record.contains("signature") || !record["signature"].is_string()) {
    throw CatalogueRefused(std::string(REFUSED) + "its signature file is not a signature record");
  }
  auto signature = base64_decode(record["signature"].get<std::string>());
  if (!signature) {
    throw CatalogueRefused(std::string(REFUSED) + "its signature is not base64");
  }
  // Measured on the decoded bytes, so SignatureRecord holds a signature of exactly the length its
  // consumers expect.
  if (signature->size() != platform::P256_SIGNATURE_SIZE) {
    throw CatalogueRefused(std::string(REFUSED) + "its signature is not an ECDSA P-256 signature");
  }
  return {record["key_id"].get<std::string>(), *signature};
}

std::string utc_time_text(double seconds_since_1970) {
  // floor rounds towards the past on both sides of 1970: -0.5 becomes -1 and prints as
  // 1969-12-31T23:59:59Z, where a plain cast would give 0.
  auto seconds = static_cast<std::time_t>(std::floor(seconds_since_1970));
  std::tm parts{};
#ifdef _WIN32
  // The two platform calls take the same arguments in opposite order.
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::optional<double> parse_utc_time(std::string_view text) {
  // Exactly the form utc_time_text writes: one text per moment, so the check cannot be argued with.
  static constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != SHAPE.size()) {
    return std::nullopt;
  }
  // Checking every position first guarantees that number() below meets only digits, so it needs no
  // error path of its own.
  for (size_t i = 0; i < SHAPE.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (SHAPE[i] == 'd' ? !digit : text[i] != SHAPE[i]) {
      return std::nullopt;
    }
  }
  auto number = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) {
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // February is allowed 29 days here; the leap test further down rejects the 29th in ordinary
  // years.
  static constexpr int MONTH_DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > MONTH_DAYS[month - 1] || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) {
    return std::nullopt;
  }
  long long days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The day count is a long long, which keeps the product out of int range trouble.
  // 2026-01-31T08:00:00Z is 20484 * 86400 + 8 * 3600 = 1769846400.
  return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

void add_trusted_keys(CatalogueTrust& trust, std::string_view key_texts, const std::string& origin) {
  std::string text(key_texts);
  // Every accepted separator is turned into a blank so that one split is enough; the empty parts
  // left by runs such as ", " are skipped in the loop.
  for (char& c : text) {
    if (c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  for (const std::string& part : split(text, ' ')) {
    std::string key_text = trim(part);
    if (key_text.empty()) {
      continue;
    }
    // Set before the text is decoded, so a damaged key still switches the check on. Moving it
    // below the decode would let a typing error turn enforcement off.
    trust.enforced = true;
    auto der = base64_decode(key_text);
    try {
      if (!der) {
        // Thrown only to reach the handler below, which reports bad base64 and a key the
        // constructor rejects in the same way. One bad entry does not stop the ones after it.
        throw std::invalid_argument("not base64");
      }
      platform::P256PublicKey key(*der);
      std::string id = catalogue_key_id(*der);
      bool known = false;
      // A key listed both in the build and in the settings is kept once, so ids in the list are
      // unique and check() can pick a signer by id alone.
      for (const auto& existing : trust.keys) {
        known = known || existing.id == id;
      }
      if (!known) {
        trust.keys.push_back({id, std::move(key)});
      }
    } catch (const std::invalid_argument& e) {
      trust.problems.push_back("A trusted catalogue key in " + origin + " cannot be used (" + e.what() +
                               "): " + key_text.substr(0, 24) + (key_text.size() > 24 ? "..." : ""));
    }
  }
}

CatalogueTrust catalogue_trust(const BaseConfigManager& settings) {
  // Only the administrator's layers: a user's file may hold copies of these keys (a save writes the
  // merged view), but what it adds or changes must not count.
  std::vector<std::filesystem::path> administrator;
  for (const auto& file : settings.config_files) {
    // The write file is the user's layer. Leaving it out of the list, rather than filtering keys
    // afterwards, means neither the keys nor the age limit can come from it.
    if (file != settings.write_file) {
      administrator.push_back(file);
    }
  }
  IniDocument document = read_ini_files(administrator);
  CatalogueTrust trust;
  // Built-in keys go in first and the configured ones are added to them; a settings file can
  // extend this set but not replace it.
  add_trusted_keys(trust, build::TRUSTED_CATALOGUE_KEYS, "the launcher's build settings");
  // An unreadable value becomes a logged problem and counts as not set, so it does not keep the
  // launcher from starting its checks with the other settings.
  auto raw = [&](const char* key) -> std::optional<std::string> {
    try {
      return document.get("Repository", key);
    } catch (const IniError& e) {
      trust.problems.push_back(std::string("[Repository] ") + key + " cannot be read: " + e.what());
      return std::nullopt;
    }
  };
  if (auto keys = raw("trusted_keys")) {
    add_trusted_keys(trust, *keys, "the program folder's settings.ini");
  }
  if (auto age = raw("catalogue_max_age_days"); age && !trim(*age).empty()) {
    long long days = 0;
    // Accepts 1 to 99999, which also makes the cast to int lossless. A value such as 0 or "ten" is
    // reported and leaves the limit unset, and without a limit no catalogue is called stale. A
    // blank value is skipped without a report.
    if (parse_int(trim(*age), days) && days > 0 && days < 100000) {
      trust.max_age_days = static_cast<int>(days);
    } else {
      trust.problems.push_back("[Repository] catalogue_max_age_days must be a whole number of days above 0, not '" +
                               *age + "'");
    }
  }
  return trust;
}

CatalogueSignature::CatalogueSignature(CatalogueTrust trust, std::filesystem::path state_file, Log& log)
    : _trust(std::move(trust)), _state_file(std::move(state_file)), _log(log) {
  // The problems were collected before any log was at hand, so they are written out here.
  for (const auto& problem : _trust.problems) {
    _log.warning(problem);
  }
  if (_trust.enforced && _trust.keys.empty()) {
    _log.error("Catalogue keys are configured but none can be used: every catalogue will be refused");
  }
  // The error_code overload keeps exists() from throwing; a failed lookup is handled like a first
  // run with no record.
  std::error_code missing;
  if (!_trust.enforced || !std::filesystem::exists(_state_file, missing)) {
    return;
  }
  try {
    Json stored = read_json_file(_state_file);
    // A file of any other shape leaves _accepted as the empty object it starts as, and the other
    // methods can rely on it being an object.
    if (stored.is_object() && stored.contains("servers") && stored["servers"].is_object()) {
      _accepted = stored["servers"];
    }
  } catch (const std::exception& e) {
    _log.warning("The record of accepted catalogues cannot be read (" + std::string(e.what()) +
                 "); older catalogues are refused again once a newer one was accepted");
  }
}

// Returns the raw body or throws CatalogueRefused. The handlers only stop the transfer; the reason
// is worked out afterwards from the status and the too_large flag.
std::string CatalogueSignature::fetch_signature(platform::HttpClient& http, const std::string& server) const {
  std::string url = manifest_url(server) + std::string(SIGNATURE_SUFFIX);
  std::string body;
  bool too_large = false;
  platform::HttpResponse response;
  try {
    platform::HttpStreamHandlers handlers;
    handlers.on_head = [&](const platform::HttpResponseHead& head) {
      if (head.status >= 400) {
        return false;
      }
      // A declared length over the limit ends the transfer before any body is read. The header may
      // be absent, so the chunk handler counts as well.
      if (auto length = head.content_length(); length && *length > MAX_SIGNATURE_FILE_SIZE) {
        too_large = true;
        return false;
      }
      return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
      // Tested before appending, so body never grows past the limit: with 4000 bytes held, a chunk
      // of 100 would make 4100, over 4096, and is dropped.
      if (body.size() + chunk.size() > MAX_SIGNATURE_FILE_SIZE) {
        too_large = true;
        return false;
      }
      body.append(chunk);
      return true;
    };
    response = http.get_streamed(url, MANIFEST_TIMEOUTS, handlers);
  } catch (const std::exception& e) {
    throw CatalogueRefused(std::string(REFUSED) + "its signature could not be fetched (" + describe_request_error(e) +
                           ")");
  }
  // 404 is singled out before the general error case because it means the catalogue has no
  // signature, not that the server failed.
  if (response.status == 404) {
    throw CatalogueRefused(std::string(REFUSED) + "it is not signed (the server has no apps_manifest.json.sig)");
  }
  if (response.status >= 400) {
    throw CatalogueRefused(std::string(REFUSED) + "its signature could not be fetched (Server error (HTTP " +
                           std::to_string(response.status) + "))");
  }
  if (too_large) {
    throw CatalogueRefused(std::string(REFUSED) + "its signature file is larger than " +
                           std::to_string(MAX_SIGNATURE_FILE_SIZE) + " bytes");
  }
  return body;
}

void CatalogueSignature::check(platform::HttpClient& http, const std::string& server, std::string_view manifest_bytes,
                               const Json& manifest, double now) {
  // Returns before any request is made, and leaves the recorded outcome untouched.
  if (!_trust.enforced) {
    return;
  }
  try {
    SignatureRecord record = parse_signature_file(fetch_signature(http, server));
    const TrustedKey* signer = nullptr;
    // When no configured key was usable the list is empty, signer stays null and the catalogue is
    // refused. The pointer stays valid because the key list does not change after construction.
    for (const auto& trusted : _trust.keys) {
      if (trusted.id == record.key_id) {
        signer = &trusted;
      }
    }
    if (signer == nullptr) {
      // The id is the server's text: shown only when it has the form of one.
      bool printable = !record.key_id.empty() && record.key_id.size() <= 64 &&
                       record.key_id.find_first_not_of("0123456789abcdef") == std::string::npos;
      throw CatalogueRefused(std::string(REFUSED) + "it is signed by a key this launcher does not trust (key id " +
                             (printable ? record.key_id : std::string("not readable")) + ")");
    }
    // The signature covers the bytes as received, so they must be passed unaltered; dumping the
    // parsed manifest again could change spacing or order and fail here. Nothing in the manifest
    // is read before this step succeeds.
    if (!signer->key.verify(manifest_bytes, record.signature)) {
      throw CatalogueRefused(std::string(REFUSED) +
                             "it does not match its signature (it was changed after it was signed)");
    }
    auto serial = serial_of(manifest);
    auto published_text = manifest.contains("published_at") ? json_text(manifest["published_at"]) : std::string();
    auto published = parse_utc_time(published_text);
    if (!serial || !published) {
      throw CatalogueRefused(std::string(REFUSED) + "the signed catalogue has no serial or publication time");
    }
    std::string digest = platform::sha256_hex(manifest_bytes);
    // Taken only after the download and the verification, so a slow server does not block state().
    // It is then held through comparison, update and save, which keeps them one step.
    std::lock_guard guard(_lock);
    if (auto held = _accepted.find(server); held != _accepted.end() && held->is_object()) {
      long long held_serial = held->value("serial", 0LL);
      auto held_published = parse_utc_time(held->value("published_at", ""));
      // A step back in either value is enough. With serial 7 of 31 January held, serial 8 of 30
      // January is refused, while serial 8 with the same time passes. If the held time cannot be
      // parsed, the serial decides alone.
      bool older = *serial < held_serial || (held_published && *published < *held_published);
      if (older) {
        throw CatalogueRefused(std::string(REFUSED) + "it is older than the one already accepted from this server (" +
                               "serial " + std::to_string(*serial) + " of " + published_text + ", after " +
                               describe_accepted(*held) + ")");
      }
      // An equal serial with an equal digest is the ordinary repeat check of an unchanged
      // catalogue and passes.
      if (*serial == held_serial && held->value("sha256", "") != digest) {
        throw CatalogueRefused(std::string(REFUSED) + "it reuses serial " + std::to_string(*serial) +
                               " with other content than the catalogue already accepted");
      }
    }
    Json entry{{"serial", *serial}, {"published_at", published_text}, {"sha256", digest}, {"key_id", signer->id}};
    // Repeat checks of the same catalogue cause no disk write. The entry includes the key id, so
    // the same bytes signed by another trusted key are saved again.
    if (_accepted[server] != entry) {
      _accepted[server] = entry;
      save_locked();
    }
    _checked_server = server;
    _status = "signed";
    _message =
        "Signed by key " + signer->id + " (serial " + std::to_string(*serial) + ", published " + published_text + ")";
  } catch (const CatalogueRefused& e) {
    // refuse() takes _lock itself. That works because unwinding has already destroyed the guard of
    // the try block by the time this handler runs.
    refuse(server, e.what());
    // The entry accepted earlier stays in place after a refusal, so its age still has to be
    // judged.
    note_freeze(server, now);
    throw;
  }
  note_freeze(server, now);
}

void CatalogueSignature::refuse(const std::string& server, const std::string& reason) {
  std::lock_guard guard(_lock);
  // Once per reason: a server that keeps lying would otherwise fill the log at every check.
  if (_checked_server != server || _status != "refused" || _message != reason) {
    _log.error(reason + " (" + server + ")");
  }
  _checked_server = server;
  _status = "refused";
  _message = reason;
}

void CatalogueSignature::note_freeze(const std::string& server, double now) {
  // Must come before the guard, since state() locks the same mutex and would otherwise deadlock.
  Json record = state(server, now);
  std::lock_guard guard(_lock);
  if (record["stale"].get<bool>()) {
    if (_stale_server != server) {
      _stale_server = server;
      _log.warning(record["freeze"].get<std::string>());
    }
  } else if (_stale_server == server) {
    // Forgetting the server once its catalogue is fresh lets a later freeze be reported again.
    _stale_server.clear();
  }
}

// The caller holds _lock, as _accepted is read here. Failures are logged and not thrown, so an
// accepted catalogue stays accepted.
void CatalogueSignature::save_locked() {
  try {
    // The user's settings folder is made by the first save of a setting, which may not have come yet.
    std::filesystem::create_directories(_state_file.parent_path());
    platform::atomic_write_json(_state_file, Json{{"servers", _accepted}}, 4);
  } catch (const std::exception& e) {
    // The catalogue was verified; only its protection against a later rollback is lost on restart.
    _log.warning("The record of accepted catalogues cannot be written (" + std::string(e.what()) + ")");
  }
}

Json CatalogueSignature::state(const std::string& server, double now) const {
  std::lock_guard guard(_lock);
  Json ids = Json::array();
  for (const auto& key : _trust.keys) {
    ids.push_back(key.id);
  }
  // These defaults are the complete answer when nothing is enforced; the steps below overwrite
  // only what is known, so every field is present in each result.
  Json out{{"status", "unsigned"},    {"message", "The catalogue is not signed: no trusted catalogue key is set"},
           {"key_id", nullptr},       {"serial", nullptr},
           {"published_at", nullptr}, {"stale", false},
           {"freeze", nullptr},       {"max_age_days", _trust.max_age_days ? Json(*_trust.max_age_days) : Json()},
           {"trusted_keys", ids}};
  if (!_trust.enforced) {
    return out;
  }
  // Only the last check's outcome is kept. Asking about another server gives "pending", even if a
  // catalogue from it was accepted before.
  if (_checked_server == server && !_status.empty()) {
    out["status"] = _status;
    out["message"] = _message;
  } else {
    out["status"] = "pending";
    out["message"] = "The catalogue's signature has not been checked yet";
  }
  // Entries read from disk count too, so after a restart the serial and time can be shown while
  // the status is still pending.
  auto held = _accepted.find(server);
  if (held == _accepted.end() || !held->is_object()) {
    return out;
  }
  out["key_id"] = held->value("key_id", "");
  out["serial"] = held->value("serial", 0LL);
  out["published_at"] = held->value("published_at", "");
  auto published = parse_utc_time(held->value("published_at", ""));
  // The age must exceed the limit, not just reach it: with 30 days, 2592000 seconds is still fresh
  // and one second more is stale.
  if (_trust.max_age_days && published && now - *published > *_trust.max_age_days * 86400.0) {
    out["stale"] = true;
    out["freeze"] = "The catalogue in use was published " + held->value("published_at", "") + ", more than " +
                    std::to_string(*_trust.max_age_days) + " days ago: the server may be holding back newer releases";
  }
  return out;
}

}  // namespace plivek
