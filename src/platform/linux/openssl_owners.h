// Owners of OpenSSL objects and the one way to turn OpenSSL's error queue into an exception, for
// the Linux files that call libcrypto.
#pragma once

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace plivek::platform::openssl {

// OpenSSL keeps its reasons on a per-thread queue; take the newest and clear the rest so a later
// failure does not report a stale reason.
inline std::runtime_error failure(const std::string& what) {
  unsigned long code = ::ERR_peek_last_error();
  std::string reason = "unknown OpenSSL error";
  if (code != 0) {
    char text[256];
    ::ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  ::ERR_clear_error();
  return std::runtime_error(what + ": " + reason);
}

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};

inline void free_bio(BIO* bio) { ::BIO_free(bio); }

using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, ::EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, ::EVP_PKEY_CTX_free>>;
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, ::EVP_MD_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, free_bio>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ::ECDSA_SIG_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, ::EVP_CIPHER_CTX_free>>;

}  // namespace plivek::platform::openssl
