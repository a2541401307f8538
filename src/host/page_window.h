// The engine-neutral half of a web-view window, shared by the hosts: the program's handlers and their
// hand-off to the host's event thread, whether the page has loaded, whether the window is gone, and
// the outcomes other threads wait for, which the window's end fails. Each host's window derives from
// it and reports the engine's events through the protected members.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "base/thread_pool.h"
#include "host/completion.h"
#include "host/gui_loop.h"
#include "host/webview_host.h"

namespace plivek::host {

class PageWindow : public Window {
 public:
  const std::string& title() const override { return _options.title; }
  bool destroyed() const override { return _destroyed.load(); }
  bool wait_loaded(std::chrono::milliseconds timeout) override;
  void on_loaded(std::function<void()> handler) override;
  void on_maximized(std::function<void()> handler) override;
  void on_restored(std::function<void()> handler) override;
  void on_closing(std::function<bool()> handler) override;
  void on_drop(std::function<void(const Drop&)> handler) override;

 protected:
  // `events` is the host's event thread, on which the handlers run in order.
  PageWindow(WindowOptions options, ThreadPool& events);

  const WindowOptions& options() const { return _options; }
  // "the window <title> is destroyed"
  std::string gone_text() const;

  // Not the GUI thread: a completion that the window's end fails as well, handed to `start`, which
  // queues the work on the GUI thread through `calls`. The outcome, or HostError with the failure.
  Json await(GuiCalls& calls, std::function<void(const std::shared_ptr<Completion>&)> start);

  // GUI thread, as the engine reports them.
  void page_loaded();  // wait_loaded returns true, the loaded handler runs
  void page_lost();    // the page went with its view; a new one will load
  void maximized_changed(bool maximized);
  void files_dropped(Drop drop);
  // The closing handler's answer: true without one, false when it throws.
  bool may_close();
  // The window is gone: destroyed from now on, every awaited outcome failed, wait_loaded returns.
  void window_ended();

 private:
  void hand_off(const std::function<void()>& handler, const char* which);

  const WindowOptions _options;
  ThreadPool& _events;
  std::atomic<bool> _destroyed{false};

  std::mutex _mutex;  // guards everything below
  std::condition_variable _load_changed;
  bool _loaded = false;
  std::set<std::shared_ptr<Completion>> _pending;
  std::function<void()> _loaded_handler, _maximized_handler, _restored_handler;
  std::function<bool()> _closing_handler;
  std::function<void(const Drop&)> _drop_handler;
};

}  // namespace plivek::host
