/*
 * Passes one outcome between threads: finish and fail compete under the mutex for _finished, and
 * wait sleeps until it is set.
 */
#include "host/completion.h"

#include "host/webview_host.h"

namespace plivek::host {

void Completion::finish(Json value) {
  std::lock_guard lock(_mutex);
  if (!_finished) {
    _finished = true;
    _value = std::move(value);
    _done.notify_all();
  }
}

void Completion::fail(std::string error) {
  std::lock_guard lock(_mutex);
  if (!_finished) {
    _finished = true;
    _error = std::move(error);
    _done.notify_all();
  }
}

Json Completion::wait() {
  std::unique_lock lock(_mutex);
  _done.wait(lock, [this] { return _finished; });
  if (_error) {
    throw HostError(*_error);
  }
  // Moved out, so a second wait would not get the value again.
  return std::move(_value);
}

}  // namespace plivek::host
