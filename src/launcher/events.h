// Named events with positional arguments (a JSON array), as the engine reports everything it does.
// Threads: any. The registry's lock is held only while a handler list is changed or copied; handlers
// run outside it, on the emitting thread, in the order they were added.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace plivek {

class Log;

using EventFunction = std::function<void(const Json& args)>;
// Handlers are compared by identity, so one handler added twice is called twice and `off` removes one.
using EventHandler = std::shared_ptr<const EventFunction>;

inline EventHandler make_handler(EventFunction fn) { return std::make_shared<const EventFunction>(std::move(fn)); }

class EventRegistry {
 public:
  explicit EventRegistry(Log& log) : _log(log) {}

  void on(const std::string& event, EventHandler handler);
  void off(const std::string& event, const EventHandler& handler);
  // Calls every handler; one that fails is logged as "handler for '{event}' failed: {e}" and the rest still run.
  void emit(const std::string& event, const Json& args) const;
  // Whether anything listens: an event whose arguments are costly to build (a whole catalogue) is
  // built only then.
  bool has_handlers(const std::string& event) const;

 private:
  Log& _log;
  mutable std::mutex _lock;
  std::map<std::string, std::vector<EventHandler>> _handlers;
};

}  // namespace plivek
