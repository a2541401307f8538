// The command line's parsing and the progress line, in process: the forms a user types that the
// end-to-end runs do not each spell out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/format.h"
#include "cli/progress_bar.h"

namespace plivek::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Kept by hand: a new command has to be added here for its help text to be measured.
const char* const COMMANDS[] = {"list",     "info",   "check",    "install", "update", "uninstall",
                                "adopt",    "forget", "launch",   "stop",    "args",   "server",
                                "interval", "cache",  "relocate", "logs",    "report"};

TEST(CliArguments, HelpFitsEightyColumns) {
  std::vector<std::pair<std::string, std::string>> texts = {{"plivek --help", program_help()}};
  for (const char* command : COMMANDS) {
    texts.emplace_back(std::string("plivek ") + command + " --help", command_help(command));
  }
  for (const auto& [what, text] : texts) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // Measured in terminal columns, not bytes, so a dash or accent outside ASCII does not count
      // double.
      EXPECT_LE(display_width(line), 80u) << what << ": " << line;
    }
  }
  // Wrapping keeps every word.
  EXPECT_THAT(command_help("report"), HasSubstr("--description TEXT"));
  // At 66 columns this usage fits unwrapped. The line break in the expected text shows that the
  // summary does not share its line.
  EXPECT_THAT(program_help(), HasSubstr("  report [--tool NAME] --type TYPE --title TEXT --description TEXT\n"));
  EXPECT_THAT(program_help(), HasSubstr("send an issue report"));
}

TEST(CliArguments, SlashQuestionMarkIsHelpOnWindows) {
#ifdef _WIN32
  EXPECT_TRUE(parse_arguments({"/?"}).help);
  auto command = parse_arguments({"install", "/?"});
  EXPECT_TRUE(command.help);
  // The command is kept beside the help flag, so the caller can show the help of that command.
  EXPECT_EQ(command.command, "install");
  EXPECT_THAT(program_help(), HasSubstr("/?"));
#else
  // A Linux shell user would not type it, and "/?" may be a file name there.
  EXPECT_THROW(parse_arguments({"/?"}), UsageError);
#endif
}

TEST(CliArguments, OptionsInEveryPlaceAndForm) {
  // Covers options before, between and after the names, and a value given both after "=" and as
  // the next token.
  auto in = parse_arguments({"install", "A", "--json", "--server=http://h:1", "B", "--install-path", "dir"});
  EXPECT_EQ(in.command, "install");
  EXPECT_THAT(in.positional, ElementsAre("A", "B"));
  EXPECT_TRUE(in.json);
  EXPECT_EQ(in.server, "http://h:1");
  EXPECT_EQ(in.install_path, "dir");

  // After "--" nothing is an option: launch takes extras, args a text that starts with "-".
  auto launch = parse_arguments({"launch", "Tool", "--", "--json", "-v"});
  EXPECT_FALSE(launch.json);
  EXPECT_THAT(launch.positional, ElementsAre("Tool"));
  // What follows "--" lands in a different place per command: launch collects it in extras for the
  // tool, while args takes it below as its second positional.
  EXPECT_THAT(launch.extras, ElementsAre("--json", "-v"));
  auto args = parse_arguments({"args", "Tool", "--", "-v --fast"});
  EXPECT_THAT(args.positional, ElementsAre("Tool", "-v --fast"));

  auto report = parse_arguments({"report", "--type=Other", "--title", "--x", "--description", "d"});
  EXPECT_EQ(report.value("--title"), "--x") << "a valued option takes the next token whatever it is";
  EXPECT_EQ(report.value("--tool"), std::nullopt);

  auto help = parse_arguments({"help", "relocate"});
  // "help relocate" gives the same result as "relocate --help": the word help does not become the
  // command.
  EXPECT_TRUE(help.help);
  EXPECT_EQ(help.command, "relocate");
}

