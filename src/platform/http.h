// The HTTP client every request of the launcher goes through: libcurl on Linux, WinHTTP on Windows.
// It is a service passed by reference, so tests can put a fake in its place.
//
// The client reports every status as it came; callers decide what a status means (throw_for_status
// turns 400 and above into an HttpError). Transport failures are thrown as HttpError with a kind.
// One client may be used from several threads at once; each request is independent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plivek::platform {

enum class HttpErrorKind {
  timeout,     // no connection within the connect limit, no data for the limit without data, the
               // whole-request limit, or a rate below the minimum
  connection,  // refused, name not found, TLS or proxy failure
  status,      // an answer with a status of 400 or more (raised by throw_for_status)
  too_large,   // a body collected into memory outgrew its cap
  cancelled,   // the caller's cancel flag ended the request
  other,       // anything else; the text says what
};

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorKind kind, const std::string& message, int status = 0)
      : std::runtime_error(message), _kind(kind), _status(status) {}
  HttpErrorKind kind() const { return _kind; }
  // The HTTP status for kind `status`, else 0.
  int status() const { return _status; }

 private:
  HttpErrorKind _kind;
  int _status;
};

// Response headers in the order received; names compare without regard to case.
class HttpHeaders {
 public:
  void add(std::string name, std::string value) { _items.emplace_back(std::move(name), std::move(value)); }
  // The first value of the header, or nothing.
  std::optional<std::string> find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return _items; }
  void clear() { _items.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> _items;
};

struct HttpTimeouts {
  std::chrono::milliseconds connect{5000};
  // Longest wait for the next byte of the answer, headers included.
  std::chrono::milliseconds idle{5000};
  // Longest time for the whole request, connection and body included; 0 for none.
  std::chrono::milliseconds total{0};
  // A transfer that moves fewer than `min_rate` bytes a second, measured over each `rate_window`,
  // fails as timed out: a server that trickles a byte a second never trips the idle limit.
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds rate_window{0};
  // Largest body collected into memory (a request without a chunk handler); a larger one fails
  // with kind `too_large`. 0 for none.
  std::uint64_t max_body = 0;
  // When set, the request ends soon (kind `cancelled`) once this turns true.
  const std::atomic<bool>* cancel = nullptr;
};

struct BasicAuth {
  std::string user;
  std::string password;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // characters a URL cannot hold are encoded by the client
  HttpTimeouts timeouts;
  std::string range;  // the Range header's value ("bytes=100-"), empty for none
  std::optional<BasicAuth> auth;
  std::string content_type;  // of the body of a POST
  std::string body;
};

// Status line and headers of the final answer, after redirects.
struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;
  std::string final_url;
  // The Content-Length header as a number, nothing when missing or not a number.
  std::optional<std::uint64_t> content_length() const;
};

struct HttpResponse : HttpResponseHead {
  std::string body;  // empty when the body went to a chunk handler
  // A handler ended the transfer before the body was complete.
  bool stopped = false;
};

// Handlers for a streamed body. The head handler runs once, before any chunk; returning false ends the
// transfer without reading the body. The chunk handler gets pieces of at most 64 KiB in order; returning
// false ends the transfer. An exception from either ends the transfer and leaves the request call.
struct HttpStreamHandlers {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_chunk;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends the request, following redirects (an authenticated request follows none, so that the
  // credentials go only to the address named). Without handlers the body is collected whole.
  virtual HttpResponse send(const HttpRequest& request, const HttpStreamHandlers* handlers = nullptr) = 0;

  // Starts loading what the first request needs on a thread of its own, so that the request finds
  // it ready; without this, the first request loads it. A thread start elsewhere in the program
  // waits while a library loads, so call it at a moment when no threads are about to be started.
  virtual void prepare() {}

  HttpResponse get(const std::string& url, const HttpTimeouts& timeouts, const std::string& range = {});
  HttpResponse get_streamed(const std::string& url, const HttpTimeouts& timeouts, const HttpStreamHandlers& handlers,
                            const std::string& range = {});
  HttpResponse post_json(const std::string& url, const std::string& json_text, const HttpTimeouts& timeouts);
  // A multipart/form-data body with one file field.
  HttpResponse post_file(const std::string& url, const std::string& field_name, const std::string& file_name,
                         const std::string& file_content_type, std::string_view bytes, const HttpTimeouts& timeouts,
                         const std::optional<BasicAuth>& auth = std::nullopt);
};

// The client of this OS. Safe to call from any thread.
std::unique_ptr<HttpClient> make_http_client();

// Throws HttpError of kind `status` for a status of 400 or more.
void throw_for_status(const HttpResponseHead& response);

// The value of an "Authorization" header for HTTP Basic authentication.
std::string basic_authorization(const BasicAuth& auth);

// A multipart/form-data body with one file field, and its content type (with the boundary).
struct MultipartBody {
  std::string content_type;
  std::string body;
};
MultipartBody make_multipart_file(const std::string& field_name, const std::string& file_name,
                                  const std::string& file_content_type, std::string_view bytes);

// "32 MiB", "64 KiB", "100 bytes": a size limit as a message names it.
std::string size_text(std::uint64_t bytes);

// Size of the pieces a streamed body is handed over in.
inline constexpr std::size_t HTTP_CHUNK_SIZE = 65536;

}  // namespace plivek::platform
