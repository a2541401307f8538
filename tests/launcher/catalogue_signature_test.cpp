// Signed catalogues from the publisher against the launcher: the attacks a lying server or network
// can try, on the reference server and nginx (under Wine: the reference server, checked by BCrypt),
// and the unit's own rules with a fake client.
#include "launcher/catalogue_signature.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "fakes/fake_http.h"
#include "fakes/recording_log.h"
#include "launcher/config_manager.h"
#include "platform/crypto.h"
#include "support/engine_fixture.h"
#include "support/signed_fixtures.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using test::SignedFixtures;

const SignedFixtures& fixtures() { return SignedFixtures::get(); }

// The id is computed from the decoded key, so expectations follow whatever keys the fixtures hold.
// The named key's text must be valid base64, since the decoded result is used directly.
std::string key_id_of(const std::string& key) { return catalogue_key_id(*base64_decode(fixtures().key_text(key))); }

// v2.json with one character of the tool's description changed: still a valid manifest.
std::string one_byte_changed(std::string manifest) {
  // The manifest has to contain this text, because its position is used as an index. One letter
  // replaces another, so the length and the JSON syntax stay intact and only the signature can
  // tell the difference.
  size_t at = manifest.find("A signed portable tool");
  manifest[at] = 'B';
  return manifest;
}

// An engine whose administrator layer trusts `trusted` (key names), over a user file of its own.
struct SignedEngine {
  test::EngineFixture env;
  // Built from env.dir, so it has to stay declared after env.
  fs::path admin = env.dir / "program" / "settings.ini";

  // Writes the administrator file, then builds a manager on it. The fixture keeps the
  // ConfigManager and the event recorder, so it must outlive the manager. A second call replaces
  // that ConfigManager, so the first manager must be gone by then, as the rollback test arranges
  // with an inner scope.
  std::unique_ptr<UpdateManager> make(const std::string& server, const std::vector<std::string>& trusted,
                                      const Json& cached = nullptr) {
    std::string keys;
    for (const auto& key : trusted) {
      // Each key ends with a comma, a line break and a tab, so the setting runs over several
      // indented lines and ends in a separator. The tests thereby also need continuation lines and
      // a trailing comma to be accepted.
      keys += fixtures().key_text(key) + ",\n\t";
    }
    test::write_file(admin, "[Repository]\ntrusted_keys = " + keys + "\n");
    UpdateManagerOptions options = env.options(server, {}, {}, cached);
    env.config = std::make_unique<ConfigManager>(std::vector<fs::path>{admin, env.settings});
    // The options were made before env.config was replaced, so they have to be pointed at the new
    // two-layer object.
    options.config = env.config.get();
    auto m = std::make_unique<UpdateManager>(options);
    // Attached before the manager is handed out, so events of the very first fetch are recorded.
    env.events.attach(*m, {"app_list_updated", "launcher_update_found", "error_occurred"});
    return m;
  }
};

// Waits for the fetch task to finish and returns its result; the reason for a false is then in
// last_check_error().
bool fetch(UpdateManager& m) { return m.fetch_server_index().get().get<bool>(); }

// An empty string means that the catalogue does not list the tool. The local variable keeps the
// returned catalogue alive while the iterator and the field are in use.
std::string latest_of(const UpdateManager& m, const std::string& name) {
  auto apps = m.server_apps();
  auto it = apps->find(name);
  return it == apps->end() ? std::string() : field_text(it->second, "latest_version");
}

// The catalogue cached from an earlier session: Portable 1.0, as v1 published it.
Json cached_v1() { return parse_json(fixtures().file("v1.json"))["apps"]; }

// The manifest and signature are functions, run only when their row is served. An empty signature
// function stands for a missing file, which is a different case from a file that is there but
// malformed.
struct Attack {
  std::string name;
  std::function<std::string()> manifest;
  std::function<std::string()> signature;  // nothing: no signature file at all
  std::string message;
};