TEST(CliArguments, RefusalsNameTheCommandWhoseHelpApplies) {
  // The message is compared in full, not as a part. `command` is the one whose help the user is
  // pointed to, empty when no known command was recognised.
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* command;
  };
  // The long interval exceeds a 32-bit integer and must give the same sentence as 61 or abc, not a
  // conversion error.
  const Case cases[] = {
      {{}, "no command given", ""},
      {{"--json"}, "no command given", ""},
      {{"--", "list"}, "a command must come before --", ""},
      {{"list", "--json=yes"}, "--json takes no value", "list"},
      {{"cache", "--clear=now"}, "--clear takes no value", "cache"},
      {{"server", "--test"}, "--test needs a URL", "server"},
      {{"install", "--server"}, "--server needs a value", "install"},
      {{"update", "A", "--all"}, "name the tools to update, or give --all", "update"},
      {{"relocate", "D", "--move", "--switch"}, "give exactly one of --plan, --move and --switch", "relocate"},
      {{"interval", "99999999999"}, "SECONDS must be one of 60, 300, 900, 1800 and 3600: 99999999999", "interval"},
      {{"interval", "61"}, "SECONDS must be one of 60, 300, 900, 1800 and 3600: 61", "interval"},
      {{"interval", "abc"}, "SECONDS must be one of 60, 300, 900, 1800 and 3600: abc", "interval"},
      {{"report", "--title", "t", "--description", "d"}, "--type is required", "report"},
      {{"stop"}, "missing argument: stop NAME", "stop"},
      {{"help", "nothing"}, "unknown command: nothing", ""},
  };
  for (const auto& c : cases) {
    try {
      parse_arguments(c.args);
      // ADD_FAILURE does not return, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << testing::PrintToString(c.args);
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << testing::PrintToString(c.args);
      EXPECT_EQ(e.command, c.command) << testing::PrintToString(c.args);
    }
  }
  EXPECT_EQ(parse_arguments({"interval", "1800"}).positional, std::vector<std::string>{"1800"});
  // json_requested works on the raw arguments, without a successful parse: "frobnicate" is no
  // command, yet its refusal can still be given as JSON. It stops at "--", since what follows
  // belongs to the tool.
  EXPECT_TRUE(json_requested({"--json", "frobnicate"}));
  EXPECT_FALSE(json_requested({"launch", "T", "--", "--json"}));
}

TEST(CliProgress, LineWithBytesRateAndWidthLimit) {
  ProgressState state;
  state.label = "Portable";
  state.percent = 26;
  state.stage = "Downloading";
  state.bytes_done = 1536;
  state.bytes_total = 3 * 1024 * 1024;
  state.bytes_per_second = 512.0 * 1024;
  // The bar has 24 cells: 26% of 24 is 6.24, so 6 are filled and 18 are not. Sizes count in steps
  // of 1024, so 1536 bytes read as 1.5 KB.
  EXPECT_EQ(render_progress(state, 120),
            "Portable [######------------------]  26% Downloading 1.5 KB of 3.0 MB, 512.0 KB/s");
  std::string cut = render_progress(state, 40);
  EXPECT_EQ(display_width(cut), 39u) << "one column short of the edge, so the terminal never wraps";

  ProgressState accented;
  accented.label = "Éditeur";
  accented.percent = 150;  // clamped
  // With no stage and no byte counts the line ends at the percentage, without trailing blanks or
  // commas.
  EXPECT_EQ(render_progress(accented, 80), "Éditeur [########################] 100%");
  EXPECT_EQ(display_width(render_progress(accented, 20)), 19u) << "counted in characters, not bytes";
  EXPECT_EQ(format_bytes(1023), "1023 B");
  // The ull suffix matters: 5 shifted by 30 does not fit in a 32-bit int.
  EXPECT_EQ(format_bytes(5ull << 30), "5.0 GB");
}

