/*
 * Makes signing keys and writes the manifest, with a signature beside it when a key is given. A
 * key file is checked for its place, its access rights and its format before it is used, and
 * problems with it surface as UsageError. Publishing calls check_signing before copying anything
 * and write_manifest at the end, and the key is loaded afresh each time. Signing a repository as
 * it stands goes through the same two steps.
 */
#include "signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/base64.h"
#include "base/text.h"
#include "base/wall_clock.h"
#include "launcher/catalogue_signature.h"
#include "platform/atomic_write.h"
#include "platform/linux/posix.h"
#include "platform/signing_key.h"
#include "publish.h"

namespace plivek::publish {

namespace fs = std::filesystem;

namespace {

constexpr const char* MANIFEST_FILE = "apps_manifest.json";

fs::path signature_file(const fs::path& repo) {
  return repo / (std::string(MANIFEST_FILE) + std::string(SIGNATURE_SUFFIX));
}

// Follows symbolic links in the part of the path that exists, so a link cannot hide where a key
// really lies; the rest may be missing, as a key about to be made is. If that fails, the path is
// only tidied as text.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : out;
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  // Against /srv/repo, /srv/repo/keys/k becomes keys/k and is inside, while /srv/repo2/k becomes
  // ../repo2/k and is outside, which a plain prefix test would get wrong. The folder itself gives
  // a single dot and counts as inside.
  fs::path relative = resolved(path).lexically_relative(resolved(folder));
  return !relative.empty() && *relative.begin() != "..";
}

// A key beside a manifest would be served with it.
void refuse_inside_repository(const fs::path& key_file, const std::optional<fs::path>& repo) {
  // Needed besides the search below, because a repository that has not been published into yet has
  // no manifest to find.
  if (repo && is_inside(key_file, *repo)) {
    throw UsageError("the key " + path_utf8(key_file) + " is inside the repository folder " + path_utf8(*repo) +
                     ", which the server hands to anyone; keep it elsewhere");
  }
  // Looks for a manifest in each folder from the key's own up to the root, so a key deep in a
  // subfolder is caught even when no repository was named. The root is its own parent, which the
  // break handles.
  for (fs::path folder = resolved(key_file).parent_path(); !folder.empty(); folder = folder.parent_path()) {
    std::error_code ec;
    if (fs::is_regular_file(folder / MANIFEST_FILE, ec)) {
      throw UsageError("the key " + path_utf8(key_file) + " would be inside the repository folder " +
                       path_utf8(folder) + ", which the server hands to anyone; keep it elsewhere");
    }
    if (folder == folder.parent_path()) {
      break;
    }
  }
}

platform::P256PrivateKey load_key(const fs::path& key_file) {
  struct stat info {};
  if (::stat(key_file.c_str(), &info) != 0) {
    throw UsageError("--key " + path_utf8(key_file) + ": " + std::strerror(errno));
  }
  // Any right for group or others is enough to refuse: 0640 leaves 040 after the mask, while 0600
  // and 0400 leave zero.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw UsageError("the key " + path_utf8(key_file) + " can be read by others (mode " + mode +
                     "); chmod 600 it, and make a new key if others may have copied it");
  }
  try {
    return platform::P256PrivateKey::load(key_file);
  } catch (const std::exception& e) {
    throw UsageError(std::string("--key ") + e.what());
  }
}

// Creates the file with only the owner's rights, failing when it exists.
void write_new_private_file(const fs::path& file, const std::string& text) {
  // O_EXCL makes the existence test and the creation one step, so another process cannot slip a
  // file in between. The mode is given at creation, so the file is not open to others even for a
  // moment.
  platform::posix::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    int error = errno;
    if (error == EEXIST) {
      throw UsageError(path_utf8(file) + " exists already; a key is never overwritten");
    }
    throw std::runtime_error("cannot create " + path_utf8(file) + ": " + std::strerror(error));
  }
  // The umask may only take rights away, but fchmod makes the intent independent of it.
  bool ok = ::fchmod(fd.get(), 0600) == 0;
  size_t done = 0;
  // A write may take only part of the text, so the loop goes on from where it stopped. An
  // interrupted call is tried again; a result of zero counts as failure, which keeps the loop from
  // spinning.
  while (ok && done < text.size()) {
    ssize_t wrote = ::write(fd.get(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    ok = wrote > 0;
    done += ok ? static_cast<size_t>(wrote) : 0;
  }
  ok = ::fsync(fd.get()) == 0 && ok;
  int error = errno;
  // The call stands before the && so that the descriptor is closed even after an earlier failure.
  ok = fd.close() == 0 && ok;
  // Half a key is of no use, and leaving it would make the next attempt stop at the existing file.
  if (!ok) {
    ::unlink(file.c_str());
    throw std::runtime_error("cannot write " + path_utf8(file) + ": " + std::strerror(error));
  }
}

}  // namespace

