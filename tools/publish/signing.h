// Signing the catalogue: the publisher's key pair, and the manifest written together with its
// signature (apps_manifest.json.sig) and the `published_at` and `serial` that let launchers refuse an
// older catalogue. The private key never goes into the repository folder, which anyone may download.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace plivek::publish {

// Makes a new key pair: the private key in `key_file` (PEM, mode 0600, never over an existing file)
// and its public key text in `key_file`.pub. Refused (UsageError) inside `repo` or inside any folder
// that holds a repository manifest. Gives the lines that tell the administrator what to do next.
std::vector<std::string> generate_key(const std::filesystem::path& key_file,
                                      const std::optional<std::filesystem::path>& repo);

// Checks, before anything is written, that a publish into `repo` can be signed as it must: the key,
// when given, is readable, a P-256 key, only the owner's, and outside the repository; a repository
// whose manifest is signed already is not published into without a key, which would leave its
// launchers refusing the catalogue. Throws UsageError.
void check_signing(const std::filesystem::path& repo, const std::optional<std::filesystem::path>& key_file);

// Writes the manifest; with a key, first sets its `serial` (one above the one before) and
// `published_at` (now, never earlier than the one before), then writes the signature beside it.
// Gives the line that says how it was signed, empty without a key.
std::string write_manifest(const std::filesystem::path& repo, Json manifest,
                           const std::optional<std::filesystem::path>& key_file);

// Signs the manifest of `repo` as it stands (a first signature, or a new key after a rotation).
std::vector<std::string> sign_repository(const std::filesystem::path& repo, const std::filesystem::path& key_file);

}  // namespace plivek::publish