TEST(SignedCatalogue, EveryAttackIsRefusedWithItsMessageAndTheCachedCatalogueStays) {
  std::string v2 = fixtures().file("v2.json");
  std::string v2_sig = fixtures().file("v2.json.sig");
  // Puts a given signature beside the id of the trusted key, so the key lookup succeeds and the
  // refusal has to come from the signature's own form.
  auto with_key_id = [](const std::string& signature) {
    return dump_json(Json{{"key_id", key_id_of("current")}, {"signature", signature}}, -1);
  };
  // Each row breaks one thing, so that one message can be expected. other.json comes with its own
  // signature, so only the key is wrong there. The huge file has 1048576 bytes against a limit of
  // 4096. The short one is good base64 but decodes to 16 bytes, where a raw P-256 signature has
  // 64.
  const std::vector<Attack> attacks = {
      {"unsigned", [&] { return v2; }, nullptr,
       "Catalogue refused: it is not signed (the server has no apps_manifest.json.sig)"},
      {"unknown-key", [] { return fixtures().file("other.json"); }, [] { return fixtures().file("other.json.sig"); },
       "Catalogue refused: it is signed by a key this launcher does not trust (key id " + key_id_of("other") + ")"},
      {"one-byte-changed", [&] { return one_byte_changed(v2); }, [&] { return v2_sig; },
       "Catalogue refused: it does not match its signature (it was changed after it was signed)"},
      {"old-signature-replayed", [&] { return v2; }, [] { return fixtures().file("v1.json.sig"); },
       "Catalogue refused: it does not match its signature (it was changed after it was signed)"},
      {"huge-signature", [&] { return v2; }, [] { return std::string(1 << 20, 'A'); },
       "Catalogue refused: its signature file is larger than 4096 bytes"},
      {"not-base64", [&] { return v2; }, [&] { return with_key_id("not base64 at all!"); },
       "Catalogue refused: its signature is not base64"},
      {"short-signature", [&] { return v2; }, [&] { return with_key_id(base64_encode("sixteen bytes..!")); },
       "Catalogue refused: its signature is not an ECDSA P-256 signature"},
      {"not-a-record", [&] { return v2; }, [] { return std::string("<html>signature</html>"); },
       "Catalogue refused: its signature file is not a signature record"},
      {"key-id-with-line-break", [&] { return v2; },
       [&] {
         // Starts from the genuine record and changes only the id, to text with a line break
         // followed by what looks like a log line. The expected message says "not readable"
         // instead of repeating the id.
         Json record = parse_json(v2_sig);
         record["key_id"] = "0011\n2026-01-01 00:00:00,000 [INFO] forged";
         return dump_json(record, -1);
       },
       "Catalogue refused: it is signed by a key this launcher does not trust (key id not readable)"},
  };
  for (const auto& attack : attacks) {
    // An empty function must not be called, so the text is left empty and the last argument of
    // serve says whether there is a signature file at all.
    std::string signature = attack.signature ? attack.signature() : std::string();
    for (const auto& served : fixtures().serve(attack.name, attack.manifest(), signature, bool(attack.signature))) {
      SCOPED_TRACE(attack.name + " on the " + served.server);
      SignedEngine signed_engine;
      // Starts from the cached 1.0 catalogue. The served manifests based on v2 would raise
      // Portable to 2.0, so finding 1.0 afterwards shows that nothing was taken over.
      auto m = signed_engine.make(served.url, {"current"}, cached_v1());
      EXPECT_FALSE(fetch(*m));
      EXPECT_EQ(m->last_check_error().value_or(""), attack.message);
      EXPECT_EQ(latest_of(*m, "Portable"), "1.0") << "the cached catalogue stays in use";
      Json state = m->repository_settings()["signature"];
      EXPECT_EQ(state["status"], "refused");
      // The settings view has to give the same reason as the failed check, word for word.
      EXPECT_EQ(state["message"], attack.message);
      // v2 also lists a newer launcher, which the test of a good signature sees announced. Silence
      // here shows that the refusal comes before any announcement.
      EXPECT_TRUE(signed_engine.env.events.args_of("launcher_update_found").empty()) << "nothing is announced";
    }
  }
}

