/*
 * Lets other threads run work on the GUI thread and wait for its outcome, and runs the start-up
 * work on a thread of its own. A call is registered before its job is posted, so the loop's end
 * can fail it wherever it stands; each waiter then removes its own entry. The start-up thread
 * shares its state with StartUp, which waits for it a limited time once the loop is over.
 */
#include "host/gui_loop.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "host/webview_host.h"

namespace plivek::host {

namespace {

constexpr const char* LOOP_ENDED = "the GUI loop has ended";

}  // namespace

void GuiCalls::add(const std::shared_ptr<Completion>& completion) {
  std::lock_guard lock(_mutex);
  if (_ended) {
    throw HostError(LOOP_ENDED);
  }
  _calls.insert(completion);
}

void GuiCalls::forget(const std::shared_ptr<Completion>& completion) {
  std::lock_guard lock(_mutex);
  _calls.erase(completion);
}

void GuiCalls::call(const std::function<void()>& work) {
  auto completion = std::make_shared<Completion>();
  // `work` outlives the job: the wait below ends only once the job finished it, failed it, or the
  // loop ended, and a job of an ended loop never runs.
  await(completion, [&work, completion] {
    work();
    completion->finish(nullptr);
  });
}

Json GuiCalls::await(const std::shared_ptr<Completion>& completion, std::function<void()> work) {
  add(completion);
  const bool queued = _post([work = std::move(work), completion] {
    try {
      work();
    } catch (const std::exception& e) {
      completion->fail(e.what());
    } catch (...) {
      completion->fail("the GUI call failed");
    }
  });
  // The refused job will not settle the completion, so it is failed here; otherwise the wait below
  // would not end.
  if (!queued) {
    completion->fail(LOOP_ENDED);
  }
  try {
    Json result = completion->wait();
    forget(completion);
    return result;
  } catch (...) {
    forget(completion);
    throw;
  }
}

void GuiCalls::end() {
  std::set<std::shared_ptr<Completion>> calls;
  {
    // Flag and swap share one lock: a call is either in the set taken here or refused by add().
    // The calls are failed after the lock is released, since woken waiters need it in forget().
    std::lock_guard lock(_mutex);
    _ended = true;
    calls.swap(_calls);
  }
  for (auto& call : calls) {
    call->fail(LOOP_ENDED);
  }
}

bool GuiCalls::ended() const {
  std::lock_guard lock(_mutex);
  return _ended;
}

StartUp::StartUp(std::function<void()> work) : _state(std::make_shared<State>()) {
  _state->work = std::move(work);
  _finished = _state->done.get_future();
}

std::function<void()> StartUp::starter() {
  return [state = _state] {
    state->thread = std::thread([state] {
      try {
        if (state->work) {
          state->work();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[host] start-up completion failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "[host] start-up completion failed\n");
      }
      state->done.set_value();
    });
  };
}

void StartUp::finish() {
  // Not joinable means the starter never ran, so `done` would stay unset and the wait below would
  // waste its five seconds.
  if (!_state->thread.joinable()) {
    return;
  }
  if (_finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
    _state->thread.join();
  } else {
    std::fprintf(stderr, "[host] start-up completion still running as the GUI loop ends; left behind\n");
    _state->thread.detach();
  }
}

}  // namespace plivek::host
