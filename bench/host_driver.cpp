// The launcher's web-view host timed on one page (bench/host_pages/bench.html): prints one JSON line
// with the monotonic time of the page's first call, the mean call round trip that the page measured
// and the mean push round trip measured here, from a thread other than the GUI thread as the
// launcher pushes.
//   bench_host PAGES_DIR [N]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "host/webview_host.h"

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plivek;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_host PAGES_DIR [N]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  host::HostOptions options;
  options.pages_dir = argv[1];
  auto made = host::Host::create(options);
  host::Host& host = *made;
  long long first_call = 0;
  host::Window* window = nullptr;
  std::thread pusher;
  host::PageApi api{
      {"ready",
       [&](const Json&) {
         first_call = monotonic_ns();
         return Json(nullptr);
       }},
      {"echo", [](const Json& args) { return args; }},
      {"report",
       [&](const Json& args) {
         const double call_ms = args.at(0).get<double>();
         pusher = std::thread([&, call_ms] {
           const auto start = std::chrono::steady_clock::now();
           for (int i = 0; i < rounds; ++i) {
             window->evaluate("window.plivek && plivek.on(\"tick\", {\"i\": " + std::to_string(i) + "})");
           }
           const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
           std::printf("{\"first_call_ns\": %lld, \"call_ms\": %.4f, \"push_ms\": %.4f}\n", first_call, call_ms,
                       spent.count() / rounds);
           std::fflush(stdout);
           window->destroy();
         });
         return Json(nullptr);
       }},
  };
  host::WindowOptions window_options;
  window_options.title = "bench";
  window_options.url = std::string(host::PAGE_SCHEME_URL) + "bench.html?n=" + std::to_string(rounds);
  window_options.width = 400;
  window_options.height = 300;
  window = &host.create_window(window_options, api);
  host.run({});
  if (pusher.joinable()) {
    pusher.join();
  }
  return first_call != 0 ? 0 : 1;
}
