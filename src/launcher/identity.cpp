#include "launcher/identity.h"

#include <fstream>
#include <system_error>

#include "base/file_text.h"
#include "base/text.h"
#include "platform/environment.h"

namespace plivek {
namespace {

// The source root named by a marker beside the program, or nothing when there is no marker. A marker
// that cannot be read or names nothing still makes a development run: what matters is that such a
// program never takes the installed launcher's names; its data files are then looked for beside it.
std::optional<std::filesystem::path> development_source_root(const std::filesystem::path& program_dir) {
  auto marker = program_dir / utf8_path(DEV_MARKER_NAME);
  if (!regular_file_exists(marker)) {
    return std::nullopt;
  }
  std::string text = read_text_file(marker).value_or("");
  std::string line = trim(text.substr(0, text.find('\n')));
  if (line.empty()) {
    return program_dir;
  }
  auto root = (program_dir / utf8_path(line)).lexically_normal();
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(root, ec);
  return ec ? root : canonical;
}

}  // namespace

std::filesystem::path Identity::webview_data_dir() const {
  auto local = platform::get_env("LOCALAPPDATA");
  std::filesystem::path base = local && !local->empty() ? utf8_path(*local) : platform::home_dir();
  return base / "PlivekLauncher" / (build_kind == BuildKind::development ? "WebView2_Dev" : "WebView2");
}

Identity identity_for_program(const std::filesystem::path& program) {
  Identity id;
  auto folder = program.parent_path();
  auto source_root = development_source_root(folder);
  id.build_kind = source_root ? BuildKind::development : BuildKind::installed;
  id.data_root = source_root ? *source_root : folder;
  const bool dev = id.build_kind == BuildKind::development;
  id.APP_NAME = "Plivek Launcher";
  id.APP_USER_MODEL_ID = dev ? "PlivekLauncher.Dev" : "PlivekLauncher";
  id.INSTANCE_ID = dev ? "PlivekLauncher_Dev" : "PlivekLauncher";
  id.AUTOSTART_VALUE = dev ? "PlivekLauncher_Dev" : "PlivekLauncher";
  id.APP_ICON = id.data_root / "PlivekLauncher.ico";
  id.FRONTEND_DIST = id.data_root / "frontend" / "dist";
  if (dev) {
    id.RUN_SCRIPT = program;
  }
  return id;
}

const Identity& identity() {
  static const Identity current = identity_for_program(platform::program_path());
  return current;
}

}  // namespace plivek
