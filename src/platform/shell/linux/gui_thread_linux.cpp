#include "platform/shell/linux/gui_thread.h"

#include <glib.h>

#include "base/callback_guard.h"

#include <condition_variable>
#include <exception>
#include <mutex>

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
  call.done_changed.wait(lock, [&] { return call.done; });
  if (call.failure) {
    std::rethrow_exception(call.failure);
  }
}

}  // namespace plivek::platform::linux_shell
