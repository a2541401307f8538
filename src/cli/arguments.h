// The command line of `plivek`: global options, the command, its options and arguments, and the
// help texts. Parsing checks everything a command needs before anything runs, so a usage error
// changes nothing.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace plivek::cli {

// A command line that cannot be run; what() says why. `command` names the command whose help applies.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message, std::string command = {})
      : std::runtime_error(message), command(std::move(command)) {}
  const std::string command;
};

struct Invocation {
  bool json = false;
  bool help = false;
  bool version = false;  // --version: the program's version, nothing else
  std::optional<std::string> install_path;
  std::optional<std::string> server;
  std::string command;  // empty only with help
  std::vector<std::string> positional;
  std::vector<std::string> extras;  // launch: the arguments after "--"
  std::set<std::string> flags;
  std::map<std::string, std::string> values;

  bool has(const std::string& flag) const { return flags.count(flag) != 0; }
  std::optional<std::string> value(const std::string& option) const;
};

// `args` without the program name. Throws UsageError.
Invocation parse_arguments(const std::vector<std::string>& args);
// Whether --json appears among the options, for answering a command line that does not parse.
bool json_requested(const std::vector<std::string>& args);

std::string program_help();
// Throws UsageError for an unknown command.
std::string command_help(const std::string& command);

}  // namespace plivek::cli
