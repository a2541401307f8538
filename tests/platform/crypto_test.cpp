/*
 * Checks SHA-256, HMAC, file hashing, random bytes and P-256 signature checks against published
 * vectors, a digest from another tool and files signed in advance. The hashing tests build on each
 * other: once sha256_hex matches known digests, it serves as the reference for streaming and for
 * reading in blocks. The block tests pass in their own reader, so short reads, wrong sizes and
 * failures need no real file. The signature tests start from one valid triple of key, manifest and
 * signature, and change one part at a time.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/file_hash.h"
#include "support/signed_fixtures.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

std::string bytes_of(int value, std::size_t count) { return std::string(count, static_cast<char>(value)); }

TEST(Sha256, MatchesTheFipsVectors) {
  struct Case {
    std::string data, hex;
  };
  // The 56-byte message needs a second block for its padding: 56 bytes, one marker byte and the
  // 8-byte length make 65, one more than a 64-byte block holds.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.data), c.hex) << c.data.substr(0, 20);
  }
}

TEST(Sha256, StreamingInPiecesEqualsOneShotAndReadingDoesNotFinish) {
  const std::string data = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 hash;
  hash.update("abc");
  EXPECT_EQ(hash.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Reading the digest must leave the state running: feed the rest in uneven pieces.
  Sha256 pieces;
  // The 56 bytes go in as eight pieces of 7 with a digest read after each, so the final value is
  // right only if no read disturbs the running state.
  for (std::size_t at = 0; at < data.size(); at += 7) {
    auto part = data.substr(at, 7);
    pieces.update(part.data(), part.size());
    (void)pieces.digest();
  }
  // An empty update with a null pointer must be accepted and must change nothing.
  pieces.update(nullptr, 0);
  EXPECT_EQ(pieces.hex_digest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(pieces.digest().size(), 32u);
  EXPECT_EQ(to_hex(pieces.digest()), pieces.hex_digest());

  // The running state moves with the object: the "!" continues the 56 bytes already hashed, it
  // does not start a new message.
  Sha256 moved = std::move(pieces);
  moved.update("!");
  EXPECT_EQ(moved.hex_digest(), sha256_hex(data + "!"));
  pieces = std::move(moved);  // a moved-from object accepts a new state
  EXPECT_EQ(pieces.hex_digest(), sha256_hex(data + "!"));
}

// RFC 4231 cases 1-4, 6 and 7 (case 5 is a truncated output), plus the empty key and message.
TEST(HmacSha256, MatchesTheRfc4231Vectors) {
  // This key is the 25 bytes 0x01 to 0x19 in rising order.
  std::string counting_key;
  for (int i = 1; i <= 25; ++i) {
    counting_key += static_cast<char>(i);
  }
  struct Case {
    std::string key, data, hex;
  };
  // Keys of 131 bytes are longer than the 64-byte block of SHA-256, so HMAC hashes them first; the
  // shorter keys, the empty one included, are filled up with zero bytes instead.
  const Case cases[] = {
      {bytes_of(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {bytes_of(0xaa, 20), bytes_of(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting_key, bytes_of(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {bytes_of(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {bytes_of(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    auto mac = hmac_sha256(c.key, c.data);
    EXPECT_EQ(mac.size(), 32u);
    EXPECT_EQ(to_hex(mac), c.hex) << c.data.substr(0, 20);
  }
}

// Content that spans several 1 MiB blocks and ends in a partial one.
std::string multi_block_content() {
  std::string data(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The pattern repeats every 251 bytes, and 1 MiB leaves a remainder of 149 when divided by
    // 251. Neighbouring blocks therefore start at different points of the pattern, and a block
    // that is swapped or read twice changes the digest.
    data[i] = static_cast<char>((i * 31 + 7) % 251);
  }
  return data;
}

TEST(Sha256File, HashesAFileLargerThanOneBlock) {
  test::TempDir dir;
  auto path = dir / "payload dätä ✓.bin";
  const auto data = multi_block_content();
  test::write_file(path, data);
  // Checked in from an independent tool; the in-memory digest guards the vector itself.
  const std::string expected = "397ed8f188dd124f4dc37c1228bb831b3cdcdfad610b637634fd5695a5e6493e";
  EXPECT_EQ(sha256_hex(data), expected);
  EXPECT_EQ(sha256_file_hex(path), expected);

  auto empty = dir / "empty.bin";
  test::write_file(empty, "");
  EXPECT_EQ(sha256_file_hex(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

#ifndef _WIN32
TEST(Sha256File, AgreesWithSha256sum) {
  test::TempDir dir;
  auto path = dir / "payload.bin";
  // Large enough to be read ahead on a second thread.
  auto data = multi_block_content() + multi_block_content() + multi_block_content();
  data += "tail that differs from the checked-in vector";
  test::write_file(path, data);
  // The quotes keep a path with spaces in it a single argument for the shell.
  std::string command = "sha256sum '" + path_utf8(path) + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Only the first 64 characters of the line are used, the digest in hex. The file name comes
  // after it, so it does not matter if a long path is cut off by the buffer.
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(sha256_file_hex(path), std::string(line, 64));
}
#endif

TEST(Sha256File, FailureNamesTheFileAndTheReason) {
  test::TempDir dir;
  auto missing = dir / "nö such.bin";
  try {
    sha256_file_hex(missing);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    std::string text = e.what();
    EXPECT_NE(text.find(path_utf8(missing)), std::string::npos) << text;
#ifdef _WIN32
    EXPECT_GT(text.size(), path_utf8(missing).size() + 10) << text;
#else
    EXPECT_NE(text.find(std::strerror(ENOENT)), std::string::npos) << text;
#endif
  }
  // A folder opens on Linux but cannot be read; Windows refuses to open it.
  EXPECT_THROW(sha256_file_hex(dir.path()), std::runtime_error);
}

// The hashing loop over any reader: short reads, a size that was wrong, and a read that fails.
TEST(Sha256Blocks, ShortReadsAndAWrongSizeStillHashEveryByteInOrder) {
  // Twice 3,145,735 bytes plus 3 gives 6,291,473, so the data ends in a partial block. The size
  // passed along is only a belief: whether it says 0, 1024 or four times the truth, the digest
  // must cover exactly the bytes the reader gives.
  const std::string data = multi_block_content() + multi_block_content() + "end";
  struct Case {
    const char* what;
    std::uint64_t size;        // what the caller believed the file's size to be
    std::size_t longest_read;  // the reader gives at most this much at a time
  };
  const Case cases[] = {
      {"whole blocks, read ahead", data.size(), std::size_t{1} << 20},
      {"short reads, read ahead", data.size(), 100'003},
      {"short reads, in turn", 0, 100'003},
      {"grew after its size was taken", 1024, std::size_t{1} << 20},
      {"shrank after its size was taken", data.size() * 4, 65'536},
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    auto read = [&](unsigned char* into, std::size_t capacity) {
      // The smallest of the three limits wins. Once everything is handed out the count is 0, which
      // is how the reader signals the end, whatever size was announced.
      std::size_t count = std::min({capacity, c.longest_read, data.size() - at});
      std::memcpy(into, data.data() + at, count);
      at += count;
      return count;
    };
    EXPECT_EQ(sha256_blocks_hex(read, c.size), sha256_hex(data)) << c.what;
  }
}

TEST(Sha256Blocks, AReadFailureReachesTheCallerInEitherMode) {
  // Size 0 has the blocks read in turn and 64 MiB has them read ahead, the same two modes as in
  // the table above.
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{64} << 20}) {
    int reads = 0;
    auto read = [&](unsigned char* into, std::size_t capacity) -> std::size_t {
      // Five full reads succeed and the sixth throws. This reader never returns 0, so the
      // exception is the only way the loop can end. When reading ahead it may be thrown on another
      // thread, and must still reach the caller with its message unchanged.
      if (++reads == 6) {
        throw std::runtime_error("Cannot read payload.bin: Input/output error");
      }
      std::memset(into, 'x', capacity);
      return capacity;
    };
    try {
      sha256_blocks_hex(read, size);
      ADD_FAILURE() << "no exception for size " << size;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Cannot read payload.bin: Input/output error");
    }
    EXPECT_EQ(reads, 6) << "no read after the failed one";
  }
}

TEST(RandomBytes, GivesTheCountAskedForAndDifferentDraws) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(1).size(), 1u);
  std::set<std::string> draws;
  for (int i = 0; i < 8; ++i) {
    auto draw = random_bytes(32);
    ASSERT_EQ(draw.size(), 32u);
    draws.insert(draw);
  }
  // A set drops duplicates, so a size of 8 means that no two of the 32-byte draws were equal.
  EXPECT_EQ(draws.size(), 8u);
  // A large draw uses the whole range of byte values, not a fixed or zeroed buffer.
  auto large = random_bytes(1 << 16);
  // In 65,536 random bytes each value is expected about 256 times, so the chance that one is
  // missing is too small to make this test fail now and then.
  std::set<char> values(large.begin(), large.end());
  EXPECT_EQ(values.size(), 256u);
}

// The publisher (a Linux program, on OpenSSL) signed these; on Windows BCrypt checks them.
TEST(P256PublicKey, VerifiesWhatThePublisherSignedAndNothingElse) {
  const auto& fixtures = test::SignedFixtures::get();
  P256PublicKey current(*base64_decode(fixtures.key_text("current")));
  P256PublicKey other(*base64_decode(fixtures.key_text("other")));
  std::string manifest = fixtures.file("v2.json");
  // The signature file is JSON with the signature in base64. Decoded, it is the bare pair r and s
  // of 32 bytes each, not a DER structure.
  std::string signature = *base64_decode(parse_json(fixtures.file("v2.json.sig"))["signature"].get<std::string>());
  ASSERT_EQ(signature.size(), P256_SIGNATURE_SIZE);

  EXPECT_TRUE(current.verify(manifest, signature));
  EXPECT_FALSE(other.verify(manifest, signature)) << "another key's check";
  EXPECT_FALSE(current.verify(fixtures.file("v1.json"), signature)) << "another manifest";
  // One flipped bit in the first, middle or last byte shows that the whole manifest is covered,
  // both ends included.
  for (std::size_t at : {std::size_t{0}, manifest.size() / 2, manifest.size() - 1}) {
    std::string changed = manifest;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(current.verify(changed, signature)) << "byte " << at << " of the manifest changed";
  }
  // Offsets 0 and 31 are the first and last byte of r, 32 and 63 those of s, so both numbers are
  // checked at both ends.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
    std::string changed = signature;
    changed[at] = static_cast<char>(changed[at] ^ 0x80);
    EXPECT_FALSE(current.verify(manifest, changed)) << "byte " << at << " of the signature changed";
  }
  // A wrong length must give a plain false, not an exception, whether the signature is one byte
  // short or one too long.
  EXPECT_FALSE(current.verify(manifest, signature.substr(0, 63)));
  EXPECT_FALSE(current.verify(manifest, signature + "x"));
  EXPECT_FALSE(current.verify(manifest, std::string(64, '\0'))) << "r and s of zero";
  EXPECT_FALSE(current.verify(manifest, std::string(64, '\xff'))) << "r and s above the group order";
}

TEST(P256PublicKey, RefusesWhatIsNoP256PublicKey) {
  std::string good = *base64_decode(test::SignedFixtures::get().key_text("current"));
  ASSERT_EQ(good.size(), P256_PUBLIC_KEY_DER_SIZE);
  std::string off_curve = good;
  // The point starts at offset 26 with a byte for its form; x and y follow as 32 bytes each, from
  // 27 to the end at 91. Only these coordinates change, so the structure around them stays valid.
  off_curve.replace(27, 64, std::string(64, '\x01'));
  std::string compressed = good;
  // The form byte now announces a compressed point, while the length stays the same, so a check of
  // the size alone would not refuse this key.
  compressed[26] = 0x02;
  std::string other_curve = good;
  other_curve[22] = 0x22;  // the last byte of the curve's object id
  for (const std::string& der :
       {std::string(), good.substr(0, 90), good + std::string(1, '\0'), compressed, other_curve}) {
    EXPECT_THROW(P256PublicKey{der}, std::invalid_argument) << to_hex(der);
  }
  // OpenSSL refuses a point off the curve at once; some BCrypt providers only fail to verify with it.
  const auto& fixtures = test::SignedFixtures::get();
  std::string signature = *base64_decode(parse_json(fixtures.file("v2.json.sig"))["signature"].get<std::string>());
  // Both outcomes pass, an exception from the constructor or a verify that returns false. Only a
  // signature accepted under this key fails the test, so there is no failure call after the check.
  try {
    EXPECT_FALSE(P256PublicKey(off_curve).verify(fixtures.file("v2.json"), signature));
  } catch (const std::invalid_argument&) {
  }
  // An accepted key gives back exactly the DER bytes it was built from.
  EXPECT_EQ(P256PublicKey(good).der(), good);
}

}  // namespace
}  // namespace plivek::platform
