// HTTP client on WinHTTP, synchronous. One session per client; every request gets its own connection
// and request handles, so several threads may send at once.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "base/url.h"
#include "platform/http.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

using win32::narrow;
using win32::widen;

// WinHTTP handles need their own close call; CloseHandle does not fit them.
struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// WinHTTP's own errors live in winhttp.dll's message table, not the system's.
std::string winhttp_error_text(DWORD code) {
  wchar_t* raw = nullptr;
  // The module's table is searched first and the system's next, so socket codes such as
  // WSAECONNREFUSED get a text too.
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  win32::LocalMemory<wchar_t> buffer(raw);
  std::string text;
  if (length != 0 && buffer) {
    text = trim(narrow(std::wstring_view(buffer.get(), length)));
  }
  // A code without a message still gives a usable text, with the number in it.
  if (text.empty()) {
    text = "WinHTTP error " + std::to_string(code);
  }
  return text;
}

// Socket codes and WinHTTP codes arrive through the same GetLastError. Certificate and proxy
// troubles count as connection failures; codes not listed become other.
HttpErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine reports a receive time-out with the socket's own code
      return HttpErrorKind::timeout;
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAHOST_NOT_FOUND:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return HttpErrorKind::connection;
    default:
      return HttpErrorKind::other;
  }
}

// Ends a blocked read when the caller's cancel flag turns true: WinHTTP is used synchronously, and
// closing the request handle is how a synchronous call is cut short. Once fired, the handle is the
// watch's to have closed, so its owner must release it without closing it again.
class CancelWatch {
 public:
  // Without a cancel flag no thread is started, and stop() gives false.
  CancelWatch(const std::atomic<bool>* cancel, HINTERNET handle) {
    if (cancel == nullptr) {
      return;
    }
    _thread = std::thread([this, cancel, handle] {
      // The thread holds the lock except while it waits. Testing the flag, closing the handle and
      // setting _fired are thus one step for stop(): either the watch has closed the handle by
      // then, or it never will.
      std::unique_lock guard(_lock);
      while (!_stopped) {
        if (cancel->load()) {
          ::WinHttpCloseHandle(handle);
          _fired = true;
          return;
        }
        // Setting an atomic wakes nobody, so the flag is polled every 50 ms; the notification from
        // stop() ends the wait early.
        _changed.wait_for(guard, std::chrono::milliseconds(50));
      }
    });
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  ~CancelWatch() { stop(); }

  // After this the watch does nothing more; gives whether it closed the handle.
  bool stop() {
    {
      std::lock_guard guard(_lock);
      _stopped = true;
    }
    _changed.notify_all();
    // Not joinable when no thread was started or an earlier stop() has joined it, so the
    // destructor may call stop() again. After the join _fired can be read without the lock.
    if (_thread.joinable()) {
      _thread.join();
    }
    return _fired;
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  bool _stopped = false;
  bool _fired = false;
  std::thread _thread;
};

// The message names the address the caller asked for, not the one a redirect led to.
[[noreturn]] void fail(const HttpRequest& request, DWORD code) {
  throw HttpError(kind_of(code), winhttp_error_text(code) + " (" + request.url + ")");
}

void read_head(const HttpRequest& request, HINTERNET handle, HttpResponseHead& head) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    fail(request, ::GetLastError());
  }
  head.status = static_cast<int>(status);

  // This first call is expected to fail: with no buffer it only reports the bytes needed. If size
  // stays 0, the response keeps its status and has no headers.
  size = 0;
  ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    // The sizes are in bytes: 200 bytes are 100 wide characters, and the string gets 101.
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                              WINHTTP_NO_HEADER_INDEX)) {
      // On success size no longer counts the terminating null, so this cuts the string to the real
      // text.
      raw.resize(size / sizeof(wchar_t));
      bool status_line = true;
      for (const std::string& line : split(narrow(raw), '\n')) {
        // The first line is the status line, such as HTTP/1.1 200 OK, and not a header.
        if (status_line) {
          status_line = false;
          continue;
        }
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          head.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
      }
    }
  }
}

