#include "platform/windowing/linux/gui_thread.h"

#include <gdk/gdkx.h>

#include "base/callback_guard.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace plivek::platform::linux_gui {

namespace {

struct Job {
  enum class State { queued, running, finished, abandoned };
  std::mutex lock;
  std::condition_variable changed;
  State state = State::queued;
  std::function<void()> task;
  std::exception_ptr failure;  // what the task threw, rethrown to the caller
};

// How long a caller waits for the GUI thread to take a task up. A main loop that runs takes it up
// within one iteration; one that does not run will never take it.
constexpr auto PICK_UP_WAIT = std::chrono::seconds(5);

gboolean run_job(gpointer data) {
  std::unique_ptr<std::shared_ptr<Job>> holder(static_cast<std::shared_ptr<Job>*>(data));
  Job& job = **holder;
  {
    std::lock_guard guard(job.lock);
    if (job.state == Job::State::abandoned) {
      return G_SOURCE_REMOVE;
    }
    job.state = Job::State::running;
  }
  guard_callback_keeping(job.failure, false, [&job] {
    job.task();
    return true;
  });
  {
    std::lock_guard guard(job.lock);
    job.state = Job::State::finished;
  }
  job.changed.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool gtk_in_use() { return gdk_display_get_default() != nullptr; }

bool run_on_gui_thread(const std::function<void()>& task) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    task();
    return true;
  }
  auto job = std::make_shared<Job>();
  job->task = task;
  g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_job, new std::shared_ptr<Job>(job), nullptr);
  std::unique_lock guard(job->lock);
  if (!job->changed.wait_for(guard, PICK_UP_WAIT, [&] { return job->state != Job::State::queued; })) {
    job->state = Job::State::abandoned;
    return false;
  }
  // Once taken up it runs to its end, however long a menu stays open.
  job->changed.wait(guard, [&] { return job->state == Job::State::finished; });
  if (job->failure) {
    std::rethrow_exception(job->failure);
  }
  return true;
}

GtkWindow* own_gtk_window(unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || xid == 0) {
    return nullptr;
  }
  GdkWindow* window = gdk_x11_window_lookup_for_display(display, xid);
  if (window == nullptr) {
    return nullptr;
  }
  gpointer widget = nullptr;
  gdk_window_get_user_data(window, &widget);
  return widget != nullptr && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
}

}  // namespace plivek::platform::linux_gui
