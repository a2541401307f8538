// Catalogues signed by the real publisher (tests/peers/make_signed_fixtures.sh) and the servers that
// serve them. On Linux the fixtures are made on first use and served by the reference server and by
// nginx; under Wine with_servers.sh makes them beside the servers it starts, and the reference
// server serves them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plivek::test {

class SignedFixtures {
 public:
  // Throws when they cannot be made or, under Wine, were not made by with_servers.sh.
  static const SignedFixtures& get();

  // The public key text (base64 DER) of "current", "other" or "next".
  std::string key_text(const std::string& key) const;
  // The bytes of files/<name> (v1.json, v2.json.sig, ...).
  std::string file(const std::string& name) const;
  const std::filesystem::path& dir() const { return _dir; }

  // Serves a repository under the name `name` on every server (started on first use): the manifest bytes, the signature
  // bytes (none when `signature` is empty and `with_signature` is false) and the tool's payload
  // folders. Gives the server address of that repository on each server.
  struct Served {
    std::string server;  // "reference server" or "nginx", for failure messages
    std::string url;
    std::filesystem::path folder;  // the served repository folder, for swapping a payload
  };
  std::vector<Served> serve(const std::string& name, const std::string& manifest, const std::string& signature,
                            bool with_signature = true) const;

  explicit SignedFixtures(std::filesystem::path dir);
  ~SignedFixtures();

 private:
  struct Servers;
  const Servers& servers() const;

  std::filesystem::path _dir;
  mutable std::once_flag _started;
  mutable std::unique_ptr<Servers> _servers;
};

}  // namespace plivek::test
