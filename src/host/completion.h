// One answer awaited by another thread, shared by the host implementations: a script's value or a
// page call's result handed from the GUI thread to the caller that waits for it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

namespace plivek::host {

// A JSON value or an error text; the first outcome wins.
class Completion {
 public:
  void finish(Json value);
  void fail(std::string error);
  // Waits for the outcome; throws HostError with the error text.
  Json wait();

 private:
  std::mutex _mutex;
  std::condition_variable _done;
  bool _finished = false;
  Json _value;
  std::optional<std::string> _error;
};

}  // namespace plivek::host
