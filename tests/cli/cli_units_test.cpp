// The command line's parsing and the progress line, in process: the forms a user types that the
// end-to-end runs do not each spell out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/arguments.h"
#include "cli/progress_bar.h"

namespace plivek::cli {
namespace {

using ::testing::ElementsAre;

TEST(CliArguments, OptionsInEveryPlaceAndForm) {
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
  EXPECT_THAT(launch.extras, ElementsAre("--json", "-v"));
  auto args = parse_arguments({"args", "Tool", "--", "-v --fast"});
  EXPECT_THAT(args.positional, ElementsAre("Tool", "-v --fast"));

  auto report = parse_arguments({"report", "--type=Other", "--title", "--x", "--description", "d"});
  EXPECT_EQ(report.value("--title"), "--x") << "a valued option takes the next token whatever it is";
  EXPECT_EQ(report.value("--tool"), std::nullopt);

  auto help = parse_arguments({"help", "relocate"});
  EXPECT_TRUE(help.help);
  EXPECT_EQ(help.command, "relocate");
}

TEST(CliArguments, RefusalsNameTheCommandWhoseHelpApplies) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* command;
  };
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
      {{"interval", "99999999999"}, "SECONDS must be a whole number: 99999999999", "interval"},
      {{"report", "--title", "t", "--description", "d"}, "--type is required", "report"},
      {{"stop"}, "missing argument: stop NAME", "stop"},
      {{"help", "nothing"}, "unknown command: nothing", ""},
  };
  for (const auto& c : cases) {
    try {
      parse_arguments(c.args);
      ADD_FAILURE() << "accepted: " << testing::PrintToString(c.args);
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << testing::PrintToString(c.args);
      EXPECT_EQ(e.command, c.command) << testing::PrintToString(c.args);
    }
  }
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
  EXPECT_EQ(render_progress(state, 120),
            "Portable [######------------------]  26% Downloading 1.5 KB of 3.0 MB, 512.0 KB/s");
  std::string cut = render_progress(state, 40);
  EXPECT_EQ(display_width(cut), 39u) << "one column short of the edge, so the terminal never wraps";

  ProgressState accented;
  accented.label = "Éditeur";
  accented.percent = 150;  // clamped
  EXPECT_EQ(render_progress(accented, 80), "Éditeur [########################] 100%");
  EXPECT_EQ(display_width(render_progress(accented, 20)), 19u) << "counted in characters, not bytes";
  EXPECT_EQ(format_bytes(1023), "1023 B");
  EXPECT_EQ(format_bytes(5ull << 30), "5.0 GB");
}

TEST(CliProgress, RateOverTheRecentWindowAndRestart) {
  RateMeter meter;
  auto start = RateMeter::Clock::now();
  meter.add(0, start);
  EXPECT_EQ(meter.rate(), std::nullopt);
  meter.add(1000, start + std::chrono::seconds(1));
  meter.add(3000, start + std::chrono::seconds(2));
  EXPECT_DOUBLE_EQ(*meter.rate(), 1500.0);
  // Old samples leave the window, so a download that slows down shows its new rate.
  meter.add(3100, start + std::chrono::seconds(10));
  meter.add(3300, start + std::chrono::seconds(11));
  EXPECT_DOUBLE_EQ(*meter.rate(), 200.0);
  // A lower count is the next download: nothing is known of its rate yet.
  meter.add(10, start + std::chrono::seconds(12));
  EXPECT_EQ(meter.rate(), std::nullopt);
}

}  // namespace
}  // namespace plivek::cli
