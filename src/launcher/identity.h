// The names under which the launcher shows itself to the OS and the places of its own data files.
// They differ between an installed build and a development run, so that a development run has its
// own instance guard, taskbar group, web-view profile and start-at-login entry and never reaches the
// installed launcher's.
//
// How the two are told apart: configuring a build tree writes the marker file DEV_MARKER_NAME into
// each folder of the tree that receives the launcher's programs; its one line is the source root,
// relative to the marker's folder. A program with the marker beside it is a development run, every
// other program an installed build. Values are fixed at first use; any thread may read them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plivek {

enum class BuildKind { installed, development };

inline constexpr std::string_view DEV_MARKER_NAME = "plivek-dev-build.txt";

struct Identity {
  BuildKind build_kind = BuildKind::installed;
  // The resource folder of an installed build (its program folder), the source root of a development run.
  std::filesystem::path data_root;

  std::string APP_NAME;
  std::string APP_USER_MODEL_ID;
  std::string INSTANCE_ID;
  std::string AUTOSTART_VALUE;
  std::filesystem::path APP_ICON;
  std::filesystem::path FRONTEND_DIST;
  // The file that starts a development run: its program in the build tree, which needs no other
  // program to run it. Nothing for an installed build.
  std::optional<std::filesystem::path> RUN_SCRIPT;

  // %LOCALAPPDATA%\PlivekLauncher\WebView2 (WebView2_Dev for a development run), the home folder
  // standing in for LOCALAPPDATA when that is not set. Not created here.
  std::filesystem::path webview_data_dir() const;
};

// The identity of a program whose file is `program` (its folder is searched for the marker).
Identity identity_for_program(const std::filesystem::path& program);

// The identity of the running program, worked out once.
const Identity& identity();

}  // namespace plivek
