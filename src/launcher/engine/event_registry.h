// Named events with positional arguments (a JSON array), as the engine reports everything it does.
// Threads: any. The registry's lock is held only while a handler list is changed or copied; handlers
// run outside it, on the emitting thread, in the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace plivek {

class Log;

using EventFunction = std::function<void(const Json& args)>;
// Handlers are compared by identity, so one handler added twice is called twice and `off` removes one.
using EventHandler = std::shared_ptr<const EventFunction>;

inline EventHandler make_handler(EventFunction fn) { return std::make_shared<const EventFunction>(std::move(fn)); }

class EventRegistry;

// One handler's place in a registry: it is taken out when the subscription goes (or on `cancel`).
// The subscription may outlive its registry; it then does nothing.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept { *this = std::move(other); }
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }
  void cancel();

 private:
  friend class EventRegistry;
  struct State;
  Subscription(std::weak_ptr<State> state, std::string event, std::uint64_t id)
      : _state(std::move(state)), _event(std::move(event)), _id(id) {}
  std::weak_ptr<State> _state;
  std::string _event;
  std::uint64_t _id = 0;
};

class EventRegistry {
 public:
  explicit EventRegistry(Log& log);

  Subscription on(const std::string& event, EventHandler handler);
  void off(const std::string& event, const EventHandler& handler);
  // Calls every handler; one that fails is logged as "handler for '{event}' failed: {e}" and the rest still run.
  void emit(const std::string& event, const Json& args) const;
  // Whether anything listens: an event whose arguments are costly to build (a whole catalogue) is
  // built only then.
  bool has_handlers(const std::string& event) const;

 private:
  Log& _log;
  // Shared with the subscriptions, which find it gone once the registry is.
  std::shared_ptr<Subscription::State> _state;
};

}  // namespace plivek
