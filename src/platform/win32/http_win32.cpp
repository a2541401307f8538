// HTTP client on WinHTTP, synchronous. One session per client; every request gets its own connection
// and request handles, so several threads may send at once.
#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "base/text.h"
#include "base/url.h"
#include "platform/http.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

using win32::narrow;
using win32::widen;

struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// WinHTTP's own errors live in winhttp.dll's message table, not the system's.
std::string winhttp_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = trim(narrow(std::wstring_view(buffer, length)));
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  if (text.empty()) {
    text = "WinHTTP error " + std::to_string(code);
  }
  return text;
}

HttpErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return HttpErrorKind::timeout;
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

[[noreturn]] void fail(const HttpRequest& request, DWORD code) {
  throw HttpError(kind_of(code), winhttp_error_text(code) + " (" + request.url + ")");
}

std::wstring query_final_url(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  if (size == 0) {
    return {};
  }
  std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) {
    return {};
  }
  url.resize(size / sizeof(wchar_t));
  while (!url.empty() && url.back() == L'\0') {
    url.pop_back();
  }
  return url;
}

void read_head(const HttpRequest& request, HINTERNET handle, HttpResponseHead& head) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    fail(request, ::GetLastError());
  }
  head.status = static_cast<int>(status);

  size = 0;
  ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                              WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      bool status_line = true;
      for (const std::string& line : split(narrow(raw), '\n')) {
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
  std::wstring final_url = query_final_url(handle);
  head.final_url = final_url.empty() ? request.url : narrow(final_url);
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient() {
    _session.reset(::WinHttpOpen(L"PlivekLauncher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!_session) {
      DWORD code = ::GetLastError();
      throw HttpError(HttpErrorKind::other, "Cannot start WinHTTP: " + winhttp_error_text(code));
    }
  }

  HttpResponse send(const HttpRequest& request, const HttpStreamHandlers* handlers) override {
    if (request.method != "GET" && request.method != "POST") {
      throw HttpError(HttpErrorKind::other, "Unsupported HTTP method " + request.method);
    }
    std::wstring url = widen(encode_url(request.url));
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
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

    InternetHandle connection(::WinHttpConnect(_session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
      fail(request, ::GetLastError());
    }
    std::wstring method = widen(request.method);
    InternetHandle handle(::WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) {
      fail(request, ::GetLastError());
    }
    int connect_ms = static_cast<int>(request.timeouts.connect.count());
    int idle_ms = static_cast<int>(request.timeouts.idle.count());
    if (!::WinHttpSetTimeouts(handle.get(), connect_ms, connect_ms, idle_ms, idle_ms)) {
      fail(request, ::GetLastError());
    }
    if (request.auth) {
      // Credentials go only to the address the caller resolved; a redirect could lead anywhere.
      DWORD feature = WINHTTP_DISABLE_REDIRECTS;
      ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
    } else {
      // Like libcurl, follow a redirect from https to http too; callers that send secrets check the
      // final address themselves.
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
      ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    }

    std::string header_text;
    if (!request.range.empty()) {
      header_text += "Range: " + request.range + "\r\n";
    }
    if (request.auth) {
      header_text += "Authorization: " + basic_authorization(*request.auth) + "\r\n";
    }
    if (request.method == "POST") {
      header_text += "Content-Type: " + request.content_type + "\r\n";
    }
    std::wstring headers = widen(header_text);
    auto body_size = static_cast<DWORD>(request.body.size());
    if (!::WinHttpSendRequest(handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1),
                              body_size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
                              body_size, body_size, 0)) {
      fail(request, ::GetLastError());
    }
    if (!::WinHttpReceiveResponse(handle.get(), nullptr)) {
      fail(request, ::GetLastError());
    }

    HttpResponse response;
    read_head(request, handle.get(), response);
    if (handlers != nullptr && handlers->on_head && !handlers->on_head(response)) {
      response.stopped = true;
      return response;
    }
    std::unique_ptr<char[]> buffer(new char[HTTP_CHUNK_SIZE]);
    for (;;) {
      DWORD received = 0;
      if (!::WinHttpReadData(handle.get(), buffer.get(), static_cast<DWORD>(HTTP_CHUNK_SIZE), &received)) {
        fail(request, ::GetLastError());
      }
      if (received == 0) {
        break;
      }
      std::string_view chunk(buffer.get(), received);
      if (handlers != nullptr && handlers->on_chunk) {
        if (!handlers->on_chunk(chunk)) {
          response.stopped = true;
          break;
        }
      } else {
        response.body.append(chunk);
      }
    }
    return response;
  }

 private:
  InternetHandle _session;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<WinHttpClient>(); }

}  // namespace plivek::platform
