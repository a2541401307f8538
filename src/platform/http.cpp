// The parts of the HTTP client that are the same on every OS: convenience requests, headers,
// Basic authentication and the multipart body.
#include "platform/http.h"

#include <random>

#include "base/base64.h"
#include "base/text.h"

namespace plivek::platform {

// Scans in the order received and stops at the first match; further values of a repeated header
// are reached only through items().
std::optional<std::string> HttpHeaders::find(std::string_view name) const {
  for (const auto& [key, value] : _items) {
    if (iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponseHead::content_length() const {
  auto text = headers.find("Content-Length");
  long long value = 0;
  // A negative value is refused before the cast, which would turn -1 into 18446744073709551615.
  if (!text || !parse_int(*text, value) || value < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

// Passes no handlers, so the body is collected in memory, where timeouts.max_body limits it.
HttpResponse HttpClient::get(const std::string& url, const HttpTimeouts& timeouts, const std::string& range) {
  HttpRequest request;
  request.url = url;
  request.timeouts = timeouts;
  request.range = range;
  return send(request);
}

HttpResponse HttpClient::get_streamed(const std::string& url, const HttpTimeouts& timeouts,
                                      const HttpStreamHandlers& handlers, const std::string& range) {
  HttpRequest request;
  request.url = url;
  request.timeouts = timeouts;
  request.range = range;
  return send(request, &handlers);
}

HttpResponse HttpClient::post_json(const std::string& url, const std::string& json_text, const HttpTimeouts& timeouts) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeouts = timeouts;
  request.content_type = "application/json";
  request.body = json_text;
  return send(request);
}

HttpResponse HttpClient::post_file(const std::string& url, const std::string& field_name, const std::string& file_name,
                                   const std::string& file_content_type, std::string_view bytes,
                                   const HttpTimeouts& timeouts, const std::optional<BasicAuth>& auth) {
  MultipartBody multipart = make_multipart_file(field_name, file_name, file_content_type, bytes);
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeouts = timeouts;
  request.auth = auth;
  request.content_type = std::move(multipart.content_type);
  // The form body already holds a copy of the file's bytes; moving it avoids another.
  request.body = std::move(multipart.body);
  return send(request);
}

// A status below 400 passes, so a 3xx left unfollowed, as for an authenticated request, raises
// nothing here.
void throw_for_status(const HttpResponseHead& response) {
  if (response.status >= 400) {
    throw HttpError(HttpErrorKind::status, "HTTP " + std::to_string(response.status) + " from " + response.final_url,
                    response.status);
  }
}

std::string size_text(std::uint64_t bytes) {
  // A larger unit is used only for an exact multiple, so no limit is rounded: 33554432 gives "32
  // MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) {
    return std::to_string(bytes >> 10) + " KiB";
  }
  return std::to_string(bytes) + " bytes";
}

std::string basic_authorization(const BasicAuth& auth) {
  // The receiver splits at the first colon, so a password may contain one but a user name may not.
  return "Basic " + base64_encode(auth.user + ":" + auth.password);
}

namespace {

// Quotes a form-data parameter; a quote or line break in a file name would end the header early.
std::string quoted_parameter(const std::string& text) {
  // A file named a"b.txt comes out as "a%22b.txt", outer quotes included.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string random_boundary() {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // 16 fixed and 24 random characters make 40, within the 70 that the multipart format allows.
  std::string boundary = "----plivek-form-";
  for (int i = 0; i < 24; ++i) {
    // Modulo 36 covers the 26 letters and 10 digits and never reaches the string's closing zero
    // byte.
    boundary += ALPHABET[device() % 36];
  }
  return boundary;
}

}  // namespace

MultipartBody make_multipart_file(const std::string& field_name, const std::string& file_name,
                                  const std::string& file_content_type, std::string_view bytes) {
  std::string boundary = random_boundary();
  // A boundary that occurs in the file would cut it short; draw again (practically never needed).
  while (bytes.find(boundary) != std::string_view::npos) {
    boundary = random_boundary();
  }
  MultipartBody out;
  out.content_type = "multipart/form-data; boundary=" + boundary;
  // The extra 256 bytes are room for headers and boundary lines; longer names only make the string
  // grow again.
  out.body.reserve(bytes.size() + 256);
  out.body += "--" + boundary + "\r\n";
  out.body += "Content-Disposition: form-data; name=" + quoted_parameter(field_name) +
              "; filename=" + quoted_parameter(file_name) + "\r\n";
  // The double line break ends the part's headers; the file's bytes start right after it.
  out.body +=
      "Content-Type: " + (file_content_type.empty() ? std::string("application/octet-stream") : file_content_type) +
      "\r\n\r\n";
  out.body.append(bytes.data(), bytes.size());
  // The line break before the boundary belongs to the delimiter, not to the file, and the two
  // closing dashes mark the end of the form.
  out.body += "\r\n--" + boundary + "--\r\n";
  return out;
}

}  // namespace plivek::platform