TEST(CliProgress, EastAsianCharactersTakeTwoColumns) {
  EXPECT_EQ(display_width("\u65e5\u672c\u8a9e"), 6u);   // CJK ideographs
  EXPECT_EQ(display_width("\ud55c\uae00 \uff21"), 7u);  // Hangul, a blank, a fullwidth A
  EXPECT_EQ(display_width("e\u0301"), 1u);              // a combining accent
  EXPECT_EQ(display_width(std::string("\xff") + "a"), 2u) << "a stray byte counts as one column";

  ProgressState wide;
  wide.label = "\u30c4\u30fc\u30eb\u7bb1";  // four wide characters, eight columns
  wide.percent = 50;
  wide.stage = "Downloading";
  // A two-column character cannot be cut in half. When the cut falls inside one, the line ends a
  // column early, so for 20 columns a width of 18 or 19 is right.
  for (int columns : {20, 21, 40}) {
    std::string line = render_progress(wide, columns);
    EXPECT_LE(display_width(line), static_cast<size_t>(columns - 1)) << columns;
    EXPECT_GE(display_width(line) + 1, static_cast<size_t>(columns - 1)) << "no more than one column is lost";
  }

  Json cards = Json::array(
      {{{"name", "\u65e5\u672c\u8a9e\u30c4\u30fc\u30eb"}, {"latest", "1.0"}}, {{"name", "Plain"}, {"latest", "2.0"}}});
  std::istringstream table(cards_table(cards));
  std::string line;
  std::vector<size_t> latest_column;
  while (std::getline(table, line)) {
    // find() gives npos, the largest size_t, for a text that is not there, so the minimum picks
    // the one version or heading this line holds.
    auto at = std::min({line.find("LATEST"), line.find("1.0"), line.find("2.0")});
    ASSERT_NE(at, std::string::npos) << line;
    // The byte position would differ between the Japanese and the plain name even in an aligned
    // table; the width of the text before it is what lines up on screen.
    latest_column.push_back(display_width(line.substr(0, at)));
  }
  // Three elements are expected, the heading and one row per card, each starting at the same
  // column as the first.
  EXPECT_THAT(latest_column, ElementsAre(latest_column[0], latest_column[0], latest_column[0])) << cards_table(cards);
}

