/*
 * Keeps the command that starts the launcher at login in one OS-specific entry and reports its
 * condition. Autostart builds the command and hands it to an AutostartEntry, which stores it as a
 * registry value or in a desktop file; state() reads it back and compares it with a freshly built
 * command to tell whether it is out of date. That comparison needs an entry to return exactly the
 * text it was given, so the escaping and unescaping steps must stay inverse to each other. Nothing
 * is cached: each state() reads the entry again, and only writes are serialised.
 */
#include "launcher/autostart.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_text.h"
#include "base/text.h"
#include "platform/atomic_write.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace plivek {
namespace {

constexpr std::string_view DESKTOP_GROUP = "Desktop Entry";
constexpr std::string_view HIDDEN_KEY = "Hidden";
constexpr std::string_view GNOME_ENABLED_KEY = "X-GNOME-Autostart-enabled";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Compares whole words split at blanks: "/opt/plivek" --minimized matches on its second word,
// while --minimized=1 does not match.
bool has_minimized_word(const std::string& command) {
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && is_blank(command[i])) {
      ++i;
    }
    std::size_t start = i;
    while (i < command.size() && !is_blank(command[i])) {
      ++i;
    }
    if (i > start && std::string_view(command).substr(start, i - start) == MINIMIZED_FLAG) {
      return true;
    }
  }
  return false;
}

// A desktop entry's string escapes: \s \n \t \r \\ stand for what they name; any other backslash
// stays, since the Exec quoting level reads it.
std::string unescape_desktop_string(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[i + 1];
      const char* plain = next == 's'    ? " "
                          : next == 'n'  ? "\n"
                          : next == 't'  ? "\t"
                          : next == 'r'  ? "\r"
                          : next == '\\' ? "\\"
                                         : nullptr;
      if (plain != nullptr) {
        out += plain;
        // The second character is used up too, so an escaped backslash followed by n, written \\n,
        // gives a backslash and an n and not a line break.
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

// Every backslash is doubled, also those that quote_exec_argument added. The path /a$b is quoted
// as "/a\$b" and stored as "/a\\$b"; unescape_desktop_string turns that back into the quoted form.
std::string escape_desktop_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument of an Exec value in double quotes: inside them ", `, $ and \ take a backslash, and a
// % is doubled since a single one starts a field code.
std::string quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

struct DesktopFields {
  std::optional<std::string> exec;
  std::optional<std::string> hidden;
  std::optional<std::string> gnome_enabled;
};

// The keys of the [Desktop Entry] group that matter here, values as written in the file; the first of
// a repeated key wins.
DesktopFields parse_desktop_entry(const std::string& text) {
  DesktopFields fields;
  std::string group;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') {
      continue;
    }
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      // A lone [ fails the test above, so the text has at least both brackets and size() - 2
      // cannot wrap.
      group = trimmed.substr(1, trimmed.size() - 2);
      continue;
    }
    auto equals = line.find('=');
    if (group != DESKTOP_GROUP || equals == std::string::npos) {
      continue;
    }
    std::string key = trim(std::string_view(line).substr(0, equals));
    std::string value = line.substr(equals + 1);
    // Only leading blanks go; a value of nothing but blanks becomes empty. Trailing blanks stay,
    // which is why disabled_by_system trims before it compares.
    value.erase(0, value.find_first_not_of(" \t") == std::string::npos ? value.size() : value.find_first_not_of(" \t"));
    auto take = [&](std::optional<std::string>& slot) {
      if (!slot) {
        slot = value;
      }
    };
    if (key == "Exec") {
      take(fields.exec);
    } else if (key == HIDDEN_KEY) {
      take(fields.hidden);
    } else if (key == GNOME_ENABLED_KEY) {
      take(fields.gnome_enabled);
    }
  }
  return fields;
}

std::string env_or(const char* name, std::string_view fallback) {
  auto value = platform::get_env(name);
  return value && !value->empty() ? *value : std::string(fallback);
}

}  // namespace

