// A private message channel between processes of one user on one machine: a named pipe in message
// mode on Windows, whose security descriptor lets only the current user connect; a Unix-domain
// SOCK_SEQPACKET socket on Linux, in a folder that only the user can enter. Each send is one whole
// message and each receive gives one whole message, so the protocol above needs no framing.
//
// Threads: a ChannelServer's accept() runs on one thread while wake() may come from any other; a
// connection belongs to one thread at a time. Connections from accept() must go before their server.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plivek::platform {

// Any failure of the channel; what() names the address and the OS's reason.
class ChannelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Another live process serves the address.
class ChannelInUse : public ChannelError {
 public:
  using ChannelError::ChannelError;
};
// Nobody serves the address.
class ChannelNotFound : public ChannelError {
 public:
  using ChannelError::ChannelError;
};
// Nothing arrived, or nothing could be sent, within the time allowed.
class ChannelTimeout : public ChannelError {
 public:
  using ChannelError::ChannelError;
};

// The OS address for a channel name (letters, digits, '_', '-' and '.'): `\\.\pipe\<name>` on Windows,
// `<private folder>/<name>.sock` on Linux, the private folder being `plivek-launcher` in
// $XDG_RUNTIME_DIR when that is the user's own and closed to others, else `plivek-launcher-<uid>` in
// the temporary folder. The Linux folder is created (mode 0700) and checked to be a real folder of
// this user that nobody else may enter; throws ChannelError when it is not.
std::string local_channel_address(const std::string& name);

class ChannelConnection {
 public:
  struct Impl;
  explicit ChannelConnection(std::unique_ptr<Impl> impl);
  ~ChannelConnection();
  ChannelConnection(const ChannelConnection&) = delete;
  ChannelConnection& operator=(const ChannelConnection&) = delete;

  // Sends one message (never empty). Throws ChannelTimeout or ChannelError (peer gone, too large).
  void send(std::string_view message, std::chrono::milliseconds timeout);
  // The next whole message. A message longer than `max_size` is refused with ChannelError, as is a
  // peer that hung up; ChannelTimeout when none arrives in time.
  std::string receive(std::chrono::milliseconds timeout, std::size_t max_size);
  // Closes the connection once the peer has read what was sent: Windows discards unread data of a
  // server connection that is dropped, so there it waits for the peer to hang up, at most `timeout`.
  void finish(std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<Impl> _impl;
};

class ChannelServer {
 public:
  struct Impl;
  // Serves the address as its only server. Throws ChannelInUse when another live process serves it,
  // ChannelError for anything else. On Linux a socket left behind by a process that ended without
  // closing its server is replaced: a lock file beside it, held for the server's life, tells the two
  // apart.
  static std::unique_ptr<ChannelServer> create(const std::string& address);
  explicit ChannelServer(std::unique_ptr<Impl> impl);
  // Removes the address.
  ~ChannelServer();
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // Waits for the next client. Nothing once wake() was called (then and every time after); throws
  // ChannelError when the server can no longer accept.
  std::unique_ptr<ChannelConnection> accept();
  // Makes a waiting accept() return nothing, and every later one too.
  void wake();

 private:
  std::unique_ptr<Impl> _impl;
};

// Connects to the server of the address, waiting up to `timeout` while it is busy with another client.
// Throws ChannelNotFound when nobody serves the address, ChannelTimeout, or ChannelError. On Windows
// a pipe served by a process of another user is refused.
std::unique_ptr<ChannelConnection> connect_local_channel(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace plivek::platform
