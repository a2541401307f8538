/*
 * Builds the command for a vendor's installer or uninstaller, runs it through a ProcessRunner and
 * turns the result into an Outcome. An install command is assembled from the file and its kind,
 * while an uninstall command is taken apart from recorded text and rewritten where needed. Both
 * then go through run_classified, where exceptions become error texts, and on to classify, which
 * alone decides success, cancellation and wording. The quiet flag must agree in three places: the
 * switches, the hidden window and the mode by which the exit code is judged.
 */
#include "launcher/installers.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "base/windows_command_line.h"

namespace plivek::installers {

// The {name} placeholders are filled in by describe; a code without an entry gets a general text
// with its number.
const std::map<std::int64_t, std::string_view> MESSAGES = {
    {1601, "the Windows Installer service is not available"},
    {1603,
     "the installer reported a fatal error (1603); it may need admin rights, or {name} may already be partly "
     "installed"},
    {1605, "Windows says {name} is not installed"},
    {1618, "another installation is already running - try again in a minute"},
    {1619, "the installer package could not be opened"},
    {1620, "the installer package is not valid"},
    {1625, "system policy does not allow installing this package"},
    {1633, "this package is not supported on this kind of Windows"},
    {1638, "another version of {name} is already installed; remove it first"},
};

namespace {

template <size_t N>
bool contains(const std::array<std::int64_t, N>& codes, std::int64_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A run of blanks separates only once, so "/I  {A}" gives "/I" and "{A}" with no empty token
// between them.
std::vector<std::string> split_at_blanks(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) {
      ++i;
    }
    size_t start = i;
    while (i < text.size() && !is_blank(text[i])) {
      ++i;
    }
    if (i > start) {
      tokens.emplace_back(text.substr(start, i - start));
    }
  }
  return tokens;
}

// The suffix test needs no disk access and comes first. The file lookup catches programs with
// other suffixes or none, and a lookup that fails counts as no.
bool names_a_program(std::string_view prefix) {
  std::string lower = to_lower(prefix);
  for (auto suffix : PROGRAM_SUFFIXES) {
    if (lower.ends_with(suffix)) {
      return true;
    }
  }
  std::error_code ignored;
  return std::filesystem::is_regular_file(utf8_path(prefix), ignored);
}

std::string file_name_of(std::string_view program) {
  size_t slash = program.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

// A null runner selects the OS's. What the runner throws is turned into a failed result, so it
// passes through the same classify as an ordinary failure.
Outcome run_classified(platform::ProcessRunner* runner, const platform::RunRequest& request, Mode mode,
                       std::string_view tool_name) {
  platform::RunResult result;
  try {
    result = (runner ? *runner : platform::os_process_runner()).run_and_wait(request);
  } catch (const std::exception& e) {
    result = platform::RunResult::failed(e.what());
  } catch (...) {
    result = platform::RunResult::failed("the program could not be run");
  }
  return classify(result.code, result.error, mode, tool_name);
}

// A bare file name has an empty parent path, which must not be handed on as a working folder;
// nothing is given instead.
std::optional<std::filesystem::path> folder_of(const std::filesystem::path& file) {
  auto folder = file.parent_path();
  if (folder.empty()) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace

std::string_view mode_name(Mode mode) { return mode == Mode::guided ? "guided" : "silent"; }

Json Outcome::to_json() const {
  return Json{
      {"ok", ok},
      {"code", code ? Json(*code) : Json(nullptr)},
      {"reboot", reboot},
      {"cancelled", cancelled},
      {"timed_out", timed_out},
      {"mode", std::string(mode_name(mode))},
      {"error", error ? Json(*error) : Json(nullptr)},
  };
}

std::string describe(std::int64_t code, std::string_view tool_name) {
  auto it = MESSAGES.find(code);
  if (it == MESSAGES.end()) {
    return "the installer exited with code " + std::to_string(code);
  }
  std::string text(it->second);
  std::string name = tool_name.empty() ? std::string("it") : std::string(tool_name);
  // The search resumes behind the inserted name, so a tool name that itself contains "{name}" is
  // not expanded again and the loop ends. The 6 is the length of "{name}".
  for (size_t at = text.find("{name}"); at != std::string::npos; at = text.find("{name}", at + name.size())) {
    text.replace(at, 6, name);
  }
  return text;
}

Outcome classify(std::optional<std::int64_t> code, const std::optional<std::string>& error, Mode mode,
                 std::string_view tool_name) {
  // The markers arrive as error texts, so they must be compared before the general error branch,
  // which would show them to the user raw. An absent error equals neither marker.
  if (error == CANCELLED) {
    return {.cancelled = true, .mode = mode, .error = "cancelled at the Windows permission prompt"};
  }
  if (error == TIMED_OUT) {
    return {.timed_out = true, .mode = mode, .error = "the installer is still running; it will finish on its own"};
  }
  if (error) {
    return {.mode = mode, .error = *error};
  }
  if (!code) {
    // A runner must give one or the other; a run with neither must not pass for a success.
    return {.mode = mode, .error = "the installer ended without an exit code"};
  }
  // This has to precede the guided branch, which accepts any code: a wizard closed with 1602 would
  // otherwise count as ok.
  if (contains(CANCELLED_CODES, *code)) {
    return {.code = code, .cancelled = true, .mode = mode, .error = "cancelled before it finished"};
  }
  // Guided with 1603 is ok here and keeps its code, silent with 1603 is a failure with a text from
  // describe, and silent with 3010 is ok with reboot set.
  if (mode == Mode::guided || contains(SUCCESS, *code)) {
    return {.ok = true, .code = code, .reboot = contains(REBOOT, *code), .mode = mode};
  }
  return {.code = code, .mode = mode, .error = describe(*code, tool_name)};
}

Command install_command(const std::filesystem::path& installer, std::string_view kind, std::string_view silent_args,
                        bool quiet) {
  // Silent arguments are dropped for a run with pages, even if the caller passes some.
  std::string extra = quiet ? trim(silent_args) : std::string();
  if (to_lower(trim(kind)) == "msi") {
    // The package is always quoted: msiexec reads its own command line, not by the C runtime's rules.
    std::vector<std::string> parts = {"/i", "\"" + path_utf8(installer) + "\""};
    if (quiet) {
      parts.emplace_back("/qn");
      parts.emplace_back("/norestart");
    }
    // Extras follow the built-in switches, as in: /i "C:\a b.msi" /qn /norestart EXTRA=1.
    if (!extra.empty()) {
      parts.push_back(extra);
    }
    return {std::string(MSIEXEC), join(parts, " ")};
  }
  return {path_utf8(installer), extra};
}

Command split_command(std::string_view command) {
  std::string text = trim(command);
  if (text.empty()) {
    return {};
  }
  if (text.front() == '"') {
    size_t close = text.find('"', 1);
    // Without a closing quote there is no telling where the program ends, so the whole text less
    // its outer quotes is the program. A lone quote leaves an empty program, which callers treat
    // as no command.
    if (close == std::string::npos) {
      size_t first = text.find_first_not_of('"');
      size_t last = text.find_last_not_of('"');
      return {first == std::string::npos ? std::string() : text.substr(first, last - first + 1), {}};
    }
    return {text.substr(1, close - 1), trim(std::string_view(text).substr(close + 1))};
  }
  // The shortest prefix wins: a later argument may itself be a path ending in ".exe".
  for (size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', space + 1)) {
    std::string_view prefix = std::string_view(text).substr(0, space);
    if (names_a_program(prefix)) {
      return {std::string(prefix), trim(std::string_view(text).substr(space + 1))};
    }
  }
  // No prefix qualified, as with a path that has blanks but no arguments: the whole text is the
  // program.
  return {text, {}};
}

Command uninstall_parts(std::string_view uninstall_string, std::string_view extra_args, bool quiet) {
  Command command = split_command(uninstall_string);
  if (command.program.empty()) {
    return {};
  }
  // Only the file name is compared, so msiexec is recognised with or without a folder and in any
  // letter case.
  std::string name = to_lower(file_name_of(command.program));
  if (name == "msiexec.exe" || name == "msiexec") {
    // The recorded string repairs or reinstalls; the same product code with /x removes it.
    std::vector<std::string> tokens = split_at_blanks(command.parameters);
    for (auto& token : tokens) {
      // The product code may be attached or separate: "/I{A}" becomes "/x{A}", and "-i {A}"
      // becomes "/x {A}".
      if (token.size() >= 2 && (token[0] == '/' || token[0] == '-') && (token[1] == 'i' || token[1] == 'I')) {
        token = "/x" + token.substr(2);
      }
    }
    // The lowered copy serves only the search for switches already there; the tokens keep their
    // own spelling, which matters for property values.
    std::string lower = to_lower(join(tokens, " "));
    if (quiet) {
      if (lower.find("/qn") == std::string::npos && lower.find("/quiet") == std::string::npos) {
        tokens.emplace_back("/qn");
      }
      if (lower.find("/norestart") == std::string::npos) {
        tokens.emplace_back("/norestart");
      }
    }
    command.parameters = join(tokens, " ");
  } else if (quiet) {
    std::string extra = trim(extra_args);
    if (!extra.empty()) {
      command.parameters += " " + extra;
    }
  }
  // Removes the leading blank left when extras were appended to empty parameters.
  command.parameters = trim(command.parameters);
  return command;
}

std::string command_line(std::string_view program, std::string_view parameters) {
  return windows_command_line(program, parameters);
}

platform::RunResult run_and_wait(const std::string& program, const std::string& parameters,
                                 const std::optional<std::filesystem::path>& working_dir, bool elevated,
                                 std::optional<double> timeout_seconds, bool hide) {
  return platform::os_process_runner().run_and_wait(
      {program, parameters, working_dir, elevated, timeout_seconds, hide});
}

Outcome run_installer(const std::filesystem::path& installer, std::string_view kind, std::string_view silent_args,
                      bool elevated, std::optional<double> timeout_seconds, std::string_view tool_name,
                      platform::ProcessRunner* runner) {
  // Quiet switches go with the hidden window requested below; an installer that showed pages there
  // would wait for an answer nobody can give.
  Command command = install_command(installer, kind, silent_args, true);
  return run_classified(runner,
                        {command.program, command.parameters, folder_of(installer), elevated, timeout_seconds, true},
                        Mode::silent, tool_name);
}

Outcome run_guided(const std::filesystem::path& installer, std::string_view kind, bool elevated,
                   std::optional<double> timeout_seconds, std::string_view tool_name, platform::ProcessRunner* runner) {
  // The silent arguments are left empty because install_command ignores them when quiet is false.
  Command command = install_command(installer, kind, {}, false);
  return run_classified(runner,
                        {command.program, command.parameters, folder_of(installer), elevated, timeout_seconds, false},
                        Mode::guided, tool_name);
}

Outcome run_uninstaller(std::string_view uninstall_string, std::string_view extra_args, bool quiet, bool elevated,
                        std::optional<double> timeout_seconds, std::string_view tool_name,
                        platform::ProcessRunner* runner) {
  Mode mode = quiet ? Mode::silent : Mode::guided;
  Command command = uninstall_parts(uninstall_string, extra_args, quiet);
  // Stops before the runner is called, so an empty program is never started and the user gets a
  // clear reason.
  if (command.program.empty()) {
    return {.mode = mode, .error = "no uninstall command is recorded"};
  }
  // No working folder is set, unlike for the installers, and the window is hidden exactly when the
  // run is quiet.
  return run_classified(runner, {command.program, command.parameters, std::nullopt, elevated, timeout_seconds, quiet},
                        mode, tool_name);
}

}  // namespace plivek::installers