RunKeyEntry::RunKeyEntry(platform::Registry& registry, std::string value_name, std::string run_key,
                         std::string approved_key)
    : _registry(registry),
      _value_name(std::move(value_name)),
      _run_key(std::move(run_key)),
      _approved_key(std::move(approved_key)) {}

std::optional<std::string> RunKeyEntry::command() const {
  auto key = _registry.open_for_reading(platform::Hive::current_user, _run_key);
  if (!key) {
    return std::nullopt;
  }
  auto value = key->query_value(_value_name);
  if (!value) {
    return std::nullopt;
  }
  // A value of another type still exists; as a command it reads as empty.
  return value->is_text() ? value->text : std::string();
}

// The lowest bit of the first byte is the switch: 0x03 reads as switched off, 0x02 as on. A
// missing value, one that is not binary or one without bytes counts as on; the check for bytes
// must come before front().
bool RunKeyEntry::disabled_by_system() const {
  auto key = _registry.open_for_reading(platform::Hive::current_user, _approved_key);
  if (!key) {
    return false;
  }
  auto value = key->query_value(_value_name);
  return value && value->type == platform::RegistryValueType::binary && !value->bytes.empty() &&
         (value->bytes.front() & 0x01) != 0;
}

// Touches only the Run value. The StartupApproved value stays as it is, so a user's switch-off
// survives the new command.
void RunKeyEntry::write(const std::string& command) {
  _registry.open_for_writing(platform::Hive::current_user, _run_key)->set_string(_value_name, command);
}

void RunKeyEntry::remove() {
  _registry.open_for_writing(platform::Hive::current_user, _run_key)->delete_value(_value_name);
}

DesktopFileEntry::DesktopFileEntry(std::filesystem::path folder, std::string value_name, std::string display_name)
    : _file(folder / utf8_path(value_name + ".desktop")), _display_name(std::move(display_name)) {}

std::filesystem::path DesktopFileEntry::default_folder() {
  auto config = platform::get_env("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative path here.
  if (config && !config->empty() && config->front() == '/') {
    return utf8_path(*config) / "autostart";
  }
  return platform::home_dir() / ".config" / "autostart";
}

// Undoes only the file's string escapes and leaves the Exec quoting in place, which is the form
// launch_command builds and state() compares with.
std::optional<std::string> DesktopFileEntry::command() const {
  auto text = read_text_file(_file);
  if (!text) {
    return std::nullopt;
  }
  auto fields = parse_desktop_entry(*text);
  // An entry without a command still exists; it starts nothing the launcher would write.
  return fields.exec ? unescape_desktop_string(*fields.exec) : std::string();
}

bool DesktopFileEntry::disabled_by_system() const {
  auto text = read_text_file(_file);
  if (!text) {
    return false;
  }
  auto fields = parse_desktop_entry(*text);
  return (fields.hidden && trim(*fields.hidden) == "true") ||
         (fields.gnome_enabled && trim(*fields.gnome_enabled) == "false");
}

void DesktopFileEntry::write(const std::string& command) {
  // The old file is read before it is replaced, as the new content is built from scratch: other
  // keys and groups are lost, and the two switches are put back in their raw form, so they need no
  // escaping.
  DesktopFields old;
  if (auto text = read_text_file(_file)) {
    old = parse_desktop_entry(*text);
  }
  std::string content = "[Desktop Entry]\nType=Application\nName=" + escape_desktop_string(_display_name) +
                        "\nExec=" + escape_desktop_string(command) + "\nTerminal=false\n";
  if (old.hidden) {
    content += std::string(HIDDEN_KEY) + "=" + *old.hidden + "\n";
  }
  if (old.gnome_enabled) {
    content += std::string(GNOME_ENABLED_KEY) + "=" + *old.gnome_enabled + "\n";
  }
  std::error_code ec;
  std::filesystem::create_directories(_file.parent_path(), ec);
  if (ec) {
    throw std::runtime_error("Cannot create the folder " + path_utf8(_file.parent_path()) + ": " +
                             platform::error_message(ec));
  }
  platform::atomic_write(_file, content);
}

void DesktopFileEntry::remove() {
  std::error_code ec;
  std::filesystem::remove(_file, ec);
  // A missing file is a normal outcome, so switching off twice does not throw.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error("Cannot remove " + path_utf8(_file) + ": " + platform::error_message(ec));
  }
}