TEST(SignedCatalogue, ASwappedPayloadWithItsHashChangedIsNeverInstalled) {
  // The attacker's zip, listed under the genuine version with its own hash and the old signature.
  std::string evil = test::read_file(test::fixtures_dir() / "repo" / "Portable" / "1.0" / "Portable_v1.0.zip");
  evil += std::string(64, '\0');  // other bytes; zip readers find the directory from the end
  std::string v2 = fixtures().file("v2.json");
  Json manifest = parse_json(v2);
  std::string genuine = manifest["apps"]["Portable"]["sha256"].get<std::string>();
  std::string swapped = v2;
  // Edits the text in place instead of parsing and writing it again, so every byte outside the
  // hash stays as it was signed. Both hashes have 64 hex digits, so the length does not change
  // either.
  swapped.replace(swapped.find(genuine), genuine.size(), platform::sha256_hex(evil));
  for (const auto& served : fixtures().serve("payload-swapped", swapped, fixtures().file("v2.json.sig"))) {
    SCOPED_TRACE(served.server);
    // Placed after serve, in the folder it returned, and under the file name of release 2.0
    // although the bytes come from the 1.0 zip.
    test::write_file(served.folder / "Portable" / "2.0" / "Portable_v2.0.zip", evil);
    SignedEngine signed_engine;
    // No cached catalogue this time, so after the refusal the list of tools must be empty and
    // install_app has nothing to work from.
    auto m = signed_engine.make(served.url, {"current"});
    EXPECT_FALSE(fetch(*m));
    EXPECT_EQ(m->last_check_error().value_or(""),
              "Catalogue refused: it does not match its signature (it was changed after it was signed)");
    EXPECT_TRUE(m->server_apps()->empty());
    // No task is returned at all, as opposed to a task that runs and fails. The two checks below
    // confirm that neither a tool folder nor a download was left behind.
    EXPECT_FALSE(m->install_app("Portable").has_value()) << "a tool the held catalogue does not list";
    EXPECT_FALSE(fs::exists(m->app_dir("Portable")));
    EXPECT_FALSE(fs::exists(m->downloads_dir() / "Portable_v2.0.zip"));
  }
}

TEST(SignedCatalogue, AGoodSignatureIsAcceptedAndAnOlderCatalogueIsRefusedAfterARestart) {
  auto serve_v2 = [] {
    return fixtures().serve("rollback", fixtures().file("v2.json"), fixtures().file("v2.json.sig"));
  };
  // The servers share the folder, and each round rolls it back: serve it afresh for each.
  for (size_t server = 0; server < serve_v2().size(); ++server) {
    // Each call writes the v2 files again, undoing the rollback of the round before. The entry is
    // copied because the list it comes from is a temporary.
    auto served = serve_v2()[server];
    SCOPED_TRACE(served.server);
    SignedEngine signed_engine;
    {
      auto m = signed_engine.make(served.url, {"current"}, cached_v1());
      // A fatal check, since the rollback below means nothing unless v2 was accepted first.
      ASSERT_TRUE(fetch(*m)) << m->last_check_error().value_or("");
      EXPECT_EQ(latest_of(*m, "Portable"), "2.0");
      ASSERT_EQ(signed_engine.env.events.args_of("launcher_update_found").size(), 1u);
      // First index: which event; second index: which argument of that event.
      EXPECT_EQ(signed_engine.env.events.args_of("launcher_update_found")[0][0]["latest_version"], "99.0");
      Json state = m->repository_settings()["signature"];
      EXPECT_EQ(state["status"], "signed");
      EXPECT_EQ(state["key_id"], key_id_of("current"));
      EXPECT_EQ(state["serial"], parse_json(fixtures().file("v2.json"))["serial"]);
      EXPECT_EQ(state["stale"], false);
      // What the signature let in is installed as usual.
      auto task = m->install_app("Portable");
      ASSERT_TRUE(task.has_value());
      EXPECT_TRUE(task->get().get<bool>()) << m->last_check_error().value_or("");
      EXPECT_EQ(m->installed_version("Portable"), "2.0");
    }
    // The server rolls back to the older, genuinely signed catalogue; a restarted launcher refuses it.
    test::write_file(served.folder / "apps_manifest.json", fixtures().file("v1.json"));
    // The signature is replaced together with the manifest, so the pair matches and the key is
    // trusted. Only the serial remains as a reason to refuse.
    test::write_file(served.folder / "apps_manifest.json.sig", fixtures().file("v1.json.sig"));
    // Built without a cached catalogue: what the launcher knows of v2 has to come from what the
    // first manager left on disk.
    auto m = signed_engine.make(served.url, {"current"});
    EXPECT_FALSE(fetch(*m));
    std::string error = m->last_check_error().value_or("");
    // rfind with position 0 is a prefix test. The text after "of" is left out of the comparison.
    EXPECT_EQ(
        error.rfind("Catalogue refused: it is older than the one already accepted from this server (serial 1 of ", 0),
        0u)
        << error;
    // The refused catalogue must not lower the remembered serial, or a second try with v1 would
    // get through.
    EXPECT_EQ(m->repository_settings()["signature"]["serial"], parse_json(fixtures().file("v2.json"))["serial"]);
  }
}

