// HTTP client on libcurl: one easy handle per request, so requests on several threads never share state.
#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "base/url.h"
#include "platform/http.h"

namespace plivek::platform {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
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

  void note_activity() { last_activity = std::chrono::steady_clock::now(); }

  // Called before the first byte of the final answer's body and once more after the transfer;
  // redirect answers never reach the body callback, so the head seen here is the final one.
  bool deliver_head() {
    if (head_delivered) {
      return true;
    }
    head_delivered = true;
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      response.final_url = url;
    }
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
      response.status = static_cast<int>(status);
    }
    if (handlers != nullptr && handlers->on_head && !handlers->on_head(response)) {
      response.stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->note_activity();
  std::string_view line(data, size * count);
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
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->note_activity();
  size_t total = size * count;
  try {
    if (!transfer->deliver_head()) {
      return 0;
    }
    if (transfer->handlers == nullptr || !transfer->handlers->on_chunk) {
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
  } catch (...) {
    transfer->failure = std::current_exception();
    return 0;
  }
}

// libcurl's own low-speed check averages over several seconds, so a stall after some data would go
// unnoticed for too long; the wait is timed here instead. libcurl calls this at least once a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  curl_off_t connect_time = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_CONNECT_TIME_T, &connect_time);
  if (connect_time == 0 || sent != transfer->last_sent) {
    // Still connecting (the connect limit applies), or the request body is moving.
    transfer->last_sent = sent;
    transfer->note_activity();
    return 0;
  }
  if (std::chrono::steady_clock::now() - transfer->last_activity > transfer->idle_limit) {
    transfer->idle_expired = true;
    return 1;
  }
  return 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  HttpResponse send(const HttpRequest& request, const HttpStreamHandlers* handlers) override {
    EasyHandle easy(curl_easy_init());
    if (!easy) {
      throw HttpError(HttpErrorKind::other, "Cannot start an HTTP request (libcurl failed to initialise)");
    }
    CURL* handle = easy.get();
    Transfer transfer;
    transfer.handle = handle;
    transfer.handlers = handlers;
    char error_buffer[CURL_ERROR_SIZE] = {};

    std::string url = encode_url(request.url);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Credentials go only to the address the caller resolved; a redirect could lead anywhere.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.auth ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(HTTP_CHUNK_SIZE));
    if (request.timeouts.connect.count() > 0) {
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
    }
    if (request.timeouts.idle.count() > 0) {
      transfer.idle_limit = request.timeouts.idle;
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    HeaderList headers;
    if (!request.range.empty()) {
      append_header(headers, "Range: " + request.range);
    }
    if (request.auth) {
      append_header(headers, "Authorization: " + basic_authorization(*request.auth));
    }
    if (request.method == "POST") {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      append_header(headers, "Content-Type: " + request.content_type);
      // libcurl would otherwise wait for a "100 Continue" before sending a larger body.
      append_header(headers, "Expect:");
    } else if (request.method != "GET") {
      throw HttpError(HttpErrorKind::other, "Unsupported HTTP method " + request.method);
    }
    if (headers) {
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    }

    CURLcode code = curl_easy_perform(handle);
    if (transfer.failure) {
      std::rethrow_exception(transfer.failure);
    }
    if (transfer.response.stopped) {
      return std::move(transfer.response);
    }
    if (transfer.idle_expired) {
      throw HttpError(
          HttpErrorKind::timeout,
          "No data from the server for " + std::to_string(request.timeouts.idle.count()) + " ms (" + request.url + ")");
    }
    if (code != CURLE_OK) {
      std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
      throw HttpError(kind_of(code), text + " (" + request.url + ")");
    }
    // An answer without a body never reached the body callback.
    transfer.deliver_head();
    return std::move(transfer.response);
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() {
  // curl_global_init is not thread-safe; do it once, before the first client exists.
  static std::once_flag once;
  static CURLcode init_result = CURLE_OK;
  std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) {
    throw HttpError(HttpErrorKind::other, std::string("Cannot start libcurl: ") + curl_easy_strerror(init_result));
  }
  return std::make_unique<CurlHttpClient>();
}

}  // namespace plivek::platform
