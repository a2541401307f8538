// The publishing tool's keys and signatures, run as an administrator runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "launcher/catalogue_signature.h"
#include "platform/crypto.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace plivek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  int status = -1;
  std::string output;
};
Outcome publish(const std::vector<std::string>& args) {
  ProgramRun run = run_program(PLIVEK_PUBLISH_EXE, args, 30s);
  return {run.exit_code, run.out + run.err};
}

unsigned mode_of(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 0777) : 0;
}

class PublishSigning : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path repo = dir / "repo";
  fs::path keys = dir / "keys";

  void SetUp() override { fs::create_directories(keys); }

  fs::path make_key(const std::string& name) {
    fs::path key = keys / name;
    Outcome made = publish({"--generate-key", key.string()});
    EXPECT_EQ(made.status, 0) << made.output;
    return key;
  }
  Outcome tool(const std::string& version, const std::vector<std::string>& extra) {
    std::vector<std::string> args{
        "--repo",    repo.string(),
        "--name",    "Portable",
        "--version", version,
        "--payload", (fixtures_dir() / "repo" / "Portable" / version / ("Portable_v" + version + ".zip")).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return publish(args);
  }
  // The key id the signature names, after checking that the key's signature covers the manifest's
  // exact bytes on disk.
  std::string verified_signer(const fs::path& key) {
    std::string manifest = read_file(repo / "apps_manifest.json");
    SignatureRecord record = parse_signature_file(read_file(repo / "apps_manifest.json.sig"));
    std::string der = *base64_decode(trim(read_file(key.string() + ".pub")));
    EXPECT_TRUE(platform::P256PublicKey(der).verify(manifest, record.signature));
    EXPECT_EQ(record.key_id, catalogue_key_id(der));
    return record.key_id;
  }
  Json manifest() const { return read_json_file(repo / "apps_manifest.json"); }
};

TEST_F(PublishSigning, AKeyIsMadeForTheOwnerAloneAndNeverOverwritten) {
  fs::path key = keys / "catalogue.key";
  Outcome made = publish({"--generate-key", key.string()});
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(mode_of(key), 0600u);
  std::string public_text = trim(read_file(key.string() + ".pub"));
  std::string der = *base64_decode(public_text);
  EXPECT_NO_THROW(platform::P256PublicKey{der});
  EXPECT_NE(made.output.find("trusted_keys = " + public_text), std::string::npos) << made.output;
  EXPECT_NE(made.output.find(catalogue_key_id(der)), std::string::npos) << made.output;

  std::string before = read_file(key);
  Outcome again = publish({"--generate-key", key.string()});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
  EXPECT_EQ(read_file(key), before);
}

TEST_F(PublishSigning, AKeyIsNeverMadeOrUsedInsideTheRepository) {
  ASSERT_EQ(tool("1.0", {}).status, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--generate-key", (repo / "catalogue.key").string()},
           {"--generate-key", (repo / "Portable" / "catalogue.key").string()},
           {"--generate-key", (dir / "elsewhere.key").string(), "--repo", dir.path().string()},
       }) {
    Outcome run = publish(args);
    EXPECT_EQ(run.status, 2) << args[1];
    EXPECT_NE(run.output.find("inside the repository folder"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(args[1]));
  }
  // A key moved into the repository afterwards is refused when used.
  fs::path key = make_key("catalogue.key");
  fs::copy_file(key, repo / "catalogue.key");
  Outcome run = tool("2.0", {"--key", (repo / "catalogue.key").string()});
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("inside the repository folder"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(repo / "apps_manifest.json.sig"));
}

TEST_F(PublishSigning, EveryPublishIsSignedWithASerialThatGrows) {
  fs::path key = make_key("catalogue.key");
  ASSERT_EQ(tool("1.0", {"--key", key.string()}).status, 0);
  std::string signer = verified_signer(key);
  Json first = manifest();
  EXPECT_EQ(first["serial"], 1);
  auto published = parse_utc_time(first["published_at"].get<std::string>());
  ASSERT_TRUE(published.has_value());

  Outcome second = tool("2.0", {"--key", key.string()});
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("signed by key " + signer + " (serial 2"), std::string::npos) << second.output;
  EXPECT_EQ(verified_signer(key), signer);
  EXPECT_EQ(manifest()["serial"], 2);
  EXPECT_GE(*parse_utc_time(manifest()["published_at"].get<std::string>()), *published);

  Outcome launcher =
      publish({"--repo", repo.string(), "--launcher", "--version", "3.0", "--installer",
               (fixtures_dir() / "repo" / "launcher" / "PlivekLauncherSetup.exe").string(), "--key", key.string()});
  ASSERT_EQ(launcher.status, 0) << launcher.output;
  EXPECT_EQ(verified_signer(key), signer) << "the launcher's record is covered by the same signature";
  EXPECT_EQ(manifest()["serial"], 3);
}

TEST_F(PublishSigning, ASignedRepositoryIsNotPublishedIntoWithoutAUsableKey) {
  fs::path key = make_key("catalogue.key");
  ASSERT_EQ(tool("1.0", {"--key", key.string()}).status, 0);
  std::string manifest_before = read_file(repo / "apps_manifest.json");
  std::string signature_before = read_file(repo / "apps_manifest.json.sig");

  fs::path shared = keys / "shared.key";
  fs::copy_file(key, shared);
  fs::permissions(shared, fs::perms::group_read, fs::perm_options::add);
  fs::path encrypted = keys / "garbage.key";
  write_file(encrypted, "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
  ::chmod(encrypted.c_str(), 0600);
  struct Case {
    std::vector<std::string> extra;
    std::string message;
  };
  const Case cases[] = {
      {{}, "the repository's catalogue is signed"},
      {{"--key", shared.string()}, "can be read by others (mode 0640)"},
      {{"--key", encrypted.string()}, "holds no unencrypted P-256 private key"},
      {{"--key", (keys / "missing.key").string()}, "No such file"},
  };
  for (const auto& c : cases) {
    Outcome run = tool("2.0", c.extra);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(repo / "Portable" / "2.0")) << c.message;
  }
  EXPECT_EQ(read_file(repo / "apps_manifest.json"), manifest_before);
  EXPECT_EQ(read_file(repo / "apps_manifest.json.sig"), signature_before);
}

TEST_F(PublishSigning, AnExistingRepositoryIsSignedAsItStandsAndANewKeyTakesOver) {
  ASSERT_EQ(tool("1.0", {}).status, 0);
  Json apps = manifest()["apps"];
  fs::path old_key = make_key("old.key");
  Outcome signed_run = publish({"--repo", repo.string(), "--sign", "--key", old_key.string()});
  ASSERT_EQ(signed_run.status, 0) << signed_run.output;
  std::string old_id = verified_signer(old_key);
  EXPECT_EQ(manifest()["apps"], apps);
  EXPECT_EQ(manifest()["serial"], 1);

  fs::path new_key = make_key("new.key");
  ASSERT_EQ(publish({"--repo", repo.string(), "--sign", "--key", new_key.string()}).status, 0);
  std::string new_id = verified_signer(new_key);
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(manifest()["serial"], 2);

  EXPECT_EQ(publish({"--repo", repo.string(), "--sign"}).status, 2) << "--sign needs --key";
}

}  // namespace
}  // namespace plivek::test
