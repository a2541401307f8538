// plivek-publish: adds one version of a tool, or a release of the launcher, to a repository folder.
// Exit status 0 when published, 1 when publishing failed, 2 for a usage error (nothing changed).
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "publish.h"
#include "signing.h"

namespace {

using namespace plivek;
using plivek::publish::UsageError;

// Printed to standard output for --help and -h. The parser in run does not read this text, so an
// option added or changed there has to be changed here by hand as well.
constexpr const char* USAGE =
    R"(usage: plivek-publish --repo DIR --name NAME --version VERSION --payload FILE [OPTION...]
       plivek-publish --repo DIR --launcher --version VERSION --installer FILE [--url URL] [--notes TEXT]
       plivek-publish --generate-key KEYFILE [--repo DIR]
       plivek-publish --repo DIR --sign --key KEYFILE

Adds one version of a tool to a repository folder (created when missing): copies the payload into
DIR/NAME/VERSION/, with the README and the icon when given, and writes the tool's entry with the
payload's SHA-256 into DIR/apps_manifest.json, which is replaced atomically. Serve DIR as /repo/
with plivek-repo-server or any static web server. Fields of the tool's earlier entry that describe
the tool rather than a version (description, program, installer switches, ...) are kept unless an
option sets them; a README and an icon not given are taken from the version published before.

A version older than the published one is put in its folder (launchers fetch earlier versions when
they update) but leaves the manifest as it is, unless --make-latest is given.

Tool:
  --repo DIR               the repository folder
  --name NAME              the tool's name, also its folder (a plain file name)
  --version VERSION        the version, also its folder (a plain file name)
  --payload FILE           the zip of a portable tool, or an exe or msi installer
  --kind zip|exe|msi       the payload's kind (default: by the file's suffix; zip for anything else)
  --file NAME              the payload's name in the version folder (default: NAME_vVERSION.zip for a
                           zip, which launchers also use to fetch an earlier version; else the file's
                           own name)
  --readme FILE            Markdown page of the tool, published as README.md
  --icon FILE              the tool's icon (a PNG), published under its own file name
  --exe-name NAME          the program's file name (for a zip, a file of the zip, relative to its top)
  --admin-required BOOL    the tool is started elevated
  --category TEXT          card grouping (launchers show "Other" when none is set)
  --description TEXT
  --author TEXT
  --last-updated TEXT      date and time of the release (default: now)
  --changelog TEXT
  --silent-args TEXT       exe: the vendor's switches for an unattended install; msi: extra arguments
  --install-elevated BOOL  whether the installer runs elevated (launchers' default: yes)
  --install-timeout SECS   how long an installer may run
  --install-exe PATH       where the installer puts the program
  --registry-key KEY       the tool's Uninstall subkey (an msi's product code)
  --registry-name NAME     its DisplayName in the Uninstall list, or the beginning of it
  --uninstall-args TEXT    extra arguments for its uninstaller
  --make-latest            publish this version as the latest even when it is older
  --replace                replace a payload already published under this version with other content
                           (launchers that installed it will find their copy no longer matches)
A text option given as "" removes the field. BOOL is true or false.

Launcher:
  --launcher               publish the launcher's own release: the manifest's launcher record
  --installer FILE         its installer; copied to DIR/launcher/VERSION/ unless --url is given
  --url URL                where launchers fetch it instead: a full http or https address, or a path
                           on the server beginning with /; the file is not copied then
  --notes TEXT             what the release brings, shown with the update
  --version, --make-latest, --replace as above; without --version, the version in the name of an
                           installer the build made (PlivekLauncherSetup-VERSION.exe,
                           plivek-launcher-VERSION-linux-CPU.run)

Signing (launchers that trust the key refuse a catalogue it did not sign):
  --generate-key KEYFILE   make a signing key: the private key in KEYFILE (mode 0600; refused inside
                           the repository) and the public key text, for the launchers' settings.ini,
                           in KEYFILE.pub
  --key KEYFILE            sign the manifest this publish writes, in DIR/apps_manifest.json.sig, with a
                           serial one above the last and the time of publishing; a signed repository
                           is only published into with a key
  --sign                   sign DIR's manifest as it stands (a first signature, or a new key)

  --help                   this text
)";