std::vector<std::string> generate_key(const fs::path& key_file, const std::optional<fs::path>& repo) {
  refuse_inside_repository(key_file, repo);
  fs::path public_file = key_file;
  public_file += ".pub";
  std::error_code ec;
  // Checked before the private key is written, so a leftover public file stops the run with
  // nothing made.
  if (fs::exists(public_file, ec)) {
    throw UsageError(path_utf8(public_file) + " exists already; a key is never overwritten");
  }
  platform::P256PrivateKey key = platform::P256PrivateKey::generate();
  std::string public_text = base64_encode(key.public_der());
  write_new_private_file(key_file, key.private_pem());
  try {
    platform::atomic_write(public_file, public_text + "\n");
  } catch (...) {
    // The pair exists as a whole or not at all: a private key left behind would block another
    // attempt under the same name.
    fs::remove(key_file, ec);
    throw;
  }
  return {"Made the signing key " + path_utf8(key_file) + " (key id " + catalogue_key_id(key.public_der()) +
              "; only you may read it: keep it, and a backup, off the server)",
          "Its public key, in " + path_utf8(public_file) + ":", "  " + public_text,
          "Launchers trust it with this line in [Repository] of the settings.ini beside the launcher:",
          "  trusted_keys = " + public_text};
}

void check_signing(const fs::path& repo, const std::optional<fs::path>& key_file) {
  if (key_file) {
    refuse_inside_repository(*key_file, repo);
    load_key(*key_file);
    return;
  }
  std::error_code ec;
  // The signature file is the sign that launchers may expect a signed catalogue. With a key given
  // this point is not reached, so a new key can replace the old one.
  if (fs::exists(signature_file(repo), ec)) {
    throw UsageError("the repository's catalogue is signed (" + path_utf8(signature_file(repo)) +
                     "): give --key with the signing key, or launchers that trust it will refuse the catalogue");
  }
}

// Takes the manifest by value, so the serial and time set here do not show in the caller's copy.
// Without a key it writes the manifest as given and leaves both fields alone.
std::string write_manifest(const fs::path& repo, Json manifest, const std::optional<fs::path>& key_file) {
  if (!key_file) {
    platform::atomic_write_json(repo / MANIFEST_FILE, manifest, 2);
    return {};
  }
  platform::P256PrivateKey key = load_key(*key_file);
  long long serial = 0;
  // A missing or non-integer serial counts as 0 and a negative one is raised to 0, so the first
  // signed manifest gets 1; after 41 comes 42.
  if (auto it = manifest.find("serial"); it != manifest.end() && it->is_number_integer()) {
    serial = std::max(0LL, it->get<long long>());
  }
  double published = wall_clock_seconds();
  if (auto it = manifest.find("published_at"); it != manifest.end()) {
    // Launchers refuse a catalogue published before the one they hold, so a clock set back must not
    // make the new one look older.
    if (auto before = parse_utc_time(json_text(*it)); before && *before > published) {
      published = *before;
    }
  }
  manifest["published_at"] = utc_time_text(published);
  manifest["serial"] = serial + 1;
  // Signature and file must come from this same string; serialising again or changing a field
  // after this point could leave the signature not matching.
  std::string text = dump_json(manifest, 2);
  std::string id = catalogue_key_id(key.public_der());
  std::string signature = signature_file_text(id, key.sign(text));
  // Manifest first, signature right after: a launcher that fetches between the two refuses this one
  // catalogue and takes the next.
  platform::atomic_write(repo / MANIFEST_FILE, text);
  platform::atomic_write(signature_file(repo), signature);
  return "  signed by key " + id + " (serial " + std::to_string(serial + 1) + ", published " +
         manifest["published_at"].get<std::string>() + ")";
}

std::vector<std::string> sign_repository(const fs::path& repo, const fs::path& key_file) {
  // Rejects an unsuitable key before the manifest is read. Each successful run raises the serial,
  // even when the content has not changed.
  check_signing(repo, key_file);
  fs::path file = repo / MANIFEST_FILE;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    throw UsageError(path_utf8(file) + ": no manifest to sign");
  }
  Json manifest = read_json_file(file);
  if (!manifest.is_object() || !manifest.contains("apps") || !manifest["apps"].is_object()) {
    throw std::runtime_error(path_utf8(file) + " is not a repository manifest: it has no \"apps\" object");
  }
  return {"Signed " + path_utf8(file), write_manifest(repo, manifest, key_file)};
}

}  // namespace plivek::publish
