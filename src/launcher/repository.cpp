/*
 * Checks server addresses, builds request URLs, fetches and validates the manifest, and turns
 * failures into text for the user. probe_server joins these steps: normalize_server_url, then
 * get_manifest, with describe_request_error wording whatever was thrown. The other functions take
 * the address as given and append paths that begin with a slash, so it should have been through
 * normalize_server_url first.
 */
#include "launcher/repository.h"

#include "base/text.h"
#include "base/url.h"

namespace plivek {

using platform::HttpError;
using platform::HttpErrorKind;

std::string normalize_server_url(std::string_view text) {
  std::string address = strip_trailing_slashes(trim(text));
  auto parts = parse_url(address);
  if (!parts || (!iequals(parts->scheme, "http") && !iequals(parts->scheme, "https")) || parts->host.empty()) {
    throw ServerUrlError("Enter a full address such as http://host:5000");
  }
  // The request paths are appended to this text, so after a ? or # they would become part of the
  // query or fragment.
  if (parts->has_query || parts->has_fragment) {
    throw ServerUrlError("The server address cannot contain ? or #");
  }
  if (parts->has_port) {
    long long port = 0;
    // Digits are checked first, which rules out signs and blanks. The length limit goes by
    // characters: 000080 is refused although its value is 80, and 99999 passes it but fails the
    // range.
    bool digits = !parts->port.empty() && parts->port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || parts->port.size() > 5 || !parse_int(parts->port, port) || port < 1 || port > 65535) {
      throw ServerUrlError("The port must be a number between 1 and 65535");
    }
  }
  return address;
}

bool sends_password_in_clear(std::string_view address) {
  auto parts = parse_url(trim(address));
  if (!parts || !iequals(parts->scheme, "http")) {
    return false;
  }
  std::string host = to_lower(parts->host);
  return host != "localhost" && host != "127.0.0.1" && host != "::1";
}

std::string describe_request_error(const std::exception& error, int limit_seconds) {
  if (dynamic_cast<const ManifestError*>(&error) != nullptr) {
    return error.what();
  }
  if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
    switch (http->kind()) {
      case HttpErrorKind::timeout:
        return "Timed out: the server did not answer within " + std::to_string(limit_seconds) + " seconds";
      case HttpErrorKind::connection:
        return "Cannot connect: check the address, port and network";
      case HttpErrorKind::status:
        if (http->status() == 404) {
          return "Not a Plivek server (no /repo/apps_manifest.json)";
        }
        return "Server error (HTTP " + std::to_string(http->status()) + ")";
      // Leaves the switch for the exception's own text below.
      case HttpErrorKind::other:
        break;
    }
    return error.what();
  }
  if (dynamic_cast<const ManifestParseError*>(&error) != nullptr ||
      dynamic_cast<const Json::parse_error*>(&error) != nullptr) {
    return "Not a Plivek server (response is not a manifest)";
  }
  return error.what();
}

std::string manifest_url(std::string_view server) { return std::string(server) + std::string(MANIFEST_PATH); }

std::string repo_file_url(std::string_view server, std::string_view name, std::string_view version,
                          std::string_view file) {
  // Each part is encoded by itself and the slashes between them are added literally, so a slash
  // inside a name cannot add a path level.
  return std::string(server) + "/repo/" + percent_encode_segment(name) + "/" + percent_encode_segment(version) + "/" +
         percent_encode_segment(file);
}

Json get_manifest(platform::HttpClient& http, std::string_view address, const platform::HttpTimeouts& timeouts,
                  std::string* body) {
  platform::HttpResponse response = http.get(manifest_url(address), timeouts);
  // Before parsing, so that an HTML error page is reported by its status and not as bad JSON.
  platform::throw_for_status(response);
  Json manifest;
  try {
    manifest = parse_json(response.body);
  } catch (const Json::parse_error& e) {
    throw ManifestParseError(std::string("The manifest is not JSON: ") + e.what());
  }
  // The order matters: contains guards the [] access, which on a non-const object would insert a
  // null "apps".
  if (!manifest.is_object() || !manifest.contains("apps") || !manifest["apps"].is_object()) {
    throw ManifestError("Not a Plivek server (manifest has no app list)");
  }
  // Reached only for a valid manifest; when anything above throws, the caller's string is left as
  // it was.
  if (body != nullptr) {
    *body = std::move(response.body);
  }
  return manifest;
}

std::string resolve_base(platform::HttpClient& http, std::string_view address, const platform::HttpTimeouts& timeouts) {
  platform::HttpResponse response = http.get(manifest_url(address), timeouts);
  platform::throw_for_status(response);
  // Without a reported final address the requested one is used, which gives back the address
  // passed in.
  std::string final_url = response.final_url.empty() ? manifest_url(address) : response.final_url;
  size_t cut = final_url.find(MANIFEST_PATH);
  if (cut != std::string::npos) {
    final_url.resize(cut);
  }
  return strip_trailing_slashes(final_url);
}

Json probe_server(platform::HttpClient& http, std::string_view text, const platform::HttpTimeouts& timeouts) {
  std::string address;
  try {
    address = normalize_server_url(text);
  } catch (const ServerUrlError& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
  // Started after the address check, so ms covers the request, the parsing and the validation.
  auto started = std::chrono::steady_clock::now();
  Json manifest;
  try {
    manifest = get_manifest(http, address, timeouts);
  } catch (const std::exception& e) {
    // The cast drops fractions, so an idle limit under one second becomes 0 and the message then
    // names 5.
    int limit = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeouts.idle).count());
    return Json{{"ok", false}, {"error", describe_request_error(e, limit > 0 ? limit : 5)}};
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Stays null unless the manifest has a launcher object with latest_version; that value is passed
  // on as it is, whatever its JSON type.
  Json launcher = nullptr;
  if (auto it = manifest.find("launcher"); it != manifest.end() && it->is_object()) {
    if (auto version = it->find("latest_version"); version != it->end()) {
      launcher = *version;
    }
  }
  return Json{{"ok", true}, {"apps", manifest["apps"].size()}, {"ms", elapsed.count()}, {"launcher", launcher}};
}

}  // namespace plivek
