/*
 * Keeps a list of handlers per event name and calls them with the emitted arguments. `emit` works
 * on a copy of the list, so a handler may itself call `on` or `off` without deadlock.
 */
#include "launcher/events.h"

#include <algorithm>
#include <exception>

#include "launcher/logger.h"

namespace plivek {

void EventRegistry::on(const std::string& event, EventHandler handler) {
  std::lock_guard lock(_lock);
  _handlers[event].push_back(std::move(handler));
}

void EventRegistry::off(const std::string& event, const EventHandler& handler) {
  std::lock_guard lock(_lock);
  auto it = _handlers.find(event);
  if (it == _handlers.end()) {
    return;
  }
  auto& list = it->second;
  auto found = std::find(list.begin(), list.end(), handler);
  if (found != list.end()) {
    // Drops the earliest match only; an emptied list stays in the map, hence the second check in
    // `has_handlers`.
    list.erase(found);
  }
}

void EventRegistry::emit(const std::string& event, const Json& args) const {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(_lock);
    auto it = _handlers.find(event);
    if (it == _handlers.end()) {
      return;
    }
    // The copied pointers keep a handler alive if `off` drops it meanwhile, so it may still run
    // after its removal.
    handlers = it->second;
  }
  for (const auto& handler : handlers) {
    try {
      (*handler)(args);
    } catch (const std::exception& e) {
      _log.error("handler for '" + event + "' failed: " + e.what());
    } catch (...) {
      _log.error("handler for '" + event + "' failed: unknown error");
    }
  }
}

bool EventRegistry::has_handlers(const std::string& event) const {
  std::lock_guard guard(_lock);
  auto it = _handlers.find(event);
  return it != _handlers.end() && !it->second.empty();
}

}  // namespace plivek