TEST(SignedCatalogue, ANewKeyRolledOutBesideTheOldOneIsAcceptedAndARetiredKeyIsNot) {
  struct Case {
    std::vector<std::string> trusted;
    std::string file;
    bool accepted;
  };
  // The first two rows are the overlap, where both keys are trusted and catalogues signed with
  // either one pass. In the last row only "next" remains, so v2, signed with "current", is
  // refused.
  const Case cases[] = {
      {{"current", "next"}, "next.json", true},
      {{"current", "next"}, "v2.json", true},
      {{"next"}, "v2.json", false},
  };
  for (const auto& c : cases) {
    // The number of trusted keys is part of the name because v2.json occurs twice:
    // rotation-v2.json-2 and rotation-v2.json-1.
    std::string name = "rotation-" + c.file + "-" + std::to_string(c.trusted.size());
    for (const auto& served : fixtures().serve(name, fixtures().file(c.file), fixtures().file(c.file + ".sig"))) {
      SCOPED_TRACE(name + " on the " + served.server);
      SignedEngine signed_engine;
      auto m = signed_engine.make(served.url, c.trusted);
      EXPECT_EQ(fetch(*m), c.accepted) << m->last_check_error().value_or("");
      EXPECT_EQ(m->repository_settings()["signature"]["trusted_keys"].size(), c.trusted.size());
    }
  }
}

// ---- the unit against a fake client ----------------------------------------------------------------

struct FakeServer {
  test::FakeHttpClient http;
  std::map<std::string, std::string> files;  // path after the server address -> body
  FakeServer() {
    // The handler looks at files on each request, so a test can add or swap bodies after
    // construction. It captures this, so a FakeServer has to stay where it was built.
    http.answer([this](const platform::HttpRequest& request) {
      for (const auto& [path, body] : files) {
        // The whole URL has to match; other hosts and paths get the 404 below.
        if (request.url == "http://repo.test" + path) {
          return test::FakeHttpClient::ok(body);
        }
      }
      platform::HttpResponse missing;
      missing.status = 404;
      return missing;
    });
  }
};

// Builds the trust directly, without settings files. The last argument of add_trusted_keys only
// names the source of the keys.
CatalogueTrust trust_of(const std::vector<std::string>& keys) {
  CatalogueTrust trust;
  for (const auto& key : keys) {
    add_trusted_keys(trust, fixtures().key_text(key), "the test");
  }
  return trust;
}

TEST(CatalogueSignatureUnit, WithoutTrustedKeysNothingMoreIsFetchedAndTheStateSaysNotSigned) {
  test::TempDir dir;
  test::RecordingLog log;
  FakeServer server;
  CatalogueSignature signature(CatalogueTrust{}, dir / "state.json", log);
  std::string v2 = fixtures().file("v2.json");
  // Must return without throwing: a launcher with no keys set goes on using catalogues unchecked.
  // The last argument is the current time in seconds, passed in so that tests control the clock.
  signature.check(server.http, "http://repo.test", v2, parse_json(v2), 0);
  EXPECT_TRUE(server.http.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "state.json"));
  Json state = signature.state("http://repo.test", 0);
  EXPECT_EQ(state["status"], "unsigned");
  EXPECT_EQ(state["message"], "The catalogue is not signed: no trusted catalogue key is set");
}

