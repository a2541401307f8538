#include "platform/secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/base64.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/linux/openssl_owners.h"
#include "platform/linux/posix.h"

namespace plivek::platform {

namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
// Binds every ciphertext to this format, so a blob made for another purpose under the same key fails.
constexpr std::string_view ASSOCIATED_DATA = "plivek-launcher-secret-v1";

// Key material that is wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, KEY_SIZE> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { ::OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Plain text on its way in or out; wiped unless handed to the caller.
struct WipedString {
  std::string text;
  ~WipedString() {
    if (!text.empty()) {
      ::OPENSSL_cleanse(text.data(), text.size());
    }
  }
};

using openssl::CipherContext;

std::filesystem::path key_dir() { return home_dir() / ".plivek_launcher" / "keys"; }

std::string os_reason(int err) { return std::strerror(err); }

enum class KeyStatus { loaded, missing, unusable };

// Reads the key file, trusting it only when it is a regular file of the right size that belongs to
// this user and that nobody else can read: a key others could read protects nothing.
KeyStatus load_key(const std::filesystem::path& path, Key& key, std::string& problem) {
  // O_NOFOLLOW: a planted link must not redirect us; O_NONBLOCK: a planted FIFO must not hang us.
  posix::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return KeyStatus::missing;
    }
    problem = errno == ELOOP ? "is a symbolic link" : "cannot be opened: " + os_reason(errno);
    return KeyStatus::unusable;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    problem = "cannot be examined: " + os_reason(errno);
    return KeyStatus::unusable;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = "is not a regular file";
    return KeyStatus::unusable;
  }
  if (info.st_uid != ::geteuid()) {
    problem = "belongs to another user";
    return KeyStatus::unusable;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    problem = "can be read or changed by other users";
    return KeyStatus::unusable;
  }
  if (info.st_size != static_cast<off_t>(KEY_SIZE)) {
    problem = "is damaged (wrong size)";
    return KeyStatus::unusable;
  }
  std::size_t done = 0;
  while (done < KEY_SIZE) {
    ssize_t got = ::read(file.get(), key.bytes.data() + done, KEY_SIZE - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      problem = got < 0 ? "cannot be read: " + os_reason(errno) : "is damaged (too short)";
      return KeyStatus::unusable;
    }
    done += static_cast<std::size_t>(got);
  }
  return KeyStatus::loaded;
}

std::runtime_error key_failure(const std::filesystem::path& path, const std::string& reason) {
  return std::runtime_error("Cannot protect the secret: the key file " + path_utf8(path) + " " + reason);
}

// Creates the folder with mode 0700, or brings an existing folder of ours to 0700.
void ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    return;
  }
  if (errno != EEXIST) {
    throw std::runtime_error("Cannot protect the secret: cannot create the folder " + path_utf8(dir) + ": " +
                             os_reason(errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error("Cannot protect the secret: " + path_utf8(dir) + " is not a folder");
  }
  if (info.st_uid != ::geteuid()) {
    throw std::runtime_error("Cannot protect the secret: the folder " + path_utf8(dir) + " belongs to another user");
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    throw std::runtime_error("Cannot protect the secret: cannot restrict the folder " + path_utf8(dir) + ": " +
                             os_reason(errno));
  }
}

void sync_dir(const std::filesystem::path& dir) {
  posix::UniqueFd handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() >= 0) {
    ::fsync(handle.get());  // best effort: the key is already in place and readable
  }
}

// Writes a fresh key to a private temporary file and publishes it under the final name without
// replacing a key that another process published meanwhile (values may already be protected under it).
void create_key(const std::filesystem::path& path) {
  const auto dir = path.parent_path();
  // The launcher's own folder also holds the logs; it only has to exist. The keys folder is private.
  std::error_code ignored;
  std::filesystem::create_directories(dir.parent_path(), ignored);
  ensure_private_dir(dir);

  auto temp = path;
  temp += "." + std::to_string(process_id()) + "." + std::to_string(thread_id()) + ".tmp";
  // Created 0600 from the first moment, so there is no window in which others could read the key.
  constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temp.c_str(), CREATE_FLAGS, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a crashed run with our process and thread id; nobody else writes this name.
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), CREATE_FLAGS, 0600);
  }
  posix::UniqueFd file(fd);
  if (file.get() < 0) {
    throw key_failure(temp, "cannot be created: " + os_reason(errno));
  }
  auto remove_temp = [&] { ::unlink(temp.c_str()); };
  try {
    WipedString key{random_bytes(KEY_SIZE)};
    // The umask may have taken away the owner's own bits.
    if (::fchmod(file.get(), 0600) != 0) {
      throw key_failure(temp, "cannot be restricted to its owner: " + os_reason(errno));
    }
    std::size_t done = 0;
    while (done < key.text.size()) {
      ssize_t written = ::write(file.get(), key.text.data() + done, key.text.size() - done);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written < 0) {
        throw key_failure(temp, "cannot be written: " + os_reason(errno));
      }
      done += static_cast<std::size_t>(written);
    }
    if (::fsync(file.get()) != 0) {
      throw key_failure(temp, "cannot be flushed: " + os_reason(errno));
    }
    if (file.close() != 0) {
      throw key_failure(temp, "cannot be closed: " + os_reason(errno));
    }
    if (::link(temp.c_str(), path.c_str()) != 0) {
      int err = errno;
      if (err == EPERM || err == EOPNOTSUPP) {
        // File systems without hard links: the plain rename is the best that remains.
        if (::rename(temp.c_str(), path.c_str()) != 0) {
          throw key_failure(path, "cannot be created: " + os_reason(errno));
        }
      } else if (err != EEXIST) {
        throw key_failure(path, "cannot be created: " + os_reason(err));
      }
      // EEXIST: another process was first; its key is the one to use.
    }
  } catch (...) {
    remove_temp();
    throw;
  }
  remove_temp();
  sync_dir(dir);
}

