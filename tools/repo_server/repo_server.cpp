/*
 * Answers the HTTP requests of the repository server: file downloads with byte ranges, feedback
 * reports appended as JSON lines, and icon uploads that also update the manifest. Names from
 * request paths are checked segment by segment before they become file paths. Uploads pass the
 * login, path and form checks before anything is written. Handlers may run on several threads at
 * once, so feedback writes and manifest updates each hold their own mutex, while downloads take no
 * lock.
 */
#include "repo_server.h"

#include <httplib.h>

#include <fstream>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "password.h"
#include "platform/atomic_write.h"

namespace plivek::repo_server {

namespace fs = std::filesystem;

namespace {

// Upper limit for one read, and so for the memory one step of a download needs.
constexpr size_t READ_BLOCK = 65536;

// The "ok" field follows from the status: 200 gives true, 404 gives false. The indent of -1 keeps
// the JSON on one line.
void answer(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(dump_json(Json{{"ok", status < 400}, {"message", message}}, -1) + "\n", "application/json");
}

std::string content_type_of(const fs::path& file) {
  std::string suffix = to_lower(path_utf8(file.extension()));
  if (suffix == ".json") return "application/json";
  if (suffix == ".md") return "text/markdown; charset=utf-8";
  if (suffix == ".png") return "image/png";
  if (suffix == ".ico") return "image/x-icon";
  if (suffix == ".svg") return "image/svg+xml";
  if (suffix == ".zip") return "application/zip";
  if (suffix == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Maps "a/b/c" from a request to a path inside the repository, or nothing when any part could leave it.
std::optional<fs::path> inside(const fs::path& root, const std::string& relative) {
  fs::path out = root;
  // Each segment is judged on its own, so "a/../b" is refused at its second segment even though it
  // would resolve to a path within the root.
  for (const std::string& segment : split(relative, '/')) {
    if (!is_safe_segment(segment)) {
      return std::nullopt;
    }
    out /= utf8_path(segment);
  }
  return out;
}

// Serves `size` bytes of the file from `offset` on, in blocks, without holding the file in memory.
httplib::ContentProvider file_provider(const fs::path& file) {
  // The library stores the provider in a std::function, which must be copyable, and a stream is
  // not. The shared pointer lets all copies use one open file, closed when the last copy goes.
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  return [stream](size_t offset, size_t length, httplib::DataSink& sink) {
    // Sends at most one block per call; the library calls again with a higher offset until the
    // length is reached. 100000 bytes go out as 65536 and then 34464.
    std::string block(std::min(length, READ_BLOCK), '\0');
    // A read that hit the end of the file leaves the fail bit set, and without clearing it the
    // later read would fail too.
    stream->clear();
    stream->seekg(static_cast<std::streamoff>(offset));
    stream->read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = stream->gcount();
    if (got <= 0) {
      return false;  // the file shrank under us; end the answer
    }
    return sink.write(block.data(), static_cast<size_t>(got));
  };
}

void serve_file(const httplib::Request& req, httplib::Response& res, const fs::path& file) {
  std::error_code error;
  // Folders and missing files both end as 404; the error_code overload does not throw.
  if (!fs::is_regular_file(file, error)) {
    answer(res, 404, "Not found");
    return;
  }
  auto size = static_cast<size_t>(fs::file_size(file, error));
  if (error) {
    answer(res, 500, "Cannot read the file");
    return;
  }
  std::string type = content_type_of(file);
  if (req.ranges.size() == 1) {
    // The library writes -1 for a side left out: "bytes=500-" is (500, -1), and "bytes=-100", the
    // last 100 bytes, is (-1, 100).
    auto [first, last] = req.ranges[0];
    if (first >= 0 && static_cast<size_t>(first) >= size) {
      // Nothing left to send from there: the client already has the whole file.
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    // With 1000 bytes, "0-499" and "500-" pass here. "900-1999" does not, because its end lies
    // past the file, and it falls through to the full answer below.
    bool open_or_inside = first >= 0 && (last < 0 || static_cast<size_t>(last) < size);
    bool suffix = first < 0 && last > 0;
    bool library_safe = size > 0 && (open_or_inside || suffix);
    if (library_safe) {
      // The library answers 206 with the range of the provider's bytes.
      res.set_content_provider(size, type, file_provider(file));
      return;
    }
  }
  if (!req.ranges.empty()) {
    // Ranges the library would get wrong (past the end, several at once): the whole file, as a
    // server may always answer a ranged request. The chunked form keeps the library from slicing it.
    res.status = 200;
    auto provider = file_provider(file);
    res.set_chunked_content_provider(type, [provider, size](size_t offset, httplib::DataSink& sink) {
      // The offset counts the bytes already sent. A chunked answer has no length up front, so
      // done() has to mark its end; for 100000 bytes the calls come at 0, 65536 and 100000, the
      // last one finishing.
      if (offset >= size) {
        sink.done();
        return true;
      }
      return provider(offset, size - offset, sink);
    });
    return;
  }
  res.status = 200;
  res.set_content_provider(size, type, file_provider(file));
}

// A missing header reads as empty text and fails the prefix test. Every malformed header gives
// false, just like a wrong password.
bool check_login(const Config& config, const httplib::Request& req) {
  std::string header = req.get_header_value("Authorization");
  if (!starts_with_icase(header, "Basic ")) {
    return false;
  }
  auto decoded = base64_decode(trim(std::string_view(header).substr(6)));
  if (!decoded) {
    return false;
  }
  // Only the first colon separates, so a password may contain more of them: "anna:a:b" is user
  // "anna" with password "a:b".
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) {
    return false;
  }
  std::string user = decoded->substr(0, colon);
  std::string password = decoded->substr(colon + 1);
  // Both checks run whatever the user name, so the answer time does not tell which one failed.
  bool password_ok = verify_password(password, config.upload_password_hash);
  return password_ok && user == config.upload_user;
}

// Only the suffix of the client's file name survives, so its other characters never reach the
// disk: "My Logo.PNG" becomes "icon.png" and "logo.svg" becomes "icon.svg". A suffix outside the
// list falls back to "icon.png".
std::string icon_file_name(const std::string& uploaded) {
  std::string suffix = to_lower(path_utf8(utf8_path(uploaded).extension()));
  for (const char* allowed : {".png", ".ico", ".svg", ".jpg", ".jpeg", ".gif", ".webp"}) {
    if (suffix == allowed) {
      return "icon" + suffix;
    }
  }
  return "icon.png";
}

}  // namespace

bool is_safe_segment(const std::string& segment) {
  if (segment.empty() || segment == "." || segment == "..") {
    return false;
  }
  for (char c : segment) {
    // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would count as
    // control characters below 0x20. The cast lets such names through.
    unsigned char u = static_cast<unsigned char>(c);
    // Backslashes and drive colons are separators on Windows servers that might share the folder.
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') {
      return false;
    }
  }
  return true;
}

void read_config_file(const fs::path& path, Config& config) {
  Json value = read_json_file(path);
  if (!value.is_object()) {
    throw std::runtime_error(path_utf8(path) + ": the configuration must be a JSON object");
  }
  // A missing key and null both read as empty text; any other non-text value throws with the file
  // and key named.
  auto text = [&](const char* key) -> std::string {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) {
      return {};
    }
    if (!it->is_string()) {
      throw std::runtime_error(path_utf8(path) + ": \"" + key + "\" must be text");
    }
    return it->get<std::string>();
  };
  config.upload_user = text("upload_user");
  config.upload_password_hash = text("upload_password_hash");
  std::string feedback = text("feedback_file");
  // Left untouched when not given, so the caller can tell by the empty path that its own default
  // applies. The two upload fields above are overwritten in any case.
  if (!feedback.empty()) {
    fs::path file = utf8_path(feedback);
    config.feedback_file = file.is_absolute() ? file : path.parent_path() / file;
  }
}

RepoServer::RepoServer(Config config) : _config(std::move(config)) {}

// The handlers capture this, so the object must neither move nor be destroyed while the server can
// still call them.
void RepoServer::install(httplib::Server& server) {
  // The pattern takes the whole rest of the path, slashes included, and leaves the splitting and
  // checking to inside().
  server.Get(R"(/repo/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    auto file = inside(_config.repository, req.matches[1]);
    if (!file) {
      answer(res, 400, "Invalid path");
      return;
    }
    serve_file(req, res, *file);
  });