TEST(CatalogueSignatureUnit, SaysSoWhenTheCatalogueHeldIsOlderThanTheAdministratorsLimit) {
  test::TempDir dir;
  test::RecordingLog log;
  FakeServer server;
  server.files["/repo/apps_manifest.json.sig"] = fixtures().file("v2.json.sig");
  CatalogueTrust trust = trust_of({"current"});
  trust.max_age_days = 30;
  CatalogueSignature signature(std::move(trust), dir / "state.json", log);
  std::string v2 = fixtures().file("v2.json");
  Json manifest = parse_json(v2);
  // Every time below is counted from the manifest's own date, so the result does not depend on the
  // day the test runs.
  double published = *parse_utc_time(manifest["published_at"].get<std::string>());

  signature.check(server.http, "http://repo.test", v2, manifest, published + 86400);
  // The two sides of the 30-day limit: 29 days after publication is still fresh, 31 is stale. Age
  // counts from published_at and not from the fetch, which took place on day 1.
  EXPECT_EQ(signature.state("http://repo.test", published + 29 * 86400.0)["stale"], false);
  Json frozen = signature.state("http://repo.test", published + 31 * 86400.0);
  EXPECT_EQ(frozen["stale"], true);
  EXPECT_EQ(frozen["freeze"], "The catalogue in use was published " + manifest["published_at"].get<std::string>() +
                                  ", more than 30 days ago: the server may be holding back newer releases");
  EXPECT_EQ(frozen["max_age_days"], 30);
  // A later fetch of the same catalogue, weeks on, is still accepted and logged as frozen once.
  signature.check(server.http, "http://repo.test", v2, manifest, published + 31 * 86400.0);
  signature.check(server.http, "http://repo.test", v2, manifest, published + 32 * 86400.0);
  size_t frozen_lines = 0;
  for (const auto& record : log.records()) {
    frozen_lines += record.message.find("may be holding back newer releases") != std::string::npos;
  }
  EXPECT_EQ(frozen_lines, 1u);
}

TEST(CatalogueSignatureUnit, TheLastAcceptedCatalogueIsKeptEvenBeforeTheSettingsFolderExists) {
  test::TempDir dir;
  test::RecordingLog log;
  FakeServer server;
  // The parent folder does not exist, so check has to create it before it can save the state.
  fs::path state_file = dir / "not yet made" / "catalogue_state.json";
  std::string v1 = fixtures().file("v1.json");
  std::string v2 = fixtures().file("v2.json");
  server.files["/repo/apps_manifest.json.sig"] = fixtures().file("v2.json.sig");
  // A temporary, gone at the end of the statement, so the object made below can learn of v2 only
  // from the state file.
  CatalogueSignature(trust_of({"current"}), state_file, log)
      .check(server.http, "http://repo.test", v2, parse_json(v2), 0);
  ASSERT_TRUE(fs::exists(state_file)) << log.text();

  server.files["/repo/apps_manifest.json.sig"] = fixtures().file("v1.json.sig");
  CatalogueSignature restarted(trust_of({"current"}), state_file, log);
  // Asked before any fetch, so the serial comes straight from the saved state.
  EXPECT_EQ(restarted.state("http://repo.test", 0)["serial"], parse_json(v2)["serial"]);
  // v1 comes with its matching signature here, so it is the remembered serial of v2 that makes
  // check throw.
  EXPECT_THROW(restarted.check(server.http, "http://repo.test", v1, parse_json(v1), 0), CatalogueRefused);
  // Another server has a history of its own.
  server.http.answer(
      [&](const platform::HttpRequest&) { return test::FakeHttpClient::ok(fixtures().file("v1.json.sig")); });
  // The same object accepts the same older catalogue from another address: the last accepted
  // serial is kept for each server separately.
  EXPECT_NO_THROW(restarted.check(server.http, "http://other.test", v1, parse_json(v1), 0));
}

