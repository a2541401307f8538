/*
 * Runs a vendor's exe or msi installer for a tool, later runs its uninstaller, and keeps the local
 * index in step with what Windows and the disk show. An install goes from the verified download
 * through the installer's run to detection, and only then to record_installed. An uninstall
 * chooses one command from the registry and the index entry, and the tool leaves the index once
 * the outcome or looks_installed says it is gone. Both tasks turn an exception into a log line, an
 * error event and false. rediscover and probe_external use the same InstalledPrograms object to
 * find programs that moved or came from elsewhere.
 */
#include "launcher/engine/installer_tools.h"

#include <filesystem>

#include "base/bare_name.h"
#include "base/text.h"
#include "base/wall_clock.h"
#include "launcher/engine/safe_call.h"
#include "launcher/installers.h"
#include "launcher/payload.h"
#include "launcher/repository.h"
#include "launcher/uninstall_registry.h"

namespace plivek {

namespace fs = std::filesystem;

namespace {

const char* const NOT_HERE = "Windows installers (exe and msi) run only on Windows";
const char* const NO_UNINSTALLER = "Windows has no uninstaller recorded for it. Remove it from your library instead.";

// The last part of a Windows or POSIX path text, whatever OS reads it: uninstall strings are Windows texts.
std::string file_name_of(const std::string& program) {
  // Both separators count: "C:\Windows\MsiExec.exe" gives "MsiExec.exe", a bare "msiexec" comes
  // back whole, and a text that ends in a separator gives an empty name.
  size_t cut = program.find_last_of("\\/");
  return cut == std::string::npos ? program : program.substr(cut + 1);
}

// Stops a creeping bar however the run ends.
class HaltOnExit {
 public:
  explicit HaltOnExit(std::function<void()> halt) : _halt(std::move(halt)) {}
  ~HaltOnExit() {
    if (_halt) {
      _halt();
    }
  }
  // A copy would call the same halt function a second time, so there is exactly one owner.
  HaltOnExit(const HaltOnExit&) = delete;
  HaltOnExit& operator=(const HaltOnExit&) = delete;