  server.Post("/api/feedback", [this](const httplib::Request& req, httplib::Response& res) {
    Json report;
    try {
      report = Json::parse(req.body);
    } catch (const Json::parse_error&) {
      answer(res, 400, "The report must be a JSON object");
      return;
    }
    if (!report.is_object()) {
      answer(res, 400, "The report must be a JSON object");
      return;
    }
    // Held over open, write and flush, so that reports arriving together cannot mix within a line.
    std::lock_guard lock(_feedback_lock);
    std::ofstream out(_config.feedback_file, std::ios::binary | std::ios::app);
    // Compact JSON escapes line breaks inside strings, so one report is exactly one line of the
    // file.
    out << dump_json(report, -1) << '\n';
    // Without the flush, a write error such as a full disk could show only when the stream closes,
    // after success was reported. A file that could not be opened is caught by the same test.
    out.flush();
    if (!out) {
      answer(res, 500, "Cannot store the report");
      return;
    }
    answer(res, 200, "Report stored");
  });

  server.Post(R"(/upload_icon/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    if (_config.upload_user.empty() || _config.upload_password_hash.empty()) {
      answer(res, 403, "Icon uploads are turned off: the configuration names no upload user and password hash");
      return;
    }
    if (!check_login(_config, req)) {
      // A 401 answer names the scheme, so that clients know to send Basic credentials.
      res.set_header("WWW-Authenticate", "Basic realm=\"plivek-repo\"");
      answer(res, 401, "Wrong user or password");
      return;
    }
    std::string name = req.matches[1];
    std::string version = req.matches[2];
    // The route pattern only rules out slashes; "..", backslashes, colons and control characters
    // are refused here, before the names become part of a path.
    if (!is_safe_segment(name) || !is_safe_segment(version)) {
      answer(res, 400, "Invalid tool name or version");
      return;
    }
    fs::path folder = _config.repository / utf8_path(name) / utf8_path(version);
    std::error_code error;
    // An upload never creates a tool or version folder; it must already exist.
    if (!fs::is_directory(folder, error)) {
      answer(res, 404, "No folder for " + name + " v" + version);
      return;
    }
    if (!req.has_file("file")) {
      answer(res, 400, "The form has no file field \"file\"");
      return;
    }
    httplib::MultipartFormData upload = req.get_file_value("file");
    if (upload.content.empty()) {
      answer(res, 400, "The uploaded icon is empty");
      return;
    }
    std::string icon = icon_file_name(upload.filename);

