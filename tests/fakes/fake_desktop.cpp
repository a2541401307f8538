/*
 * Answers window queries from the tables a test fills in, and turns window commands into lines of
 * a journal. Lookups with a map of their own try it first and fall back to the listed windows,
 * giving 0 when neither knows the handle. Commands do not feed back into the tables: a window that
 * was asked to close or minimize is still listed and answers as before.
 */
#include "fakes/fake_desktop.h"

namespace plivek::test {

std::vector<platform::TopLevelWindow> FakeDesktop::top_level_windows() { return windows; }

platform::WindowId FakeDesktop::root_window(platform::WindowId window) {
  if (auto root = roots.find(window); root != roots.end()) {
    return root->second;
  }
  for (const auto& listed : windows) {
    if (listed.handle == window) {
      return window;
    }
  }
  return 0;
}

std::uint32_t FakeDesktop::window_process_id(platform::WindowId window) {
  if (auto pid = extra_pids.find(window); pid != extra_pids.end()) {
    return pid->second;
  }
  for (const auto& listed : windows) {
    if (listed.handle == window) {
      return listed.pid;
    }
  }
  return 0;
}

void FakeDesktop::show_window(platform::WindowId window, platform::ShowCommand command) {
  // Commands other than restore and minimize end up in the journal as "show".
  const char* name = command == platform::ShowCommand::restore    ? "restore"
                     : command == platform::ShowCommand::minimize ? "minimize"
                                                                  : "show";
  actions.push_back(std::string(name) + " " + std::to_string(window));
}

void FakeDesktop::set_foreground_window(platform::WindowId window) {
  actions.push_back("foreground " + std::to_string(window));
}

void FakeDesktop::request_close(platform::WindowId window) { actions.push_back("close " + std::to_string(window)); }

}  // namespace plivek::test