// send() runs one exchange per hop: open() sends the request and waits for the answer's head,
// read_head() fills status and headers, and only the answer that is not followed further goes to
// read_body(). The session is the only state shared between sends, and it does not change after
// construction.
class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient() {
    _session.reset(::WinHttpOpen(L"PlivekLauncher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!_session) {
      // Taken before the message is built, since later calls could overwrite the thread's last
      // error.
      DWORD code = ::GetLastError();
      throw HttpError(HttpErrorKind::other, "Cannot start WinHTTP: " + winhttp_error_text(code));
    }
  }

  // An answer with an error status such as 404 is returned like any other; HttpError is thrown
  // when no full answer could be had.
  HttpResponse send(const HttpRequest& request, const HttpStreamHandlers* handlers) override {
    if (request.method != "GET" && request.method != "POST") {
      throw HttpError(HttpErrorKind::other, "Unsupported HTTP method " + request.method);
    }
    // Created once, outside the loop, so the whole-request limit spans all redirects together.
    Limits limits(request);
    // Redirects are followed here rather than by WinHTTP, so the final address is known for certain
    // and an authenticated request can be kept from following any.
    std::string url = encode_url(request.url);
    std::string method = request.method;
    bool with_body = method == "POST";
    for (int hop = 0;; ++hop) {
      limits.check();
      // Lives for one turn of the loop: following a redirect closes both its handles without
      // reading the body.
      Exchange exchange = open(request, url, method, with_body, limits);
      HttpResponse response;
      read_head(request, exchange.request.get(), response);
      response.final_url = url;
      auto location = response.headers.find("Location");
      bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                      response.status == 307 || response.status == 308;
      // With credentials the redirect answer itself goes back to the caller, so they are not sent
      // on to another address.
      if (redirect && location && !request.auth) {
        // Hops 0 to 9 may each follow a redirect; one more at hop 10 throws.
        if (hop >= MAX_REDIRECTS) {
          throw HttpError(HttpErrorKind::other, "Too many redirects (" + request.url + ")");
        }
        // Location may be relative, and is resolved against the current hop's address, not the
        // first one.
        std::string next = encode_url(resolve_reference(url, *location));
        auto parts = parse_url(next);
        // For a target with another scheme the code falls through, and the redirect answer is read
        // and returned.
        if (parts && (iequals(parts->scheme, "http") || iequals(parts->scheme, "https"))) {
          // A 303 turns into GET, and so does a POST answered with 301 or 302; 307 and 308 repeat
          // the method and the body.
          if (response.status == 303 || (response.status <= 302 && method == "POST")) {
            method = "GET";
            with_body = false;
          }
          url = next;
          continue;
        }
      }
      // Declared after exchange, so it is destroyed first: its thread is joined before the handles
      // can be closed by their owner.
      CancelWatch watch(request.timeouts.cancel, exchange.request.get());
      auto cancelled = [&] {
        (void)exchange.request.release();  // the watch closed it
        return HttpError(HttpErrorKind::cancelled, "The request was stopped (" + request.url + ")");
      };
      try {
        read_body(request, exchange.request.get(), handlers, response, limits);
      } catch (...) {
        // A handle closed by the watch makes the blocked call fail with some ordinary error.
        // stop() tells whether that was the cause, and the error is then replaced by cancelled.
        if (watch.stop()) {
          throw cancelled();
        }
        throw;
      }
      // The watch may fire just as the body ends. That counts as cancelled too, and the closed
      // handle must be let go here as well.
      if (watch.stop()) {
        throw cancelled();
      }
      return response;
    }
  }

 private:
  static constexpr int MAX_REDIRECTS = 10;