    // Held from the signature test to the manifest write. Two uploads that both read the old
    // manifest would otherwise lose the change of whichever wrote first.
    std::lock_guard lock(_manifest_lock);
    fs::path manifest_path = _config.repository / "apps_manifest.json";
    if (fs::exists(_config.repository / "apps_manifest.json.sig", error)) {
      // The server holds no signing key: naming the icon would break the signature, and launchers
      // that trust it would refuse the whole catalogue.
      answer(res, 409, "The catalogue is signed: publish the icon with plivek-publish --icon and the signing key");
      return;
    }
    try {
      Json manifest = read_json_file(manifest_path);
      // Each level is tested before it is indexed, because operator[] on a mutable JSON object
      // inserts a null entry for a missing key.
      if (!manifest.is_object() || !manifest.contains("apps") || !manifest["apps"].is_object() ||
          !manifest["apps"].contains(name) || !manifest["apps"][name].is_object()) {
        answer(res, 404, name + " is not listed in the manifest");
        return;
      }
      // The icon goes first: if this write throws, the manifest is unchanged and does not name a
      // file that was never stored.
      platform::atomic_write(folder / utf8_path(icon), upload.content);
      // The entry belongs to the tool, not to the version, and holds the bare file name without
      // its folder.
      manifest["apps"][name]["icon"] = icon;
      platform::atomic_write_json(manifest_path, manifest, 2);
    } catch (const std::exception& e) {
      answer(res, 500, std::string("Cannot store the icon: ") + e.what());
      return;
    }
    res.status = 200;
    res.set_content(dump_json(Json{{"ok", true}, {"icon", icon}, {"bytes", upload.content.size()}}, -1) + "\n",
                    "application/json");
  });
}

}  // namespace plivek::repo_server
