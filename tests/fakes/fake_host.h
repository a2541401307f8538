// A web-view host without a display: windows keep their options, their page API and every script
// run in them, and the test raises their events. Header-only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/webview_host.h"

namespace plivek::test {

// The lock covers the scripts, the visibility and the counters. The event handlers and the folder
// fields are used without it, so a test sets them up before another thread touches the window.
class FakeWindow : public host::Window {
 public:
  FakeWindow(host::WindowOptions options, host::PageApi api, std::uint64_t handle)
      : options(std::move(options)), api(std::move(api)), _handle(handle) {}

  const host::WindowOptions options;
  const host::PageApi api;

  // Turns to 0 once destroy has run; the object itself stays in the host's deque, so its records
  // can still be read.
  std::uint64_t native_handle() const override { return _destroyed ? 0 : _handle; }
  const std::string& title() const override { return options.title; }
  void show() override {
    std::lock_guard guard(_lock);
    visible = true;
    ++shows;
  }
  void hide() override {
    std::lock_guard guard(_lock);
    visible = false;
  }
  void destroy() override {
    std::lock_guard guard(_lock);
    ++destroys;
    _destroyed = true;
    // Runs with the lock held, and the mutex is not recursive: a callback that calls is_visible or
    // taken_scripts on this window would deadlock. destroyed() needs no lock and is already true
    // here. A second destroy counts and calls again.
    if (on_destroy) {
      on_destroy(options.title);
    }
  }
  bool destroyed() const override { return _destroyed; }
  void allow_activation() override { activation_allowed = true; }

  Json evaluate(const std::string& script) override {
    // The function is copied under the lock and called after it is released, so it may block or
    // call back into this window. The script is recorded first and stays recorded even when the
    // answer throws.
    std::function<Json(const std::string&)> answer;
    {
      std::lock_guard guard(_lock);
      scripts.push_back(script);
      answer = answers;
    }
    return answer ? answer(script) : Json();
  }
  bool wait_loaded(std::chrono::milliseconds) override { return true; }

  void on_loaded(std::function<void()> handler) override { loaded = std::move(handler); }
  void on_maximized(std::function<void()> handler) override { maximized = std::move(handler); }
  void on_restored(std::function<void()> handler) override { restored = std::move(handler); }
  void on_closing(std::function<bool()> handler) override { closing = std::move(handler); }
  void on_drop(std::function<void(const host::Drop&)> handler) override { dropped = std::move(handler); }
  std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start) override {
    picked_from = start;
    return picked;
  }

  // Calls an operation as the page would: the args are a JSON array.
  Json call(const std::string& name, Json args = Json::array()) const {
    auto it = api.find(name);
    if (it == api.end()) {
      // Throwing keeps a misspelt or unregistered operation apart from one that returned a null
      // value.
      throw std::out_of_range("no operation " + name);
    }
    return it->second(args);
  }
  std::vector<std::string> taken_scripts() {
    std::lock_guard guard(_lock);
    return scripts;
  }
  void clear_scripts() {
    std::lock_guard guard(_lock);
    scripts.clear();
  }
  bool is_visible() {
    std::lock_guard guard(_lock);
    return visible;
  }

  // What evaluate gives; may throw to stand for a page that is gone.
  std::function<Json(const std::string&)> answers;
  std::function<void(const std::string& title)> on_destroy;
  std::function<void()> loaded, maximized, restored;
  std::function<bool()> closing;
  std::function<void(const host::Drop&)> dropped;
  std::optional<std::filesystem::path> picked, picked_from;
  std::atomic<bool> activation_allowed{false};
  bool visible = true;
  // Counts calls of show only: a window created visible starts with 0 shows.
  int shows = 0;
  int destroys = 0;

 private:
  std::mutex _lock;
  std::vector<std::string> scripts;
  std::uint64_t _handle;
  std::atomic<bool> _destroyed{false};
};

class FakeHost : public host::Host {
 public:
  host::Window& create_window(const host::WindowOptions& options, host::PageApi api) override {
    std::lock_guard guard(_lock);
    // The size is taken before the window is added, so the first handle is 1000 and the second
    // 1001. The window holds a mutex and cannot be moved, hence the construction in place.
    windows.emplace_back(options, std::move(api), 1000 + windows.size());
    FakeWindow& w = windows.back();
    w.visible = !options.hidden;
    // Runs before the caller has the window, so handlers the caller installs on it are not there
    // yet. The host's lock is held: calling find or create_window from here would deadlock.
    if (on_create) {
      on_create(w);
    }
    return w;
  }
  // There is no event loop: run returns as soon as on_started does, and run_on_gui does its work
  // at once on the calling thread.
  void run(std::function<void()> on_started) override { on_started(); }
  void quit() override {}
  void run_on_gui(std::function<void()> work) override { work(); }
  // False on every thread until the test sets gui_thread.
  bool on_gui_thread() const override { return gui_thread && *gui_thread == std::this_thread::get_id(); }

  // Gives the earliest created window with the title, destroyed ones included.
  FakeWindow* find(const std::string& title) {
    std::lock_guard guard(_lock);
    for (auto& w : windows) {
      if (w.title() == title) {
        return &w;
      }
    }
    return nullptr;
  }

  std::deque<FakeWindow> windows;  // references stay valid as windows are added
  std::function<void(FakeWindow&)> on_create;
  std::optional<std::thread::id> gui_thread;

 private:
  std::mutex _lock;
};

}  // namespace plivek::test
