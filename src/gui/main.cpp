// The window program (plivek-launcher on Linux, PlivekLauncher.exe on Windows). The single-instance
// guard first (a second start only wakes the first one), then the process set-up, the web-view
// runtime check, the web-view host and the Backend, whose windows run in the host's GUI loop on this
// thread until the Backend destroys them. What differs per system is behind gui/web_runtime.h and
// the platform services, chosen by the build.
#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "gui/web_runtime.h"
#include "host/webview_host.h"
#include "launcher/app.h"
#include "launcher/app_dock.h"
#include "launcher/fgtrace.h"
#include "launcher/identity.h"
#include "launcher/logger.h"
#include "launcher/single_instance.h"
#include "launcher/start_flags.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_manager.h"
#include "platform/registry.h"
#include "platform/shell/notifications.h"
#include "platform/shell/tray_icon.h"
#include "platform/windowing/process_setup.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/thumbnails.h"
#include "platform/windowing/window_chrome.h"
#include "platform/windowing/window_placement.h"

namespace {

// The tracer lives to the end of the process: its watcher thread is never joined.
plivek::ForegroundTrace* trace = nullptr;

}  // namespace

int main(int argc, char** argv) {
  using namespace plivek;
  // UTF-8 whatever the system's code page: the arguments are handed to a running launcher as they are.
  const std::vector<std::string> args = platform::program_arguments(argc, argv);

  auto desktop = platform::make_desktop();
  trace = new ForegroundTrace(*desktop, std::cerr, foreground_trace_wanted(),
                              static_cast<std::uint32_t>(platform::process_id()));
  trace->mark("process start");

  const Identity& id = identity();
  SingleInstance guard(id.INSTANCE_ID);
  if (!guard.acquire(args)) {
    std::cout << "Plivek Launcher is already running; brought it to the front." << std::endl;
    return 0;
  }

  platform::set_dpi_awareness();
  platform::set_app_user_model_id(id.APP_USER_MODEL_ID);
  if (!gui::web_runtime_present()) {
    gui::missing_web_runtime_prompt(id.APP_NAME);
    return 1;
  }

  const StartFlags flags = parse_start_flags(args);
  if (flags.dev) {
    auto current = platform::get_env("PLIVEK_DEV_SERVER");
    if (!current || current->empty()) {
      platform::set_env("PLIVEK_DEV_SERVER", DEV_SERVER_URL);
    }
  }
  const bool minimized = flags.minimized;
  const bool debug = flags.debug;

  host::HostOptions host_options;
  host_options.pages_dir = id.FRONTEND_DIST;
  host_options.data_dir = id.webview_data_dir();
  host_options.private_mode = true;
  host_options.debug = debug;
  host_options.icon = id.APP_ICON;
  std::unique_ptr<host::Host> host;
  try {
    host = host::Host::create(host_options);
  } catch (const host::HostError& e) {
    std::cerr << "Plivek Launcher cannot show its windows: " << e.what() << std::endl;
    // A registration that outlived its runtime passes the check; the user still needs the runtime.
    if (gui::means_missing_runtime(e)) {
      gui::missing_web_runtime_prompt(id.APP_NAME);
    }
    return 1;
  }

  // Only now: the watcher opens display connections of its own every 2 ms, and one of those in
  // flight while the toolkit opened its display could hang both (seen under Xvfb). Its clock has
  // run since the start of the process all the same.
  trace->start_watcher();

  auto screens = platform::make_screens();
  auto placement = platform::make_window_placement();
  auto chrome = platform::make_window_chrome();
  auto thumbnails = platform::make_thumbnails();
  auto tray = platform::make_tray_service();
  auto registry = platform::make_system_registry();

  BackendServices services;
  services.host = host.get();
  services.screens = screens.get();
  services.placement = placement.get();
  services.chrome = chrome.get();
  services.desktop = desktop.get();
  services.tray = tray.get();
  services.notifier = &platform::os_notifier();
  services.registry = registry.get();
  EnginePlaces places = engine_places_from_environment();
  services.engine.install_path = places.install_path;
  services.engine.server_url = places.server_url;
  services.shell_open = [](const std::string& target) { return platform::open_in_file_manager(utf8_path(target)); };
  services.mark = [](const std::string& label) { trace->mark(label); };
  services.make_dock = [](Backend& b) { return make_app_dock(b); };
  services.make_preview = [&thumbnails](Backend& b) { return make_app_preview(b, *thumbnails); };
  services.app_icon = id.APP_ICON;
  services.frontend_dist = id.FRONTEND_DIST;
  services.app_user_model_id = id.APP_USER_MODEL_ID;

  Backend backend(std::move(services), minimized, &guard, debug);
  try {
    backend.create_windows();
  } catch (const FrontendMissing& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  host->run([&backend] {
    try {
      backend.on_started();
    } catch (const std::exception& e) {
      app_logger().error(std::string("Start-up did not finish: ") + e.what());
    }
  });
  return 0;
}
