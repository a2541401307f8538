// ECDSA P-256 private keys for signing what is published: made, stored and used by the publishing
// tool, which is a Linux program, so this service has a Linux implementation only. Launchers only
// ever verify (P256PublicKey in platform/crypto.h).
#pragma once

#ifdef _WIN32
#error "signing keys are kept and used on the publishing machine (Linux) only"
#endif

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace plivek::platform {

class P256PrivateKey {
 public:
  // A fresh key from the OS's random generator. Throws std::runtime_error.
  static P256PrivateKey generate();
  // Reads a PEM private key file (PKCS#8 "PRIVATE KEY" or "EC PRIVATE KEY"). Throws
  // std::runtime_error naming the file when it cannot be read or holds no P-256 key.
  static P256PrivateKey load(const std::filesystem::path& file);

  ~P256PrivateKey();
  P256PrivateKey(P256PrivateKey&&) noexcept;
  P256PrivateKey& operator=(P256PrivateKey&&) noexcept;
  P256PrivateKey(const P256PrivateKey&) = delete;
  P256PrivateKey& operator=(const P256PrivateKey&) = delete;

  // The PKCS#8 PEM text of the key; whoever holds it can sign.
  std::string private_pem() const;
  // The public half as P256PublicKey takes it (SubjectPublicKeyInfo DER).
  std::string public_der() const;
  // The 64-byte signature (r then s) of the SHA-256 of `data`.
  std::string sign(std::string_view data) const;

 private:
  struct State;
  explicit P256PrivateKey(std::unique_ptr<State> state);
  std::unique_ptr<State> _state;
};

}  // namespace plivek::platform