std::string launch_command(const std::filesystem::path& program, bool minimized, CommandSyntax syntax) {
  std::string text = path_utf8(program);
  // Windows paths cannot hold a double quote, so plain quotes are a complete quoting there.
  std::string command = syntax == CommandSyntax::windows ? "\"" + text + "\"" : quote_exec_argument(text);
  // The flag goes outside the quotes as a separate argument: C:\Apps\p.exe gives "C:\Apps\p.exe"
  // --minimized, where has_minimized_word finds it.
  if (minimized) {
    command += " ";
    command += MINIMIZED_FLAG;
  }
  return command;
}

std::string launch_command(const std::optional<std::filesystem::path>& script, bool minimized) {
  auto syntax =
      platform::native_path_style() == PathStyle::windows ? CommandSyntax::windows : CommandSyntax::desktop_entry;
  // A development run's start file is its own program, so it needs no program to run it.
  return launch_command(script ? *script : platform::program_path(), minimized, syntax);
}

Autostart::Autostart(std::unique_ptr<AutostartEntry> entry, std::optional<std::filesystem::path> script)
    : _entry(std::move(entry)), _script(std::move(script)) {}

// Takes the syntax from the entry and not from the OS, so the text fits whatever entry was passed
// in. The plivek:: prefix is needed because the member's name hides the free functions.
std::string Autostart::launch_command(bool minimized) const {
  return plivek::launch_command(_script ? *_script : platform::program_path(), minimized, _entry->syntax());
}

Json Autostart::state() const {
  std::optional<std::string> command;
  bool disabled = false;
  // Each read has its own try, so a failure of one leaves the other's answer intact; a failed read
  // counts as no entry or as not switched off.
  try {
    command = _entry->command();
  } catch (const std::exception&) {
  }
  try {
    disabled = _entry->disabled_by_system();
  } catch (const std::exception&) {
  }
  bool minimized = command && !command->empty() && has_minimized_word(*command);
  Json record = Json::object();
  record["enabled"] = command.has_value();
  record["minimized"] = minimized;
  record["command"] = command ? Json(*command) : Json(nullptr);
  // The key name is the same on Linux, where it carries the desktop file's switch-off.
  record["disabled_by_windows"] = disabled;
  // The comparison uses the flag found in the entry, so starting minimized or not never makes it
  // stale by itself. With the program now at /new/p, a stored "/old/p" --minimized is checked
  // against "/new/p" --minimized and is stale; an entry with an empty command is stale as well.
  record["stale"] = command.has_value() && *command != launch_command(minimized);
  return record;
}

// The lock covers the write alone. state() runs after it, so the record may already show a
// concurrent set; if the write throws, the lock is released and no record is made. minimized has
// no effect when enabled is false.
Json Autostart::set(bool enabled, bool minimized) {
  {
    std::lock_guard guard(_write_lock);
    if (enabled) {
      _entry->write(launch_command(minimized));
    } else {
      _entry->remove();
    }
  }
  return state();
}

std::unique_ptr<AutostartEntry> make_system_autostart_entry(platform::Registry& registry,
                                                            const std::string& value_name) {
  // The environment overrides are read once, when the entry is made. The desktop file branch does
  // not use the registry.
  if (platform::native_path_style() == PathStyle::windows) {
    return std::make_unique<RunKeyEntry>(registry, value_name, env_or("PLIVEK_AUTOSTART_RUN_KEY", RUN_KEY),
                                         env_or("PLIVEK_AUTOSTART_APPROVED_KEY", APPROVED_KEY));
  }
  return std::make_unique<DesktopFileEntry>(DesktopFileEntry::default_folder(), value_name, "Plivek Launcher");
}

std::unique_ptr<Autostart> make_autostart(platform::Registry& registry, const Identity& id) {
  return std::make_unique<Autostart>(make_system_autostart_entry(registry, id.AUTOSTART_VALUE), id.RUN_SCRIPT);
}

}  // namespace plivek
