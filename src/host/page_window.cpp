/*
 * Keeps a window's load state, handlers and awaited outcomes under one mutex, whichever engine
 * shows the page. Engine events copy the handler under the lock and queue it on the event thread,
 * except the closing handler, whose answer is needed at once. When the window ends, waiters are
 * woken and pending outcomes failed.
 */
#include "host/page_window.h"

#include <cstdio>

namespace plivek::host {

PageWindow::PageWindow(WindowOptions options, ThreadPool& events) : _options(std::move(options)), _events(events) {}

std::string PageWindow::gone_text() const { return "the window " + _options.title + " is destroyed"; }

bool PageWindow::wait_loaded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(_mutex);
  // The window's end also stops the wait, and the result is then false even if the page had
  // loaded.
  _load_changed.wait_for(lock, timeout, [this] { return _loaded || _destroyed.load(); });
  return _loaded && !_destroyed.load();
}

void PageWindow::on_loaded(std::function<void()> handler) {
  std::lock_guard lock(_mutex);
  _loaded_handler = std::move(handler);
}

void PageWindow::on_maximized(std::function<void()> handler) {
  std::lock_guard lock(_mutex);
  _maximized_handler = std::move(handler);
}

void PageWindow::on_restored(std::function<void()> handler) {
  std::lock_guard lock(_mutex);
  _restored_handler = std::move(handler);
}

void PageWindow::on_closing(std::function<bool()> handler) {
  std::lock_guard lock(_mutex);
  _closing_handler = std::move(handler);
}

void PageWindow::on_drop(std::function<void(const Drop&)> handler) {
  std::lock_guard lock(_mutex);
  _drop_handler = std::move(handler);
}

Json PageWindow::await(GuiCalls& calls, std::function<void(const std::shared_ptr<Completion>&)> start) {
  auto completion = std::make_shared<Completion>();
  {
    std::lock_guard lock(_mutex);
    if (_destroyed.load()) {
      throw HostError(gone_text());
    }
    // Checked and inserted under the lock that window_ended() takes, so a completion is either
    // refused above or among those it fails.
    _pending.insert(completion);
  }
  // Takes the completion out again whether the wait returns or throws; after window_ended() has
  // emptied the set, the erase does nothing.
  struct Untrack {
    PageWindow& window;
    const std::shared_ptr<Completion>& completion;
    ~Untrack() {
      std::lock_guard lock(window._mutex);
      window._pending.erase(completion);
    }
  } untrack{*this, completion};
  // The job may run after the window's end failed the wait: it holds what it needs.
  return calls.await(completion, [start = std::move(start), completion] { start(completion); });
}

void PageWindow::hand_off(const std::function<void()>& handler, const char* which) {
  if (!handler) {
    return;
  }
  // The job has its own copy of the handler but only a pointer to the window and to `which`: the
  // window must outlive the queued jobs, and `which` must be a string literal.
  _events.submit([this, handler, which] {
    try {
      handler();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[host] %s handler of %s failed: %s\n", which, _options.title.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "[host] %s handler of %s failed\n", which, _options.title.c_str());
    }
    return true;
  });
}

void PageWindow::page_loaded() {
  std::function<void()> handler;
  {
    std::lock_guard lock(_mutex);
    _loaded = true;
    _load_changed.notify_all();
    handler = _loaded_handler;
  }
  hand_off(handler, "event");
}

void PageWindow::page_lost() {
  std::lock_guard lock(_mutex);
  _loaded = false;
}

void PageWindow::maximized_changed(bool maximized) {
  std::function<void()> handler;
  {
    std::lock_guard lock(_mutex);
    handler = maximized ? _maximized_handler : _restored_handler;
  }
  hand_off(handler, "event");
}

void PageWindow::files_dropped(Drop drop) {
  std::function<void(const Drop&)> handler;
  {
    std::lock_guard lock(_mutex);
    handler = _drop_handler;
  }
  // Tested here because the wrapping lambda is never empty, so hand_off() could not tell that the
  // handler is missing.
  if (handler) {
    hand_off([handler, drop = std::move(drop)] { handler(drop); }, "drop");
  }
}

bool PageWindow::may_close() {
  std::function<bool()> handler;
  {
    std::lock_guard lock(_mutex);
    handler = _closing_handler;
  }
  if (!handler) {
    return true;
  }
  try {
    // Runs on the calling thread and without the lock, so the handler may set handlers itself, but
    // it holds up the GUI until it returns.
    return handler();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[host] closing handler of %s failed: %s\n", _options.title.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[host] closing handler of %s failed\n", _options.title.c_str());
  }
  return false;
}

void PageWindow::window_ended() {
  std::set<std::shared_ptr<Completion>> pending;
  {
    std::lock_guard lock(_mutex);
    // Set under the mutex although it is atomic: otherwise wait_loaded() could test it, miss the
    // notification and sleep until its timeout.
    _destroyed.store(true);
    pending.swap(_pending);
    _load_changed.notify_all();
  }
  for (auto& completion : pending) {
    completion->fail(gone_text());
  }
}

}  // namespace plivek::host
