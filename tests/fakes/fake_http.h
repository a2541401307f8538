// An HttpClient that answers from a function of the test, and counts what it was asked.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http.h"

namespace plivek::test {

class FakeHttpClient : public platform::HttpClient {
 public:
  using Handler = std::function<platform::HttpResponse(const platform::HttpRequest&)>;

  void answer(Handler handler) {
    std::lock_guard lock(_lock);
    _handler = std::move(handler);
  }
  // A 200 answer with the given body.
  static platform::HttpResponse ok(std::string body, std::string final_url = {}) {
    platform::HttpResponse response;
    response.status = 200;
    response.body = std::move(body);
    response.final_url = std::move(final_url);
    return response;
  }

  platform::HttpResponse send(const platform::HttpRequest& request,
                              const platform::HttpStreamHandlers* handlers) override {
    // The handler is copied so that it runs without the lock: requests can then overlap, and a
    // handler may itself call requests or answer.
    Handler handler;
    {
      std::lock_guard lock(_lock);
      _requests.push_back(request.url);
      handler = _handler;
    }
    // The URL is already recorded, so a request that fails here still counts.
    if (!handler) {
      throw platform::HttpError(platform::HttpErrorKind::connection, "no answer configured");
    }
    auto response = handler(request);
    if (handlers != nullptr) {
      // on_head sees the response with its full body. When it returns false, the response goes
      // back marked as stopped, with that body still in it.
      if (handlers->on_head && !handlers->on_head(response)) {
        response.stopped = true;
        return response;
      }
      // The whole body arrives as one chunk, and an empty body gives no call.
      if (handlers->on_chunk && !response.body.empty()) {
        if (!handlers->on_chunk(response.body)) {
          response.stopped = true;
        }
      }
      // With handlers given, the returned body is empty even when on_chunk is not set; the status
      // stays.
      response.body.clear();
    }
    return response;
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(_lock);
    return _requests;
  }

 private:
  mutable std::mutex _lock;
  Handler _handler;
  std::vector<std::string> _requests;
};

}  // namespace plivek::test
