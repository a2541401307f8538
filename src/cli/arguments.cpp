/*
 * Turns the argument list into a checked Invocation and writes the help texts, both from one table
 * of commands. The table, built by specs() on first use, gives each command its option names,
 * argument counts, usage text and sometimes an extra check. parse_arguments goes over the tokens
 * once, left to right; the first command word picks the table row, which then decides how later
 * tokens are read. Counts and the extra check come after the last token. Command handlers rely on
 * those checks and index or dereference arguments without testing again.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "cli/progress_bar.h"
#include "launcher/update_manager.h"

namespace plivek::cli {

namespace {

// As `max_positional` this means no upper limit: no vector can hold more elements than size_t can
// count.
constexpr size_t MANY = std::numeric_limits<size_t>::max();

constexpr size_t HELP_COLUMNS = 80;

// `text` (its line breaks read as blanks) in lines of at most HELP_COLUMNS columns, each ending in
// a line break: the first after `first`, the others after `indent` blanks. A word longer than a
// line stands on a line of its own.
std::string wrap(const std::string& first, const std::string& text, size_t indent = 0) {
  std::string out;
  std::string line = first;
  // `width` counts display columns while `line` holds bytes, so the two must be changed together.
  size_t width = display_width(first);
  // True while the line holds no word yet, even if it already holds `first` or the indent. It
  // keeps a blank from being put before the first word, and keeps an overlong word from pushing
  // out a line that has only its prefix.
  bool empty = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(" \n", at);
    if (start == std::string::npos) {
      break;
    }
    size_t end = text.find_first_of(" \n", start);
    std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    at = end == std::string::npos ? text.size() : end;
    size_t word_width = display_width(word);
    // The 1 is the blank between the words. At width 76 a word of 3 columns gives 80 and stays;
    // one of 4 gives 81 and starts a new line.
    if (!empty && width + 1 + word_width > HELP_COLUMNS) {
      out += line + "\n";
      line = std::string(indent, ' ');
      width = indent;
      empty = true;
    }
    if (!empty) {
      line += ' ';
      ++width;
    }
    line += word;
    width += word_width;
    empty = false;
  }
  // The last line is added even when `text` held no word, so an empty text yields `first` and a
  // line break.
  return out + line + "\n";
}

// "60, 300, 900, 1800 and 3600"
std::string allowed_intervals() {
  std::string text;
  size_t count = std::size(CHECK_INTERVALS);
  for (size_t i = 0; i < count; ++i) {
    // The test for the first value comes before the test for the last, so a single value would
    // stand alone. In a list of five, i = 4 is the last and gets " and ", while 1 to 3 get commas.
    text += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + std::to_string(CHECK_INTERVALS[i]);
  }
  return text;
}

// One row of the command table. Option names are kept with their dashes, as they are compared with
// the typed token; `flags` refuse a value and `valued` options need one. Both counts are
// inclusive. The rows fill the fields by position, so a new field belongs at the end, with a
// default.
struct CommandSpec {
  const char* name;
  const char* usage;
  const char* summary;
  std::string details;
  std::vector<std::string> flags;
  std::vector<std::string> valued;
  size_t min_positional;
  size_t max_positional;
  // Sends the tokens after "--" to `extras` instead of `positional`, so they do not count against
  // `max_positional`.
  bool extras_after_dashes = false;
  // Rules that counts alone cannot say; throws UsageError.
  std::function<void(const Invocation&)> check = {};
};

// `command` decides which command's help the error message points to.
void require(bool condition, const std::string& message, const std::string& command) {
  if (!condition) {
    throw UsageError(message, command);
  }
}

// The order of the rows is the order of the commands in program_help. The table is never changed
// after it is built, so pointers into it stay valid. Each name also needs an entry in commands()
// in commands.cpp, where run() looks it up.
const std::vector<CommandSpec>& specs() {
  static const std::vector<CommandSpec> table = {
      {"list",
       "list",
       "every tool of the catalogue and the library",
       "Fetches the catalogue once (offline, the cached one is shown) and lists every tool it names or the\n"
       "library holds, with its installed and latest version and whether it runs.",
       {},
       {},
       0,
       0},
      {"info", "info NAME", "one tool", "Shows everything known of one tool, after one catalogue fetch.", {}, {}, 1, 1},
      {"check",
       "check",
       "fetch the catalogue now and list the tools with updates",
       "Fetches the catalogue now and lists the installed tools whose published version differs.",
       {},
       {},
       0,
       0},
      {"install",
       "install NAME...",
       "install each tool, or update it to the latest version, and wait",
       "Installs each tool in turn, or updates it to the catalogue's latest version, and waits for it.\n"
       "A tool already at the latest version is left as it is.",
       {},
       {},
       1,
       MANY},
      {"update",
       "update NAME... | --all",
       "update the tools that have an update",
       "Updates the named tools, or with --all every installed tool, that have an update.",
       {"--all"},
       {},
       0,
       MANY,
       false,
       [](const Invocation& in) {
         // On two bools, != is an exclusive or: plain "update" gives false != false and "update
         // --all X" gives true != true, and both are refused.
         require(in.has("--all") != !in.positional.empty(), "name the tools to update, or give --all", "update");
       }},
      {"uninstall",
       "uninstall NAME...",
       "remove each tool",
       "Uninstalls each tool in turn and waits for it; the tool must not be running.",
       {},
       {},
       1,
       MANY},
      {"adopt",
       "adopt NAME",
       "take over an installer tool installed outside the launcher",
       "Adds an installer tool that was installed by hand to the library, without downloading anything.",
       {},
       {},
       1,
       1},
      {"forget",
       "forget NAME",
       "drop a tool from the library, leaving its files",
       "Removes the tool from the library; its files and any uninstall entry stay as they are.",
       {},
       {},
       1,
       1},
      {"launch",
       "launch NAME [-- ARG...]",
       "start a tool",
       "Starts the tool with its saved launch arguments, then each ARG quoted on its own, and returns once\n"
       "it has started; the tool keeps running after plivek ends.",
       {},
       {},
       1,
       1,
       true},
      {"stop", "stop NAME", "end all its instances", "Ends every running instance of the tool.", {}, {}, 1, 1},
      {"args",
       "args NAME [TEXT]",
       "show, or check and save, its launch arguments",
       "Without TEXT, shows the tool's saved launch arguments and how a program splits them. With TEXT,\n"
       "checks and saves it (an empty TEXT clears them). Put -- before a TEXT that starts with -.",
       {},
       {},
       1,
       2},
      {"server",
       "server [URL] | server --test URL",
       "show, change or test the repository server",
       "Without URL, shows the server in use and the check schedule. With URL, stores it and fetches its\n"
       "catalogue. With --test, checks URL without changing anything.",
       {"--test"},
       {},
       0,
       1,
       false,
       [](const Invocation& in) {
         // The counts allow no URL, because plain "server" shows the settings. cmd_server reads
         // the first argument under --test without looking, so this rule has to hold.
         require(!in.has("--test") || in.positional.size() == 1, "--test needs a URL", "server");
       }},
      {"interval",
       "interval [SECONDS]",
       "show, or change, the check interval",
       "Shows the catalogue check interval, or sets it to one of " + allowed_intervals() + " seconds.",
       {},
       {},
       0,
       1,
       false,
       [](const Invocation& in) {
         if (!in.positional.empty()) {
           const std::string& text = in.positional[0];
           // Nine digits at most keep std::stoi in range, as 999999999 fits a 32-bit int. Signs
           // and blanks are refused; leading zeros pass, so "060" reads as 60.
           bool digits = !text.empty() && text.size() <= 9 &&
                         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
           // Text that is not a plain number becomes 0, which is not among the intervals, so one
           // lookup refuses both kinds of bad input.
           int seconds = digits ? std::stoi(text) : 0;
           bool allowed =
               std::find(std::begin(CHECK_INTERVALS), std::end(CHECK_INTERVALS), seconds) != std::end(CHECK_INTERVALS);
           require(allowed, "SECONDS must be one of " + allowed_intervals() + ": " + text, "interval");
         }
       }},
      {"cache",
       "cache [--clear]",
       "show the cache size, or clear it",
       "Shows the size and place of the download, README and icon cache, or empties it.",
       {"--clear"},
       {},
       0,
       0},
      {"relocate",
       "relocate DIR --plan | --move | --switch",
       "move or switch the install folder",
       "--plan shows what a change to DIR would do; --move moves the installed tools, the library and the\n"
       "cache there; --switch uses DIR from now on without moving anything.",
       {"--plan", "--move", "--switch"},
       {},
       1,
       1,
       false,
       [](const Invocation& in) {
         // The flags are kept in a set, so "--move --move" still counts as one mode.
         int modes = static_cast<int>(in.has("--plan")) + static_cast<int>(in.has("--move")) +
                     static_cast<int>(in.has("--switch"));
         require(modes == 1, "give exactly one of --plan, --move and --switch", "relocate");
       }},
      {"logs",
       "logs [--follow]",
       "show the application log",
       "Shows the end of the application log; --follow keeps showing what is added until Ctrl+C.",
       {"--follow"},
       {},
       0,
       0,
       false,
       [](const Invocation& in) {
         // The follow loop in cmd_logs prints plain text without looking at the JSON setting; this
         // check keeps the two apart.
         require(!(in.json && in.has("--follow")), "--follow gives no single JSON document; leave out --json", "logs");
       }},
      {"report",
       "report [--tool NAME] --type TYPE --title TEXT --description TEXT",
       "send an issue report",
       "Sends an issue report to the repository server. TYPE is one of \"Bug Report\", \"Feature\n"
       "Suggestion\" and \"Other\"; --tool names the tool it is about (none: the launcher itself).",
       {},
       {"--tool", "--type", "--title", "--description"},
       0,
       0,
       false,
       [](const Invocation& in) {
         // cmd_report dereferences these three values unchecked. Only their presence is tested
         // here: "--title=" passes with an empty title.
         for (const char* option : {"--type", "--title", "--description"}) {
           require(in.value(option).has_value(), std::string(option) + " is required", "report");
         }
       }},
      {"self-update",
       "self-update",
       "update the launcher itself when the server has a newer release",
       "Fetches the catalogue; when it names a newer launcher than this one, downloads its installer,\n"
       "checks it against the published SHA-256, starts it silently and ends. The installer waits\n"
       "until the launcher's programs have ended, then replaces them. An installer that fails the check\n"
       "is deleted and never run.",
       {},
       {},
       0,
       0},
  };
  return table;
}

// Compares the whole name, case included; returns null for an unknown one, and each caller turns
// that into a UsageError.
const CommandSpec* find_spec(const std::string& name) {
  for (const auto& spec : specs()) {
    if (name == spec.name) {
      return &spec;
    }
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// "--name=value" split in two; a plain option has no value part.
std::pair<std::string, std::optional<std::string>> split_option(const std::string& token) {
  auto equals = token.find('=');
  // Only the first "=" splits, so "--title=a=b" gives "--title" and "a=b", and "--title=" gives an
  // empty value rather than none. A token with a single dash is never split.
  if (token.rfind("--", 0) != 0 || equals == std::string::npos) {
    return {token, std::nullopt};
  }
  return {token.substr(0, equals), token.substr(equals + 1)};
}

// Takes the value of a valued option from "--x=v" or the next token.
std::string take_value(const std::string& option, const std::optional<std::string>& inline_value,
                       const std::vector<std::string>& args, size_t& i, const std::string& command) {
  if (inline_value) {
    return *inline_value;
  }
  if (i + 1 >= args.size()) {
    throw UsageError(option + " needs a value", command);
  }
  // Moves the caller's index onto the value, so the parsing loop does not read it a second time.
  // The token is taken whatever it looks like, even if it starts with a dash.
  return args[++i];
}

// A global option at `i`; false when the token is not one.
bool take_global(Invocation& in, const std::string& option, const std::optional<std::string>& inline_value,
                 const std::vector<std::string>& args, size_t& i) {
  // Runs before the command's own options are tried, so these names work before and after the
  // command and no table row can give them another meaning. Until a command is read, `in.command`
  // is empty and errors point to the general help.
  if (option == "--version") {
    if (inline_value) {
      throw UsageError(option + " takes no value", in.command);
    }
    in.version = true;
    return true;
  }
  if (option == "--json" || option == "--help" || option == "-h") {
    if (inline_value) {
      throw UsageError(option + " takes no value", in.command);
    }
    (option == "--json" ? in.json : in.help) = true;
    return true;
  }
  if (option == "--install-path") {
    in.install_path = take_value(option, inline_value, args, i, in.command);
    return true;
  }
  if (option == "--server") {
    in.server = take_value(option, inline_value, args, i, in.command);
    return true;
  }
  return false;
}

// A lone "-" is an ordinary argument, while "-5" is an option; a value like that has to follow
// "--".
bool is_option(const std::string& token) { return token.size() > 1 && token[0] == '-'; }

}  // namespace

// Tells an option that was not given (no value) from one given an empty text.
std::optional<std::string> Invocation::value(const std::string& option) const {
  auto it = values.find(option);
  if (it == values.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Works on the raw tokens, because a parse that throws leaves no Invocation to ask. Tokens after
// "--" are arguments, not options, so the search ends there.
bool json_requested(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") {
      return false;
    }
    if (arg == "--json") {
      return true;
    }
  }
  return false;
}

// Tokens are judged in order, so the first bad one is the one reported; a wrong count shows only
// when every token was acceptable by itself.
Invocation parse_arguments(const std::vector<std::string>& args) {
  Invocation in;
  const CommandSpec* spec = nullptr;
  bool dashes = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& token = args[i];
    // `spec` is set here, because "--" is refused before a command. From then on nothing is
    // interpreted: a second "--" or a "--json" is stored as it stands.
    if (dashes) {
      (spec->extras_after_dashes ? in.extras : in.positional).push_back(token);
      continue;
    }
    if (token == "--") {
      if (spec == nullptr) {
        throw UsageError("a command must come before --");
      }
      dashes = true;
      continue;
    }
#ifdef _WIN32
    // The form Windows programs answer with their help.
    if (token == "/?") {
      in.help = true;
      continue;
    }
#endif
    if (is_option(token)) {
      auto [option, inline_value] = split_option(token);
      if (take_global(in, option, inline_value, args, i)) {
        continue;
      }
      // A command's options are known only once the command is, so "--all update" fails as an
      // unknown option while "update --all" works.
      if (spec != nullptr && contains(spec->flags, option)) {
        if (inline_value) {
          throw UsageError(option + " takes no value", in.command);
        }
        in.flags.insert(option);
        continue;
      }
      if (spec != nullptr && contains(spec->valued, option)) {
        // Assigning means that the last of several values for one option counts.
        in.values[option] = take_value(option, inline_value, args, i, in.command);
        continue;
      }
      throw UsageError("unknown option: " + token, in.command);
    }
    if (spec == nullptr) {
      // Tested only while there is no command, so "info help" asks about a tool named help.
      if (token == "help") {
        // "plivek help [COMMAND]" reads as "plivek [COMMAND] --help".
        in.help = true;
        // An option after "help" is left to the loop: "help --json" asks for the general help as
        // JSON.
        if (i + 1 < args.size() && !is_option(args[i + 1])) {
          spec = find_spec(args[++i]);
          if (spec == nullptr) {
            throw UsageError("unknown command: " + args[i]);
          }
          in.command = spec->name;
        }
        continue;
      }
      spec = find_spec(token);
      if (spec == nullptr) {
        throw UsageError("unknown command: " + token);
      }
      in.command = spec->name;
      continue;
    }
    in.positional.push_back(token);
  }
  // A version request that comes with a command does not return here and still has to pass that
  // command's checks.
  if (in.help || (in.version && spec == nullptr)) {
    return in;  // help and the version need nothing else
  }
  if (spec == nullptr) {
    throw UsageError("no command given");
  }
  // The counts are tested before `check`, so a check may rely on them.
  if (in.positional.size() < spec->min_positional) {
    throw UsageError("missing argument: " + std::string(spec->usage), in.command);
  }
  if (in.positional.size() > spec->max_positional) {
    throw UsageError("too many arguments: " + std::string(spec->usage), in.command);
  }
  if (spec->check) {
    spec->check(in);
  }
  return in;
}

std::string program_help() {
  std::string text = "Usage: plivek [--json] [--install-path DIR] [--server URL] COMMAND [ARGS]\n\n" +
                     wrap("",
                          "Installs, updates, starts and stops the tools of a Plivek repository server, on the "
                          "same library, settings and log as the Plivek Launcher window.") +
                     "\nCommands:\n";
  // A usage too long for the column puts its summary on the next line.
  constexpr size_t COLUMN = 24;
  for (const auto& spec : specs()) {
    std::string usage = "  " + std::string(spec.usage);
    // At least two blanks must separate usage and summary. "  info NAME" is 11 columns wide and
    // gets 13 blanks, so its summary starts after column 24; a usage of 23 columns or more takes a
    // line of its own.
    if (display_width(usage) + 2 <= COLUMN) {
      text += wrap(usage + std::string(COLUMN - display_width(usage), ' '), spec.summary, COLUMN);
    } else {
      text += usage + "\n" + wrap(std::string(COLUMN, ' '), spec.summary, COLUMN);
    }
  }
  text +=
      "\n"
      "Options:\n"
      "  --json               print exactly one JSON document on standard output\n"
      "  --install-path DIR   use this install folder for this run (not stored)\n"
      "  --server URL         use this repository server for this run (not stored)\n"
      "  -h, --help           show this help, or a command's help after the command\n"
      "  --version            print the program's version\n";
#ifdef _WIN32
  text += "  /?                   the same as --help\n";
#endif
  text += "\n" +
          wrap("",
               "Environment: PLIVEK_INSTALL_PATH and PLIVEK_SERVER_URL stand in for the two options, and "
               "PLIVEK_UNINSTALL_KEYS lists the uninstall keys to search. The settings are "
               "PlivekLauncher/settings.ini under LOCALAPPDATA (on Linux without it, under XDG_CONFIG_HOME or "
               "~/.config); the log is .plivek_launcher/logs/launcher.log in the home folder.") +
          "\n" + wrap("", "Exit status: 0 on success, 1 when the operation failed, 2 for a usage error.");
  return text;
}

std::string command_help(const std::string& command) {
  const CommandSpec* spec = find_spec(command);
  if (spec == nullptr) {
    throw UsageError("unknown command: " + command);
  }
  // The indent of 14 is the width of "Usage: plivek ", so wrapped lines start under the first
  // option.
  return wrap("Usage: ", "plivek [--json] [--install-path DIR] [--server URL] " + std::string(spec->usage), 14) + "\n" +
         wrap("", spec->details);
}

}  // namespace plivek::cli
