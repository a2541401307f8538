// What the launcher sends to the repository server and what it relies on in the answers: the request
// time limits, the check of a typed server address, the manifest fetch and its validation, and the
// wording of every request failure shown to users. Free functions; callable from any thread.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/http.h"

namespace plivek {

using namespace std::chrono_literals;

// Time limits of each request to the server (connect, and without data).
inline constexpr platform::HttpTimeouts MANIFEST_TIMEOUTS{5s, 5s};
inline constexpr platform::HttpTimeouts PAYLOAD_TIMEOUTS{5s, 30s};
inline constexpr platform::HttpTimeouts README_TIMEOUTS{5s, 5s};
inline constexpr platform::HttpTimeouts ICON_TIMEOUTS{5s, 5s};
inline constexpr platform::HttpTimeouts ICON_UPLOAD_TIMEOUTS{30s, 30s};
inline constexpr platform::HttpTimeouts LAUNCHER_DOWNLOAD_TIMEOUTS{5s, 30s};
inline constexpr platform::HttpTimeouts FEEDBACK_TIMEOUTS{10s, 10s};

inline constexpr std::string_view MANIFEST_PATH = "/repo/apps_manifest.json";

// An answer that is valid JSON but not a manifest.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer that is not JSON at all.
class ManifestParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A typed server address that cannot be used; what() is the message for the user.
class ServerUrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The address without blanks around it and without trailing "/"; throws ServerUrlError.
std::string normalize_server_url(std::string_view text);

// True when Basic authentication to the address would leave the machine unencrypted.
bool sends_password_in_clear(std::string_view address);

// The short text shown for a failed request. The time-out text names `limit_seconds`, which is the
// manifest request's limit unless the caller's request had another.
std::string describe_request_error(const std::exception& error, int limit_seconds = 5);

// "<server>/repo/apps_manifest.json".
std::string manifest_url(std::string_view server);
// "<server>/repo/<name>/<version>/<file>" with each of the three percent-encoded.
std::string repo_file_url(std::string_view server, std::string_view name, std::string_view version,
                          std::string_view file);

// Fetches and validates the manifest; gives the whole object, and its exact bytes in `body` when
// given (a signature covers those). Throws platform::HttpError (a status of 400 or more among them),
// ManifestParseError or ManifestError.
Json get_manifest(platform::HttpClient& http, std::string_view address,
                  const platform::HttpTimeouts& timeouts = MANIFEST_TIMEOUTS, std::string* body = nullptr);

// The base address the manifest request really ends at after redirects.
std::string resolve_base(platform::HttpClient& http, std::string_view address,
                         const platform::HttpTimeouts& timeouts = MANIFEST_TIMEOUTS);

// Tests a typed address: {ok, apps, ms, launcher} or {ok: false, error}. Never throws for a request
// or address failure.
Json probe_server(platform::HttpClient& http, std::string_view text,
                  const platform::HttpTimeouts& timeouts = MANIFEST_TIMEOUTS);

}  // namespace plivek
