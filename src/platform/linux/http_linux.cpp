// HTTP client on libcurl: one easy handle per request, so requests on several threads never share state.
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "base/callback_guard.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/http.h"

namespace plivek::platform {

namespace {

// libcurl is loaded at run time, by the first request or ahead of it on a thread of its own
// (prepare): with the libraries it pulls in, loading it costs a short command more than all its
// other work, and nothing needs it before the first request.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why it cannot be used; empty when it can
};

constexpr const char* CURL_LIBRARY = "libcurl.so.4";
// libcurl lowers a larger size to its own maximum, which older versions keep at 512 KiB.
constexpr std::size_t STREAMED_RECEIVE_BUFFER = 1024 * 1024;

CurlApi load_curl() {
  CurlApi api;
  // Never unloaded: handles and its global state live until the program ends.
  void* library = ::dlopen(CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    api.error = std::string("Cannot load ") + CURL_LIBRARY + ": " + (reason != nullptr ? reason : "not found");
    return api;
  }
  std::string missing;
  auto bind = [&](auto& slot, const char* symbol) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, symbol));
    if (slot == nullptr && missing.empty()) {
      missing = symbol;
    }
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  if (!missing.empty()) {
    api.error = std::string("Cannot use ") + CURL_LIBRARY + ": it has no " + missing;
  }
  return api;
}

class CurlLoader {
 public:
  static CurlLoader& instance() {
    static CurlLoader loader;
    return loader;
  }
  void start() {
    std::call_once(_started, [this] { _thread = std::thread([this] { (void)api(); }); });
  }
  // Loaded, but not necessarily initialised.
  const CurlApi& api() {
    std::call_once(_loaded, [this] { _api = load_curl(); });
    return _api;
  }
  // Loaded and initialised. The global initialisation also sets up the TLS libraries, whose exit
  // handlers would run before this loader is joined if they were registered on its thread; it is
  // done on the thread of the first request instead. Not thread-safe in itself, so done once,
  // before any handle exists.
  const CurlApi& ready() {
    std::call_once(_initialised, [this] {
      const CurlApi& loaded = api();
      if (!loaded.error.empty()) {
        return;
      }
      if (CURLcode code = loaded.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        _api.error = std::string("Cannot start libcurl: ") + loaded.easy_strerror(code);
      }
    });
    return _api;
  }
  ~CurlLoader() {
    if (_thread.joinable()) {
      _thread.join();
    }
  }

 private:
  std::once_flag _started;
  std::once_flag _loaded;
  std::once_flag _initialised;
  std::thread _thread;
  CurlApi _api;
};

// The loaded library; a request fails with the reason when it cannot be had.
const CurlApi& curl() {
  const CurlApi& api = CurlLoader::instance().ready();
  if (!api.error.empty()) {
    throw HttpError(HttpErrorKind::other, api.error);
  }
  return api;
}

struct EasyDeleter {
  // Only handles that exist are freed, so the library is loaded by then.
  void operator()(CURL* handle) const { CurlLoader::instance().api().easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { CurlLoader::instance().api().slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl().slist_append(list.get(), line.c_str());
  if (grown == nullptr) {
    throw HttpError(HttpErrorKind::other, "Out of memory while preparing an HTTP request");
  }
  (void)list.release();
  list.reset(grown);
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return HttpErrorKind::connection;
    default:
      return HttpErrorKind::other;
  }
}

// State shared with the callbacks of one transfer.
struct Transfer {
  CURL* handle = nullptr;
  const HttpStreamHandlers* handlers = nullptr;
  HttpResponse response;
  bool head_delivered = false;
  std::exception_ptr failure;
  // The limit without data, measured from the last byte that moved (or from the connection).
  std::chrono::milliseconds idle_limit{0};
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_sent = 0;
  bool idle_expired = false;
  // The least rate, checked over each window from the connection on.
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds rate_window{0};
  std::optional<std::chrono::steady_clock::time_point> window_start;
  std::uint64_t window_bytes = 0;
  std::uint64_t received = 0;
  bool too_slow = false;
  std::uint64_t max_body = 0;
  bool too_large = false;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  // Whether redirects are followed: then a redirect's head is not the final one.
  bool follows = true;

  void note_activity() { last_activity = std::chrono::steady_clock::now(); }

