#include "platform/shell/linux/gui_thread.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/callback_guard.h"

namespace plivek::platform::linux_shell {

namespace {

struct Call {
  const std::function<void()>* work = nullptr;
  std::exception_ptr failure;  // what the work threw, rethrown to the caller
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;
};

gboolean run_call(gpointer data) {
  auto* call = static_cast<Call*>(data);
  guard_callback_keeping(call->failure, false, [call] {
    (*call->work)();
    return true;
  });
  std::lock_guard lock(call->lock);
  call->done = true;
  call->done_changed.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_on_gui_thread(const std::function<void()>& work) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    work();
    return;
  }
  Call call;
  call.work = &work;
  g_main_context_invoke(context, run_call, &call);
  std::unique_lock lock(call.lock);
  // The call is queued when another thread held the context for a moment. A running loop holds the
  // context throughout and picks it up; when no loop runs (before the GUI loop, or after it ended)
  // nobody would, and the caller would wait forever (seen at exit, the tray's destructor on the
  // main thread while a quitting thread held the context): the queue is then this thread's to run.
  while (!call.done_changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return call.done; })) {
    lock.unlock();
    if (g_main_context_acquire(context)) {
      bool done = false;
      while (!done && g_main_context_iteration(context, FALSE)) {
        std::lock_guard check(call.lock);
        done = call.done;
      }
      g_main_context_release(context);
    }
    lock.lock();
  }
  if (call.failure) {
    std::rethrow_exception(call.failure);
  }
}

}  // namespace plivek::platform::linux_shell
