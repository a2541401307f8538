/*
 * Carries messages between processes of one user on one machine over a Windows named pipe.
 * ChannelServer::create makes the single pipe instance, accept lends it to a ChannelConnection,
 * and connect_local_channel opens the client end and compares user SIDs before it hands out a
 * connection. Reads, writes and the wait for a client are overlapped calls, which complete_io
 * brings to an end within a time limit or, in accept, on a wake. Because the instance is borrowed,
 * a server connection has to be finished or destroyed before the next accept and before the server
 * itself goes.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/local_channel.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::error_text;
using win32::UniqueHandle;
using win32::widen;

constexpr DWORD PIPE_BUFFER = 64 * 1024;

// The process user's SID, copied into a buffer of its own.
std::vector<BYTE> current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    throw ChannelError("Cannot read the process's user: " + error_text(::GetLastError()));
  }
  UniqueHandle token(raw);
  // The call without a buffer is expected to fail; it is made for the size it writes back, which
  // the second call then needs.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
    throw ChannelError("Cannot read the process's user: " + error_text(::GetLastError()));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  // User.Sid points into `info`, which dies on return, so the SID is copied into bytes that the
  // caller owns.
  std::vector<BYTE> copy(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) {
    throw ChannelError("Cannot read the process's user: " + error_text(::GetLastError()));
  }
  return copy;
}

// The user of the process that serves a pipe, so that a client never talks to a pipe that another
// user created first under our name: pipe names are visible machine-wide.
std::vector<BYTE> pipe_server_user_sid(HANDLE pipe) {
  // Goes from the pipe to the id of its serving process, from there to that process's token, and
  // from the token to the user's SID, which connect_local_channel compares with our own.
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid)) {
    throw ChannelError("Cannot tell which process serves the pipe: " + error_text(::GetLastError()));
  }
  // The limited right is enough to query the token and is granted more widely than full query
  // access.
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    throw ChannelError("Cannot open the process that serves the pipe: " + error_text(::GetLastError()));
  }
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
    throw ChannelError("Cannot read the user of the process that serves the pipe: " + error_text(::GetLastError()));
  }
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
    throw ChannelError("Cannot read the user of the process that serves the pipe: " + error_text(::GetLastError()));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<BYTE> copy(::GetLengthSid(sid));
  ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

// Security attributes whose DACL admits the current user alone; everything else, the default
// Everyone read access included, is denied. Not movable: the descriptor points into the object.
class UserOnlySecurity {
 public:
  UserOnlySecurity() : _sid(current_user_sid()) {
    // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID, so that DWORD is taken off
    // before the whole SID is added. A 28-byte SID gives 8 + 12 - 4 + 28 = 44 bytes.
    DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(_sid.data());
    _acl.resize(acl_size);
    auto* acl = reinterpret_cast<PACL>(_acl.data());
    // The order matters: the ACL must be initialised before an entry is added, and the descriptor
    // before the DACL is set in it. The chain stops at the first failure, so the error read below
    // belongs to that call.
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, _sid.data()) ||
        !::InitializeSecurityDescriptor(&_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&_descriptor, TRUE, acl, FALSE)) {
      throw ChannelError("Cannot build the pipe's security descriptor: " + error_text(::GetLastError()));
    }
    _attributes.nLength = sizeof _attributes;
    _attributes.lpSecurityDescriptor = &_descriptor;
    _attributes.bInheritHandle = FALSE;
  }
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &_attributes; }
  const std::vector<BYTE>& sid() const { return _sid; }

 private:
  std::vector<BYTE> _sid;
  // The descriptor keeps a bare pointer to this buffer, so it must not be resized after the
  // constructor has run.
  std::vector<BYTE> _acl;
  SECURITY_DESCRIPTOR _descriptor{};
  SECURITY_ATTRIBUTES _attributes{};
};

// Outcome of one overlapped operation. A cancelled one also carries ERROR_OPERATION_ABORTED in
// `error`, so callers test `cancelled` first.
struct IoResult {
  DWORD error = 0;  // 0 on success
  DWORD bytes = 0;
  bool cancelled = false;  // timed out, or woken
};

// The error with which an overlapped call returned: none when it returned TRUE.
DWORD start_error(BOOL started) { return started ? ERROR_SUCCESS : ::GetLastError(); }

// Ends an overlapped operation begun on `handle` (its call returned `started_with`): waits for it (and
// for `wake`, when given) up to `timeout_ms`, and cancels it when the wait ends first, so that the
// OVERLAPPED and the buffer are never left in use.
IoResult complete_io(HANDLE handle, OVERLAPPED& ov, DWORD started_with, DWORD timeout_ms, HANDLE wake = nullptr) {
  IoResult result;
  // An operation that succeeded at once skips the wait and only has its byte count read; a pending
  // one is waited for; any other error means that nothing was started, so there is nothing to
  // cancel.
  if (started_with != ERROR_SUCCESS) {
    if (started_with != ERROR_IO_PENDING) {
      result.error = started_with;
      return result;
    }
    // The I/O event stands first because the wait reports the lowest signalled index: when both
    // are set, the finished operation wins over the wake and its result is kept.
    HANDLE events[2] = {ov.hEvent, wake};
    DWORD waited = ::WaitForMultipleObjects(wake != nullptr ? 2 : 1, events, FALSE, timeout_ms);
    if (waited != WAIT_OBJECT_0) {
      ::CancelIoEx(handle, &ov);
      // Cancelling is only a request. TRUE makes this call block until the operation has really
      // ended, and only then may the caller's OVERLAPPED and buffer go out of scope.
      if (::GetOverlappedResult(handle, &ov, &result.bytes, TRUE)) {
        return result;  // it finished before the cancel took hold
      }
      result.error = ::GetLastError();
      // If the operation failed for a reason of its own while the wait was being given up, that
      // error is reported and not a cancellation.
      result.cancelled = result.error == ERROR_OPERATION_ABORTED;
      return result;
    }
  }
  if (!::GetOverlappedResult(handle, &ov, &result.bytes, FALSE)) {
    result.error = ::GetLastError();
  }
  return result;
}

// Clamps to what a Windows wait accepts: -5 ms becomes 0, and anything from 4294967295 ms up
// becomes 4294967294, because INFINITE itself would mean waiting without end.
DWORD to_wait_ms(std::chrono::milliseconds timeout) {
  auto ms = std::max<std::int64_t>(0, timeout.count());
  return static_cast<DWORD>(std::min<std::int64_t>(ms, INFINITE - 1));
}

// Manual-reset and unset at first: a wait that sees the signal does not consume it, so one wake
// stays visible to later checks.
UniqueHandle make_event() {
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    throw ChannelError("Cannot create an event: " + error_text(::GetLastError()));
  }
  return event;
}

// Errors by which Windows reports that the other end of the pipe is gone; receive turns them into
// one plain message.
bool is_hang_up(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

}  // namespace

// The allowed characters leave out the backslash, so a name cannot add further path parts after
// the pipe prefix. "agent.1" becomes \\.\pipe\agent.1.
std::string local_channel_address(const std::string& name) {
  if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") !=
                          std::string::npos) {
    throw ChannelError("The channel name \"" + name + "\" may hold only letters, digits, '_', '-' and '.'.");
  }
  return "\\\\.\\pipe\\" + name;
}

struct ChannelConnection::Impl {
  // A client owns its handle; a server connection borrows the server's one pipe instance and
  // disconnects it when done, so that the instance can take the next client.
  UniqueHandle owned;
  // The handle used for I/O on either side; null once closed, which send and receive test first.
  HANDLE pipe = nullptr;
  bool server_side = false;
  // send, receive and finish share this event, so a connection can have only one operation in
  // progress at a time.
  UniqueHandle event = make_event();

  ~Impl() { close(); }
  // Clearing `pipe` makes a second call harmless: the destructor runs this again after finish, and
  // by then the instance may already serve another client that must not be disconnected.
  void close() {
    if (server_side && pipe != nullptr) {
      ::DisconnectNamedPipe(pipe);
    }
    pipe = nullptr;
    owned.reset();
  }
};

ChannelConnection::ChannelConnection(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
ChannelConnection::~ChannelConnection() = default;

void ChannelConnection::send(std::string_view message, std::chrono::milliseconds timeout) {
  if (_impl->pipe == nullptr) {
    throw ChannelError("The connection is closed.");
  }
  // The upper limit keeps the size within the DWORD that WriteFile takes.
  if (message.empty() || message.size() > 0x7fffffff) {
    throw ChannelError("A message of " + std::to_string(message.size()) + " bytes cannot be sent.");
  }
  OVERLAPPED ov{};
  ov.hEvent = _impl->event.get();
  ::ResetEvent(ov.hEvent);
  DWORD started_with =
      start_error(::WriteFile(_impl->pipe, message.data(), static_cast<DWORD>(message.size()), nullptr, &ov));
  IoResult result = complete_io(_impl->pipe, ov, started_with, to_wait_ms(timeout));
  if (result.cancelled) {
    throw ChannelTimeout("The other side of the pipe did not take the message in time.");
  }
  if (result.error != 0) {
    throw ChannelError("Cannot write to the pipe: " + error_text(result.error));
  }
  if (result.bytes != message.size()) {
    throw ChannelError("The pipe took only part of a message.");
  }
}

std::string ChannelConnection::receive(std::chrono::milliseconds timeout, std::size_t max_size) {
  if (_impl->pipe == nullptr) {
    throw ChannelError("The connection is closed.");
  }
  // One byte more than allowed, so that an oversized message shows. With max_size 100, a message
  // of 101 bytes fits and is caught by its count, while one of 150 bytes ends in ERROR_MORE_DATA.
  std::string buffer(std::min<std::size_t>(max_size + 1, 0x7fffffff), '\0');
  OVERLAPPED ov{};
  ov.hEvent = _impl->event.get();
  ::ResetEvent(ov.hEvent);
  DWORD started_with =
      start_error(::ReadFile(_impl->pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov));
  IoResult result = complete_io(_impl->pipe, ov, started_with, to_wait_ms(timeout));
  if (result.cancelled) {
    throw ChannelTimeout("No message arrived on the pipe in time.");
  }
  if (result.error == ERROR_MORE_DATA || result.bytes > max_size) {
    throw ChannelError("A message on the pipe is larger than " + std::to_string(max_size) + " bytes.");
  }
  if (is_hang_up(result.error)) {
    throw ChannelError("The other side closed the pipe.");
  }
  if (result.error != 0) {
    throw ChannelError("Cannot read from the pipe: " + error_text(result.error));
  }
  // Cuts the buffer down to the message; until here it has its full size, padded with NULs.
  buffer.resize(result.bytes);
  return buffer;
}

void ChannelConnection::finish(std::chrono::milliseconds timeout) {
  if (_impl->server_side && _impl->pipe != nullptr) {
    // Disconnecting throws away whatever the client has not read yet; the client hangs up once it has
    // its answer, which ends this read.
    auto deadline = Clock::now() + timeout;
    char scrap[256];
    for (;;) {
      // The time left is worked out anew on each pass, so the timeout bounds the whole drain and
      // not every single read.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        break;
      }
      OVERLAPPED ov{};
      ov.hEvent = _impl->event.get();
      ::ResetEvent(ov.hEvent);
      DWORD started_with = start_error(::ReadFile(_impl->pipe, scrap, sizeof scrap, nullptr, &ov));
      IoResult result = complete_io(_impl->pipe, ov, started_with, to_wait_ms(left));
      // ERROR_MORE_DATA only says that a message exceeded the 256 bytes of `scrap`, so draining
      // goes on; a hang-up, another error or the time limit ends it.
      if (result.cancelled || (result.error != 0 && result.error != ERROR_MORE_DATA)) {
        break;
      }
    }
  }
  _impl->close();
}

struct ChannelServer::Impl {
  UniqueHandle pipe;
  UniqueHandle connect_event = make_event();
  // Set by wake() and not reset afterwards, so a woken server stays woken and later accept calls
  // return null as well.
  UniqueHandle wake_event = make_event();
  std::string address;
};

std::unique_ptr<ChannelServer> ChannelServer::create(const std::string& address) {
  UserOnlySecurity security;
  // One instance only, created as the first of its name: nobody can add a second instance beside ours
  // or take the name while we hold it, and a client from another machine is refused outright.
  HANDLE raw = ::CreateNamedPipeW(widen(address).c_str(),
                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  PIPE_BUFFER, PIPE_BUFFER, 0, security.attributes());
  if (raw == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // With the first-instance flag, a name that is already taken fails as access denied; a pipe at
    // its instance limit reports busy.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
      throw ChannelInUse("Another process serves " + address + ".");
    }
    throw ChannelError("Cannot create the pipe " + address + ": " + error_text(error));
  }
  auto impl = std::make_unique<Impl>();
  impl->pipe.reset(raw);
  impl->address = address;
  return std::make_unique<ChannelServer>(std::move(impl));
}

ChannelServer::ChannelServer(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
ChannelServer::~ChannelServer() = default;

// Returns the next client's connection, or null once wake() has been called. The loop repeats only
// for clients that left before they were taken.
std::unique_ptr<ChannelConnection> ChannelServer::accept() {
  for (;;) {
    if (::WaitForSingleObject(_impl->wake_event.get(), 0) == WAIT_OBJECT_0) {
      return nullptr;
    }
    OVERLAPPED ov{};
    ov.hEvent = _impl->connect_event.get();
    ::ResetEvent(ov.hEvent);
    DWORD started_with = start_error(::ConnectNamedPipe(_impl->pipe.get(), &ov));
    IoResult result;
    // A client that connected between two waits is already there.
    if (started_with != ERROR_PIPE_CONNECTED) {
      result = complete_io(_impl->pipe.get(), ov, started_with, INFINITE, _impl->wake_event.get());
    }
    if (result.cancelled) {
      return nullptr;
    }
    if (result.error == ERROR_NO_DATA) {
      // The client came and went before we took it.
      ::DisconnectNamedPipe(_impl->pipe.get());
      continue;
    }
    if (result.error != 0) {
      throw ChannelError("Cannot wait for clients on " + _impl->address + ": " + error_text(result.error));
    }
    // complete_io prefers a finished connection over a simultaneous wake, and a client that was
    // already there skips the wait altogether, so the wake is checked again before a client is
    // handed out.
    if (::WaitForSingleObject(_impl->wake_event.get(), 0) == WAIT_OBJECT_0) {
      ::DisconnectNamedPipe(_impl->pipe.get());
      return nullptr;
    }
    auto impl = std::make_unique<ChannelConnection::Impl>();
    // Only the raw handle is lent; `owned` stays empty, so closing the connection disconnects the
    // client but keeps the server's pipe open.
    impl->pipe = _impl->pipe.get();
    impl->server_side = true;
    return std::make_unique<ChannelConnection>(std::move(impl));
  }
}

void ChannelServer::wake() { ::SetEvent(_impl->wake_event.get()); }

std::unique_ptr<ChannelConnection> connect_local_channel(const std::string& address,
                                                         std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::wstring name = widen(address);
  UniqueHandle pipe;
  for (;;) {
    // Identification only: the server may learn who we are but never act as us.
    pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    // Relies on UniqueHandle counting INVALID_HANDLE_VALUE, which CreateFileW returns on failure,
    // as empty.
    if (pipe) {
      break;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      throw ChannelNotFound("Nobody serves " + address + ".");
    }
    // Busy means that the pipe exists but its one instance is serving another client; that is the
    // only error worth retrying.
    if (error != ERROR_PIPE_BUSY) {
      throw ChannelError("Cannot connect to " + address + ": " + error_text(error));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw ChannelTimeout("The server of " + address + " is busy.");
    }
    // A successful wait reserves nothing, since another client may take the instance first, so the
    // loop opens again. A wait that times out also goes round and ends at the deadline check
    // above.
    if (!::WaitNamedPipeW(name.c_str(), std::max<DWORD>(1, to_wait_ms(left))) &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND) {
      throw ChannelNotFound("Nobody serves " + address + ".");
    }
  }
  // A client handle starts out reading bytes. Without this switch receive could not tell where one
  // message ends and the next begins.
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
    throw ChannelError("Cannot read " + address + " by messages: " + error_text(::GetLastError()));
  }
  // Compared before the connection is handed out, so no message goes to another user's server; the
  // throw drops the pipe handle with it.
  auto ours = current_user_sid();
  auto theirs = pipe_server_user_sid(pipe.get());
  if (!::EqualSid(ours.data(), theirs.data())) {
    throw ChannelError("The pipe " + address + " is served by another user's process.");
  }
  auto impl = std::make_unique<ChannelConnection::Impl>();
  // The raw handle has to be read before ownership moves out of `pipe`.
  impl->pipe = pipe.get();
  impl->owned = std::move(pipe);
  return std::make_unique<ChannelConnection>(std::move(impl));
}

}  // namespace plivek::platform