// Walks the command line once from front to back. The caller checks done(), takes an option, then
// calls value() or no_value() for it before asking for the next one. That order matters because
// the "=value" part of an option is held only until the next call of option().
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> args) : _args(std::move(args)) {}
  bool done() const { return _next >= _args.size(); }
  // The next option, with its "=value" split off when it is written that way.
  std::string option() {
    // There is no bounds check here: calling this when done() is true would read past the end of
    // the vector.
    std::string arg = _args[_next++];
    // Drops an "=value" left over from the option before, so it can never be taken for the value
    // of this one.
    _inline.reset();
    if (arg.rfind("--", 0) == 0) {
      // The split is at the first equals sign, so later ones stay in the value: "--notes=a=b"
      // gives the option "--notes" and the value "a=b". "--notes=" gives an empty value, which
      // still counts as given.
      if (auto eq = arg.find('='); eq != std::string::npos) {
        _inline = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    return arg;
  }
  std::string value(const std::string& option) {
    if (_inline) {
      // The inline value is handed out once and cleared in the same step. A second call for the
      // same option would take the next argument instead.
      return *std::exchange(_inline, std::nullopt);
    }
    if (done()) {
      throw UsageError(option + " needs a value");
    }
    // The next argument is the value whatever it looks like, even when it begins with dashes:
    // "--notes --sign" sets the notes to "--sign" and does not turn signing on.
    return _args[_next++];
  }
  // Options that take no value must not be given one.
  void no_value(const std::string& option) {
    // Without this check "--sign=false" would be read as a plain --sign and switch signing on.
    if (_inline) {
      throw UsageError(option + " takes no value");
    }
  }

 private:
  std::vector<std::string> _args;
  size_t _next = 0;
  std::optional<std::string> _inline;
};

// Case and surrounding blanks do not matter, so " Yes " is true. Anything else is refused, the
// empty text included, so "" does not clear a BOOL field the way it clears a text field. The
// message quotes the text as it was typed.
bool parse_bool(const std::string& option, const std::string& text) {
  std::string value = to_lower(trim(text));
  if (value == "true" || value == "yes") {
    return true;
  }
  if (value == "false" || value == "no") {
    return false;
  }
  throw UsageError(option + " must be true or false, not '" + text + "'");
}

// Maps an option to the key its value gets in the tool's fields. A row added here is enough for
// run to accept a new text option.
const std::map<std::string, std::string> TEXT_FIELDS = {{"--exe-name", "exe_name"},
                                                        {"--category", "category"},
                                                        {"--description", "description"},
                                                        {"--author", "author"},
                                                        {"--last-updated", "last_updated"},
                                                        {"--changelog", "changelog"},
                                                        {"--silent-args", "silent_args"},
                                                        {"--install-exe", "install_exe"},
                                                        {"--registry-key", "registry_key"},
                                                        {"--registry-name", "registry_name"},
                                                        {"--uninstall-args", "uninstall_args"}};
// Kept apart from the text fields because these values pass through parse_bool and are stored as
// booleans, not as strings.
const std::map<std::string, std::string> BOOL_FIELDS = {{"--admin-required", "admin_required"},
                                                        {"--install-elevated", "install_elevated"}};

// Reads the whole command line first, then picks one of four jobs: make a key, sign a repository,
// publish the launcher or publish a tool. Options may therefore come in any order, and when one
// that takes a value is repeated the last one wins. Each usage check of a job stands before the
// call that does its work, so a UsageError thrown here leaves the repository untouched.
int run(const std::vector<std::string>& argv) {
  Arguments args(argv);
  std::optional<std::string> repo;
  bool launcher = false;
  std::optional<std::string> installer;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  std::vector<std::string> tool_options;  // given, for refusing them in launcher mode
  publish::ToolRelease tool;
  // These flags record that the option was given, even with an empty value.
  bool has_name = false;
  bool has_version = false;
  bool has_payload = false;
  std::optional<std::filesystem::path> key;
  std::optional<std::filesystem::path> generate;
  bool sign = false;
  while (!args.done()) {
    std::string option = args.option();
    if (option == "--help" || option == "-h") {
      // Help ends the run at once, and options after it are not looked at. A bad option before it
      // has already thrown.
      std::cout << USAGE;
      return 0;
    }
    if (option == "--repo") {
      repo = args.value(option);
    } else if (option == "--version") {
      tool.version = args.value(option);
      has_version = true;
    } else if (option == "--make-latest") {
      args.no_value(option);
      tool.make_latest = true;
    } else if (option == "--replace") {
      args.no_value(option);
      tool.replace = true;
    } else if (option == "--launcher") {
      args.no_value(option);
      launcher = true;
    } else if (option == "--installer") {
      installer = args.value(option);
    } else if (option == "--url") {
      url = args.value(option);
    } else if (option == "--notes") {
      notes = args.value(option);
    } else if (option == "--key") {
      key = utf8_path(args.value(option));
    } else if (option == "--generate-key") {
      generate = utf8_path(args.value(option));
    } else if (option == "--sign") {
      args.no_value(option);
      sign = true;
    } else {
      // Noted before the option is recognised, so each option handled in this branch can be
      // refused by the other modes. Options that are not for tools alone, such as --version, --key
      // and --replace, are handled above and stay out of the list.
      tool_options.push_back(option);
      if (option == "--name") {
        tool.name = args.value(option);
        has_name = true;
      } else if (option == "--payload") {
        tool.payload = utf8_path(args.value(option));
        has_payload = true;
      } else if (option == "--kind") {
        tool.kind = args.value(option);
      } else if (option == "--file") {
        tool.file = args.value(option);
      } else if (option == "--readme") {
        tool.readme = utf8_path(args.value(option));
      } else if (option == "--icon") {
        tool.icon = utf8_path(args.value(option));
      } else if (auto text = TEXT_FIELDS.find(option); text != TEXT_FIELDS.end()) {
        std::string value = args.value(option);
        // An empty value still makes an entry, holding an empty Json, so "remove this field" stays
        // distinct from an option that was not given, which makes no entry at all.
        tool.fields[text->second] = value.empty() ? Json() : Json(value);
      } else if (auto flag = BOOL_FIELDS.find(option); flag != BOOL_FIELDS.end()) {
        tool.fields[flag->second] = parse_bool(option, args.value(option));
      } else if (option == "--install-timeout") {
        std::string value = args.value(option);
        long long seconds = 0;
        if (value.empty()) {
          tool.fields["install_timeout"] = Json();
        } else if (parse_int(value, seconds) && seconds > 0) {
          tool.fields["install_timeout"] = seconds;
        } else {
          throw UsageError("--install-timeout must be a whole number of seconds above 0, not '" + value + "'");
        }
      } else {
        throw UsageError("unknown option " + option);
      }
    }
  }
  std::vector<std::string> lines;
  // Comes before the check for --repo, because making a key is the one job that works without a
  // repository.
  if (generate) {
    if (sign || key || launcher || has_version || !tool_options.empty()) {
      throw UsageError("--generate-key takes only --repo beside it");
    }
    // Stays empty when --repo is missing or "". When set, it tells generate_key which folder the
    // private key must not be put in.
    std::optional<std::filesystem::path> repo_folder;
    if (repo && !repo->empty()) {
      repo_folder = utf8_path(*repo);
    }
    lines = publish::generate_key(*generate, repo_folder);
  } else if (!repo || repo->empty()) {
    throw UsageError("--repo is required");
  } else if (sign) {
    // A key alone does not select this job: without --sign it is passed on to sign what a publish
    // writes.
    if (!key) {
      throw UsageError("--sign needs --key");
    }
    if (launcher || has_version || !tool_options.empty()) {
      throw UsageError("--sign takes only --repo and --key beside it");
    }
    lines = publish::sign_repository(utf8_path(*repo), *key);
  }
  // Key making and signing end here. What follows is publishing, which needs a version.
  if (generate || sign) {
    for (const std::string& line : lines) {
      std::cout << line << "\n";
    }
    return 0;
  }
  // A version given by option wins over the one in the installer's name. For
  // PlivekLauncherSetup-1.4.0.exe without --version, the release becomes 1.4.0. A name that yields
  // no version leaves has_version false, and the next check throws.
  if (!has_version && launcher && installer) {
    // The build names its installers with the version it stamped into them.
    if (auto stamped = publish::installer_version(utf8_path(*installer))) {
      tool.version = *stamped;
      has_version = true;
    }
  }
  if (!has_version) {
    throw UsageError(launcher ? "--version is required (the installer's name does not carry it)"
                              : "--version is required");
  }

  if (launcher) {
    if (!tool_options.empty()) {
      // Names the first tool option in the order typed: "--launcher --icon a.png --name x"
      // complains about --icon.
      throw UsageError(tool_options.front() + " is an option for a tool, not for --launcher");
    }
    if (!installer) {
      throw UsageError("--launcher needs --installer");
    }
    // The values are matched by position, so their order must follow LauncherRelease. url and
    // notes are passed on as optionals, which keeps "not given" apart from an empty text.
    publish::LauncherRelease release{tool.version, utf8_path(*installer), url, tool.make_latest, tool.replace, key,
                                     notes};
    lines = publish::publish_launcher(utf8_path(*repo), release);
  } else {
    if (installer || url || notes) {
      // With several of them given, only one is named, in the order installer, url, notes. The
      // std::string is needed because two character pointers cannot be joined with a plus.
      throw UsageError(std::string(installer ? "--installer" : url ? "--url" : "--notes") + " belongs to --launcher");
    }
    if (!has_name) {
      throw UsageError("--name is required");
    }
    if (!has_payload) {
      throw UsageError("--payload is required");
    }
    // May be empty, which means that no key was given for this publish.
    tool.signing_key = key;
    lines = publish::publish_tool(utf8_path(*repo), tool);
  }
  // Reached only when publishing returned. If it threw, none of these lines are printed, and main
  // reports the error instead.
  for (const std::string& line : lines) {
    std::cout << line << "\n";
  }
  return 0;
}

}  // namespace

// Turns the outcome into the exit status. The program's own name is skipped, so a call without
// arguments gives run an empty list, which fails with "--repo is required" and status 2.
int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "plivek-publish: " << e.what() << "\n(plivek-publish --help shows every option)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "plivek-publish: " << e.what() << "\n";
    return 1;
  }
}
