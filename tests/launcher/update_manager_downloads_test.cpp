/*
 * Checks how a payload reaches the disk, how it is verified, and how its progress becomes events.
 * The download tests talk to local test servers, so real status codes, ranges and stalls decide
 * whether a file is continued, rewritten or left alone; verify_sha256 then judges the result as a
 * separate step. A progress reporter turns percents into download_progress events, span_progress
 * maps bytes onto part of that scale, and a creeping bar feeds a report from a thread of its own
 * until its halt function is called or dropped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/crypto.h"
#include "support/engine_fixture.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;
using test::pattern_bytes;
using test::read_file;
using test::test_servers;
using test::write_file;

using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The callback from fn keeps a pointer to this object, so the recorder has to stay in place until
// the download has returned. There is no lock; the calls are read after that.
struct Recorder {
  Calls calls;
  ByteProgress fn() {
    return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
  }
};

// Each case starts from a given file, or none, and checks the final bytes, the progress calls and
// the digest. The first 100 pattern bytes are also the start of the 150, so a continued file can
// only match if the server's rest was appended at the right place.
TEST(Download, ResumeRulesAgainstRealServers) {
  const auto& servers = test_servers();
  std::string part150 = servers.repo_url() + "/repo/Ranged/1.0/part150.bin";
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> existing;
    std::string expected;
    std::function<void(const Calls&)> check;
  };
  std::vector<Case> cases = {
      {"a 206 continues a partial file", part150, pattern_bytes(100), pattern_bytes(150),
       [](const Calls& calls) {
         ASSERT_FALSE(calls.empty());
         // Progress covers the whole file and not just this transfer: with 100 bytes present the
         // first call is already above 100, and the last is 150 of 150.
         EXPECT_GT(calls.front().first, 100u) << "counting starts at what was there";
         EXPECT_EQ(calls.back(), (std::pair<std::uint64_t, std::uint64_t>{150, 150}));
       }},
      {"a 200 to a ranged request rewrites the file", servers.silent_url() + "/whole/150", std::string(100, 'x'),
       pattern_bytes(150),
       [](const Calls& calls) {
         ASSERT_FALSE(calls.empty());
         EXPECT_LE(calls.front().first, 150u);
         // If the 100 dropped bytes were still counted, the numbers would run up to 250 instead of
         // 150.
         for (const auto& [done, total] : calls) {
           EXPECT_EQ(total, 150u);
           EXPECT_LE(done, 150u) << "nothing counted from the dropped partial file";
         }
         EXPECT_EQ(calls.back().first, 150u);
       }},
      {"a 416 after a complete file reads no body", part150, pattern_bytes(150), pattern_bytes(150),
       [](const Calls& calls) {
         // Nothing is transferred, yet one call reports 150 of 150, so a progress bar still
         // reaches its end.
         EXPECT_EQ(calls, (Calls{{150, 150}}));
       }},
      {"no Content-Length gives a total of 0", servers.peer_url() + "/nolength/70000", std::nullopt,
       pattern_bytes(70000),
       [](const Calls& calls) {
         ASSERT_GE(calls.size(), 2u) << "one call per chunk";
         // A total of 0 stands for an unknown length, so whoever turns these calls into percents
         // must not divide by it.
         for (const auto& [done, total] : calls) {
           EXPECT_EQ(total, 0u);
         }
         EXPECT_EQ(calls.back().first, 70000u);
       }},
      {"a fresh download", part150, std::nullopt, pattern_bytes(150),
       [](const Calls& calls) {
         EXPECT_EQ(calls.back(), (std::pair<std::uint64_t, std::uint64_t>{150, 150}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fixture for each case gives it its own install folder; otherwise a finished file would be
    // taken up by the next case as a partial one.
    test::EngineFixture engine;
    auto m = engine.make(servers.repo_url());
    auto target = engine.install / ".cache" / "downloads" / "sub" / "file.bin";
    if (c.existing) {
      write_file(target, *c.existing);
    }
    Recorder progress;
    platform::Sha256 digest;
    // The digest is handed over dirty. The download has to reset it and, when it continues a file,
    // feed it the bytes already on disk as well; hashing just the 50 new bytes of the first case
    // would not match.
    digest.update("left over from an earlier use");
    EXPECT_EQ(m->download(c.url, target, progress.fn(), &digest), target);
    EXPECT_EQ(read_file(target), c.expected);
    c.check(progress.calls);
    EXPECT_EQ(digest.hex_digest(), platform::sha256_hex(c.expected)) << "the digest is the whole file's";
  }
}

// A failed download throws, but never deletes or empties the file, so a later attempt can continue
// from it. Where there was no file and no body came, none may be left behind.
TEST(Download, FailuresKeepWhatIsInTheFile) {
  const auto& servers = test_servers();
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> existing;
    std::optional<std::string> after;  // the file's content afterwards; nothing: no file
  };
  std::vector<Case> cases = {
      {"a status of 500", servers.peer_url() + "/status/500", "partial", "partial"},
      {"a 416 with nothing partial", servers.peer_url() + "/status/416", std::nullopt, std::nullopt},
      {"no server", servers.closed_url() + "/file.bin", "partial", "partial"},
      {"a server that stalls mid-body", servers.silent_url() + "/stall", std::nullopt, "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::EngineFixture engine;
    UpdateManagerOptions options;
    // Short limits let the stalled transfer fail within the test instead of after the default
    // wait.
    options.download_timeouts = platform::HttpTimeouts{2s, 300ms};
    auto m = engine.make(servers.repo_url(), options);
    auto target = engine.install / "file.bin";
    if (c.existing) {
      write_file(target, *c.existing);
    }
    EXPECT_THROW(m->download(c.url, target), std::exception);
    if (c.after) {
      EXPECT_EQ(read_file(target), *c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

TEST(Download, StatusErrorsCarryTheStatus) {
  test::EngineFixture engine;
  auto m = engine.make(test_servers().repo_url());
  try {
    m->download(test_servers().repo_url() + "/repo/Ranged/1.0/missing.bin", engine.install / "x.bin");
    // FAIL records the failure and returns; it does not throw, so the catch below cannot swallow
    // it.
    FAIL() << "a 404 must fail";
  } catch (const platform::HttpError& e) {
    // The kind has to be looked at before the status: a connection error is the same exception
    // type but has no answer from a server behind it.
    EXPECT_EQ(e.kind(), platform::HttpErrorKind::status);
    EXPECT_EQ(e.status(), 404);
  }
}

// Download cannot tell whose bytes it finds; it goes by their number. With 150 old bytes nothing
// is fetched, and with 60 the server adds 90, again 150 in all. The size is right both times, so
// only the hash shows the mixture, and the file has to be deleted before a new attempt can
// succeed.
TEST(Download, LeftoverOfAnOlderPayloadFailsVerificationAndIsFetchedAfreshOnceDeleted) {
  const auto& servers = test_servers();
  std::string url = servers.repo_url() + "/repo/Ranged/1.0/part150.bin";
  std::string sha = platform::sha256_hex(pattern_bytes(150));
  // Same size (the server answers 416) and shorter (the server appends the rest to the wrong start).
  for (const std::string& older : {std::string(150, 'o'), std::string(60, 'o')}) {
    SCOPED_TRACE(older.size());
    test::EngineFixture engine;
    auto m = engine.make(servers.repo_url());
    auto target = engine.install / ".cache" / "downloads" / "part150.bin";
    write_file(target, older);
    m->download(url, target);
    EXPECT_FALSE(UpdateManager::verify_sha256(target, sha));
    std::filesystem::remove(target);  // what the installing task does on a mismatch
    m->download(url, target);
    EXPECT_TRUE(UpdateManager::verify_sha256(target, sha));
  }
}

TEST(Download, VerificationNeedsAHashAndIgnoresItsCase) {
  test::TempDir dir;
  auto file = dir / "payload.bin";
  write_file(file, "payload bytes");
  std::string sha = platform::sha256_hex("payload bytes");
  std::string upper = sha;
  for (char& ch : upper) {
    // The cast to unsigned char comes first because toupper is undefined for negative values other
    // than EOF.
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  EXPECT_TRUE(UpdateManager::verify_sha256(file, sha));
  EXPECT_TRUE(UpdateManager::verify_sha256(file, upper));
  EXPECT_FALSE(UpdateManager::verify_sha256(file, platform::sha256_hex("other bytes")));
  EXPECT_FALSE(UpdateManager::verify_sha256(file, ""));
  EXPECT_FALSE(UpdateManager::verify_sha256(dir / "missing.bin", "")) << "an empty hash reads no file";
  // With a hash to compare, an unreadable file is an error and not a mismatch, so a caller has to
  // expect the exception beside the result.
  EXPECT_THROW(UpdateManager::verify_sha256(dir / "missing.bin", sha), std::runtime_error);
}

// The arguments of each event are the tool's name, the whole percent and the stage text.
std::vector<Json> progress_of(const test::EngineFixture& engine) { return engine.events.args_of("download_progress"); }

// Fractions are cut off and not rounded: 49.9 and 49.2 both give 49, so the second is dropped. 120
// becomes 100 and -3 becomes 0, and going back from 100 to 0 is allowed. The percent alone
// decides: 52.7 is 52 again, so its new stage text is not sent either.
TEST(Progress, WholePercentHeldWithinBoundsAndEmittedOnlyOnChange) {
  test::EngineFixture engine;
  auto m = engine.make("http://127.0.0.1:1");
  auto report = m->progress_reporter("Tool");
  report(49.9, "Downloading");
  report(49.2, "Downloading");
  report(120, "Done");
  report(-3, "Start");
  report(52, "Verifying");
  report(52.7, "Other stage");
  report(52, "Verifying");
  EXPECT_EQ(progress_of(engine),
            (std::vector<Json>{Json::array({"Tool", 49, "Downloading"}), Json::array({"Tool", 100, "Done"}),
                               Json::array({"Tool", 0, "Start"}), Json::array({"Tool", 52, "Verifying"})}));
  auto other = m->progress_reporter("Other");
  other(52, "Verifying");
  EXPECT_EQ(progress_of(engine).size(), 5u) << "each reporter remembers its own last percent";
}

// The download stage runs from 2 to 50. With a length, 150 of 150 bytes lands on 50; without one
// there is no fraction to compute and the percent stays at 2, so the repeated reports add no
// events.
TEST(Progress, DownloadFillsItsStageSpanAndStaysAtItsStartWithoutALength) {
  const auto& servers = test_servers();
  struct Case {
    std::string url;
    int last;  // the percent the download stage ends at
  };
  for (const Case& c : {Case{servers.repo_url() + "/repo/Ranged/1.0/part150.bin", 50},
                        Case{servers.peer_url() + "/nolength/70000", 2}}) {
    SCOPED_TRACE(c.url);
    test::EngineFixture engine;
    auto m = engine.make(servers.repo_url());
    auto report = m->progress_reporter("Tool");
    // The stage's start is reported by the caller, as the download itself reports nothing until
    // bytes arrive.
    report(stages::portable::DOWNLOADING.from, stages::portable::DOWNLOADING.text);
    m->download(c.url, engine.install / "payload.bin", span_progress(report, stages::portable::DOWNLOADING));
    std::vector<int> percents;
    for (const auto& args : progress_of(engine)) {
      EXPECT_EQ(args[2], "Downloading");
      percents.push_back(args[1].get<int>());
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 2);
    EXPECT_EQ(percents.back(), c.last);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  }
}

std::vector<int> percents_of(const std::vector<Json>& events) {
  std::vector<int> out;
  for (const auto& args : events) {
    out.push_back(args[1].get<int>());
  }
  return out;
}

// The steps shrink with the distance left: 65 goes up by 7, 5, 3, 2, 2, 1, 1 and 1 to 87, one
// short of the end at 88. That last percent is left for the real end of the work.
TEST(CreepingProgress, ApproachesTheEndWithoutReachingItAndStopsAtHalt) {
  test::EngineFixture engine;
  auto m = engine.make("http://127.0.0.1:1");
  auto report = m->progress_reporter("Vendor");
  auto halt = m->creeping_progress(report, 65, 88, "Installing", 2ms);
  EXPECT_EQ(progress_of(engine).front(), Json::array({"Vendor", 65, "Installing"})) << "the start comes at once";
  // The bar runs on its own thread, so the test waits for the last value instead of counting ticks
  // of 2 ms.
  ASSERT_TRUE(engine.events.wait_for("download_progress",
                                     [](const std::vector<Json>& events) { return events.back()[1] == 87; }));
  // Ticks keep coming at 87; only changes are emitted, so the list stays as it is.
  EXPECT_EQ(m->creeping_bars_running(), 1u);
  halt();
  EXPECT_EQ(m->creeping_bars_running(), 0u);
  EXPECT_EQ(percents_of(progress_of(engine)), (std::vector<int>{65, 72, 77, 80, 82, 84, 85, 86, 87}));
  halt();  // twice is harmless
}

// Holds a tick in the middle of its report and checks that halt blocks until that tick is through.
// A caller that reports the next stage after halt relies on this, or an old percent could arrive
// behind the new one.
TEST(CreepingProgress, HaltWaitsForATickUnderWayAndNothingIsReportedAfterIt) {
  test::EngineFixture engine;
  auto m = engine.make("http://127.0.0.1:1");
  std::mutex lock;
  // One condition variable serves both ways: the tick tells the test that it has arrived, and the
  // test tells the tick to go on.
  std::condition_variable changed;
  int reports = 0;
  bool release = false;
  // Counts every call, whereas a progress reporter drops unchanged percents and would hide a stray
  // tick.
  ProgressReport report = [&](double, const std::string&) {
    std::unique_lock guard(lock);
    ++reports;
    changed.notify_all();
    // The first report is the start value, made as the bar is created; the second is the first
    // tick. Waiting gives up the lock, so the test can look at the count meanwhile.
    if (reports == 2) {  // the first tick holds on until the test lets it go
      changed.wait(guard, [&] { return release; });
    }
  };
  auto halt = m->creeping_progress(report, 10, 50, "Installing", 1ms);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return reports == 2; }));
  }
  std::atomic<bool> halted{false};
  // Halt needs a thread of its own: called from the test's thread it would wait for a release that
  // the same thread has yet to give.
  std::thread halter([&] {
    halt();
    halted = true;
  });
  // Halt cannot return while the tick is reporting; give it ample time to do so wrongly.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(halted.load());
  {
    std::lock_guard guard(lock);
    // Set under the lock, so the change cannot slip in between the tick's check of the flag and
    // its going to sleep.
    release = true;
  }
  changed.notify_all();
  halter.join();
  int at_halt = 0;
  {
    std::lock_guard guard(lock);
    // Read after the join, so halt has returned and the number has to be final.
    at_halt = reports;
  }
  std::this_thread::sleep_for(20ms);  // twenty periods in which a stray tick would report
  std::lock_guard guard(lock);
  EXPECT_EQ(reports, at_halt);
  // A tick may still have run between the release and the moment halt took the lock (the halting
  // thread can start late on a busy machine); what counts is that nothing comes after halt returned.
  EXPECT_GE(reports, 2);
}

// The halt function holds on to its bar: letting it go out of scope halts the bar just as a call
// does. The engine joins the bars still running when it is destroyed, so a halt function may
// outlive it and must not reach back into it.
TEST(CreepingProgress, ABarNeverHaltedEndsWithItsHaltFunctionOrTheEngine) {
  test::EngineFixture engine;
  auto m = engine.make("http://127.0.0.1:1");
  auto report = m->progress_reporter("Vendor");
  { auto dropped = m->creeping_progress(report, 65, 88, "Installing", 1ms); }
  EXPECT_EQ(m->creeping_bars_running(), 0u) << "dropping the halt function stops the bar";
  auto kept = m->creeping_progress(report, 65, 88, "Installing", 1ms);
  EXPECT_EQ(m->creeping_bars_running(), 1u);
  m.reset();  // joins the bar's thread; a leak would be caught by the sanitizers or hang here
  kept();     // the engine is gone; halting what is left must still be safe
}

}  // namespace
}  // namespace plivek
