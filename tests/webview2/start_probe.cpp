// The window program's start-up up to its first window, with the missing-runtime prompt replaced by
// a line on standard output so that nothing waits for a click. Exit codes as the launcher's: 1 when
// the runtime is missing, 0 when a host could be created.
//   start_probe check   the runtime check, then the host
//   start_probe host    the host alone (what the environment's creation answers)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/webview2/webview2_runtime.h"

namespace {

int missing(const char* why) {
  std::printf("missing: %s\n", why);
  plivek::host::webview2::missing_webview2_prompt("Plivek Launcher");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plivek::host;
  webview2::replace_missing_webview2_prompt(
      [](const std::string& app_name) { std::printf("prompt: %s\n", app_name.c_str()); });
  const bool check = argc > 1 && std::strcmp(argv[1], "check") == 0;
  if (check && !webview2::webview2_runtime_version()) {
    return missing("no runtime version");
  }
  HostOptions options;
  options.pages_dir = std::filesystem::current_path();
  options.data_dir = std::filesystem::temp_directory_path() / "plivek_start_probe";
  try {
    auto host = Host::create(options);
    std::printf("host created\n");
    return 0;
  } catch (const webview2::RuntimeMissing& e) {
    return missing(e.what());
  } catch (const HostError& e) {
    std::printf("host error: %s\n", e.what());
    return 2;
  }
}