 private:
  std::function<void()> _halt;
};

}  // namespace

bool InstallerTools::install(const std::string& name, const Json& entry, const ToolLockSlot& tool_lock) {
  namespace steps = stages::installer;
  std::string version = field_text(entry, "latest_version");
  auto report = _kit.progress_reporter(name);
  try {
    // Thrown inside the try, so a machine that cannot run installers takes the same path as any
    // other failure: logged, reported, false.
    if (!_options.runs_installers) {
      throw std::runtime_error(NOT_HERE);
    }
    BareName::require("tool name", name);
    BareName::require("version", version);
    // True ends this task as a success with nothing downloaded or run here. The name and version
    // are checked first because both go into paths and the download address.
    if (_kit.join_other_process(name, version, tool_lock, report)) {
      return true;
    }
    std::string kind = payload::payload_kind(entry);
    bool silent = payload::is_silent(entry);
    std::string mode = silent ? "silent" : "guided";
    std::string file = payload::payload_filename(name, entry);
    auto installer = _kit.payload_file(name, version, file);
    _log.info("Installing " + name + " v" + version + " from a " + kind + " installer (" + mode + ")");

    report(steps::DOWNLOADING.from, steps::DOWNLOADING.text);
    _downloads.download_verified(repo_file_url(_kit.address(), name, version, file), installer,
                                 field_text(entry, "sha256"),
                                 _kit.with_byte_events(name, span_progress(report, steps::DOWNLOADING)),
                                 "SHA256 verification failed.", payload::declared_size(entry));
    report_stage(report, steps::VERIFYING);

    bool elevated = payload::install_elevated(entry);
    auto timeout = static_cast<double>(payload::install_timeout(entry));
    installers::Outcome outcome;
    {
      // The inner scope halts the bar before the outcome is looked at, even if the runner throws,
      // so a late creeping step cannot overwrite the "checking" stage or a failure.
      HaltOnExit creeping(_creeping_bars.start(report, steps::INSTALLING.from, steps::INSTALLING.to,
                                               silent ? steps::INSTALLING.text : steps::WAITING_FOR_INSTALLER,
                                               std::chrono::seconds(2)));
      if (silent) {
        outcome = installers::run_installer(installer, kind, field_text(entry, "silent_args"), elevated, timeout, name,
                                            &_runner);
      } else {
        // Sent before run_guided, which returns only with the wizard's outcome; sent afterwards,
        // the event would come too late to point the user to the wizard.
        _kit.emit(engine_events::GuidedInstall{name, path_utf8(installer), elevated});
        outcome = installers::run_guided(installer, kind, elevated, timeout, name, &_runner);
      }
    }

    // Handled before the general failure below: a cancelled or timed-out run gets its own wording
    // and a warning instead of an error.
    if (outcome.cancelled || outcome.timed_out) {
      std::string error = outcome.error.value_or("the installer did not finish");
      _log.warning(name + " v" + version + " was not installed: " + error);
      _kit.emit_error(name + " was not installed: " + error);
      if (outcome.timed_out) {
        // The installer goes on by itself; once it is done the program shows up as found outside
        // the launcher.
        _timers.schedule(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(_options.timed_out_probe_delay),
            [this] { safe_call(_log, "probe_external", [this] { probe_external(); }); });
      }
      return false;  // the installer stays in the cache for another try
    }
    if (!outcome.ok) {
      throw std::runtime_error(outcome.error.value_or("the installer did not finish"));
    }

    report_stage(report, steps::CHECKING);
    // After a silent run the installer's own success is enough: with nothing detected the tool is
    // still recorded, and the log warns further down. Only a guided run needs detection to confirm
    // it.
    Detection detection = _programs.detect(entry);
    if (!silent && !detection.detected) {
      // A wizard's exit code says little: closing it without installing often returns 0.
      throw std::runtime_error("could not confirm that " + name + " was installed");
    }

    report_stage(report, steps::FINISHING);
    // The index is written before the installer is deleted. If the write throws, the file is still
    // in the cache for the next try.
    record_installed(name, entry, detection);
    {
      std::error_code ignored;
      // The error_code form does not throw on a file that is still locked, so a finished install
      // is not reported as failed over a leftover download.
      fs::remove(installer, ignored);
    }
    if (detection.found_exe) {
      _log.info("Successfully installed " + name + " v" + version + " (" + path_utf8(*detection.exe) + ")");
    } else {
      std::string what = field_text(entry, "install_exe");
      _log.warning("Installed " + name + " v" + version + ", but " + (what.empty() ? "its program" : what) +
                   " is not where the manifest says");
    }
    report_stage(report, steps::DONE);
    if (outcome.reboot) {
      _kit.emit(engine_events::RebootRequired{name});
    }
    _kit.emit(engine_events::DownloadFinished{name});
    return true;
  } catch (const std::exception& e) {
    _log.error("Installation of " + name + " failed: " + e.what());
    _kit.emit_error("Failed to install " + name + ": " + e.what());
    return false;
  }
}

bool InstallerTools::uninstall(const std::string& name, const Json& entry) {
  try {
    _log.info("Uninstalling " + name + " with its own uninstaller");
    if (!_options.runs_installers) {
      throw std::runtime_error(NOT_HERE);
    }
    // Asks the registry first, since a vendor upgrade can have changed the uninstall command after
    // the index entry was written.
    auto current = _registry.find(field_text(entry, "registry_key"), field_text(entry, "registry_name"),
                                  field_text(entry, "version"));
    // A string from the registry wins even when it is blank; the recorded one is used only when
    // the registry gave none. The choice is made for each string separately, so the quiet one can
    // come from the index and the plain one from the registry.
    auto pick = [&](const std::optional<std::string>& found, const char* recorded) {
      return found ? trim(*found) : trim(field_text(entry, recorded));
    };
    std::string quiet_string = pick(current ? current->quiet_uninstall_string : std::nullopt, "quiet_uninstall_string");
    std::string plain = pick(current ? current->uninstall_string : std::nullopt, "uninstall_string");
    std::string key = current ? current->key : trim(field_text(entry, "registry_key"));
    std::string extra = trim(field_text(entry, "uninstall_args"));

    std::string command;
    bool quiet = true;
    // The order matters: the vendor's quiet command, then a plain msiexec command, then one built
    // from the product code, then a plain command with recorded arguments, and last the plain
    // command alone. All but the last run as quiet. A plain string of "MsiExec.exe /I{code}" takes
    // the second branch because the program name is compared in lower case.
    if (!quiet_string.empty()) {
      command = quiet_string;
    } else if (!plain.empty() &&
               to_lower(file_name_of(installers::split_command(plain).program)).starts_with("msiexec")) {
      command = plain;
    } else if (plain.empty() && payload::payload_kind(entry) == payload::MSI && is_product_code(key)) {
      // With no uninstall string at all, an msi can still be removed by its product code: /x is
      // msiexec's uninstall switch and the key is that code.
      command = std::string(installers::MSIEXEC) + " /x " + key;
    } else if (!plain.empty() && !extra.empty()) {
      command = plain;
    } else if (!plain.empty()) {
      command = plain;
      // Nothing is known that would silence this uninstaller, so it runs with its own windows and
      // gets the guided timeout.
      quiet = false;
    } else {
      throw std::runtime_error(NO_UNINSTALLER);
    }

    auto timeout = static_cast<double>(quiet ? payload::SILENT_TIMEOUT : payload::GUIDED_TIMEOUT);
    auto outcome =
        installers::run_uninstaller(command, extra, quiet, payload::install_elevated(entry), timeout, name, &_runner);
    // 1605: Windows does not know the product any more, whatever is left on disk.
    bool still_there = outcome.code != 1605 && looks_installed(name, entry);
    // Gone from Windows and disk counts as removed, even after a timeout or a failing exit code.
    // If traces remain, only a quiet run that reported success is believed: a guided one that ends
    // with success while the program is still there fails as "it is still installed".
    bool removed = !still_there || (quiet && outcome.ok);
    if (!removed) {
      if (outcome.cancelled || outcome.timed_out) {
        std::string text = name + " was not uninstalled: " + outcome.error.value_or("the uninstaller did not finish");
        _log.warning(text);
        _kit.emit_error(text);
        return false;
      }
      throw std::runtime_error(outcome.error.value_or("it is still installed"));
    }

    // Reached only when the removal is accepted; the earlier exits leave the index entry in place,
    // so the user can try again. The index changes before the list and the event go out.
    _kit.remove_from_index(name);
    _log.info("Successfully uninstalled " + name);
    if (outcome.reboot) {
      _kit.emit(engine_events::RebootRequired{name});
    }
    _catalogue.emit_app_list();
    _kit.emit(engine_events::Uninstalled{name});
    return true;
  } catch (const std::exception& e) {
    std::string text = "Uninstall of " + name + " failed: " + e.what();
    _log.error(text);
    _kit.emit_error(text);
    return false;
  }
}

void InstallerTools::record_installed(const std::string& name, const Json& entry, const Detection& detection,
                                      bool adopted) {
  // The record is built before update takes its locks. The edit moves it into the index, so it may
  // run only once. If update throws, the two forget calls below are skipped.
  Json record = InstalledPrograms::index_record(entry, detection, adopted, wall_clock_seconds());
  _kit.index().update([&](AppMap& index) { index[name] = std::move(record); });
  _kit.forget_update(name);
  _programs.forget_external(name);
}

bool InstallerTools::looks_installed(const std::string& name, const Json& local_entry) const {
  // Either sign is enough, and the program file is looked up only when there is no Uninstall
  // entry. A path that cannot be checked counts as missing, because the error_code form returns
  // false.
  if (_programs.has_uninstall_entry(local_entry)) {
    return true;
  }
  std::error_code ec;
  auto exe = _exe_path(name);
  return exe && std::filesystem::is_regular_file(*exe, ec);
}

std::optional<std::filesystem::path> InstallerTools::rediscover(const std::string& name, const Json& local_entry) {
  Json merged = local_entry.is_object() ? local_entry : Json::object();
  auto catalogue = _catalogue.apps();
  if (auto it = catalogue->find(name); it != catalogue->end() && it->second.is_object()) {
    for (auto field = it->second.begin(); field != it->second.end(); ++field) {
      // A catalogue field replaces the local one only when it holds a real value, so a blank in
      // the catalogue does not wipe out what the index recorded at install time.
      if (json_truth(field.value())) {
        merged[field.key()] = field.value();
      }
    }
  }
  Detection detection = _programs.detect(merged, LocalIndex::installed_version(*_kit.index().apps(), name));
  if (!detection.found_exe) {
    return std::nullopt;
  }
  bool listed = false;
  // Detection ran without the locks, so the tool is looked up again here. Only the three location
  // fields change; version and the rest of the entry stay.
  _kit.index().update([&](AppMap& index) {
    auto it = index.find(name);
    if (it == index.end()) {
      return;  // forgotten meanwhile: nothing to repair
    }
    listed = true;
    it->second["exe_path"] = path_utf8(*detection.exe);
    it->second["install_location"] = detection.location.value_or("");
    it->second["exe_found"] = true;
  });
  if (!listed) {
    return std::nullopt;
  }
  _log.info(name + " was found again at " + path_utf8(*detection.exe));
  return detection.exe;
}

AppMapPtr InstallerTools::probe_external() {
  // Works on the published catalogue and index as they are now. The event goes out only when the
  // result differs, but callers get the fresh map either way.
  auto [fresh, changed] = _programs.probe(*_catalogue.apps(), *_kit.index().apps());
  if (changed) {
    _kit.emit(engine_events::ExternalFound{app_map_to_json(*fresh)});
  }
  return fresh;
}

}  // namespace plivek
