// A tool's launch arguments: the text the user types for it, checked, previewed as the argument
// list a Windows program would see, and combined with dropped files into a command line. The saved
// text is passed on exactly as typed; only arguments added at launch are quoted. Pure functions,
// safe from any thread. Storing the text is the settings manager's business.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plivek::launch_args {

// Longest accepted text, in characters (Unicode code points) after trimming.
inline constexpr size_t MAX_LENGTH = 2000;

// A text the user must correct; what() is the message for the page.
class InvalidLaunchArgs : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The trimmed text (null reads as empty); throws InvalidLaunchArgs when it spans lines, holds a NUL
// or is longer than MAX_LENGTH.
std::string validate(const std::optional<std::string>& text);

// The arguments, without the program name, that a Windows program's start-up code derives from the
// text. On Windows this asks the system itself (and throws its error); elsewhere the same rules.
std::vector<std::string> split(const std::string& text);

// One argument quoted so that it splits back to itself.
std::string quote_argument(const std::string& arg);

// The saved text as it is, then the extras quoted one by one, joined by single spaces.
std::string parameters(const std::string& saved, const std::vector<std::string>& extras = {});

// The quoted program, then the parameters when there are any.
std::string command_line(const std::filesystem::path& program, const std::string& saved,
                         const std::vector<std::string>& extras = {});

// The text as the settings file stores it: every % doubled, since a single one starts a reference.
std::string to_ini(const std::string& text);

}  // namespace plivek::launch_args
