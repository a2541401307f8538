// Stand-ins for the tray icon's two sides: a TrayService that shows nothing but keeps what it was
// asked and can raise the icon's events, and TrayActions that record which action ran on which
// thread, each held until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/tray.h"
#include "platform/shell/tray_icon.h"

namespace plivek::test {

class FakeTrayService : public platform::TrayService {
 public:
  bool add(const platform::TraySpec& spec, platform::TrayEvents& events) override {
    std::lock_guard lock(_lock);
    _specs.push_back(spec);
    _events = &events;
    _visible = true;
    return true;
  }
  void remove() override {
    std::lock_guard lock(_lock);
    ++_removes;
    _events = nullptr;
    _visible = false;
  }
  bool visible() const override {
    std::lock_guard lock(_lock);
    return _visible;
  }

  // The icon's events, as its GUI thread would raise them.
  void left_click() { events().on_activate(); }
  void choose(int id) { events().on_menu_choice(id); }
  bool ask_dark() { return events().menu_dark(); }

  std::vector<platform::TraySpec> specs() const {
    std::lock_guard lock(_lock);
    return _specs;
  }
  int removes() const {
    std::lock_guard lock(_lock);
    return _removes;
  }

 private:
  platform::TrayEvents& events() {
    std::lock_guard lock(_lock);
    return *_events;
  }

  mutable std::mutex _lock;
  std::vector<platform::TraySpec> _specs;
  platform::TrayEvents* _events = nullptr;
  bool _visible = false;
  int _removes = 0;
};

class RecordingTrayActions : public TrayActions {
 public:
  struct Call {
    std::string action;
    std::thread::id thread;
  };

  void toggle_from_tray() override { record("toggle"); }
  void switch_to_full_mode() override { record("full"); }
  void switch_to_mini_mode() override { record("mini"); }
  void quit() override { record("quit"); }
  bool is_dark() override { return dark; }

  // Actions wait here until released, so a test can see that the caller did not.
  void hold() {
    std::lock_guard lock(_lock);
    _held = true;
  }
  void release() {
    std::lock_guard lock(_lock);
    _held = false;
    _changed.notify_all();
  }
  // The calls started so far, once there are `count` of them or after the timeout.
  std::vector<Call> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, timeout, [&] { return _calls.size() >= count; });
    return _calls;
  }
  std::size_t finished() {
    std::lock_guard lock(_lock);
    return _finished;
  }
  // Waits until no action is running any more (every started one finished).
  void drain() {
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _finished == _calls.size(); });
  }

  bool dark = true;

 private:
  void record(const char* action) {
    std::unique_lock lock(_lock);
    _calls.push_back({action, std::this_thread::get_id()});
    _changed.notify_all();
    _changed.wait(lock, [&] { return !_held; });
    ++_finished;
    _changed.notify_all();
  }

  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<Call> _calls;
  std::size_t _finished = 0;
  bool _held = false;
};

}  // namespace plivek::test
