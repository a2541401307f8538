#include "launcher/launch_args.h"

#include <gtest/gtest.h>

#include "support/split_cases.h"

namespace plivek::launch_args {
namespace {

TEST(LaunchArgs, Validate) {
  const std::string max_text(MAX_LENGTH, 'x');
  // Two-byte characters: the limit counts characters, not bytes.
  std::string max_accented;
  for (size_t i = 0; i < MAX_LENGTH; ++i) {
    max_accented += "\xc3\xa9";
  }
  struct Case {
    std::optional<std::string> text;
    std::string result;  // empty when `error` is set
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, "", nullptr},
      {"", "", nullptr},
      {"  -v --log C:\\logs\\a.txt \t", "-v --log C:\\logs\\a.txt", nullptr},
      {max_text, max_text, nullptr},
      {"  " + max_text + "  ", max_text, nullptr},
      {max_accented, max_accented, nullptr},
      {max_text + "x", "", "Arguments are limited to 2000 characters."},
      {max_accented + "\xc3\xa9", "", "Arguments are limited to 2000 characters."},
      {"-a\n-b", "", "Arguments must be on one line."},
      {"-a\r-b", "", "Arguments must be on one line."},
      {std::string("-a\0-b", 5), "", "Arguments must be on one line."},
      {max_text + "\n" + max_text, "", "Arguments must be on one line."},
      {"%TEMP%\\x", "%TEMP%\\x", nullptr},
  };
  for (const auto& c : cases) {
    const std::string label = c.text ? c.text->substr(0, 40) : "(null)";
    if (c.error) {
      try {
        validate(c.text);
        ADD_FAILURE() << "accepted " << label;
      } catch (const InvalidLaunchArgs& e) {
        EXPECT_STREQ(e.what(), c.error) << label;
      }
    } else {
      EXPECT_EQ(validate(c.text), c.result) << label;
    }
  }
}

TEST(LaunchArgs, SplitPreviewsWhatTheToolReceives) {
  for (const auto& c : test::split_cases()) {
    EXPECT_EQ(split(c.text), c.args) << c.text;
  }
}

TEST(LaunchArgs, QuotedExtrasSplitBackToThemselves) {
  const auto& args = test::awkward_arguments();
  EXPECT_EQ(split(parameters("", args)), args);
  for (const auto& arg : args) {
    EXPECT_EQ(split(parameters("", {arg})), std::vector<std::string>{arg}) << arg;
  }
}

TEST(LaunchArgs, ParametersAndCommandLine) {
  using Extras = std::vector<std::string>;
  struct Case {
    std::string saved;
    Extras extras;
    std::string parameters;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"-v", {}, "-v"},
      {"-v", {"C:\\My Files\\a.txt"}, "-v \"C:\\My Files\\a.txt\""},
      {"-v", {"C:\\My Files\\"}, "-v \"C:\\My Files\\\\\""},
      {"", {"C:\\dir\\", "b c"}, "C:\\dir\\ \"b c\""},
      {"", {""}, "\"\""},
      {"-m \"a b\" C:\\x\\", {"say \"hi\""}, "-m \"a b\" C:\\x\\ \"say \\\"hi\\\"\""},
      {"", {"a\\\\\"b"}, "a\\\\\\\\\\\"b"},
      {"%TEMP%\\x", {}, "%TEMP%\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parameters(c.saved, c.extras), c.parameters) << c.saved;
    EXPECT_EQ(command_line("C:\\Tools\\t.exe", c.saved, c.extras),
              c.parameters.empty() ? "C:\\Tools\\t.exe" : "C:\\Tools\\t.exe " + c.parameters);
  }
  EXPECT_EQ(command_line("C:\\Program Files\\T\\t.exe", "", {}), "\"C:\\Program Files\\T\\t.exe\"");
  EXPECT_EQ(command_line("C:\\Program Files\\T\\t.exe", "-v", {"x"}), "\"C:\\Program Files\\T\\t.exe\" -v x");
}

TEST(LaunchArgs, ToIniDoublesPercent) {
  EXPECT_EQ(to_ini("%TEMP%\\x"), "%%TEMP%%\\x");
  EXPECT_EQ(to_ini("100%% done"), "100%%%% done");
  EXPECT_EQ(to_ini("-v"), "-v");
  EXPECT_EQ(to_ini(""), "");
}

}  // namespace
}  // namespace plivek::launch_args
