// What both web-view hosts keep around their GUI loop, whatever the engine: the calls other threads
// wait for on the GUI thread, which the loop's end must fail, and the program's start-up work, which
// runs on a thread of its own once the loop runs.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/completion.h"

namespace plivek::host {

class GuiCalls {
 public:
  // Queues work on the GUI thread; false when it can no longer run there.
  using Post = std::function<bool(std::function<void()>)>;
  explicit GuiCalls(Post post) : _post(std::move(post)) {}

  // Not the GUI thread: runs `work` there and waits for it. Throws HostError when the loop has ended,
  // or with what `work` threw.
  void call(const std::function<void()>& work);
  // Not the GUI thread: queues `work`, which must finish or fail `completion`, and waits for the
  // outcome; the loop's end fails it when `work` never ran. Throws HostError with the failure.
  Json await(const std::shared_ptr<Completion>& completion, std::function<void()> work);
  // The loop has ended: every call still awaited fails, and later ones are refused.
  void end();
  bool ended() const;

 private:
  void add(const std::shared_ptr<Completion>& completion);
  void forget(const std::shared_ptr<Completion>& completion);

  const Post _post;
  mutable std::mutex _mutex;  // guards the members below
  bool _ended = false;
  std::set<std::shared_ptr<Completion>> _calls;
};

// The program's start-up work, on a thread of its own so that it may wait for the GUI thread.
class StartUp {
 public:
  explicit StartUp(std::function<void()> work);
  // What the GUI thread runs once its loop runs: starts the thread.
  std::function<void()> starter();
  // After the loop: joins the thread, or leaves it behind when it is still busy after five seconds
  // (it only holds the shared state it was given; the process may end under it).
  void finish();

 private:
  struct State {
    std::function<void()> work;
    std::promise<void> done;
    std::thread thread;
  };
  std::shared_ptr<State> _state;
  std::future<void> _finished;
};

}  // namespace plivek::host
