/*
 * Carries whole messages between processes of one user over Unix sockets of type SOCK_SEQPACKET,
 * which keep message boundaries. A name becomes a socket path in a folder closed to other users; a
 * server binds that path while holding a lock file beside it, and a client connects to it. Both
 * ends then hold the same kind of connection, whose sends and receives try the socket first and
 * poll only when it would block, up to a deadline fixed on entry. Failures surface as exceptions,
 * with separate types for a timeout, an address already served and an address nobody serves.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/linux/posix.h"
#include "platform/local_channel.h"

namespace plivek::platform {
namespace {

using posix::UniqueFd;

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::strerror(error); }

// Why `dir` cannot hold a private channel, or nothing when it can: it must be a real folder (not a
// link to one) of this user that no other user may enter, or another user could plant a socket in it.
std::optional<std::string> private_folder_problem(const std::string& dir) {
  struct stat st {};
  // lstat looks at the path itself; stat would follow a link and the symbolic link test below
  // could never match.
  if (::lstat(dir.c_str(), &st) != 0) {
    return errno_text(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    return "it is a symbolic link";
  }
  if (!S_ISDIR(st.st_mode)) {
    return "it is not a folder";
  }
  if (st.st_uid != ::geteuid()) {
    return "it belongs to another user";
  }
  // Any permission bit for group or others disqualifies the folder: 0700 & 077 is 0 and passes,
  // 0750 & 077 is 050 and is refused.
  if ((st.st_mode & 077) != 0) {
    return "other users may enter it";
  }
  return std::nullopt;
}

std::string ensure_private_folder(const std::string& dir) {
  // A folder that already exists is not an error here, but it gets the same check as a new one,
  // since someone else may have made it first under this name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw ChannelError("Cannot create the folder " + dir + ": " + errno_text(errno));
  }
  if (auto problem = private_folder_problem(dir)) {
    throw ChannelError("The folder " + dir + " cannot hold the launcher's channel: " + *problem + ".");
  }
  return dir;
}

// Prefers the runtime folder, but only when it is an absolute path that passes the privacy check.
// Otherwise it falls back to the temporary folder, where the user id in the name keeps users
// apart, as in plivek-launcher-1000. Server and client must see the same environment here to
// arrive at the same address.
std::string private_channel_folder() {
  auto runtime = get_env("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty() && runtime->front() == '/' && !private_folder_problem(*runtime)) {
    return ensure_private_folder(*runtime + "/plivek-launcher");
  }
  return ensure_private_folder(path_utf8(temp_dir()) + "/plivek-launcher-" + std::to_string(::geteuid()));
}

sockaddr_un socket_address(const std::string& address) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte of sun_path is needed for the terminating zero, so with the 108 bytes Linux gives it,
  // 107 characters fit and 108 are refused.
  if (address.empty() || address.size() >= sizeof(addr.sun_path)) {
    throw ChannelError("The channel address " + address + " is too long for a local socket.");
  }
  std::memcpy(addr.sun_path, address.c_str(), address.size() + 1);
  return addr;
}

// Swaps the suffix, so /run/a.sock is guarded by /run/a.lock; an address without the suffix, or
// consisting of nothing else, just gets .lock appended.
std::string lock_path_of(const std::string& address) {
  constexpr std::string_view suffix = ".sock";
  if (address.size() > suffix.size() && address.ends_with(suffix)) {
    return address.substr(0, address.size() - suffix.size()) + ".lock";
  }
  return address + ".lock";
}

// Remaining milliseconds until the deadline, for poll (never negative).
int remaining_ms(Clock::time_point deadline) {
  // The cast drops fractions, so with 0.7 ms left poll gets 0 and only checks the socket without
  // waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string local_channel_address(const std::string& name) {
  // The allowed set has no slash, so a name cannot lead out of the private folder.
  if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") !=
                          std::string::npos) {
    throw ChannelError("The channel name \"" + name + "\" may hold only letters, digits, '_', '-' and '.'.");
  }
  auto address = private_channel_folder() + "/" + name + ".sock";
  // Called only for its length check, so that a path too long for a socket fails here and not
  // later in create() or connect.
  socket_address(address);
  return address;
}

struct ChannelConnection::Impl {
  UniqueFd fd;
};

ChannelConnection::ChannelConnection(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
ChannelConnection::~ChannelConnection() = default;

void ChannelConnection::send(std::string_view message, std::chrono::milliseconds timeout) {
  if (!_impl->fd) {
    throw ChannelError("The connection is closed.");
  }
  if (message.empty()) {
    // A zero-length packet reads as the peer hanging up.
    throw ChannelError("An empty message cannot be sent.");
  }
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // A packet is taken whole or not at all, so any non-negative result means the message is sent.
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would end
    // the process.
    ssize_t sent = ::send(_impl->fd.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      return;
    }
    int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
      throw ChannelError("Cannot send on the local channel: " + errno_text(error));
    }
    pollfd pfd{_impl->fd.get(), POLLOUT, 0};
    int ready = ::poll(&pfd, 1, remaining_ms(deadline));
    if (ready == 0) {
      throw ChannelTimeout("The other side of the local channel did not take the message in time.");
    }
    // An interrupted wait goes round again with the same deadline, so signals do not lengthen the
    // timeout. A socket error or hang-up also ends the poll, and the next send() reports it.
    if (ready < 0 && errno != EINTR) {
      throw ChannelError("Cannot wait on the local channel: " + errno_text(errno));
    }
  }
}

std::string ChannelConnection::receive(std::chrono::milliseconds timeout, std::size_t max_size) {
  if (!_impl->fd) {
    throw ChannelError("The connection is closed.");
  }
  auto deadline = Clock::now() + timeout;
  // The extra byte exposes oversized messages, because the kernel cuts a packet to the buffer and
  // drops the rest. With max_size 100, a 250-byte message yields 101 bytes and is rejected instead
  // of passing as a complete one of 100.
  std::string buffer(max_size + 1, '\0');
  for (;;) {
    // Reading comes before waiting, so a message already queued is returned even when the timeout
    // is zero.
    ssize_t got = ::recv(_impl->fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got == 0) {
      throw ChannelError("The other side closed the local channel.");
    }
    if (got > 0) {
      if (static_cast<std::size_t>(got) > max_size) {
        throw ChannelError("A message on the local channel is larger than " + std::to_string(max_size) + " bytes.");
      }
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
      throw ChannelError("Cannot read from the local channel: " + errno_text(error));
    }
    pollfd pfd{_impl->fd.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, remaining_ms(deadline));
    if (ready == 0) {
      throw ChannelTimeout("No message arrived on the local channel in time.");
    }
    if (ready < 0 && errno != EINTR) {
      throw ChannelError("Cannot wait on the local channel: " + errno_text(errno));
    }
  }
}

// The timeout is not used, as nothing has to be waited for. Later calls to send() or receive()
// find no descriptor and throw.
void ChannelConnection::finish(std::chrono::milliseconds) {
  // What was sent stays readable by the peer after the socket is closed.
  _impl->fd.reset();
}

struct ChannelServer::Impl {
  // Declared first so that it is released last, after the socket is gone.
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::string address;
  // Identify the socket file this server bound. An inode of 0 means they could not be read, and
  // the destructor then leaves the file alone.
  dev_t device = 0;
  ino_t inode = 0;
};

std::unique_ptr<ChannelServer> ChannelServer::create(const std::string& address) {
  auto impl = std::make_unique<Impl>();
  impl->address = address;
  sockaddr_un addr = socket_address(address);

  // The lock is held while the server lives and is let go by the kernel when its process ends, so a
  // socket file whose lock is free was left by a process that is gone and may be replaced.
  auto lock_path = lock_path_of(address);
  // The destructor leaves this file in place: if it were deleted, one process could hold the lock
  // on the old file while another locked a new one of the same name. O_CLOEXEC matters because a
  // descriptor inherited by a started program would keep the lock held after this process ends.
  impl->lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock) {
    throw ChannelError("Cannot open " + lock_path + ": " + errno_text(errno));
  }
  if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EWOULDBLOCK) {
      throw ChannelInUse("Another process serves " + address + ".");
    }
    throw ChannelError("Cannot lock " + lock_path + ": " + errno_text(error));
  }

  impl->listener.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!impl->listener) {
    throw ChannelError("Cannot create a local socket: " + errno_text(errno));
  }
  // bind() fails on an existing path, so a leftover must go first. This is correct only after the
  // lock is won; earlier it could remove the socket of a running server.
  if (::unlink(address.c_str()) != 0 && errno != ENOENT) {
    throw ChannelError("Cannot remove the old socket " + address + ": " + errno_text(errno));
  }
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int error = errno;
    if (error == EADDRINUSE) {
      throw ChannelInUse("Another process serves " + address + ".");
    }
    throw ChannelError("Cannot create the socket " + address + ": " + errno_text(error));
  }
  struct stat st {};
  if (::stat(address.c_str(), &st) == 0) {
    impl->device = st.st_dev;
    impl->inode = st.st_ino;
  }
  if (::listen(impl->listener.get(), 16) != 0) {
    throw ChannelError("Cannot listen on " + address + ": " + errno_text(errno));
  }
  int fds[2];
  // Non-blocking, so that wake() returns even when the pipe is full.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw ChannelError("Cannot create a wake-up pipe: " + errno_text(errno));
  }
  impl->wake_read.reset(fds[0]);
  impl->wake_write.reset(fds[1]);
  return std::make_unique<ChannelServer>(std::move(impl));
}

ChannelServer::ChannelServer(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

// This body runs before the members are released, so the file is compared and unlinked while the
// lock is still held and no successor can bind the path in between.
ChannelServer::~ChannelServer() {
  // Only the socket this server made is removed: after a crash-and-replace another one may sit there.
  struct stat st {};
  if (_impl->inode != 0 && ::lstat(_impl->address.c_str(), &st) == 0 && st.st_dev == _impl->device &&
      st.st_ino == _impl->inode) {
    ::unlink(_impl->address.c_str());
  }
}

std::unique_ptr<ChannelConnection> ChannelServer::accept() {
  for (;;) {
    pollfd fds[2] = {{_impl->listener.get(), POLLIN, 0}, {_impl->wake_read.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw ChannelError("Cannot wait for clients on " + _impl->address + ": " + errno_text(errno));
    }
    // Checked before the listener, so a wake-up wins even when clients are waiting; the null
    // result tells the caller to stop.
    if (fds[1].revents != 0) {
      return nullptr;
    }
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      throw ChannelError("The socket " + _impl->address + " can no longer accept clients.");
    }
    // The listener is non-blocking, so a client that disappears between poll and this call cannot
    // leave the thread stuck here, out of reach of wake().
    int client = ::accept4(_impl->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client >= 0) {
      auto impl = std::make_unique<ChannelConnection::Impl>();
      impl->fd.reset(client);
      return std::make_unique<ChannelConnection>(std::move(impl));
    }
    int error = errno;
    // A client that gave up before it was taken, or a signal: wait for the next one.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO) {
      continue;
    }
    throw ChannelError("Cannot accept a client on " + _impl->address + ": " + errno_text(error));
  }
}

void ChannelServer::wake() {
  // The byte is never read, so every later accept() returns at once too; a full pipe is already awake.
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(_impl->wake_write.get(), &byte, 1);
}

std::unique_ptr<ChannelConnection> connect_local_channel(const std::string& address,
                                                         std::chrono::milliseconds timeout) {
  sockaddr_un addr = socket_address(address);
  auto deadline = Clock::now() + timeout;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    throw ChannelError("Cannot create a local socket: " + errno_text(errno));
  }
  for (;;) {
    // A local connect succeeds or fails at once, even on a non-blocking socket; a full queue shows
    // up as EAGAIN. That is the one case in which the timeout counts.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      break;
    }
    int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) {
      // No socket, or one whose process is gone.
      throw ChannelNotFound("Nobody serves " + address + ".");
    }
    if (error == EINTR) {
      continue;
    }
    if (error != EAGAIN) {
      throw ChannelError("Cannot connect to " + address + ": " + errno_text(error));
    }
    // The server's queue of waiting clients is full.
    if (Clock::now() >= deadline) {
      throw ChannelTimeout("The server of " + address + " is busy.");
    }
    // With a timeout of 50 ms, attempts fall at about 0, 20, 40 and 60 ms, and the last gives up
    // if the queue is still full.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto impl = std::make_unique<ChannelConnection::Impl>();
  impl->fd = std::move(fd);
  return std::make_unique<ChannelConnection>(std::move(impl));
}

}  // namespace plivek::platform