// Serialises first-use creation inside the process; across processes the no-replace link does it.
std::mutex& key_mutex() {
  static std::mutex mutex;
  return mutex;
}

void load_or_create_key(Key& key) {
  const auto path = key_dir() / "secret.key";
  std::lock_guard lock(key_mutex());
  std::string problem;
  auto status = load_key(path, key, problem);
  if (status == KeyStatus::missing) {
    create_key(path);
    status = load_key(path, key, problem);
    if (status == KeyStatus::missing) {
      problem = "vanished right after it was created";
    }
  }
  if (status != KeyStatus::loaded) {
    throw key_failure(path, problem);
  }
}

[[noreturn]] void cipher_failure() { throw std::runtime_error("Cannot protect the secret: AES-256-GCM failed"); }

}  // namespace

std::string protect_secret(std::string_view plain) {
  if (plain.size() > INT_MAX / 2) {
    throw std::runtime_error("Cannot protect the secret: it is too long");
  }
  Key key;
  load_or_create_key(key);
  const std::string nonce = random_bytes(NONCE_SIZE);

  CipherContext context(::EVP_CIPHER_CTX_new());
  if (!context) {
    cipher_failure();
  }
  std::string blob(NONCE_SIZE + TAG_SIZE + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(out, nonce.data(), NONCE_SIZE);
  auto* tag = out + NONCE_SIZE;
  auto* cipher_text = tag + TAG_SIZE;
  int length = 0;
  if (::EVP_EncryptInit_ex(context.get(), ::EVP_aes_256_gcm(), nullptr, key.bytes.data(), out) != 1 ||
      ::EVP_EncryptUpdate(context.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(ASSOCIATED_DATA.data()),
                          static_cast<int>(ASSOCIATED_DATA.size())) != 1) {
    cipher_failure();
  }
  int written = 0;
  if (!plain.empty()) {
    if (::EVP_EncryptUpdate(context.get(), cipher_text, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size())) != 1) {
      cipher_failure();
    }
    written = length;
  }
  if (::EVP_EncryptFinal_ex(context.get(), cipher_text + written, &length) != 1 ||
      static_cast<std::size_t>(written + length) != plain.size() ||
      ::EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE), tag) != 1) {
    cipher_failure();
  }
  return std::string(PROTECTED_SECRET_PREFIX) + base64_encode(blob);
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
  if (!is_protected_secret(stored)) {
    return std::string(stored);
  }
  // A failed tag check leaves reasons on OpenSSL's per-thread queue; they belong to nobody else.
  struct ErrorQueueGuard {
    ~ErrorQueueGuard() { ::ERR_clear_error(); }
  } clear_errors;
  try {
    auto blob = base64_decode(stored.substr(PROTECTED_SECRET_PREFIX.size()));
    if (!blob || blob->size() < NONCE_SIZE + TAG_SIZE || blob->size() > INT_MAX) {
      return std::nullopt;
    }
    Key key;
    std::string problem;
    // Never creates the key: a new key could not open anything protected before.
    if (load_key(key_dir() / "secret.key", key, problem) != KeyStatus::loaded) {
      return std::nullopt;
    }
    auto* in = reinterpret_cast<unsigned char*>(blob->data());
    auto* tag = in + NONCE_SIZE;
    auto* cipher_text = tag + TAG_SIZE;
    const int cipher_size = static_cast<int>(blob->size() - NONCE_SIZE - TAG_SIZE);

    CipherContext context(::EVP_CIPHER_CTX_new());
    if (!context) {
      return std::nullopt;
    }
    WipedString plain;
    plain.text.assign(static_cast<std::size_t>(cipher_size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.text.data());
    int length = 0;
    if (::EVP_DecryptInit_ex(context.get(), ::EVP_aes_256_gcm(), nullptr, key.bytes.data(), in) != 1 ||
        ::EVP_DecryptUpdate(context.get(), nullptr, &length,
                            reinterpret_cast<const unsigned char*>(ASSOCIATED_DATA.data()),
                            static_cast<int>(ASSOCIATED_DATA.size())) != 1) {
      return std::nullopt;
    }
    int written = 0;
    if (cipher_size > 0) {
      if (::EVP_DecryptUpdate(context.get(), out, &length, cipher_text, cipher_size) != 1) {
        return std::nullopt;
      }
      written = length;
    }
    // The tag check happens in the final step; a wrong key or a changed byte fails here.
    if (::EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE), tag) != 1 ||
        ::EVP_DecryptFinal_ex(context.get(), out + written, &length) != 1 || written + length != cipher_size) {
      return std::nullopt;
    }
    return std::exchange(plain.text, std::string());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace plivek::platform