  // The whole-request limit, the least rate, the body cap and the cancel flag. WinHTTP is used
  // synchronously here, so each is checked between its calls, and no wait is longer than what is
  // left of the whole-request limit.
  class Limits {
   public:
    explicit Limits(const HttpRequest& request) : _request(request), _started(Clock::now()), _window_start(_started) {}

    // Throws when the request must end now.
    void check() {
      const HttpTimeouts& t = _request.timeouts;
      if (t.cancel != nullptr && t.cancel->load()) {
        throw HttpError(HttpErrorKind::cancelled, "The request was stopped (" + _request.url + ")");
      }
      auto now = Clock::now();
      // A limit of zero means none.
      if (t.total.count() > 0 && now - _started >= t.total) {
        throw HttpError(HttpErrorKind::timeout, "The request took longer than " + std::to_string(t.total.count()) +
                                                    " ms (" + _request.url + ")");
      }
      // Runs only between calls, so a window can last longer than rate_window; the measured
      // seconds are used. With min_rate 1000 and 10.5 s gone, 10500 bytes are needed: 9000 throws,
      // 10500 starts a new window.
      if (t.min_rate > 0 && t.rate_window.count() > 0 && now - _window_start >= t.rate_window) {
        double seconds = std::chrono::duration<double>(now - _window_start).count();
        if (static_cast<double>(_received - _window_bytes) < static_cast<double>(t.min_rate) * seconds) {
          throw HttpError(HttpErrorKind::timeout,
                          "The server sent less than " + std::to_string(t.min_rate) + " bytes a second for " +
                              std::to_string(t.rate_window.count() / 1000) + " s (" + _request.url + ")");
        }
        _window_start = now;
        _window_bytes = _received;
      }
    }

    void received(std::uint64_t bytes) { _received += bytes; }

