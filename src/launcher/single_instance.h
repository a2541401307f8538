// One launcher per user and login session. The first start owns a private local channel (a named
// pipe on Windows, a Unix-domain socket on Linux) whose name carries a hash of the user name and the
// session; a later start connects, hands over its command line and ends once the first one answered.
//
// Every connection first runs a mutual challenge-response with HMAC-SHA256 under a key derived from
// the instance id and the user name, so that only this program's own builds talk to each other. That
// key is computable by any program that knows the scheme; what keeps other users out is the channel
// itself (the pipe admits only the current user, the socket lives in a folder only the user may
// enter, and a client checks that the pipe is served by its own user).
//
// Threads: acquire, serve and close come from the owner's thread (close from any thread but the
// serve thread); the background thread "single-instance" answers from acquire on and runs the
// handler, except for requests that came before serve, which serve hands over itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/identity.h"
#include "launcher/logger.h"

namespace plivek {

namespace platform {
class ChannelConnection;
class ChannelServer;
}  // namespace platform

// What a later start hands over.
struct WakeRequest {
  std::vector<std::string> argv;  // its command-line arguments, without the program
};

class SingleInstance {
 public:
  using Handler = std::function<void(const WakeRequest&)>;

  // The longest message either side accepts.
  static constexpr std::size_t MAX_MESSAGE = 128 * 1024;
  // How long a start waits for a busy channel, and for a running instance to begin the handshake
  // (it may be busy with another start).
  static constexpr std::chrono::milliseconds CONNECT_WAIT{5000};
  static constexpr std::chrono::milliseconds FIRST_CHALLENGE_WAIT{5000};
  // Every other step of a connection, on either side: handshake messages, the request, the reply.
  static constexpr std::chrono::milliseconds STEP_WAIT{2000};
  // How long close waits for the serve thread.
  static constexpr std::chrono::milliseconds CLOSE_WAIT{2000};
  // Wake requests kept for a handler that is not set yet; later ones are answered and dropped.
  static constexpr std::size_t MAX_PENDING = 16;

  // Works out the channel's address; no channel yet. Messages about dropped connections go to `log`
  // when one is given (start-up creates the guard before the log exists).
  explicit SingleInstance(std::string app_id = identity().INSTANCE_ID, Log* log = nullptr);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True: this process is the primary instance. False: a running instance accepted the arguments.
  // A primary instance with a listener answers later starts from here on; their requests wait for
  // the handler.
  bool acquire(const std::vector<std::string>& args = {});
  // Sets the handler of later starts. Requests that arrived before are handed to it first, from this
  // call on the caller's thread; later ones on the serve thread. Nothing without a listener, for an
  // empty handler, or when a handler is set already.
  void serve(Handler handler);
  // Stops serving and removes the channel. Nothing without a listener.
  void close();

  const std::string& app_id() const { return _app_id; }
  // The OS address of the channel; empty when none could be worked out (acquire then gives true).
  const std::string& address() const { return _address; }
  bool has_listener() const { return _state != nullptr; }

  // The parts of the address and the key, given the user name and session.
  static std::string user_hash(std::string_view user_name);
  static std::string channel_name(std::string_view app_id, std::string_view user_name, std::string_view session);
  static std::string derive_key(std::string_view app_id, std::string_view user_name);

  // The two halves of the handshake; each throws std::runtime_error when the other side fails it.
  static void authenticate_as_server(platform::ChannelConnection& connection, std::string_view key);
  static void authenticate_as_client(platform::ChannelConnection& connection, std::string_view key);

  struct State;

 private:
  bool try_wake(const std::vector<std::string>& args) const;

  std::string _app_id;
  std::string _address;
  Log* _log;
  std::shared_ptr<State> _state;
  std::thread _thread;
};

}  // namespace plivek
