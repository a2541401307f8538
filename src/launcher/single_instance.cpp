#include "launcher/single_instance.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "base/json.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/local_channel.h"
#include "platform/session.h"

namespace plivek {
namespace {

constexpr std::size_t CHALLENGE_SIZE = 32;
constexpr std::size_t MAC_SIZE = 32;
// Each side answers a challenge under a label of its own, so that nothing one side says can be played
// back as the other side's answer.
constexpr std::string_view CLIENT_LABEL = "plivek-instance/client/";
constexpr std::string_view SERVER_LABEL = "plivek-instance/server/";
constexpr std::string_view REPLY_OK = "\"ok\"";

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::string answer(std::string_view key, std::string_view label, std::string_view challenge) {
  std::string data(label);
  data.append(challenge);
  return platform::hmac_sha256(key, data);
}

// The request as received, when it is a wake request; its argv keeps the texts only.
std::optional<WakeRequest> parse_wake_request(const std::string& message) {
  Json parsed = Json::parse(message, nullptr, false);
  if (!parsed.is_object()) {
    return std::nullopt;
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get<std::string>() != "wakeup") {
    return std::nullopt;
  }
  WakeRequest request;
  if (auto argv = parsed.find("argv"); argv != parsed.end() && argv->is_array()) {
    for (const auto& item : *argv) {
      if (item.is_string()) {
        request.argv.push_back(item.get<std::string>());
      }
    }
  }
  return request;
}

}  // namespace

struct SingleInstance::State {
  std::unique_ptr<platform::ChannelServer> server;
  std::string app_id;
  std::string address;
  Log* log = nullptr;
  std::atomic<bool> closing{false};
  bool serving = false;  // owner's thread only: serve was called
  std::mutex lock;
  std::condition_variable ended_signal;
  bool ended = false;                // guarded by lock
  Handler handler;                   // guarded by lock; empty until serve
  std::vector<WakeRequest> pending;  // guarded by lock: answered before there was a handler
  // Held while the handler runs, so that requests kept for it and fresh ones reach it one at a time.
  std::mutex handler_lock;

