/*
 * Keeps handler lists by event name in a state the registry owns and its subscriptions point to
 * weakly. Adding a handler gives it an id, which the returned subscription uses to take out
 * exactly that entry, while `off` matches by handler pointer. Emission works on a copy of the
 * list, so handlers run without the lock.
 */
#include "launcher/engine/event_registry.h"

#include <algorithm>
#include <exception>

#include "launcher/logger.h"

namespace plivek {

struct Subscription::State {
  struct Entry {
    std::uint64_t id;
    EventHandler handler;
  };
  std::mutex lock;
  std::uint64_t next_id = 1;
  std::map<std::string, std::vector<Entry>> handlers;

  // Erases the first match only, so `off` on a handler added twice drops the earlier one. An
  // emptied list stays in the map.
  void remove(const std::string& event, const std::function<bool(const Entry&)>& which) {
    std::lock_guard guard(lock);
    auto it = handlers.find(event);
    if (it == handlers.end()) {
      return;
    }
    auto& list = it->second;
    auto found = std::find_if(list.begin(), list.end(), which);
    if (found != list.end()) {
      list.erase(found);
    }
  }
};

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Gives up the place held so far; overwriting it first would leave that handler registered
    // with nothing to cancel it.
    cancel();
    _state = std::move(other._state);
    _event = std::move(other._event);
    _id = std::exchange(other._id, 0);
    other._state.reset();
  }
  return *this;
}

void Subscription::cancel() {
  if (auto state = _state.lock()) {
    state->remove(_event, [id = _id](const State::Entry& entry) { return entry.id == id; });
  }
  _state.reset();
}

EventRegistry::EventRegistry(Log& log) : _log(log), _state(std::make_shared<Subscription::State>()) {}

Subscription EventRegistry::on(const std::string& event, EventHandler handler) {
  std::lock_guard lock(_state->lock);
  std::uint64_t id = _state->next_id++;
  _state->handlers[event].push_back({id, std::move(handler)});
  return Subscription(_state, event, id);
}

void EventRegistry::off(const std::string& event, const EventHandler& handler) {
  _state->remove(event, [&](const Subscription::State::Entry& entry) { return entry.handler == handler; });
}

void EventRegistry::emit(const std::string& event, const Json& args) const {
  // The lock is not recursive, so calling handlers under it would deadlock one that adds or
  // removes handlers. A handler removed during an emission may still run in it.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(_state->lock);
    auto it = _state->handlers.find(event);
    if (it == _state->handlers.end()) {
      return;
    }
    for (const auto& entry : it->second) {
      handlers.push_back(entry.handler);
    }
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
  std::lock_guard guard(_state->lock);
  auto it = _state->handlers.find(event);
  return it != _state->handlers.end() && !it->second.empty();
}

}  // namespace plivek