  // Called before the first byte of the final answer's body and once more after the transfer;
  // redirect answers never reach the body callback, so the head seen here is the final one.
  bool deliver_head() {
    if (head_delivered) {
      return true;
    }
    head_delivered = true;
    char* url = nullptr;
    if (curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      response.final_url = url;
    }
    long status = 0;
    if (curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
      response.status = static_cast<int>(status);
    }
    if (handlers != nullptr && handlers->on_head && !handlers->on_head(response)) {
      response.stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl calls these three from C: what they throw is kept and rethrown once the transfer has ended.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return guard_callback_keeping(transfer->failure, size_t{0}, [&]() -> size_t {
    transfer->note_activity();
    transfer->received += size * count;
    std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      // The end of a head. The final answer's head goes to the caller now, not with the first byte
      // of its body: a caller that needs only the status must not wait for a body that trickles.
      int status = transfer->response.status;
      bool redirect = status >= 300 && status < 400 && transfer->response.headers.find("Location").has_value();
      if (status >= 200 && !(redirect && transfer->follows) && !transfer->deliver_head()) {
        return 0;
      }
      return size * count;
    }
    if (line.starts_with("HTTP/")) {
      // A new answer begins (after a redirect or a 100 Continue): only the last one counts.
      transfer->response.headers.clear();
      size_t blank = line.find(' ');
      long long status = 0;
      if (blank != std::string_view::npos && parse_int(line.substr(blank + 1, 3), status)) {
        transfer->response.status = static_cast<int>(status);
      }
      return size * count;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      transfer->response.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
  });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return guard_callback_keeping(transfer->failure, size_t{0}, [&]() -> size_t {
    transfer->note_activity();
    size_t total = size * count;
    if (!transfer->deliver_head()) {
      return 0;
    }
    transfer->received += total;
    if (transfer->handlers == nullptr || !transfer->handlers->on_chunk) {
      if (transfer->max_body > 0 && transfer->response.body.size() + total > transfer->max_body) {
        transfer->too_large = true;
        return 0;
      }
      transfer->response.body.append(data, total);
      return total;
    }
    for (size_t offset = 0; offset < total; offset += HTTP_CHUNK_SIZE) {
      size_t piece = std::min(HTTP_CHUNK_SIZE, total - offset);
      if (!transfer->handlers->on_chunk(std::string_view(data + offset, piece))) {
        transfer->response.stopped = true;
        return 0;
      }
    }
    return total;
  });
}

// libcurl's own low-speed check averages over several seconds, so a stall after some data would go
// unnoticed for too long; the wait is timed here instead. libcurl calls this at least once a second.
int check_progress(Transfer& state, curl_off_t sent) {
  auto* transfer = &state;
  if (transfer->cancel != nullptr && transfer->cancel->load()) {
    transfer->cancelled = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  if (transfer->rate_window.count() > 0) {
    if (!transfer->window_start) {
      transfer->window_start = now;
      transfer->window_bytes = transfer->received;
    } else if (now - *transfer->window_start >= transfer->rate_window) {
      double seconds = std::chrono::duration<double>(now - *transfer->window_start).count();
      if (static_cast<double>(transfer->received - transfer->window_bytes) <
          static_cast<double>(transfer->min_rate) * seconds) {
        transfer->too_slow = true;
        return 1;
      }
      transfer->window_start = now;
      transfer->window_bytes = transfer->received;
    }
  }
  if (transfer->idle_limit.count() == 0) {
    return 0;
  }
  curl_off_t connect_time = 0;
  curl().easy_getinfo(transfer->handle, CURLINFO_CONNECT_TIME_T, &connect_time);
  if (connect_time == 0 || sent != transfer->last_sent) {
    // Still connecting (the connect limit applies), or the request body is moving.
    transfer->last_sent = sent;
    transfer->note_activity();
    return 0;
  }
  if (now - transfer->last_activity > transfer->idle_limit) {
    transfer->idle_expired = true;
    return 1;
  }
  return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  return guard_callback_keeping(transfer->failure, 1, [&] { return check_progress(*transfer, sent); });
}

class CurlHttpClient final : public HttpClient {
 public:
  void prepare() override { CurlLoader::instance().start(); }

  HttpResponse send(const HttpRequest& request, const HttpStreamHandlers* handlers) override {
    EasyHandle easy(curl().easy_init());
    if (!easy) {
      throw HttpError(HttpErrorKind::other, "Cannot start an HTTP request (libcurl failed to initialise)");
    }
    CURL* handle = easy.get();
    Transfer transfer;
    transfer.handle = handle;
    transfer.handlers = handlers;
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::string url = encode_url(request.url);
    curl().easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Credentials go only to the address the caller resolved; a redirect could lead anywhere.
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.auth ? 0L : 1L);
    curl().easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    // A streamed body is usually a large download: fewer, larger reads from the socket cost the
    // system less per byte (on loopback a 64 KiB buffer took about a fifth longer than 1 MiB).
    curl().easy_setopt(handle, CURLOPT_BUFFERSIZE,
                       static_cast<long>(handlers != nullptr ? STREAMED_RECEIVE_BUFFER : HTTP_CHUNK_SIZE));
    if (request.timeouts.connect.count() > 0) {
      curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
    }
    if (request.timeouts.total.count() > 0) {
      curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
    }
    transfer.idle_limit = request.timeouts.idle;
    transfer.min_rate = request.timeouts.min_rate;
    transfer.rate_window = request.timeouts.min_rate > 0 ? request.timeouts.rate_window : std::chrono::milliseconds(0);
    transfer.max_body = request.timeouts.max_body;
    transfer.cancel = request.timeouts.cancel;
    transfer.follows = !request.auth;
    if (transfer.idle_limit.count() > 0 || transfer.rate_window.count() > 0 || transfer.cancel != nullptr) {
      // libcurl calls this at least once a second, also while nothing arrives.
      curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
      curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    }
    curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    HeaderList headers;
    if (!request.range.empty()) {
      append_header(headers, "Range: " + request.range);
    }
    if (request.auth) {
      append_header(headers, "Authorization: " + basic_authorization(*request.auth));
    }
    if (request.method == "POST") {
      curl().easy_setopt(handle, CURLOPT_POST, 1L);
      curl().easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      append_header(headers, "Content-Type: " + request.content_type);
      // libcurl would otherwise wait for a "100 Continue" before sending a larger body.
      append_header(headers, "Expect:");
    } else if (request.method != "GET") {
      throw HttpError(HttpErrorKind::other, "Unsupported HTTP method " + request.method);
    }
    if (headers) {
      curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    }

    CURLcode code = curl().easy_perform(handle);
    if (transfer.failure) {
      std::rethrow_exception(transfer.failure);
    }
    if (transfer.response.stopped) {
      return std::move(transfer.response);
    }
    if (transfer.cancelled) {
      throw HttpError(HttpErrorKind::cancelled, "The request was stopped (" + request.url + ")");
    }
    if (transfer.too_large) {
      throw HttpError(HttpErrorKind::too_large, "The server's answer is larger than " +
                                                    size_text(request.timeouts.max_body) + " (" + request.url + ")");
    }
    if (transfer.too_slow) {
      throw HttpError(HttpErrorKind::timeout, "The server sent less than " + std::to_string(request.timeouts.min_rate) +
                                                  " bytes a second for " +
                                                  std::to_string(request.timeouts.rate_window.count() / 1000) + " s (" +
                                                  request.url + ")");
    }
    if (code == CURLE_OPERATION_TIMEDOUT && request.timeouts.total.count() > 0 && !transfer.idle_expired) {
      throw HttpError(HttpErrorKind::timeout, "The request took longer than " +
                                                  std::to_string(request.timeouts.total.count()) + " ms (" +
                                                  request.url + ")");
    }
    if (transfer.idle_expired) {
      throw HttpError(
          HttpErrorKind::timeout,
          "No data from the server for " + std::to_string(request.timeouts.idle.count()) + " ms (" + request.url + ")");
    }
    if (code != CURLE_OK) {
      std::string text = error_buffer[0] != '\0' ? error_buffer : curl().easy_strerror(code);
      throw HttpError(kind_of(code), text + " (" + request.url + ")");
    }
    // An answer without a body never reached the body callback.
    transfer.deliver_head();
    return std::move(transfer.response);
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<CurlHttpClient>(); }

}  // namespace plivek::platform