  void note(std::string_view message) const {
    if (log != nullptr) {
      log->warning(message);
    }
  }
};

namespace {

// Calls the handler, the handler lock held by the caller; its failure concerns this request only.
void deliver(SingleInstance::State& state, const SingleInstance::Handler& handler, const WakeRequest& request) {
  try {
    handler(request);
  } catch (const std::exception& e) {
    state.note(std::string("The handler of a second start failed: ") + e.what());
  } catch (...) {
    state.note("The handler of a second start failed.");
  }
}

// One connection: handshake, one request, the reply before the handler. Any failure drops it.
void serve_connection(SingleInstance::State& state, platform::ChannelConnection& connection, const std::string& key) {
  SingleInstance::authenticate_as_server(connection, key);
  if (state.closing) {
    return;
  }
  auto message = connection.receive(SingleInstance::STEP_WAIT, SingleInstance::MAX_MESSAGE);
  auto request = parse_wake_request(message);
  if (!request) {
    return;
  }
  connection.send(REPLY_OK, SingleInstance::STEP_WAIT);
  SingleInstance::Handler handler;
  {
    std::lock_guard guard(state.lock);
    if (!state.handler) {
      // The launcher is still starting: the second start has its answer and ends, and the request
      // waits for the handler.
      if (state.pending.size() < SingleInstance::MAX_PENDING) {
        state.pending.push_back(std::move(*request));
      }
    } else {
      handler = state.handler;
    }
  }
  if (handler) {
    std::lock_guard running(state.handler_lock);
    deliver(state, handler, *request);
  }
  connection.finish(SingleInstance::STEP_WAIT);
}

void serve_loop(std::shared_ptr<SingleInstance::State> state) {
  platform::set_current_thread_name("single-instance");
  try {
    std::string key = SingleInstance::derive_key(state->app_id, platform::current_user_name());
    while (!state->closing) {
      std::unique_ptr<platform::ChannelConnection> connection;
      try {
        connection = state->server->accept();
      } catch (const std::exception& e) {
        state->note(std::string("The single-instance guard stopped serving: ") + e.what());
        break;
      }
      if (!connection || state->closing) {
        break;
      }
      try {
        serve_connection(*state, *connection, key);
      } catch (const std::exception&) {
        // A stranger, a start that gave up, or a broken connection: only this one is dropped.
      }
    }
    key.assign(key.size(), '\0');
  } catch (const std::exception& e) {
    state->note(std::string("The single-instance guard stopped serving: ") + e.what());
  }
  std::lock_guard guard(state->lock);
  state->ended = true;
  state->ended_signal.notify_all();
}

}  // namespace

SingleInstance::SingleInstance(std::string app_id, Log* log) : _app_id(std::move(app_id)), _log(log) {
  try {
    _address = platform::local_channel_address(
        channel_name(_app_id, platform::current_user_name(), platform::login_session_id()));
  } catch (const std::exception& e) {
    // Without an address this process runs as the primary instance, unguarded.
    if (_log != nullptr) {
      _log->warning(std::string("The single-instance guard has no channel: ") + e.what());
    }
  }
}

SingleInstance::~SingleInstance() { close(); }

std::string SingleInstance::user_hash(std::string_view user_name) {
  return platform::sha256_hex(user_name).substr(0, 12);
}

std::string SingleInstance::channel_name(std::string_view app_id, std::string_view user_name,
                                         std::string_view session) {
  return std::string(app_id) + "_" + user_hash(to_lower(user_name)) + "_s" + std::string(session);
}

std::string SingleInstance::derive_key(std::string_view app_id, std::string_view user_name) {
  platform::Sha256 digest;
  digest.update(app_id);
  digest.update("|");
  digest.update(to_lower(user_name));
  return digest.digest();
}

void SingleInstance::authenticate_as_server(platform::ChannelConnection& connection, std::string_view key) {
  std::string challenge = platform::random_bytes(CHALLENGE_SIZE);
  connection.send(challenge, STEP_WAIT);
  std::string reply = connection.receive(STEP_WAIT, MAC_SIZE + CHALLENGE_SIZE);
  if (reply.size() != MAC_SIZE + CHALLENGE_SIZE ||
      !same_bytes(std::string_view(reply).substr(0, MAC_SIZE), answer(key, CLIENT_LABEL, challenge))) {
    throw std::runtime_error("The connecting program failed the handshake.");
  }
  connection.send(answer(key, SERVER_LABEL, std::string_view(reply).substr(MAC_SIZE)), STEP_WAIT);
}

void SingleInstance::authenticate_as_client(platform::ChannelConnection& connection, std::string_view key) {
  std::string challenge = connection.receive(FIRST_CHALLENGE_WAIT, CHALLENGE_SIZE);
  if (challenge.size() != CHALLENGE_SIZE) {
    throw std::runtime_error("The running instance sent a malformed challenge.");
  }
  std::string ours = platform::random_bytes(CHALLENGE_SIZE);
  connection.send(answer(key, CLIENT_LABEL, challenge) + ours, STEP_WAIT);
  std::string proof = connection.receive(STEP_WAIT, MAC_SIZE);
  if (!same_bytes(proof, answer(key, SERVER_LABEL, ours))) {
    throw std::runtime_error("The running instance failed the handshake.");
  }
}

bool SingleInstance::try_wake(const std::vector<std::string>& args) const {
  try {
    auto connection = platform::connect_local_channel(_address, CONNECT_WAIT);
    authenticate_as_client(*connection, derive_key(_app_id, platform::current_user_name()));
    platform::allow_any_foreground_window();
    Json request = Json::object();
    request["cmd"] = "wakeup";
    request["argv"] = args;
    connection->send(dump_json(request, -1), STEP_WAIT);
    Json reply = Json::parse(connection->receive(STEP_WAIT, MAX_MESSAGE), nullptr, false);
    return reply.is_string() && reply.get<std::string>() == "ok";
  } catch (const std::exception&) {
    return false;
  }
}

bool SingleInstance::acquire(const std::vector<std::string>& args) {
  if (_state || _address.empty()) {
    return true;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (try_wake(args)) {
      return false;
    }
    auto state = std::make_shared<State>();
    try {
      state->server = platform::ChannelServer::create(_address);
    } catch (const std::exception&) {
      // Taken by an instance that did not answer, or not creatable: try both once more.
      continue;
    }
    state->app_id = _app_id;
    state->address = _address;
    state->log = _log;
    _state = std::move(state);
    // Answered from now on, however long the rest of the start takes: a second start that found
    // the channel must not wait for the windows and then give up and run beside this one.
    _thread = std::thread(serve_loop, _state);
    return true;
  }
  if (_log != nullptr) {
    _log->warning("The single-instance guard could not take " + _address + "; running without it.");
  }
  return true;
}

void SingleInstance::serve(Handler handler) {
  if (!_state || _state->serving || !handler) {
    return;
  }
  _state->serving = true;
  std::vector<WakeRequest> kept;
  std::unique_lock running(_state->handler_lock, std::defer_lock);
  {
    std::lock_guard guard(_state->lock);
    _state->handler = handler;
    kept = std::move(_state->pending);
    _state->pending.clear();
    // Taken before the serve thread can see the handler, so that kept requests go first.
    running.lock();
  }
  for (const auto& request : kept) {
    deliver(*_state, handler, request);
  }
}

void SingleInstance::close() {
  if (!_state) {
    return;
  }
  auto state = std::move(_state);
  state->closing = true;
  if (_thread.joinable() && _thread.get_id() == std::this_thread::get_id()) {
    // Called from the handler: the loop ends when the handler returns.
    state->server->wake();
    _thread.detach();
  } else if (_thread.joinable()) {
    // One connection lets the wait for a client return; the wake-up covers a connection that cannot
    // get through (the thread busy with another client).
    try {
      auto connection = platform::connect_local_channel(_address, std::chrono::milliseconds(500));
    } catch (const std::exception&) {
    }
    state->server->wake();
    bool ended = false;
    {
      std::unique_lock guard(state->lock);
      ended = state->ended_signal.wait_for(guard, CLOSE_WAIT, [&] { return state->ended; });
    }
    if (ended) {
      _thread.join();
    } else {
      // A handler that does not return keeps the thread, and through it the channel, until it does;
      // the thread holds its own share of the state.
      _thread.detach();
    }
  }
}

}  // namespace plivek
