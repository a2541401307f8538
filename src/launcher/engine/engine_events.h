// The engine's events. Each has its name as the pages know it and a struct of its arguments, which
// go out in the positional JSON form the pages receive (`to_args`) and come back to a typed
// handler (`from_args`). Arguments that are whole maps (a catalogue, the running tools) are held by
// reference: they live as long as the emission, and a handler copies what it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace plivek::engine_events {

namespace detail {

inline const Json& arg(const Json& args, size_t index) {
  static const Json none;
  return args.is_array() && index < args.size() ? args[index] : none;
}
inline std::string text(const Json& args, size_t index) { return json_text(arg(args, index)); }
inline bool truth(const Json& args, size_t index) { return json_truth(arg(args, index)); }
template <class Number>
Number number(const Json& args, size_t index) {
  const Json& value = arg(args, index);
  return value.is_number() ? value.get<Number>() : Number{};
}
inline std::vector<std::string> texts(const Json& args, size_t index) {
  std::vector<std::string> out;
  const Json& list = arg(args, index);
  if (list.is_array()) {
    for (const auto& item : list) {
      out.push_back(json_text(item));
    }
  }
  return out;
}

}  // namespace detail

// The catalogue held (`server_apps`): a fetch ended, a tool was uninstalled, forgotten or adopted,
// or the install folder changed.
struct AppListUpdated {
  static constexpr std::string_view NAME = "app_list_updated";
  const Json& apps;
  Json to_args() const { return Json::array({apps}); }
  static AppListUpdated from_args(const Json& args) { return {detail::arg(args, 0)}; }
};

// A fetch changed whether the server answers.
struct OnlineStatusChanged {
  static constexpr std::string_view NAME = "online_status_changed";
  bool online = false;
  Json to_args() const { return Json::array({online}); }
  static OnlineStatusChanged from_args(const Json& args) { return {detail::truth(args, 0)}; }
};

// Installed tools with an update not reported before, sorted.
struct UpdatesFound {
  static constexpr std::string_view NAME = "updates_found";
  std::vector<std::string> names;
  Json to_args() const { return Json::array({names}); }
  static UpdatesFound from_args(const Json& args) { return {detail::texts(args, 0)}; }
};

// A strictly newer launcher is published: the manifest's launcher record.
struct LauncherUpdateFound {
  static constexpr std::string_view NAME = "launcher_update_found";
  const Json& record;
  Json to_args() const { return Json::array({record}); }
  static LauncherUpdateFound from_args(const Json& args) { return {detail::arg(args, 0)}; }
};

// READMEs or icons of these tools were newly cached.
struct AssetsUpdated {
  static constexpr std::string_view NAME = "assets_updated";
  std::vector<std::string> names;
  Json to_args() const { return Json::array({names}); }
  static AssetsUpdated from_args(const Json& args) { return {detail::texts(args, 0)}; }
};

// An install or update task was queued.
struct DownloadStarted {
  static constexpr std::string_view NAME = "download_started";
  std::string name;
  Json to_args() const { return Json::array({name}); }
  static DownloadStarted from_args(const Json& args) { return {detail::text(args, 0)}; }
};

// A task's whole percent changed; the launcher's own update is named "Launcher".
struct DownloadProgress {
  static constexpr std::string_view NAME = "download_progress";
  std::string name;
  int percent = 0;
  std::string stage;
  Json to_args() const { return Json::array({name, percent, stage}); }
  static DownloadProgress from_args(const Json& args) {
    return {detail::text(args, 0), detail::number<int>(args, 1), detail::text(args, 2)};
  }
};

// Bytes of a task's download; `total` is 0 when the answer gave no length.
struct DownloadBytes {
  static constexpr std::string_view NAME = "download_bytes";
  std::string name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  Json to_args() const { return Json::array({name, done, total}); }
  static DownloadBytes from_args(const Json& args) {
    return {detail::text(args, 0), detail::number<std::uint64_t>(args, 1), detail::number<std::uint64_t>(args, 2)};
  }
};

