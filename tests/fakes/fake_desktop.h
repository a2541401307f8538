// Stand-ins for the process table and the desktop: tables that tests fill in, and a journal of
// the window actions that were asked for.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/processes.h"

namespace plivek::test {

class FakeProcessTable : public platform::ProcessTable {
 public:
  // Nothing stands for a snapshot that could not be taken.
  std::optional<std::vector<platform::ProcessEntry>> processes = std::vector<platform::ProcessEntry>{};

  // When processes started, for the ones a test gives a time.
  std::map<std::uint32_t, std::uint64_t> started;

  std::optional<std::vector<platform::ProcessEntry>> snapshot() override { return processes; }
  bool may_be_parent(const platform::ProcessEntry& parent, const platform::ProcessEntry& child) override {
    auto parent_started = started.find(parent.pid);
    auto child_started = started.find(child.pid);
    return parent_started == started.end() || child_started == started.end() ||
           parent_started->second <= child_started->second;
  }
};

class FakeDesktop : public platform::Desktop {
 public:
  std::vector<platform::TopLevelWindow> windows;
  platform::WindowId foreground = 0;
  // Child or owned windows: window -> its top-level window. Listed windows are their own root.
  std::map<platform::WindowId, platform::WindowId> roots;
  // Owners of windows that are not listed (dialogs, children).
  std::map<platform::WindowId, std::uint32_t> extra_pids;
  std::set<platform::WindowId> iconic;
  // "restore 5", "show 5", "minimize 5", "foreground 5", "close 5" in call order.
  std::vector<std::string> actions;

  std::vector<platform::TopLevelWindow> top_level_windows() override;
  platform::WindowId foreground_window() override { return foreground; }
  platform::WindowId root_window(platform::WindowId window) override;
  std::uint32_t window_process_id(platform::WindowId window) override;
  bool is_iconic(platform::WindowId window) override { return iconic.contains(window); }
  void show_window(platform::WindowId window, platform::ShowCommand command) override;
  void set_foreground_window(platform::WindowId window) override;
  void request_close(platform::WindowId window) override;
};

}  // namespace plivek::test
