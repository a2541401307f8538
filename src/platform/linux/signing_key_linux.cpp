/*
 * Makes, loads, exports and signs with ECDSA P-256 keys through OpenSSL. A key enters through
 * generate or load, which both end by wrapping it in a State; the PEM, DER and signing methods
 * then only read it. Failures are thrown. A moved-from object has no State left, so it may only be
 * assigned to or destroyed.
 */
#include "platform/signing_key.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/linux/openssl_owners.h"

namespace plivek::platform {

namespace {

// The key type is checked first because only an EC key has a curve to ask for; the curve is then
// compared by its OpenSSL short name.
bool is_p256(EVP_PKEY* key) {
  if (::EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
    return false;
  }
  char group[64] = {};
  std::size_t length = 0;
  if (::EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
    ::ERR_clear_error();
    return false;
  }
  return std::strcmp(group, SN_X9_62_prime256v1) == 0;
}

}  // namespace

// Defined here so that the OpenSSL types stay out of the header.
struct P256PrivateKey::State {
  openssl::Pkey key;
};

P256PrivateKey::P256PrivateKey(std::unique_ptr<State> state) : _state(std::move(state)) {}
// The destructor and the moves are defaulted here rather than in the header, because unique_ptr
// can delete a State only where the type is complete.
P256PrivateKey::~P256PrivateKey() = default;
P256PrivateKey::P256PrivateKey(P256PrivateKey&&) noexcept = default;
P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&&) noexcept = default;

P256PrivateKey P256PrivateKey::generate() {
  openssl::PkeyContext context(::EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!context || ::EVP_PKEY_keygen_init(context.get()) != 1 ||
      ::EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) != 1 ||
      ::EVP_PKEY_keygen(context.get(), &raw) != 1) {
    throw openssl::failure("Cannot make a P-256 key");
  }
  auto state = std::make_unique<State>();
  state->key.reset(raw);
  return P256PrivateKey(std::move(state));
}

P256PrivateKey P256PrivateKey::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read the key file " + path_utf8(file) + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string pem = text.str();
  // The BIO reads straight from pem without copying it, so pem must stay alive and unchanged until
  // parsing is done.
  openssl::Bio bio(::BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // No passphrase callback: an encrypted key fails here rather than asking on the terminal.
  openssl::Pkey key(bio ? ::PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr);
  ::ERR_clear_error();
  // A key that parses but is of another type or curve, such as RSA or P-384, is refused with the
  // same message as a file that does not parse.
  if (!key || !is_p256(key.get())) {
    throw std::runtime_error(path_utf8(file) + " holds no unencrypted P-256 private key in PEM form");
  }
  auto state = std::make_unique<State>();
  state->key = std::move(key);
  return P256PrivateKey(std::move(state));
}

std::string P256PrivateKey::private_pem() const {
  openssl::Bio bio(::BIO_new(::BIO_s_mem()));
  if (!bio || ::PEM_write_bio_PrivateKey(bio.get(), _state->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw openssl::failure("Cannot write the private key");
  }
  char* data = nullptr;
  // data points into memory the BIO owns, so it is good only while bio lives and must not be freed
  // here.
  long size = BIO_get_mem_data(bio.get(), &data);
  std::string out(data, static_cast<std::size_t>(size));
  // The copy in the BIO's memory is wiped before it is freed.
  ::OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  return out;
}

std::string P256PrivateKey::public_der() const {
  // With a null output this call only measures. The second call writes the bytes and moves its
  // pointer past them, which is why it gets the separate variable out.
  int size = ::i2d_PUBKEY(_state->key.get(), nullptr);
  if (size <= 0) {
    throw openssl::failure("Cannot write the public key");
  }
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  ::i2d_PUBKEY(_state->key.get(), &out);
  return der;
}

// Hashes data with SHA-256 and signs the hash. OpenSSL gives the signature as DER, whose length
// varies, so it is unpacked into the fixed form: r, then s, 32 big-endian bytes each.
std::string P256PrivateKey::sign(std::string_view data) const {
  openssl::MdContext context(::EVP_MD_CTX_new());
  if (!context || ::EVP_DigestSignInit(context.get(), nullptr, ::EVP_sha256(), nullptr, _state->key.get()) != 1) {
    throw openssl::failure("Cannot start an ECDSA signature");
  }
  // An empty string_view may carry a null pointer; this gives OpenSSL a valid address to go with
  // the length 0.
  static const unsigned char empty = 0;
  const auto* message = data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
  std::size_t size = 0;
  // The first call gives only the largest possible size. The second sets size to the real length,
  // which may be smaller, so the parsing below goes by size and not by der.size().
  if (::EVP_DigestSign(context.get(), nullptr, &size, message, data.size()) != 1) {
    throw openssl::failure("Cannot sign");
  }
  std::string der(size, '\0');
  if (::EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &size, message, data.size()) != 1) {
    throw openssl::failure("Cannot sign");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  openssl::EcdsaSig sig(::d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(size)));
  if (!sig) {
    throw openssl::failure("Cannot read the signature OpenSSL made");
  }
  std::string out(P256_SIGNATURE_SIZE, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // The padding keeps s at offset 32: an r that needs only 31 bytes gets one leading zero byte.
  // Both numbers still belong to sig.
  if (::BN_bn2binpad(::ECDSA_SIG_get0_r(sig.get()), bytes, 32) != 32 ||
      ::BN_bn2binpad(::ECDSA_SIG_get0_s(sig.get()), bytes + 32, 32) != 32) {
    throw openssl::failure("Cannot write the signature");
  }
  return out;
}

}  // namespace plivek::platform