// A console whose writes block until the test lets them through, as a Windows console does while
// text is selected in it. It remembers what was written.
class GatedConsole {
 public:
  // Opening is for good: a write that is waiting continues, and later ones pass straight through.
  void open() {
    std::lock_guard guard(_lock);
    _open = true;
    _changed.notify_all();
  }
  void write(platform::StandardStream, std::string_view text) {
    std::unique_lock lock(_lock);
    ++_waiting;
    // Tells wait_for_blocked_writer() that a writer has arrived. The wait below releases _lock, so
    // open() and the getters can run while the writer is held.
    _changed.notify_all();
    _changed.wait(lock, [&] { return _open; });
    --_waiting;
    // The text is recorded after the gate, so written() shows nothing of a write that is still
    // blocked.
    _written += text;
    ++_writes;
  }
  // Gives up after 10 seconds and returns false, so a console that draws nothing fails the test
  // and does not hang it.
  bool wait_for_blocked_writer() {
    std::unique_lock lock(_lock);
    return _changed.wait_for(lock, 10s, [&] { return _waiting > 0; });
  }
  // Returns a copy made under the lock, because writes can arrive from another thread while the
  // test looks.
  std::string written() {
    std::lock_guard guard(_lock);
    return _written;
  }
  int writes() {
    std::lock_guard guard(_lock);
    return _writes;
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  bool _open = false;
  // Writers now inside the wait, not the total so far; it goes down again once they pass.
  int _waiting = 0;
  int _writes = 0;
  std::string _written;
};

TEST(CliProgress, ABlockedConsoleNeverHoldsUpTheDownload) {
  // Declared before the console, so it is destroyed after it: the console's callback refers to the
  // gate.
  GatedConsole gate;
  Console console(false, true,
                  [&](platform::StandardStream stream, std::string_view text) { gate.write(stream, text); });
  console.show_progress("Big", 2, "Downloading");
  ASSERT_TRUE(gate.wait_for_blocked_writer()) << "the first state is drawn";

  // The download's thread reports many chunks while the console accepts nothing.
  auto downloading = std::async(std::launch::async, [&] {
    for (std::uint64_t done = 1; done <= 5000; ++done) {
      // The last report is 5000 * 65536 = 327680000 bytes, which is the 312.5 MB looked for below.
      console.show_bytes("Big", done * 65536, 5000 * 65536);
    }
    console.show_progress("Big", 50, "Downloading");
  });
  // A failed expectation must not leave the test here: the future's destructor waits for its
  // thread, and that thread might be stuck until the gate opens.
  EXPECT_EQ(downloading.wait_for(10s), std::future_status::ready) << "progress waited for the console";

  // Once the console takes text again, the line shows the latest state, not a backlog.
  gate.open();
  auto until = std::chrono::steady_clock::now() + 10s;
  // Drawing goes on apart from this thread, so the text is polled for, for at most 10 seconds.
  while (gate.written().find("312.5 MB of 312.5 MB") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  std::string written = gate.written();
  EXPECT_THAT(written, HasSubstr("50% Downloading 312.5 MB of 312.5 MB"));
  EXPECT_LT(gate.writes(), 50) << "5000 reports were drawn one by one";
  console.end_progress();
}

TEST(CliProgress, RedrawsAtMostTenTimesASecondAndSentencesClearTheLine) {
  // The lock and the list come before the console because its callback uses both, also from a
  // thread of the console's own.
  std::mutex lock;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> writes;
  Console console(false, true, [&](platform::StandardStream stream, std::string_view text) {
    std::lock_guard guard(lock);
    writes.emplace_back(std::chrono::steady_clock::now(),
                        (stream == platform::StandardStream::error ? "err:" : "out:") + std::string(text));
  });
  auto start = std::chrono::steady_clock::now();
  // 100 steps of 5 ms take at least half a second, far more reports than may be drawn.
  for (int percent = 0; percent < 100; ++percent) {
    console.show_progress("Tool", percent, "Extracting");
    std::this_thread::sleep_for(5ms);
  }
  console.tell("Tool v1.0 is ready");
  console.end_progress();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::lock_guard guard(lock);
  size_t redraws = 0;
  for (const auto& [at, text] : writes) {
    // Counts redraws of the bar alone. Clearing the line also starts with a carriage return, but
    // blanks follow it, not the label.
    redraws += text.rfind("err:\rTool [", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(redraws, 1u);
  // The limit uses the time measured, so a slow machine does not fail the test. For 0.5 s it
  // allows 7 redraws: 5 for the rate and 2 to spare for the ends.
  EXPECT_LE(static_cast<double>(redraws), seconds * 10 + 2) << "over " << seconds << " s";
  // The sentence comes after the line was cleared, on a line of its own.
  size_t sentence = 0;
  while (sentence < writes.size() && writes[sentence].second != "err:Tool v1.0 is ready\n") {
    ++sentence;
  }
  ASSERT_LT(sentence, writes.size());
  // Something must precede the sentence, or the index below would wrap around.
  ASSERT_GT(sentence, 0u);
  EXPECT_EQ(writes[sentence - 1].second.rfind("err:\r ", 0), 0u) << writes[sentence - 1].second;
}

TEST(CliProgress, RateOverTheRecentWindowAndRestart) {
  RateMeter meter;
  // Times are passed in as made-up offsets from one start, so the test needs no sleeping and the
  // rates are exact.
  auto start = RateMeter::Clock::now();
  meter.add(0, start);
  // One sample gives no span of time, hence no rate.
  EXPECT_EQ(meter.rate(), std::nullopt);
  meter.add(1000, start + std::chrono::seconds(1));
  meter.add(3000, start + std::chrono::seconds(2));
  // 3000 bytes over the 2 seconds between the oldest and the newest sample.
  EXPECT_DOUBLE_EQ(*meter.rate(), 1500.0);
  // Old samples leave the window, so a download that slows down shows its new rate.
  meter.add(3100, start + std::chrono::seconds(10));
  meter.add(3300, start + std::chrono::seconds(11));
  // 200 bytes in the last second. Had the first samples stayed, the result would be 3300 over 11
  // seconds, or 300.
  EXPECT_DOUBLE_EQ(*meter.rate(), 200.0);
  // A lower count is the next download: nothing is known of its rate yet.
  meter.add(10, start + std::chrono::seconds(12));
  EXPECT_EQ(meter.rate(), std::nullopt);
}

}  // namespace
}  // namespace plivek::cli