// An install or update succeeded.
struct DownloadFinished {
  static constexpr std::string_view NAME = "download_finished";
  std::string name;
  Json to_args() const { return Json::array({name}); }
  static DownloadFinished from_args(const Json& args) { return {detail::text(args, 0)}; }
};

// An update kept or carried files of the user: the preservation result (kept, carried, dropped).
struct UserFilesPreserved {
  static constexpr std::string_view NAME = "user_files_preserved";
  std::string name;
  const Json& result;
  Json to_args() const { return Json::array({name, result}); }
  static UserFilesPreserved from_args(const Json& args) { return {detail::text(args, 0), detail::arg(args, 1)}; }
};

// An uninstall succeeded.
struct Uninstalled {
  static constexpr std::string_view NAME = "uninstalled";
  std::string name;
  Json to_args() const { return Json::array({name}); }
  static Uninstalled from_args(const Json& args) { return {detail::text(args, 0)}; }
};

// A request was refused or a task failed: the text for the user.
struct ErrorOccurred {
  static constexpr std::string_view NAME = "error_occurred";
  std::string message;
  Json to_args() const { return Json::array({message}); }
  static ErrorOccurred from_args(const Json& args) { return {detail::text(args, 0)}; }
};

// A vendor installer was opened for the user to finish.
struct GuidedInstall {
  static constexpr std::string_view NAME = "guided_install";
  std::string name;
  std::string file;
  bool elevated = false;
  // The record the pages show: name, file, elevated.
  Json record() const { return Json{{"name", name}, {"file", file}, {"elevated", elevated}}; }
  Json to_args() const { return Json::array({name, record()}); }
  static GuidedInstall from_args(const Json& args) {
    const Json& record = detail::arg(args, 1);
    return {detail::text(args, 0), field_text(record, "file"), field_truth(record, "elevated")};
  }
};

// An installer or uninstaller asked for a restart.
struct RebootRequired {
  static constexpr std::string_view NAME = "reboot_required";
  std::string name;
  Json to_args() const { return Json::array({name}); }
  static RebootRequired from_args(const Json& args) { return {detail::text(args, 0)}; }
};

// The tools installed outside the launcher changed: name -> record of version, location.
struct ExternalFound {
  static constexpr std::string_view NAME = "external_found";
  const Json& apps;
  Json to_args() const { return Json::array({apps}); }
  static ExternalFound from_args(const Json& args) { return {detail::arg(args, 0)}; }
};

// The launcher installer was downloaded and verified: its path.
struct LauncherReadyToInstall {
  static constexpr std::string_view NAME = "launcher_ready_to_install";
  std::string installer;
  Json to_args() const { return Json::array({installer}); }
  static LauncherReadyToInstall from_args(const Json& args) { return {detail::text(args, 0)}; }
};

// A tool started or stopped; also right after a launch.
struct ProcessStatusChanged {
  static constexpr std::string_view NAME = "process_status_changed";
  std::string name;
  bool running = false;
  Json to_args() const { return Json::array({name, running}); }
  static ProcessStatusChanged from_args(const Json& args) { return {detail::text(args, 0), detail::truth(args, 1)}; }
};

// The windows of running tools changed: the running-processes map.
struct RunningChanged {
  static constexpr std::string_view NAME = "running_changed";
  const Json& running;
  Json to_args() const { return Json::array({running}); }
  static RunningChanged from_args(const Json& args) { return {detail::arg(args, 0)}; }
};

// One item of the install folder was moved.
struct RelocateProgress {
  static constexpr std::string_view NAME = "relocate_progress";
  std::size_t done = 0;
  std::size_t total = 0;
  std::string item;
  Json to_args() const { return Json::array({done, total, item}); }
  static RelocateProgress from_args(const Json& args) {
    return {detail::number<std::size_t>(args, 0), detail::number<std::size_t>(args, 1), detail::text(args, 2)};
  }
};

// The install folder changed: the relocation report.
struct InstallPathChanged {
  static constexpr std::string_view NAME = "install_path_changed";
  const Json& report;
  Json to_args() const { return Json::array({report}); }
  static InstallPathChanged from_args(const Json& args) { return {detail::arg(args, 0)}; }
};

}  // namespace plivek::engine_events