TEST(CatalogueSignatureUnit, TrustComesFromTheAdministratorsLayerOnly) {
  test::TempDir dir;
  fs::path admin = dir / "program" / "settings.ini";
  fs::path user = dir / "user" / "settings.ini";
  test::write_file(
      admin, "[Repository]\ntrusted_keys = " + fixtures().key_text("current") + "\ncatalogue_max_age_days = 14\n");
  test::write_file(
      user, "[Repository]\ntrusted_keys = " + fixtures().key_text("other") + "\ncatalogue_max_age_days = 9999\n");
  // Both layers are given and the user file comes last, yet its key and its 9999 days must leave
  // no trace in the result.
  CatalogueTrust trust = catalogue_trust(ConfigManager({admin, user}));
  ASSERT_EQ(trust.keys.size(), 1u);
  EXPECT_EQ(trust.keys[0].id, key_id_of("current"));
  EXPECT_EQ(trust.max_age_days, 14);

  // The build setting's form: a CMake list.
  CatalogueTrust built;
  // Keys may be separated by semicolons here, besides the commas used in the settings files.
  add_trusted_keys(built, fixtures().key_text("current") + ";" + fixtures().key_text("next"), "the build");
  EXPECT_EQ(built.keys.size(), 2u);
  EXPECT_TRUE(built.problems.empty());

  // A user file alone trusts nothing: the user cannot turn the check on for a key of their own, nor off.
  CatalogueTrust user_only = catalogue_trust(ConfigManager({user}));
  // Not enforced is the same condition as having no keys set at all, in which catalogues go
  // unchecked.
  EXPECT_FALSE(user_only.enforced);
  EXPECT_TRUE(user_only.keys.empty());
}

TEST(CatalogueSignatureUnit, KeysThatCannotBeReadStillEnforceTheCheck) {
  CatalogueTrust trust;
  // Two entries that fail in different ways: the first is not base64, the second is but decodes to
  // only 5 bytes. Each one adds a problem, hence the count of 2.
  add_trusted_keys(trust, "not-base64!, " + base64_encode("short"), "the test");
  // This flag separates "keys were given but none is usable" from "no keys were given". Without
  // it, a typing mistake in the setting would switch the check off.
  EXPECT_TRUE(trust.enforced);
  EXPECT_TRUE(trust.keys.empty());
  EXPECT_EQ(trust.problems.size(), 2u);

  test::TempDir dir;
  test::RecordingLog log;
  FakeServer server;
  // The signature served is genuine, so the refusal can only come from the lack of a usable key.
  server.files["/repo/apps_manifest.json.sig"] = fixtures().file("v2.json.sig");
  CatalogueSignature signature(std::move(trust), dir / "state.json", log);
  std::string v2 = fixtures().file("v2.json");
  EXPECT_THROW(signature.check(server.http, "http://repo.test", v2, parse_json(v2), 0), CatalogueRefused);
  // Repeated on purpose: the second call must throw again but add no second error to the log,
  // which the count below checks.
  EXPECT_THROW(signature.check(server.http, "http://repo.test", v2, parse_json(v2), 0), CatalogueRefused);
  size_t refusals = 0;
  for (const auto& record : log.records()) {
    refusals += record.level == LogLevel::error && record.message.rfind("Catalogue refused: ", 0) == 0;
  }
  EXPECT_EQ(refusals, 1u) << "the same refusal is logged once: " << log.text();
}

TEST(CatalogueSignatureUnit, UtcTimesRoundTripAndOtherFormsAreRefused) {
  EXPECT_EQ(utc_time_text(0), "1970-01-01T00:00:00Z");
  // The last second of a leap day, so both directions have to get the leap year right.
  EXPECT_EQ(parse_utc_time("2024-02-29T23:59:59Z"), 1709251199.0);
  EXPECT_EQ(utc_time_text(1709251199.0), "2024-02-29T23:59:59Z");
  // In order: no leap day in 2023, month 13, a space for the T, no Z, hour 24, a one-digit month,
  // and empty text. Each must give no value, not a corrected time.
  for (const char* text : {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z",
                           "2024-01-01T00:00:00", "2024-01-01T24:00:00Z", "2024-1-01T00:00:00Z", ""}) {
    EXPECT_FALSE(parse_utc_time(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace plivek
