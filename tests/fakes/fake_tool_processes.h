// A ToolProcesses that starts and ends nothing: it records each call, and fails a call when told to.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tool_process.h"

namespace plivek::test {

class FakeToolProcesses : public platform::ToolProcesses {
 public:
  struct Start {
    platform::ToolStart request;
    bool elevated = false;
  };

  // The reason every later start fails with; nothing: starts succeed.
  void fail_starts(std::optional<std::string> reason) {
    std::lock_guard lock(_lock);
    _start_failure = std::move(reason);
  }
  // end_tree of this pid fails with the reason.
  void fail_end(std::uint32_t pid, std::string reason) {
    std::lock_guard lock(_lock);
    _end_failures.emplace_back(pid, std::move(reason));
  }

  void start(const platform::ToolStart& request) override { record(request, false); }
  void start_elevated(const platform::ToolStart& request) override { record(request, true); }
  void end_tree(std::uint32_t pid) override {
    std::lock_guard lock(_lock);
    _ended.push_back(pid);
    for (const auto& [failing, reason] : _end_failures) {
      if (failing == pid) {
        throw std::runtime_error(reason);
      }
    }
  }

  std::vector<Start> starts() const {
    std::lock_guard lock(_lock);
    return _starts;
  }
  std::vector<std::uint32_t> ended() const {
    std::lock_guard lock(_lock);
    return _ended;
  }

 private:
  void record(const platform::ToolStart& request, bool elevated) {
    std::lock_guard lock(_lock);
    _starts.push_back({request, elevated});
    if (_start_failure) {
      throw std::runtime_error(*_start_failure);
    }
  }

  mutable std::mutex _lock;
  std::optional<std::string> _start_failure;
  std::vector<std::pair<std::uint32_t, std::string>> _end_failures;
  std::vector<Start> _starts;
  std::vector<std::uint32_t> _ended;
};

}  // namespace plivek::test