    // The next wait: the idle limit, cut to what is left of the whole-request limit.
    int wait_ms() const {
      const HttpTimeouts& t = _request.timeouts;
      auto wait = t.idle;
      if (t.total.count() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.total - (Clock::now() - _started));
        // With idle 30000 ms, total 60000 ms and 45000 ms gone, the wait is 15000 ms. It stays at
        // 1 ms or more because WinHTTP takes 0 as no time-out; the next check() then ends the
        // request.
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(1)));
      }
      return static_cast<int>(wait.count());
    }

   private:
    using Clock = std::chrono::steady_clock;
    // Held by reference, so the request must outlive this object.
    const HttpRequest& _request;
    // Must stay declared before _window_start, which is initialised from it.
    Clock::time_point _started;
    Clock::time_point _window_start;
    std::uint64_t _received = 0;
    // The value of _received when the window began; the difference is what this window brought.
    std::uint64_t _window_bytes = 0;
  };

  // Members are destroyed in reverse order, so the request handle is closed before the connection
  // it belongs to.
  struct Exchange {
    InternetHandle connection;
    InternetHandle request;
  };

  // Connects, sends the request and waits for the answer's head.
  Exchange open(const HttpRequest& request, const std::string& url, const std::string& method, bool with_body,
                const Limits& limits) {
    std::wstring wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into wide_url instead of
    // copying. The parts are therefore not null-terminated, and wide_url must live until they are
    // copied below.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
      fail(request, ::GetLastError());
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      throw HttpError(HttpErrorKind::other, "Only http and https addresses are supported (" + request.url + ")");
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) {
      path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    }
    if (path.empty()) {
      path = L"/";
    }

    // Owns the handles from the start, so a throw further down closes whatever was opened.
    Exchange exchange;
    exchange.connection.reset(::WinHttpConnect(_session.get(), host.c_str(), parts.nPort, 0));
    if (!exchange.connection) {
      fail(request, ::GetLastError());
    }
    std::wstring wide_method = widen(method);
    exchange.request.reset(::WinHttpOpenRequest(exchange.connection.get(), wide_method.c_str(), path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET handle = exchange.request.get();
    if (handle == nullptr) {
      fail(request, ::GetLastError());
    }
    int connect_ms = static_cast<int>(request.timeouts.connect.count());
    int idle_ms = limits.wait_ms();
    // The order is resolve, connect, send, receive: the connect limit serves the first two, the
    // idle limit the others.
    if (!::WinHttpSetTimeouts(handle, connect_ms, connect_ms, idle_ms, idle_ms)) {
      fail(request, ::GetLastError());
    }
    // The wait for the answer's head has a limit of its own, apart from the one for each read.
    DWORD head_ms = static_cast<DWORD>(idle_ms);
    ::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof(head_ms));
    // Without this WinHTTP would follow redirects itself and send() would not see them.
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));

    std::string header_text;
    if (!request.range.empty()) {
      header_text += "Range: " + request.range + "\r\n";
    }
    if (request.auth) {
      header_text += "Authorization: " + basic_authorization(*request.auth) + "\r\n";
    }
    if (with_body) {
      header_text += "Content-Type: " + request.content_type + "\r\n";
    }
    std::wstring headers = widen(header_text);
    // After a redirect has turned a POST into a GET, the request still holds its body, but none is
    // sent.
    auto body_size = with_body ? static_cast<DWORD>(request.body.size()) : 0;
    // The length -1 lets WinHTTP measure the null-terminated headers. Passing body_size twice says
    // that the whole body goes along with this call.
    if (!::WinHttpSendRequest(handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1),
                              body_size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
                              body_size, body_size, 0)) {
      fail(request, ::GetLastError());
    }
    if (!::WinHttpReceiveResponse(handle, nullptr)) {
      fail(request, ::GetLastError());
    }
    return exchange;
  }

  // With an on_chunk handler the data goes there and response.body stays empty; otherwise it is
  // collected. A handler that gives false ends the reading without an error, marked by stopped.
  static void read_body(const HttpRequest& request, HINTERNET handle, const HttpStreamHandlers* handlers,
                        HttpResponse& response, Limits& limits) {
    if (handlers != nullptr && handlers->on_head && !handlers->on_head(response)) {
      response.stopped = true;
      return;
    }
    std::unique_ptr<char[]> buffer(new char[HTTP_CHUNK_SIZE]);
    for (;;) {
      // Read only what has arrived: a read that waits to fill the whole buffer would lose the bytes
      // it already holds when the server then stalls, and a resumed download needs every one of them.
      limits.check();
      DWORD wait = static_cast<DWORD>(limits.wait_ms());
      ::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof(wait));
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(handle, &available)) {
        fail(request, ::GetLastError());
      }
      // Zero bytes available after a successful call means the body has ended.
      if (available == 0) {
        return;
      }
      DWORD received = 0;
      DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(HTTP_CHUNK_SIZE));
      if (!::WinHttpReadData(handle, buffer.get(), wanted, &received)) {
        fail(request, ::GetLastError());
      }
      if (received == 0) {
        return;
      }
      std::string_view chunk(buffer.get(), received);
      limits.received(received);
      if (handlers != nullptr && handlers->on_chunk) {
        if (!handlers->on_chunk(chunk)) {
          response.stopped = true;
          return;
        }
      } else {
        // Tested before appending, so the body never grows past the cap: with a cap of 100 and 90
        // held, 10 more fit and 11 throw. Zero means no cap, and streamed chunks are not counted.
        if (request.timeouts.max_body > 0 && response.body.size() + chunk.size() > request.timeouts.max_body) {
          throw HttpError(
              HttpErrorKind::too_large,
              "The server's answer is larger than " + size_text(request.timeouts.max_body) + " (" + request.url + ")");
        }
        response.body.append(chunk);
      }
    }
  }

  // Sends on other threads use this handle, so they must have ended before the client is
  // destroyed.
  InternetHandle _session;
};

}  // namespace

// Passes on the HttpError from the constructor when no session can be opened.
std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<WinHttpClient>(); }

}  // namespace plivek::platform
