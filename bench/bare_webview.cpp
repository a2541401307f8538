// The yardstick of the host's figures: the least a WebKitGTK program does for the same page. One
// window, the page from a file address, a script message handler with reply answered on the GUI
// thread, pushes evaluated one after the other from the GUI thread. Prints the same JSON line as
// bench_host.
//   bench_bare_webview PAGES_DIR [N]
#include <time.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Loads bench.html into one web view and lets the page drive the run: on_message notes the time of
// the ready call, sends echo payloads back and, on the report, starts the pushes. From then on
// push_next and pushed take turns through the GTK main loop, one evaluation in flight at a time,
// until the rounds are done and the figures are printed. The callbacks share one Bench on main's
// stack, all on the GUI thread, so it needs no lock.
long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

struct Bench {
  WebKitWebView* view = nullptr;
  int rounds = 200;
  int pushed = 0;
  long long first_call = 0;
  double call_ms = 0;
  std::chrono::steady_clock::time_point push_start;
};

void push_next(Bench* bench);

void pushed(GObject* view, GAsyncResult* result, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) {
    g_object_unref(value);
  }
  // With 200 rounds, completions 1 to 199 each start another push and the 200th goes on to the
  // report. A failed evaluation counts as a round too, so it cannot stall the chain.
  if (++bench->pushed < bench->rounds) {
    push_next(bench);
    return;
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - bench->push_start;
  std::printf("{\"first_call_ns\": %lld, \"call_ms\": %.4f, \"push_ms\": %.4f}\n", bench->first_call, bench->call_ms,
              spent.count() / bench->rounds);
  std::fflush(stdout);
  gtk_main_quit();
}

void push_next(Bench* bench) {
  const std::string script = "window.plivek && plivek.on(\"tick\", {\"i\": " + std::to_string(bench->pushed) + "})";
  webkit_web_view_evaluate_javascript(bench->view, script.c_str(), -1, nullptr, nullptr, nullptr, pushed, bench);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  char* text = jsc_value_to_string(message);
  std::string call = text;
  g_free(text);
  std::string answer = "null";
  if (call.rfind("[\"ready\"", 0) == 0) {
    bench->first_call = monotonic_ns();
  } else if (call.rfind("[\"echo\",", 0) == 0) {
    // Cuts the payload out by position: the prefix is 8 characters and the closing bracket one, so
    // ["echo",{"a":1}] with its 16 characters gives the 7 of {"a":1}.
    answer = call.substr(8, call.size() - 9);
  } else if (call.rfind("[\"report\",[", 0) == 0) {
    // The number starts after the 11 characters of the prefix, and atof stops at the bracket that
    // follows it.
    bench->call_ms = std::atof(call.c_str() + 11);
    bench->push_start = std::chrono::steady_clock::now();
    push_next(bench);
  }
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_bare_webview PAGES_DIR [N]\n");
    return 2;
  }
  Bench bench;
  bench.rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered and the page loaded, so that no message arrives
  // unheard. The part after the colons must equal the registered name.
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), &bench);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  bench.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
  gchar* folder = g_canonicalize_filename(argv[1], nullptr);
  gchar* page = g_build_filename(folder, "bench.html", nullptr);
  g_free(folder);
  gchar* uri = g_filename_to_uri(page, nullptr, nullptr);
  // The query is added after the conversion to a URI, which would have escaped its question mark.
  const std::string address = std::string(uri) + "?n=" + std::to_string(bench.rounds);
  g_free(page);
  g_free(uri);
  webkit_web_view_load_uri(bench.view, address.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return bench.first_call != 0 ? 0 : 1;
}
