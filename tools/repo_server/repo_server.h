// The reference repository server: serves a repository folder the way the launcher expects, takes
// issue reports and icon uploads.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace plivek::repo_server {

struct Config {
  std::filesystem::path repository;
  // Icon uploads are refused unless both are set.
  std::string upload_user;
  std::string upload_password_hash;
  std::filesystem::path feedback_file;
};

// Reads the JSON configuration file ({"upload_user", "upload_password_hash", "feedback_file"});
// a relative feedback file is taken relative to the configuration's folder. Throws std::runtime_error.
void read_config_file(const std::filesystem::path& path, Config& config);

// A name taken from a request that may become one component of a path inside the repository.
bool is_safe_segment(const std::string& segment);

class RepoServer {
 public:
  explicit RepoServer(Config config);
  // Registers the routes on the server.
  void install(httplib::Server& server);

 private:
  Config _config;
  std::mutex _manifest_lock;  // one read-modify-write of the manifest at a time
  std::mutex _feedback_lock;  // one appended line at a time
};

}  // namespace plivek::repo_server
